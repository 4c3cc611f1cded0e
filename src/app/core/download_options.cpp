/*
 * Turns stored settings or the options of one download into command-line arguments for yt-dlp, and
 * finds what is wrong with them beforehand. Values that name a choice are replaced by a default
 * when unknown, while free text such as the proxy and the language list passes through unchanged
 * and is judged by the checks, which return a sentence for the user. The argument builders do not
 * run those checks, so a caller has to ask for problems first. They do clean the choices
 * themselves, because options may reach them from elsewhere than the settings.
 */
#include "app/core/download_options.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <re2/re2.h>

#include "app/config/settings.h"
#include "app/core/audio_language.h"
#include "app/core/translation.h"

namespace tavisk {

namespace {

// Falls back when the stored value is not a string or is missing from allowed. An empty allowed
// list accepts any string, which is how free text such as the proxy is read.
std::string text_setting(const Settings& settings, std::string_view section, std::string_view key,
                         std::string fallback,
                         std::initializer_list<std::string_view> allowed = {}) {
    const Json value = settings.get(section, key, fallback);
    if (!value.is_string()) {
        return fallback;
    }
    std::string text = value.get<std::string>();
    if (allowed.size() != 0 &&
        std::find(allowed.begin(), allowed.end(), std::string_view(text)) == allowed.end()) {
        return fallback;
    }
    return text;
}

// Tests the type before reading, so a stored 1 or "true" counts as off rather than making the JSON
// library throw.
bool flag_setting(const Settings& settings, std::string_view section, std::string_view key) {
    const Json value = settings.get(section, key, false);
    return value.is_boolean() && value.get<bool>();
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// Empty text is refused and signs and spaces are not digits, so parse_clock_time can hand an
// accepted part to std::stoi without it finding no number.
bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty parts: "en,,de" gives three and empty text gives one empty part, which lets the
// callers refuse a stray separator. The parts are views into text, so they must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The separator is written once out holds something, so an empty first part would leave no trace.
// The category names joined here are not empty.
std::string join(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (const auto& part : parts) {
        out += out.empty() ? "" : std::string(1, separator);
        out += part;
    }
    return out;
}

// What is wrong with an option, as the Settings dialog says it, and as it is said of options
// stored in the settings or with a queued download, which also name the Settings tab they are
// changed on.
struct OptionProblem {
    // options_problem gives this sentence alone; stored_options_problem picks one of the two
    // longer forms below.
    std::string sentence;
    std::string in_settings;
    std::string in_queue;
};

std::string network_tab() {
    // TRANSLATORS: the names of tabs of the Settings dialog, as the dialog shows them.
    return trc("Settings dialog tab", "Network");
}

std::string subtitles_tab() {
    return trc("Settings dialog tab", "Subtitles");
}

std::string sponsorblock_tab() {
    return trc("Settings dialog tab", "SponsorBlock");
}

// A problem that says what is wrong: the stored forms tell where to change it.
OptionProblem wrong(std::string sentence, const std::string& tab) {
    // Both longer forms copy the sentence, so they must be built before the return moves it away.
    std::string in_settings =
        // TRANSLATORS: follows a sentence that says what is wrong with a setting.
        sentence + " " + tr_format("Change it on the {tab} tab of Settings.", fmt::arg("tab", tab));
    std::string in_queue =
        sentence + " " +
        // TRANSLATORS: follows a sentence that says what is wrong with an option of a queued
        // download.
        tr_format("Change it on the {tab} tab of Settings, then add the download again.",
                  fmt::arg("tab", tab));
    return {std::move(sentence), std::move(in_settings), std::move(in_queue)};
}

// Stops at the first problem, in the order proxy, subtitle languages, cookies file, SponsorBlock
// categories. Unknown choice names are not reported here; known_options replaces them.
std::optional<OptionProblem> first_problem(const DownloadOptions& options) {
    if (auto problem = proxy_problem(options.proxy)) {
        return wrong(std::move(*problem), network_tab());
    }
    // A faulty language list does not block a download that asks for no subtitles.
    if (options.subtitles != "none") {
        if (auto problem = languages_problem(options.subtitle_languages)) {
            return wrong(std::move(*problem), subtitles_tab());
        }
    }
    // A request tells the user what to do rather than what is wrong, and where.
    if (options.cookies == "file" && options.cookies_file.empty()) {
        // fmt::arg refers to its value instead of copying it, so the tab name needs a variable
        // that lives until both sentences are formatted.
        const std::string name = network_tab();
        const auto tab = fmt::arg("tab", name);
        return OptionProblem{
            tr("Choose the cookies file, or choose no cookies."),
            tr_format(
                "Choose the cookies file, or choose no cookies, on the {tab} tab of Settings.",
                tab),
            tr_format("Choose the cookies file, or choose no cookies, on the {tab} tab of "
                      "Settings, then add the download again.",
                      tab)};
    }
    // option_args leaves SponsorBlock out when the category list is empty, so without this check
    // the chosen mode would have no effect and the user would not be told.
    if (options.sponsorblock != "off" && options.sponsorblock_categories.empty()) {
        const std::string name = sponsorblock_tab();
        const auto tab = fmt::arg("tab", name);
        return OptionProblem{
            tr("Tick at least one SponsorBlock category, or switch SponsorBlock off."),
            tr_format("Tick at least one SponsorBlock category, or switch SponsorBlock off, on "
                      "the {tab} tab of Settings.",
                      tab),
            tr_format("Tick at least one SponsorBlock category, or switch SponsorBlock off, on "
                      "the {tab} tab of Settings, then add the download again.",
                      tab)};
    }
    return std::nullopt;
}

// yt-dlp's time for a section: seconds, to the millisecond, without a trailing zero.
std::string seconds_text(double seconds) {
    // 12.34567 becomes 12346 thousandths and is written as 12.346; a whole 90 is written as 90.
    return fmt::format("{}", std::round(seconds * 1000) / 1000);
}

}  // namespace

// Works on its own copy and leaves the proxy, language list, cookies profile and cookies file
// untouched. The comparisons are exact, so "SRT" is unknown and becomes "srt" by way of the
// default.
DownloadOptions known_options(DownloadOptions options) {
    const DownloadOptions defaults;
    const auto keep = [](std::string& value, const std::string& fallback,
                         std::initializer_list<std::string_view> allowed) {
        if (std::find(allowed.begin(), allowed.end(), std::string_view(value)) == allowed.end()) {
            value = fallback;
        }
    };
    keep(options.subtitles, defaults.subtitles, {"none", "download", "embed"});
    keep(options.subtitle_format, defaults.subtitle_format, {"srt", "vtt", "best"});
    keep(options.cookies, defaults.cookies, {"none", "browser", "file"});
    keep(options.sponsorblock, defaults.sponsorblock, {"off", "mark", "remove"});
    if (!is_one_of(options.cookies_browser, COOKIE_BROWSERS)) {
        options.cookies_browser = defaults.cookies_browser;
    }
    // Unknown categories are dropped without a substitute, so the list can end up empty;
    // option_args then adds no SponsorBlock argument.
    std::erase_if(options.sponsorblock_categories, [](const std::string& category) {
        return !is_one_of(category, SPONSORBLOCK_CATEGORIES);
    });
    // An absent end is usable. NaN and infinity are not, since they would otherwise be written
    // into the section argument as text.
    const auto usable = [](const std::optional<double>& seconds) {
        return !seconds || (std::isfinite(*seconds) && *seconds >= 0);
    };
    // One bad end discards both, because half of a broken range would select a part nobody asked
    // for. A start of 90 with an end of 90 is dropped too, as the end must lie after the start.
    if (!usable(options.range_start) || !usable(options.range_end) ||
        (options.range_start && options.range_end && *options.range_end <= *options.range_start)) {
        options.range_start.reset();
        options.range_end.reset();
    }
    options.audio_language = usable_language_code(options.audio_language);
    return options;
}

// Leaves the time range and the audio language at their defaults. The text read without a list of
// allowed values is taken as stored, so a faulty proxy or language list survives until
// first_problem reports it.
DownloadOptions download_options_from(const Settings& settings) {
    DownloadOptions options;
    options.subtitles = text_setting(settings, "subtitles", "default_subtitle_option", "none",
                                     {"none", "download", "embed"});
    options.subtitle_languages = text_setting(settings, "subtitles", "languages", "en.*");
    options.automatic_subtitles = flag_setting(settings, "subtitles", "automatic");
    options.subtitle_format =
        text_setting(settings, "subtitles", "format", "srt", {"srt", "vtt", "best"});
    options.embed_chapters = flag_setting(settings, "tags", "embed_chapters");
    options.split_chapters = flag_setting(settings, "tags", "split_chapters");
    options.embed_metadata = flag_setting(settings, "tags", "embed_metadata");
    options.embed_cover = flag_setting(settings, "tags", "embed_cover");
    options.proxy = text_setting(settings, "network", "proxy", "");
    options.cookies =
        text_setting(settings, "network", "cookies", "none", {"none", "browser", "file"});
    options.cookies_browser = text_setting(settings, "network", "cookies_browser", "firefox");
    if (!is_one_of(options.cookies_browser, COOKIE_BROWSERS)) {
        options.cookies_browser = "firefox";
    }
    options.cookies_profile = text_setting(settings, "network", "cookies_profile", "");
    options.cookies_file = text_setting(settings, "network", "cookies_file", "");
    options.sponsorblock =
        text_setting(settings, "sponsorblock", "mode", "off", {"off", "mark", "remove"});
    const Json categories = settings.get("sponsorblock", "categories", Json::array({"sponsor"}));
    // A value that is not an array keeps the default category. An array replaces it, even when
    // nothing in it is known, and first_problem then asks for a category if SponsorBlock is on.
    if (categories.is_array()) {
        options.sponsorblock_categories.clear();
        for (const auto& category : categories) {
            if (category.is_string() &&
                is_one_of(category.get<std::string>(), SPONSORBLOCK_CATEGORIES)) {
                options.sponsorblock_categories.push_back(category.get<std::string>());
            }
        }
    }
    return options;
}

std::optional<std::string> proxy_problem(std::string_view proxy) {
    if (proxy.empty()) {
        return std::nullopt;
    }
    // Of the six groups, the third is the password with its leading colon and the sixth the port's
    // digits. The order of the pointers given to FullMatch follows this count, so adding or
    // removing a group means changing them as well. An IPv6 host has to stand in square brackets.
    static const RE2 form(R"((?i)(https?|socks5h?)://([^\s/@:]+(:[^\s/@]*)?@)?)"
                          R"(([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:(\d{1,5}))?/?)");
    std::string password;
    std::string port;
    // The pattern allows at most five digits, so std::stoi cannot overflow; 70000 passes the
    // pattern and is refused by the comparison.
    if (!RE2::FullMatch(proxy, form, nullptr, nullptr, &password, nullptr, nullptr, &port) ||
        (!port.empty() && std::stoi(port) > 65535)) {
        return tr(
            "The proxy must be an address such as http://127.0.0.1:8080 or "
            "socks5://proxy.example:1080 (http, https or socks5).");
    }
    // The address is kept in the settings file, in each queued download and on the tool's
    // command line, where any program of the user's could read a password.
    if (!password.empty()) {
        return tr(
            "The proxy address cannot hold a password: it would be kept in the clear in the "
            "settings file. Give the address without the password.");
    }
    return std::nullopt;
}

// Refuses the list at its first bad entry and quotes that entry with any leading "-". "en, de"
// fails at " de" because a space is not an accepted character, and "en," fails at the empty entry
// after the comma.
std::optional<std::string> languages_problem(std::string_view languages) {
    const auto bad = [&](std::string_view entry) {
        return tr_format(
            // TRANSLATORS: {entry} is the part of the list that is wrong, as the user typed it.
            "The subtitle language list is not valid at \"{entry}\": give languages "
            "such as en, en.* or de,fr separated by commas.",
            fmt::arg("entry", entry));
    };
    if (languages.empty()) {
        return bad(languages);
    }
    for (std::string_view entry : split(languages, ',')) {
        std::string_view pattern = entry;
        // The "-" that excludes a language is not part of the expression. One is removed, so "-"
        // alone leaves an empty pattern and is refused.
        if (!pattern.empty() && pattern.front() == '-') {
            pattern.remove_prefix(1);
        }
        // yt-dlp reads each entry as a regular expression; it must be one, and it must not be
        // empty or carry characters no language tag has.
        const bool plain =
            !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-_.*+?|()[]^$").find(c) != std::string_view::npos;
            });
        // The character test comes first; compiling then catches text such as "en(", whose
        // characters are all accepted but which is no expression. Quiet keeps RE2 from logging
        // what is an ordinary typing mistake.
        if (!plain || !RE2(pattern, RE2::Quiet).ok()) {
            return bad(entry);
        }
    }
    return std::nullopt;
}

std::optional<std::string> options_problem(const DownloadOptions& options) {
    if (auto problem = first_problem(options)) {
        return std::move(problem->sentence);
    }
    return std::nullopt;
}

std::optional<std::string> stored_options_problem(const DownloadOptions& options,
                                                  StoredOptions where) {
    auto problem = first_problem(options);
    if (!problem) {
        return std::nullopt;
    }
    return where == StoredOptions::QueuedDownload ? std::move(problem->in_queue)
                                                  : std::move(problem->in_settings);
}

// download_options_from has already replaced unknown choices, so what can still fail is the proxy,
// the language list, a missing cookies file or an empty category list.
std::optional<std::string> settings_options_problem(const Settings& settings) {
    return stored_options_problem(download_options_from(settings), StoredOptions::Settings);
}

// Each further part multiplies the sum so far by 60: "1:05:30" goes 1, 65, 3930. The first part
// has no limit of 60, so "90:00" is 5400 seconds, while "1:75" is refused.
std::optional<double> parse_clock_time(std::string_view text) {
    const std::vector<std::string_view> parts = split(text, ':');
    if (parts.size() > 3 || !std::all_of(parts.begin(), parts.end(), is_digits)) {
        return std::nullopt;
    }
    double seconds = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Six digits give at most 999999, which fits an int, so std::stoi cannot throw for a value
        // out of range.
        if (parts[i].size() > 6) {
            return std::nullopt;
        }
        const int value = std::stoi(std::string(parts[i]));
        if (i > 0 && value >= 60) {
            return std::nullopt;
        }
        seconds = seconds * 60 + value;
    }
    return seconds;
}

// Drops the fraction and treats a negative time as zero. 3930.9 becomes 3930, shown as 1:05:30;
// hours are not wrapped into days.
std::string clock_time_text(double seconds) {
    const long long whole = static_cast<long long>(std::floor(std::max(0.0, seconds)));
    return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

std::optional<std::string> read_time_range(std::string_view from, std::string_view to,
                                           std::optional<double>& start,
                                           std::optional<double>& end) {
    // Clears values left from an earlier call, since an empty field does not touch its target.
    // When a sentence is returned, start or both ends may already be set, so the caller should use
    // them only when nothing is returned.
    start.reset();
    end.reset();
    // The problem is the sentence of the time that is wrong, with the text given for it.
    const auto read = [](std::string_view text, std::string_view problem,
                         std::optional<double>& target) -> std::optional<std::string> {
        if (text.empty()) {
            return std::nullopt;
        }
        target = parse_clock_time(text);
        if (!target) {
            return tr_format(problem, fmt::arg("time", text));
        }
        return std::nullopt;
    };
    if (auto problem = read(from,
                            // xgettext:python-brace-format
                            N_("The start time \"{time}\" is not a time: write it as "
                               "hours:minutes:seconds, for example 1:05:30."),
                            start)) {
        return problem;
    }
    if (auto problem = read(to,
                            // xgettext:python-brace-format
                            N_("The end time \"{time}\" is not a time: write it as "
                               "hours:minutes:seconds, for example 1:05:30."),
                            end)) {
        return problem;
    }
    // An equal end is refused too, since the part would have no length. known_options would drop
    // such a range silently and the whole media would be downloaded, so the user is told here.
    if (start && end && *end <= *start) {
        return tr_format("The end time {end} is not after the start time {start}.",
                         fmt::arg("end", clock_time_text(*end)),
                         fmt::arg("start", clock_time_text(*start)));
    }
    return std::nullopt;
}

// Compares exactly, so the container must be given in lower case.
bool container_takes_subtitles(std::string_view container) {
    return container == "mp4" || container == "mkv" || container == "webm" || container == "mov";
}

namespace ytdlp {

std::vector<std::string> network_args(const DownloadOptions& given) {
    // This function is also called on its own, so it cleans the choices itself; the browser name
    // below then comes from COOKIE_BROWSERS.
    const DownloadOptions options = known_options(given);
    std::vector<std::string> args;
    if (!options.proxy.empty()) {
        args.push_back("--proxy=" + options.proxy);
    }
    if (options.cookies == "browser") {
        // A profile follows the browser after a colon, as in "firefox:work".
        std::string source = options.cookies_browser;
        if (!options.cookies_profile.empty()) {
            source += ":" + options.cookies_profile;
        }
        args.push_back("--cookies-from-browser=" + source);
    } else if (options.cookies == "file" && !options.cookies_file.empty()) {
        args.push_back("--cookies=" + options.cookies_file);
    }
    return args;
}

// Cleans the options once and then appends arguments group by group. The audio language adds no
// argument here.
std::vector<std::string> option_args(const DownloadOptions& given, std::string_view media_type,
                                     std::string_view container, std::vector<std::string>* notes) {
    const DownloadOptions options = known_options(given);
    std::vector<std::string> args;
    // notes may be null, in which case the sentences are dropped and the arguments stay the same.
    const auto note = [&](std::string text) {
        if (notes != nullptr) {
            notes->push_back(std::move(text));
        }
    };
    if (options.subtitles != "none") {
        if (media_type == "audio") {
            note(tr("Subtitles are not downloaded for an audio download."));
        } else {
            args.emplace_back("--write-subs");
            if (options.automatic_subtitles) {
                args.emplace_back("--write-auto-subs");
            }
            args.push_back("--sub-langs=" + options.subtitle_languages);
            // For "best" neither option is sent, so the files stay in the format the tool picks.
            if (options.subtitle_format != "best") {
                // The site's own format where it has it, converted where it has not.
                args.push_back("--sub-format=" + options.subtitle_format + "/best");
                args.push_back("--convert-subs=" + options.subtitle_format);
            }
            if (options.subtitles == "embed") {
                if (container_takes_subtitles(container)) {
                    args.emplace_back("--embed-subs");
                    // The tool keeps the written file beside the video unless told otherwise.
                    args.emplace_back("--compat-options=no-keep-subs");
                } else {
                    // The arguments that write the subtitle files are already in the list, so they
                    // are still downloaded and just not embedded. The name is put in capitals for
                    // the sentence, so "avi" reads as AVI.
                    std::string name(container);
                    std::transform(name.begin(), name.end(), name.begin(),
                                   [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
                    note(
                        // TRANSLATORS: {format} is a file type, such as AVI.
                        tr_format("Subtitles are kept as separate files: {format} files cannot "
                                  "hold them.",
                                  fmt::arg("format", name)));
                }
            }
        }
    }
    if (options.embed_chapters) {
        args.emplace_back("--embed-chapters");
    }
    if (options.split_chapters) {
        args.emplace_back("--split-chapters");
    }
    if (options.embed_metadata) {
        args.emplace_back("--embed-metadata");
    }
    if (options.embed_cover) {
        args.emplace_back("--embed-thumbnail");
    }
    for (auto& argument : network_args(options)) {
        args.push_back(std::move(argument));
    }
    // The mode becomes part of the option's name, as in "--sponsorblock-mark=sponsor,intro", so it
    // must be one of the values known_options lets through.
    if (options.sponsorblock != "off" && !options.sponsorblock_categories.empty()) {
        args.push_back("--sponsorblock-" + options.sponsorblock + "=" +
                       join(options.sponsorblock_categories, ','));
    }
    // The "*" tells yt-dlp that a time range follows rather than a chapter title. An absent start
    // is written as 0 and an absent end as inf: a start of 90 alone gives "*90-inf", an end of 60
    // alone "*0-60".
    if (options.range_start || options.range_end) {
        args.push_back("--download-sections=*" + seconds_text(options.range_start.value_or(0)) +
                       "-" + (options.range_end ? seconds_text(*options.range_end) : "inf"));
        // A clip that begins between key frames would otherwise begin with a frozen picture.
        args.emplace_back("--force-keyframes-at-cuts");
    }
    return args;
}

}  // namespace ytdlp

}  // namespace tavisk
