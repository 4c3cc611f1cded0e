#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/translation.h"

// What a download asks of the tool beyond its format and quality: subtitles, chapters, tags and
// cover, the network it goes through, SponsorBlock and a part of the media. The defaults ask for
// nothing, so a download made with them is the download the program always made.
namespace tavisk {

class Settings;

struct DownloadOptions {
    // "none", "download" (separate files) or "embed".
    std::string subtitles = "none";
    // yt-dlp's language list: comma-separated regular expressions, "-" before one excludes it.
    std::string subtitle_languages = "en.*";
    bool automatic_subtitles = false;
    // "srt", "vtt" or "best" (as the site has them).
    std::string subtitle_format = "srt";

    bool embed_chapters = false;
    bool split_chapters = false;
    bool embed_metadata = false;
    bool embed_cover = false;

    // Empty: the tool's own choice. Otherwise an http, https or socks5 address.
    std::string proxy;
    // "none", "browser" or "file".
    std::string cookies = "none";
    std::string cookies_browser = "firefox";
    std::string cookies_profile;
    std::string cookies_file;

    // "off", "mark" (as chapters) or "remove".
    std::string sponsorblock = "off";
    std::vector<std::string> sponsorblock_categories = {"sponsor"};

    // Seconds from the start; absent means the start and the end of the media.
    std::optional<double> range_start;
    std::optional<double> range_end;

    // The code of the audio track to take ("de", "en-US"), as the analysis listed it; empty: the
    // tool's own choice. Chosen per download, like the range.
    std::string audio_language;

    bool operator==(const DownloadOptions&) const = default;
};

// A choice of the settings dialog: the value stored and the entry shown, an English source
// translated where it is shown (browsers keep their names).
struct OptionChoice {
    std::string_view value;
    std::string_view label;
};
// TRANSLATORS: "None" is no subtitles here, and no cookies in the cookie choice.
inline constexpr OptionChoice SUBTITLE_CHOICES[] = {{"none", N_("None")},
                                                    {"download", N_("Download as separate files")},
                                                    {"embed", N_("Embed in the video")}};
inline constexpr OptionChoice SUBTITLE_FORMAT_CHOICES[] = {
    {"srt", "SRT"}, {"vtt", "VTT"}, {"best", N_("Best available")}};
inline constexpr OptionChoice COOKIE_CHOICES[] = {
    {"none", N_("None")}, {"browser", N_("From a browser")}, {"file", N_("From a cookies file")}};
inline constexpr OptionChoice BROWSER_CHOICES[] = {
    {"firefox", "Firefox"}, {"chromium", "Chromium"}, {"chrome", "Chrome"},  {"brave", "Brave"},
    {"edge", "Edge"},       {"opera", "Opera"},       {"vivaldi", "Vivaldi"}};
inline constexpr OptionChoice SPONSORBLOCK_CHOICES[] = {{"off", N_("Off")},
                                                        {"mark", N_("Mark segments as chapters")},
                                                        {"remove", N_("Remove segments")}};
inline constexpr OptionChoice SPONSORBLOCK_CATEGORY_CHOICES[] = {
    {"sponsor", N_("Sponsor")},
    {"intro", N_("Intro")},
    {"outro", N_("Outro and credits")},
    {"selfpromo", N_("Self-promotion")},
    {"preview", N_("Preview and recap")},
    {"filler", N_("Filler")},
    {"interaction", N_("Reminder to like or subscribe")},
    {"music_offtopic", N_("Non-music part of a music video")}};

// The index of value among choices, -1 when it is none of them; the value at index, or the
// first one's for an index outside them.
template <std::size_t N>
int choice_index(const OptionChoice (&choices)[N], std::string_view value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (choices[i].value == value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
template <std::size_t N>
std::string choice_value(const OptionChoice (&choices)[N], int index) {
    return std::string(index >= 0 && static_cast<std::size_t>(index) < N ? choices[index].value
                                                                         : choices[0].value);
}

// The browsers yt-dlp can read cookies from, as the settings store them.
inline constexpr std::string_view COOKIE_BROWSERS[] = {"firefox", "chromium", "chrome", "brave",
                                                       "edge",    "opera",    "vivaldi"};
// SponsorBlock's segment categories, as the API names them.
inline constexpr std::string_view SPONSORBLOCK_CATEGORIES[] = {
    "sponsor", "intro", "outro", "selfpromo", "preview", "filler", "interaction", "music_offtopic"};

// The options with every value that names a choice (subtitles, format, cookies, browser,
// SponsorBlock mode and categories) one the program knows; an unknown one takes its default, so
// that no stored text can choose an option of the tool. A negative or unordered range is dropped,
// and so is an audio language that is not a language code.
DownloadOptions known_options(DownloadOptions options);

// The options the settings ask for (no time range: that is chosen per download). A stored value
// that is unknown or of the wrong type reads as its default.
DownloadOptions download_options_from(const Settings& settings);

// Each check gives a sentence saying what is wrong, or nothing when the value can be used.
std::optional<std::string> proxy_problem(std::string_view proxy);
std::optional<std::string> languages_problem(std::string_view languages);
// The whole option set, as the settings dialog and the Download command check it.
std::optional<std::string> options_problem(const DownloadOptions& options);

// Where options were kept before they are used: in the settings file, or with a download that
// was queued with them (which keeps them whatever the settings say now).
enum class StoredOptions { Settings, QueuedDownload };

// options_problem for options read back from a file, which may have been edited by hand or
// written by an older version: the dialog's sentence, followed by where in Settings the value is
// changed and, for a queued download, that it is then added again; nothing when the options can
// be used.
std::optional<std::string> stored_options_problem(const DownloadOptions& options,
                                                  StoredOptions where);

// stored_options_problem of the options the settings ask for, which the window checks before it
// starts a download or an analysis.
std::optional<std::string> settings_options_problem(const Settings& settings);

// "h:mm:ss", "m:ss" or plain seconds, each part a whole number and minutes and seconds below 60
// after a larger unit; nothing for anything else. Empty text is not a time.
std::optional<double> parse_clock_time(std::string_view text);
// "1:02:03"; whole seconds.
std::string clock_time_text(double seconds);

// The range fields of the window: both empty is the whole media; one empty runs from the start or
// to the end. Sets start and end or gives the sentence for the user.
std::optional<std::string> read_time_range(std::string_view from, std::string_view to,
                                           std::optional<double>& start,
                                           std::optional<double>& end);

// Whether a container takes subtitle streams (mp4, mkv, webm, mov).
bool container_takes_subtitles(std::string_view container);

namespace ytdlp {

// The tool's arguments for options, each option and its value one argument ("--proxy=VALUE"),
// so that no value can be read as an option. media_type "audio" leaves subtitles out; container
// is the output format, for whether subtitles can be embedded. notes receives a sentence for the
// log for each option left out.
std::vector<std::string> option_args(const DownloadOptions& options, std::string_view media_type,
                                     std::string_view container,
                                     std::vector<std::string>* notes = nullptr);

// The part of option_args that decides how the tool reaches the site: the proxy and the cookies.
// Every run of the tool for the user's media takes them, the analysis and both passes of a
// playlist as well as the download, so that no request goes past the proxy the user chose and a
// page that wants the user's cookies can be analysed as it can be downloaded.
std::vector<std::string> network_args(const DownloadOptions& options);

}  // namespace ytdlp

}  // namespace tavisk
