/*
 * Drives yt-dlp to analyse addresses, read playlist details and download files, either as a child
 * process or through a library in this process. Locating chooses the back end, and invocation()
 * hands a run its own copy of that choice with the runtime arguments, so a change made under
 * location_mutex_ reaches later runs only. Web addresses are the sole ones accepted. A download
 * passes the request checks, gets its cookies copy and arguments, runs in one back end, and the
 * file that back end names goes through the shared FFmpeg conversion before the completion
 * callback.
 */
#include "app/core/engine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <re2/re2.h>
#include <sstream>
#include <system_error>

#include "app/core/audio_language.h"
#include "app/core/cookies_copy.h"
#include "app/core/error_messages.h"
#include "app/core/ffmpeg.h"
#include "app/core/filename_templates.h"
#include "app/core/in_process_module.h"
#include "app/core/translation.h"
#include "app/core/ytdlp_command.h"
#include "app/core/ytdlp_update.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/process_runner.h"
#include "app/utils/unicode.h"
#include "app/utils/url_utils.h"

namespace tavisk {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Bounds one --version run. _find_ytdlp may make two in a row, so a start with two hanging copies
// waits about 20 seconds.
constexpr auto VERSION_TIMEOUT = 10s;
// The verbose header comes after the tool has loaded everything it may use, which takes longer
// than its version; it is a few kilobytes.
constexpr auto HEADER_TIMEOUT = 20s;
// 262144 bytes; a header that exceeds it is treated as unreadable by script_support.
constexpr std::size_t HEADER_OUTPUT_LIMIT = 256 * 1024;
// Bounds the second run of the tool, which extracts audio after FFmpeg could not.
constexpr auto FALLBACK_TIMEOUT = 300s;
// How often a running download looks at its cancel flag while the tool is silent.
constexpr auto CANCEL_POLL = 250ms;
// Grace between asking the tool's process group to end and killing it.
constexpr auto CANCEL_GRACE = 500ms;
// Limits both the tail of the output and the collected error lines, so memory does not grow with
// the length of a download's output.
constexpr std::size_t KEPT_LINES = 10;

// Translated where they are given.
constexpr std::string_view CANCELLED_MESSAGE = N_("Download cancelled by user.");
constexpr std::string_view NOT_WEB_ADDRESS_MESSAGE =
    N_("This address cannot be downloaded: only addresses that begin with http:// or https:// "
       "are supported.");

std::string extraction_failed(std::string_view reason) {
    // TRANSLATORS: {error} is the downloader's own error text, in English.
    return tr_format("Extraction failed: {error}", fmt::arg("error", reason));
}

// The tool prints paths and titles in the encoding Python picks from the locale; ask for UTF-8
// whatever the locale, so that names come back byte-exact.
ProcessOptions tool_options(StderrMode mode) {
    ProcessOptions options;
    // Capture keeps standard error apart, which the runs that parse standard output as JSON or as
    // a version need. Merge puts it into the same stream, so that a download's error lines arrive
    // in order among its other lines.
    options.stderr_mode = mode;
    options.environment = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    return options;
}

// The character is taken as unsigned char because toupper is undefined for the negative values a
// plain char may have for bytes above 127, as in UTF-8 text.
std::string upper_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The quality as a whole number when it is written as one ("720", " +720 "); "best",
// "original" and anything else give nothing.
std::optional<long long> whole_number(const std::string& text) {
    std::string digits = unicode::strip_space(text);
    // from_chars takes a minus sign but no plus sign, so one plus is removed first. "+720" becomes
    // "720"; "+-5" keeps its plus and is refused, where removing it would have let -5 through.
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') {
        digits.erase(0, 1);
    }
    long long value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    // The whole text has to be used up: "720p" stops at the "p" and gives nothing, and so does a
    // number too large for long long, which from_chars reports as an error.
    if (digits.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The extension without its dot, as a path's last component shows it.
std::string extension_of(const fs::path& path) {
    const std::string extension = path_to_utf8(path.extension());
    // "clip.webm" gives "webm" and a name without an extension gives an empty string. The check is
    // needed because substr(1) throws on an empty string.
    return extension.empty() ? std::string() : extension.substr(1);
}

// Exchanges the last extension alone: "talk.part1.webm" with "mp4" gives "talk.part1.mp4". The
// folder stays the same, so a converted file lands beside its source.
fs::path with_extension(const fs::path& path, const std::string& format) {
    fs::path target = path;
    target.replace_extension(path_from_utf8("." + format));
    return target;
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    // With an error code instead of an exception, a path that cannot be examined counts as
    // missing.
    return fs::exists(path, ec);
}

const RE2& already_downloaded_pattern() {
    // Compiled once, at the first call, and shared by all threads after that. Latin1 makes one
    // byte one character, so a file name that is not valid UTF-8 can still match.
    static const RE2 pattern(R"(^\[download\] (.+) has already been downloaded$)", RE2::Latin1);
    return pattern;
}
std::string join_lines(const std::deque<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

ProgressInfo status_record(const std::string& status, double percent,
                           const std::string& filename = {}) {
    ProgressInfo record;
    record.status = status;
    record.percent = percent;
    record.filename = filename;
    return record;
}

// The options' arguments for the tool; what they leave out, and why, goes to the log. A file
// per chapter is named after the download and lands in its folder: the tool's own chapter
// template is relative, and would put them wherever the program was started.
std::vector<std::string> option_args_of(const DownloadRequest& request, const fs::path& folder,
                                        const std::string& name_template,
                                        const std::optional<fs::path>& cookies) {
    std::vector<std::string> notes;
    DownloadOptions options = request.options;
    // The path of the copy replaces the user's file in a local set of options, so the tool reads
    // and writes the copy while the request stays as it was.
    if (cookies) {
        options.cookies_file = path_to_utf8(*cookies);
    }
    auto args =
        ytdlp::option_args(options, request.media_type, request.output_format.value_or(""), &notes);
    // The notes are the reasons option_args gives for what it left out; without this line an
    // ignored option would leave no trace.
    for (const auto& note : notes) {
        logger()->info("{} {}", request.url, note);
    }
    if (options.split_chapters) {
        std::string chapter = name_template;
        // The suffix has 8 characters. "%(title)s.%(ext)s" is cut to "%(title)s" and becomes
        // "%(title)s - %(section_number)03d %(section_title)s.%(ext)s", so the extension appears
        // once, at the end.
        if (chapter.ends_with(".%(ext)s")) {
            chapter.resize(chapter.size() - 8);
        }
        chapter += " - %(section_number)03d %(section_title)s.%(ext)s";
        args.push_back("--output=chapter:" +
                       ytdlp::command_line_output_template(path_to_utf8(folder), chapter));
    }
    return args;
}

// An empty string counts as no format, the same as an unset one. Code that reads
// *request.output_format relies on this check or on conversion_source, which refuses an unset
// format.
bool has_output_format(const DownloadRequest& request) {
    return request.output_format && !request.output_format->empty();
}

// Excludes wants_video_conversion for the same request, since the two ask for different media
// types and opposite values of audio_only_output. Calling both conversion steps in a row therefore
// converts at most once.
bool wants_audio_conversion(const DownloadRequest& request) {
    return request.audio_only_output && has_output_format(request) && request.media_type == "audio";
}

bool wants_video_conversion(const DownloadRequest& request) {
    return has_output_format(request) && request.media_type == "video" &&
           !request.audio_only_output;
}

// The file a conversion starts from: the candidate, when it exists and is not in the wanted
// format already. Both it and the file the conversion writes lie inside the download's own
// folder: a conversion replaces its source, and a link planted at the target's name would have
// the converter write through it.
std::optional<fs::path> conversion_source(const std::optional<std::string>& candidate,
                                          const std::optional<std::string>& format,
                                          const std::string& folder) {
    if (!candidate) {
        return std::nullopt;
    }
    fs::path source = path_from_utf8(*candidate);
    // With "mp4" wanted, "clip.webm" goes on and "clip.MP4" is left alone, as the file's extension
    // is compared in lower case. The format itself is not lowered, so "MP4" as the format would
    // not match either spelling.
    if (!format || !path_exists(source) || unicode::to_lower(extension_of(source)) == *format) {
        return std::nullopt;
    }
    const fs::path own = path_from_utf8(folder);
    if (!is_inside_folder(source, own) || !is_inside_folder(with_extension(source, *format), own)) {
        logger()->warn("Not converting {}: it or its converted file is outside {}",
                       path_to_utf8(source), folder);
        return std::nullopt;
    }
    return source;
}

void send_status(const DownloadRequest& request, std::string_view status, double percent,
                 const fs::path& file) {
    if (request.on_progress) {
        request.on_progress(status_record(std::string(status), percent, path_to_utf8(file)));
    }
}

// Python's spelling of a flag, as the log lines of the in-process back end show it.
const char* python_bool(bool value) {
    return value ? "True" : "False";
}

// Audio fallback of the in-process back end: the tool's own extraction at this quality.
constexpr const char* MODULE_FALLBACK_QUALITY = "192";

}  // namespace

// Log texts for runs of the program. Their order is that of the structure's fields, and their
// placeholders have to fit the arguments given in _convert_audio and _convert_video: they pass
// through fmt::runtime, so a mismatch is not found when compiling. The last value is
// report_kept_video.
const YtdlpEngine::ConversionTexts YtdlpEngine::CLI_TEXTS = {
    "CLI: conversion to {} did not produce {}; keeping the downloaded file {}",
    "CLI: Converting {} to {}: {} -> {}",
    "CLI: Video conversion successful: {}",
    "CLI: Video conversion from {} to {} failed. FFmpeg available: {}. Keeping original: {}",
    false,
};

// Same fields for the in-process back end. Here the last value is true: when a video conversion
// fails, the listener gets a closing "finished" status for the original file.
const YtdlpEngine::ConversionTexts YtdlpEngine::MODULE_TEXTS = {
    "Conversion to {} did not produce {}; keeping the downloaded file {}",
    "Converting {} to {}: {} -> {}",
    "Video conversion successful: {}",
    "Video conversion from {} to {} failed. FFmpeg available: {}. Keeping original format: {}",
    true,
};

std::shared_ptr<InProcessBackend> load_in_process_backend() {
#ifdef TAVISK_YTDLP_MODULE
    // Beside the program in a build or a portable copy; in an installed tree, in the package's
    // own library folder, where the install rules put it.
    const fs::path program = platform::executable_dir();
    const fs::path beside = program / TAVISK_YTDLP_MODULE;
    const fs::path installed = program / TAVISK_YTDLP_MODULE_INSTALLED;
    std::error_code ec;
    // The installed path is used when it exists and the one beside the program does not. With both
    // present the one beside wins, and with neither it is still the path handed to module_backend.
    return module_backend(!fs::exists(beside, ec) && fs::exists(installed, ec)
                              ? installed.lexically_normal()
                              : beside);
#else
    // This build carries no in-process form of the tool; locating skips the step.
    return nullptr;
#endif
}

YtdlpEngine::YtdlpEngine(const AppFolders& folders) : in_process_(load_in_process_backend()) {
    std::error_code ec;
    if (const fs::path own = ytdlp_update::managed_copy(folders.data);
        in_process_ && fs::is_regular_file(own, ec)) {
        // Done before locating, which asks the back end whether it is available: the program's own
        // copy should already be first in line when that question is answered.
        in_process_->import_first_from(fs::absolute(own, ec));
    }
    location_ = _find_ytdlp(folders, in_process_);
}

// Takes the location as given and probes nothing, so no process is started.
YtdlpEngine::YtdlpEngine(EngineLocation location, std::shared_ptr<InProcessBackend> in_process)
    : location_(std::move(location)), in_process_(std::move(in_process)) {}

// Tries the candidates in a fixed order and returns the first that qualifies: the managed copy,
// the bare name "yt-dlp", the file beside the program, then the in-process back end. The first two
// must answer --version. It is handed the back end as an argument and does not read the engine's
// state, since the constructor calls it to fill location_.
EngineLocation YtdlpEngine::_find_ytdlp(const AppFolders& folders,
                                        const std::shared_ptr<InProcessBackend>& in_process) {
    // The program's own copy, kept current from the publisher's releases, when it runs.
    std::error_code managed_ec;
    const fs::path managed = fs::absolute(ytdlp_update::managed_copy(folders.data), managed_ec);
    if (!managed_ec && fs::is_regular_file(managed, managed_ec)) {
        const auto answer = run_process({path_to_utf8(managed), "--version"}, VERSION_TIMEOUT,
                                        tool_options(StderrMode::Capture));
        // All three conditions count: a copy that cannot start, hangs or ends with an error is
        // passed over, and the search goes on instead of settling on a broken file.
        if (answer.started && !answer.timed_out && answer.exit_code == 0) {
            return {EngineLocation::Kind::Program, path_to_utf8(managed)};
        }
    }
    std::error_code ec;
    const fs::path beside = folders.program / path_from_utf8(platform::executable_name("yt-dlp"));
    const auto probe =
        run_process({"yt-dlp", "--version"}, VERSION_TIMEOUT, tool_options(StderrMode::Capture));
    if (probe.started && !probe.timed_out && probe.exit_code == 0) {
        // Windows starts the copy beside the program by the bare name: it is that copy, not the
        // search path's, and is called by its path.
        if (fs::is_regular_file(beside, ec) && platform::bare_name_finds("yt-dlp", beside)) {
            return {EngineLocation::Kind::Program, path_to_utf8(fs::absolute(beside, ec))};
        }
        return {EngineLocation::Kind::Program, "yt-dlp"};
    }
    // Reached when the bare name did not answer. The file is accepted for being there, without a
    // trial run.
    if (fs::is_regular_file(beside, ec)) {
        return {EngineLocation::Kind::Program, path_to_utf8(beside)};
    }
    if (in_process && in_process->available()) {
        return {EngineLocation::Kind::InProcess, {}};
    }
    return {};
}

EngineLocation YtdlpEngine::location() const {
    // Returns a copy made under the lock, so the caller can go on using it while use_program
    // changes the original.
    const std::lock_guard lock(location_mutex_);
    return location_;
}

void YtdlpEngine::use_program(const std::string& program) {
    const std::lock_guard lock(location_mutex_);
    location_ = {EngineLocation::Kind::Program, program};
    // The setup was probed for the previous program and may name options the new one does not
    // know. Until set_js_setup is called again, runs get no runtime arguments.
    js_setup_.reset();
}

void YtdlpEngine::set_js_setup(const js_runtime::Setup& setup) {
    const std::lock_guard lock(location_mutex_);
    js_setup_ = setup;
}

std::optional<js_runtime::Setup> YtdlpEngine::js_setup() const {
    const std::lock_guard lock(location_mutex_);
    return js_setup_;
}

// Location and runtime arguments are read under one lock. Two separate reads could pair the old
// program with the new program's arguments if use_program ran in between.
YtdlpEngine::Invocation YtdlpEngine::invocation() const {
    const std::lock_guard lock(location_mutex_);
    return {location_,
            js_setup_ ? js_runtime::runtime_args(*js_setup_) : std::vector<std::string>{}};
}

std::string YtdlpEngine::version() const {
    return version_of(location());
}

// Answers with words where there is no version: "Not installed" when nothing was located,
// "Unknown" when the tool or the library cannot say. For a program it starts a process and may
// block for VERSION_TIMEOUT, so it does not belong on a thread that must stay responsive.
std::string YtdlpEngine::version_of(const EngineLocation& where) const {
    switch (where.kind) {
        case EngineLocation::Kind::None:
            return "Not installed";
        case EngineLocation::Kind::InProcess:
            try {
                return in_process_ ? in_process_->version() : "Unknown";
            } catch (...) {
                // Whatever the library throws, of any type, ends as "Unknown" and does not reach a
                // caller who merely wants to show a version.
                return "Unknown";
            }
        case EngineLocation::Kind::Program:
            break;
    }
    const auto result = run_process({where.program, "--version"}, VERSION_TIMEOUT,
                                    tool_options(StderrMode::Capture));
    if (!result.started || result.timed_out || result.exit_code != 0) {
        return "Unknown";
    }
    return unicode::strip_space(result.std_out);
}

js_runtime::ScriptSupport YtdlpEngine::script_support() const {
    // Read once and used for both the version and the header, so the two answers describe the same
    // tool even if it is exchanged meanwhile.
    const EngineLocation where = location();
    js_runtime::ScriptSupport support;
    support.ytdlp_version = version_of(where);
    support.knows_runtimes = js_runtime::knows_runtimes(support.ytdlp_version);
    // A version that does not know runtimes ends the probe here; running it with --js-runtimes
    // would just produce an error.
    if (!support.knows_runtimes) {
        return support;
    }
    if (where.kind == EngineLocation::Kind::InProcess) {
        try {
            support.has_solver_scripts = in_process_ && in_process_->has_solver_scripts();
        } catch (const std::exception& e) {
            logger()->warn("The library cannot tell whether it has the solver scripts: {}",
                           e.what());
        }
        return support;
    }
    // Without an address the tool prints its header (to standard error) and ends with a usage
    // error; no configuration file of the user's may add one. The option is given too: a build
    // that calls itself new but does not know it (a repackaged older one) refuses it by name,
    // and is then run as an old one is, rather than have every analysis refused.
    auto options = tool_options(StderrMode::Merge);
    options.max_captured_bytes = HEADER_OUTPUT_LIMIT;
    const auto header = run_process(
        {where.program, "-v", "--ignore-config", "--js-runtimes", "deno"}, HEADER_TIMEOUT, options);
    // The exit code is left out of this test because the run is expected to end with a usage
    // error. What counts is that it started, ended in time and stayed within the limit.
    if (!header.started || header.timed_out || header.output_overflowed) {
        logger()->warn("yt-dlp's verbose header could not be read: {}",
                       !header.started    ? header.error
                       : header.timed_out ? std::string("it did not end in time")
                                          : std::string("too much output"));
        return support;
    }
    // The refusal is written to standard error; it is found in std_out because the options above
    // merge the two streams.
    if (header.std_out.find("no such option: --js-runtimes") != std::string::npos) {
        logger()->info("yt-dlp {} does not know --js-runtimes; it is given no runtime",
                       support.ytdlp_version);
        support.knows_runtimes = false;
        return support;
    }
    support.has_solver_scripts = js_runtime::lists_solver_scripts(header.std_out);
    return support;
}

js_runtime::Setup probe_js_setup(const YtdlpEngine& engine, const fs::path& data_dir,
                                 const js_runtime::Finder& find) {
    js_runtime::Setup setup;
    setup.support = engine.script_support();
    // Looking for a runtime makes sense for a tool that can be told about one; otherwise
    // setup.runtime keeps its default.
    if (setup.support.knows_runtimes) {
        setup.runtime = js_runtime::find_runtime(data_dir, find);
    }
    return setup;
}

namespace {

// The selectors never fall back to another language, so a language the site no longer offers
// leaves the tool nothing to take; said in the user's terms, with what to do about it.
std::optional<std::string> missing_language_message(const DownloadRequest& request,
                                                    std::string_view error) {
    const std::string code = usable_language_code(request.options.audio_language);
    // Both conditions are needed: without a chosen language the same error has some other cause,
    // and with one, other errors keep their own text. An empty result tells the caller to use its
    // usual message.
    if (code.empty() ||
        unicode::to_lower(error).find("requested format is not available") == std::string::npos) {
        return std::nullopt;
    }
    return tr_format(
        // TRANSLATORS: {language} is a language's name, as the Audio language choice shows it.
        "The site offers no audio in {language} for this media. Analyze it again and "
        "choose another audio language.",
        fmt::arg("language", language_label(code)));
}

}  // namespace

const FFmpegProcessor& YtdlpEngine::ffmpeg() const {
    // An engine that was given an FFmpeg of its own uses that; otherwise the program-wide one
    // serves.
    return ffmpeg_ != nullptr ? *ffmpeg_ : ffmpeg_processor();
}

// ---------------------------------------------------------------- analysis

namespace {

// The proxy and cookies arguments of a run that downloads nothing. A cookies file goes through
// copy, made in a private folder of the temporary folder: the tool writes its cookies back into
// the file it reads, and an analysis has no download folder to keep a copy in. Throws
// ExtractionError with the user's sentence when the cookies file cannot be had.
std::vector<std::string> reading_network_args(const DownloadOptions& given, CookiesCopy& copy) {
    // Works on a local copy, so the switch to the copied cookies file does not reach the caller's
    // options. The arguments returned name that copy, and the callers therefore keep their
    // CookiesCopy in scope until the tool has finished.
    DownloadOptions options = known_options(given);
    if (options.cookies == "file") {
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        if (ec) {
            logger()->error("No temporary folder for a copy of the cookies file: {}", ec.message());
            throw ExtractionError(
                tr_format("There is no temporary folder to copy the cookies file into: {reason}",
                          fmt::arg("reason", ec.message())));
        }
        if (auto problem = copy.make_private(path_from_utf8(options.cookies_file), temp)) {
            logger()->error("{}", *problem);
            throw ExtractionError(*problem);
        }
        options.cookies_file = path_to_utf8(*copy.path());
    }
    return ytdlp::network_args(options);
}

}  // namespace

// Chooses the back end from one snapshot. The two differ in how they end: the program's path gives
// a MediaInfo or throws, while the library's path may also return nothing, when it finds no
// information.
std::optional<MediaInfo> YtdlpEngine::extract_info(
    const std::string& url, bool process, const std::optional<std::vector<int>>& playlist_items,
    const DownloadOptions& network) const {
    const Invocation run = invocation();
    if (run.location.kind == EngineLocation::Kind::InProcess && in_process_) {
        return _extract_info_module(url, process, playlist_items, network, run);
    }
    return _extract_info_cli(url, process, playlist_items, network, run);
}

MediaInfo YtdlpEngine::_extract_info_cli(const std::string& url, bool process,
                                         const std::optional<std::vector<int>>& playlist_items,
                                         const DownloadOptions& network,
                                         const Invocation& run) const {
    const std::string& program = run.location.program;
    // Built without the network options and used for the log line alone, so the proxy and the
    // cookies path stay out of it. The arguments that are really run are built again further down.
    const auto plain = ytdlp::analysis_args(program, url, process, playlist_items);
    std::string head;
    // At most the first five arguments are shown; min keeps the loop inside a shorter list.
    for (std::size_t i = 0; i < std::min<std::size_t>(5, plain.size()); ++i) {
        head += (i == 0 ? "" : " ") + plain[i];
    }
    logger()->info("CLI extraction: {}... {}", head, url);

    // Only web addresses reach the tool: a "file:" or "data:" address would let a remote
    // playlist make us read local files.
    if (!is_valid_url(url)) {
        logger()->error("CLI extraction failed for {}: InvalidURL: not an http or https address",
                        url);
        throw ExtractionError(tr("Extraction failed: not an http or https address"));
    }
    CookiesCopy cookies;
    // Proxy and cookies come first, then the runtime arguments taken from the same snapshot as the
    // program.
    auto options_args = reading_network_args(network, cookies);
    options_args.insert(options_args.end(), run.runtime_args.begin(), run.runtime_args.end());
    const auto args = ytdlp::analysis_args(program, url, process, playlist_items, options_args);

    auto options = tool_options(StderrMode::Capture);
    options.max_captured_bytes = analysis_output_limit_;
    const auto result = run_process(args, analysis_timeout_, options);
    if (!result.started) {
        logger()->error("CLI extraction failed for {}: StartError: {}", url, result.error);
        throw ExtractionError(extraction_failed(result.error));
    }
    if (result.timed_out) {
        logger()->error("CLI extraction timed out for {}", url);
        throw ExtractionError(tr("Extraction timed out. The site may be slow or unresponsive."));
    }
    // Output that hit the limit is cut off somewhere in the middle, so it is refused here and not
    // handed to the JSON parser.
    if (result.output_overflowed) {
        logger()->error("CLI extraction returned invalid JSON for {}: more than {} bytes of output",
                        url, analysis_output_limit_);
        throw ExtractionError(tr("Failed to parse media information from this URL."));
    }
    if (result.exit_code != 0) {
        std::string stderr_text = unicode::strip_space(result.std_err);
        if (stderr_text.empty()) {
            stderr_text = "No error output";
        }
        logger()->error("CLI extraction failed for {} (exit code {}): {}", url, result.exit_code,
                        stderr_text);
        // A cookies problem has its own sentence for the user, so it is looked for in the full
        // error text before that text is shortened to one reason.
        if (auto cookies_problem = cookies_error_message(stderr_text)) {
            throw ExtractionError(*cookies_problem);
        }
        // The user hears the reason; the warnings and the request for bug reports stay in the log.
        std::vector<std::string> lines;
        std::istringstream stream(stderr_text);
        for (std::string line; std::getline(stream, line);) {
            lines.push_back(std::move(line));
        }
        // tool_failure_reason works on single lines, hence the split above. If it finds no reason,
        // the whole error text is shown, which at this point is at least "No error output".
        const std::string reason = tool_failure_reason(lines);
        // TRANSLATORS: {reason} is yt-dlp's own error text, in English.
        throw ExtractionError(tr_format("yt-dlp extraction failed: {reason}",
                                        fmt::arg("reason", reason.empty() ? stderr_text : reason)));
    }
    nlohmann::json document;
    try {
        // parse throws on bad input, and the handler turns that into an ExtractionError, so that
        // callers have one exception type to deal with for a failed analysis.
        document = nlohmann::json::parse(result.std_out);
    } catch (const nlohmann::json::exception& e) {
        logger()->error("CLI extraction returned invalid JSON for {}: {}", url, e.what());
        throw ExtractionError(tr("Failed to parse media information from this URL."));
    }
    if (!document.is_object()) {
        logger()->error("CLI extraction returned invalid JSON for {}: not an object", url);
        throw ExtractionError(tr("Failed to parse media information from this URL."));
    }
    // Gives the fallback for a missing key and also for a value that is no string, such as null;
    // get<std::string>() on such a value would throw.
    auto text_or = [&](const char* key, const char* fallback) {
        const auto it = document.find(key);
        return it != document.end() && it->is_string() ? it->get<std::string>()
                                                       : std::string(fallback);
    };
    logger()->info("CLI extraction successful: {} (extractor: {})", text_or("title", "Unknown"),
                   text_or("extractor", "unknown"));
    return _parse_info(document, url);
}

// Reports entries through on_entry on the calling thread, one by one as the tool prints them. No
// exception of ExtractionError's kind leaves it for bad cookies or a bad address: those end as
// Failed. Entries already reported stay reported whatever the end is, so a caller must be ready
// for a partial list.
YtdlpEngine::DetailsEnd YtdlpEngine::fetch_entry_details(
    const std::string& url, const std::function<void(const PlaylistEntry&)>& on_entry,
    const CancelFlag& cancel, const DownloadOptions& network) const {
    if (!is_valid_url(url)) {
        return DetailsEnd::Failed;
    }
    CookiesCopy cookies;
    std::vector<std::string> network_args;
    try {
        network_args = reading_network_args(network, cookies);
    } catch (const ExtractionError& e) {
        logger()->warn("Playlist details of {} could not be read: {}", url, e.what());
        return DetailsEnd::Failed;
    }
    const Invocation run = invocation();
    network_args.insert(network_args.end(), run.runtime_args.begin(), run.runtime_args.end());
    if (run.location.kind == EngineLocation::Kind::InProcess && in_process_) {
        // The library hands the playlist over whole; its entries are reported once it has.
        try {
            // Blocks until the library has read the whole playlist; the cancel flag is looked at
            // afterwards, between entries.
            const auto document = in_process_->extract_info(ytdlp::strip_smuggled_headers(url),
                                                            true, std::nullopt, network_args);
            if (!document || !document->contains("entries") || !(*document)["entries"].is_array()) {
                return DetailsEnd::Failed;
            }
            int position = 0;
            for (nlohmann::json entry : (*document)["entries"]) {
                // Counts an entry before anything can skip it, so the numbers match the places in
                // the list: if the third entry carries no playlist_index it gets 3, even when the
                // second was not usable. The loop variable is a copy, which is why it may be
                // amended.
                ++position;
                if (cancel.is_set()) {
                    return DetailsEnd::Cancelled;
                }
                if (entry.is_object() && !entry.contains("playlist_index")) {
                    entry["playlist_index"] = position;
                }
                if (const auto details = parse_entry_details(entry)) {
                    on_entry(*details);
                }
            }
            return DetailsEnd::Complete;
        } catch (const std::exception& e) {
            logger()->warn("Playlist details of {} could not be read: {}", url, e.what());
            return DetailsEnd::Failed;
        }
    }

    std::string error;
    auto options = tool_options(StderrMode::Capture);
    options.max_captured_bytes = 64 * 1024;
    auto child = ChildProcess::start(
        ytdlp::entry_details_args(run.location.program, url, network_args), options, &error);
    if (!child) {
        logger()->warn("Playlist details of {} could not be read: {}", url, error);
        return DetailsEnd::Failed;
    }
    // One deadline for the reading and the waiting together, so a tool that keeps printing slowly
    // cannot extend it. It is a fixed point on the steady clock, which changes of the system time
    // do not move.
    const auto deadline = std::chrono::steady_clock::now() + analysis_timeout_;
    std::string line;
    while (true) {
        if (cancel.is_set()) {
            child->stop(CANCEL_GRACE);
            return DetailsEnd::Cancelled;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            child->stop(CANCEL_GRACE);
            logger()->warn("Playlist details of {} timed out", url);
            return DetailsEnd::TimedOut;
        }
        // Returns after at most CANCEL_POLL without a line, which brings the loop back to the
        // cancel and deadline checks while the tool is silent.
        const auto got = child->read_line(line, CANCEL_POLL);
        if (got == ChildProcess::ReadResult::End) {
            break;
        }
        if (got == ChildProcess::ReadResult::Timeout) {
            continue;
        }
        // With exceptions switched off, a line that is not JSON gives a discarded value instead of
        // a throw, so one stray line does not end the whole listing.
        const auto record = nlohmann::json::parse(line, nullptr, false);
        if (const auto details = parse_entry_details(record)) {
            on_entry(*details);
        }
    }
    std::optional<int> exit_code;
    // The end of the output is not yet the end of the process. Waiting in short steps keeps the
    // cancel flag and the same deadline in force here too.
    while (!(exit_code = child->wait(CANCEL_POLL))) {
        if (cancel.is_set() || std::chrono::steady_clock::now() >= deadline) {
            child->stop(CANCEL_GRACE);
            return cancel.is_set() ? DetailsEnd::Cancelled : DetailsEnd::TimedOut;
        }
    }
    if (*exit_code != 0) {
        // Entries that failed are left as the flat pass gave them; the others have arrived.
        logger()->warn("Playlist details of {} ended with exit code {}: {}", url, *exit_code,
                       unicode::strip_space(child->captured_stderr()));
        return DetailsEnd::Failed;
    }
    return DetailsEnd::Complete;
}

MediaInfo YtdlpEngine::_parse_info(const nlohmann::json& document, const std::string& url) {
    return parse_media_info(document, url);
}

// ---------------------------------------------------------------- format selection

std::optional<std::string> YtdlpEngine::audio_bitrate_for(
    const std::optional<std::string>& output_format, const std::string& quality_value) {
    // "MP3" and "mp3" are treated alike. An unset format becomes an empty string, which is in no
    // row of the table, so it gives no bitrate.
    const std::string format = unicode::to_lower(output_format.value_or(""));
    static const std::pair<const char*, const char*> BEST[] = {
        {"mp3", "320k"}, {"aac", "256k"}, {"m4a", "256k"}, {"ogg", "256k"}, {"opus", "192k"}};
    const auto best = std::find_if(std::begin(BEST), std::end(BEST),
                                   [&](const auto& row) { return format == row.first; });
    // A format outside the table, such as "wav", gets no bitrate argument at all, whatever the
    // quality says.
    if (best == std::end(BEST)) {
        return std::nullopt;
    }
    // For "mp3", "128" gives "128k", while "best" and an empty quality give the table's "320k".
    // The test for an empty text is needed because all_of is true for an empty range.
    const bool digits_only =
        !quality_value.empty() && std::all_of(quality_value.begin(), quality_value.end(),
                                              [](unsigned char c) { return std::isdigit(c) != 0; });
    return digits_only ? quality_value + "k" : std::string(best->second);
}

std::string YtdlpEngine::get_format_spec(const std::string& media_type,
                                         const std::string& format_name,
                                         const std::string& quality_value,
                                         const std::string& audio_language) {
    // No alternative drops the language: when the site no longer has that track the tool says
    // the format is not available, rather than the user finding another language in the file.
    const std::string language = ytdlp::language_filter(audio_language);
    if (media_type == "audio") {
        // Neither word is a number that could stand in an abr filter, so both go straight to the
        // general selector.
        if (quality_value == "best" || quality_value == "original") {
            return ytdlp::fallback_audio_selector(audio_language);
        }
        // "128" gives "bestaudio[abr<=128]" with the language filter, followed by the general
        // selector after the slash, so a site without a stream at or below 128 still yields audio.
        return "bestaudio[abr<=" + quality_value + "]" + language + "/" +
               ytdlp::fallback_audio_selector(audio_language);
    }
    std::string height_filter;
    // "720" gives "[height<=720]". Words such as "best" are no whole number, leave the filter
    // empty and so set no limit on the height.
    if (const auto height = whole_number(quality_value)) {
        height_filter = "[height<=" + std::to_string(*height) + "]";
    }
    // Alternatives are tried from left to right. For 720 and no language filter this is
    // "bestvideo[height<=720]+bestaudio/best[height<=720]/best": separate streams first, then one
    // file within the height, then one file of any height.
    const std::string plain = "bestvideo" + height_filter + "+bestaudio" + language + "/best" +
                              height_filter + language + "/best" + language;
    // Both containers first ask for an mp4 picture with m4a sound, and the plain alternatives
    // follow for sites that offer neither.
    if (format_name == "mp4" || format_name == "mov") {
        return "bestvideo" + height_filter + "[ext=mp4]+bestaudio[ext=m4a]" + language + "/" +
               plain;
    }
    return plain;
}

std::vector<std::string> YtdlpEngine::_build_speed_args(long long speed_limit) {
    return ytdlp::speed_args(speed_limit);
}

std::optional<ProgressInfo> YtdlpEngine::_parse_progress_line(std::string_view line) {
    return parse_progress_line(line);
}

std::string YtdlpEngine::_format_error_message(std::string_view error, std::string_view url) {
    return format_error_message(error, url);
}

void YtdlpEngine::cancel_download(const CancelEvent& cancel_event) const {
    if (cancel_event) {
        // Raises the flag and returns at once; the download sees it at its next check, which for
        // the program is within about CANCEL_POLL. An empty event is ignored.
        cancel_event->set();
    }
}

// ---------------------------------------------------------------- downloads

bool YtdlpEngine::download_with_format_conversion(
    const std::string& url, const std::string& output_path, const std::string& media_type,
    const std::string& output_format, const std::string& quality_value,
    ProgressCallback on_progress, CompleteCallback on_complete, ErrorCallback on_error,
    CancelEvent cancel_event, bool single_media, long long speed_limit,
    const std::optional<std::string>& filename_template, const DownloadOptions& options) const {
    DownloadRequest request;
    request.url = url;
    request.output_path = output_path;
    // The language has to be part of the selector itself, so it is taken from the options here
    // although the options are also stored in the request below.
    request.format_spec =
        get_format_spec(media_type, output_format, quality_value, options.audio_language);
    request.media_type = media_type;
    // An empty name leaves output_format unset. audio_bitrate_for reads it further down, so it has
    // to be filled in before the audio branch.
    if (!output_format.empty()) {
        request.output_format = output_format;
    }
    request.on_progress = std::move(on_progress);
    request.on_complete = std::move(on_complete);
    request.on_error = std::move(on_error);
    if (media_type == "audio") {
        // This flag together with the media type "audio" is what later lets _convert_audio run and
        // keeps _convert_video out.
        request.audio_only_output = true;
        request.audio_bitrate = audio_bitrate_for(request.output_format, quality_value);
    }
    request.cancel_event = std::move(cancel_event);
    request.single_media = single_media;
    request.speed_limit = speed_limit;
    request.filename_template = filename_template;
    request.options = options;
    return download(std::move(request));
}

// Checks the request, completes it and hands it to one back end, blocking until that has ended.
// The request is taken by value because its cancel event and its output path are replaced on the
// way. A refusal here returns false after on_error and before any process or library call.
bool YtdlpEngine::download(DownloadRequest request) const {
    auto report_error = [&](const std::string& message) {
        if (request.on_error) {
            request.on_error(message);
        }
    };
    if (!is_available()) {
        report_error(tr("yt-dlp is not available. Please install yt-dlp."));
        return false;
    }
    if (!request.cancel_event) {
        // Gives a request without an event a flag of its own that nobody sets, so the back ends
        // can dereference cancel_event without a check.
        request.cancel_event = std::make_shared<CancelFlag>();
    }
    // A download cancelled while it was still waiting ends here, before a cookies copy is made or
    // a tool is started.
    if (request.cancel_event->is_set()) {
        report_error(tr(CANCELLED_MESSAGE));
        return false;
    }
    // Playlist entries are chosen by the remote site; nothing but a web address goes on.
    if (!is_valid_url(request.url)) {
        logger()->error("Refused to download {}: not an http or https address", request.url);
        report_error(tr(NOT_WEB_ADDRESS_MESSAGE));
        return false;
    }

    std::string name_template = "%(title)s.%(ext)s";
    if (request.filename_template && !request.filename_template->empty()) {
        name_template = to_ytdlp_template(*request.filename_template);
        // The extension is the tool's to fill in, so a template that lacks the field gets it.
        // option_args_of counts on this ending when it builds the name for chapters.
        if (!name_template.ends_with(".%(ext)s")) {
            name_template += ".%(ext)s";
        }
    }
    // The tool gets an absolute folder: its file names are then never relative to wherever the
    // application happened to start.
    std::error_code ec;
    const fs::path given = path_from_utf8(request.output_path);
    const fs::path absolute_folder = fs::absolute(given, ec);
    // If the absolute form cannot be had, the folder is used as given. It is written back into the
    // request because the later checks on file names compare against output_path.
    const fs::path folder = ec ? given : absolute_folder;
    request.output_path = path_to_utf8(folder);

    const DownloadOptions known = known_options(request.options);
    // Lives until this method returns, which covers the download and also the audio fallback,
    // whose arguments name the same file.
    CookiesCopy cookies;
    if (known.cookies == "file") {
        if (auto problem = cookies.make(path_from_utf8(known.cookies_file), folder)) {
            logger()->error("{}: {}", request.url, *problem);
            report_error(*problem);
            return false;
        }
    }
    std::vector<std::string> options =
        option_args_of(request, folder, name_template, cookies.path());
    // A yt-dlp of the program's own, in tools/, would not find an FFmpeg beside the program
    // one folder up: it is told where the one located is. One found by its bare name is the
    // one the tool's own search finds too.
    if (const auto& located = ffmpeg().ffmpeg_path();
        located && located->find_first_of("/\\") != std::string::npos) {
        std::error_code location_ec;
        const fs::path absolute = fs::absolute(path_from_utf8(*located), location_ec);
        options.push_back("--ffmpeg-location");
        options.push_back(path_to_utf8(location_ec ? path_from_utf8(*located) : absolute));
    }
    // The copy this download starts with runs it to the end, whatever is installed meanwhile,
    // with the runtime meant for it, in the second run too.
    const Invocation run = invocation();
    // options now holds everything the fallback run needs as well, since both back ends pass the
    // same list to it.
    options.insert(options.end(), run.runtime_args.begin(), run.runtime_args.end());
    if (run.location.kind == EngineLocation::Kind::InProcess && in_process_) {
        return _download_module(request, folder, name_template, options);
    }
    const std::string output_template =
        ytdlp::command_line_output_template(path_to_utf8(folder), name_template);
    return _download_cli(request, run.location.program, output_template, options);
}

// Runs the tool, follows its output line by line, then converts the result. It returns false only
// when the command could not be built; a tool that does not start or ends with an error also
// returns true, so the return value does not say whether a file was made.
bool YtdlpEngine::_download_cli(const DownloadRequest& request, const std::string& program,
                                const std::string& output_template,
                                const std::vector<std::string>& options) const {
    const CancelFlag& cancel = *request.cancel_event;
    auto report_error = [&](const std::string& message) {
        if (request.on_error) {
            request.on_error(message);
        }
    };

    std::vector<std::string> cmd;
    try {
        ytdlp::DownloadArgs args;
        args.program = program;
        args.url = request.url;
        args.output_template = output_template;
        args.format_spec = request.format_spec;
        args.media_type = request.media_type;
        args.output_format = request.output_format;
        args.subtitles = request.subtitles;
        args.playlist_items = request.playlist_items;
        args.single_media = request.single_media;
        args.speed_limit = request.speed_limit;
        args.options = options;
        // May throw while the arguments are put together, hence the try block of its own: at this
        // point no process exists yet.
        cmd = ytdlp::download_args(args);
    } catch (const std::exception& e) {
        logger()->error("Failed to start CLI download: {}", e.what());
        report_error(tr_format("Failed to start download: {reason}", fmt::arg("reason", e.what())));
        return false;
    }

    // Once a final callback has been made, nothing may follow it, not even an error of ours.
    bool finished = false;
    try {
        std::string start_error;
        auto child = ChildProcess::start(cmd, tool_options(StderrMode::Merge), &start_error);
        if (!child) {
            // Goes to the handler at the end of this method, so a failed start is reported the
            // same way as an error in the middle of the run.
            throw std::runtime_error(start_error);
        }

        std::deque<std::string> kept;
        std::deque<std::string> errors;
        // Holds the last acceptable name the tool printed. For two streams that may be
        // "clip.f137.mp4", then "clip.f140.m4a", and after the merge "clip.mp4", which is the one
        // that stays.
        std::optional<std::string> candidate;
        // Whatever a line seems to say, the download is a file the tool wrote inside the folder
        // it was given: a title is printed inside lines of the tool's own, and may even hold a
        // line break followed by one of their forms.
        const fs::path folder = path_from_utf8(request.output_path);
        const auto take_named = [&](const std::string& named) {
            if (is_inside_folder(path_from_utf8(named), folder)) {
                candidate = named;
            } else {
                logger()->warn("{}: ignored the name {} from the tool's output: it is not in {}",
                               request.url, named, request.output_path);
            }
        };
        std::string raw;
        while (true) {
            const auto got = child->read_line(raw, CANCEL_POLL);
            // Tested before the result of the read is looked at, so a steady flow of lines cannot
            // delay a cancellation. finished is set ahead of the callback, so an exception out of
            // it is logged and not reported as a second ending.
            if (cancel.is_set()) {
                child->stop(CANCEL_GRACE);
                finished = true;
                report_error(tr(CANCELLED_MESSAGE));
                return true;
            }
            if (got == ChildProcess::ReadResult::Timeout) {
                continue;
            }
            if (got == ChildProcess::ReadResult::End) {
                break;
            }
            std::string line = unicode::strip_space(raw);
            if (line.empty()) {
                continue;
            }
            if (request.on_progress && line.find('%') != std::string::npos) {
                // A percent sign is a cheap first test; the parser then decides, as a title may
                // hold one too.
                if (auto record = parse_progress_line(line)) {
                    request.on_progress(*record);
                }
            }
            std::string match;
            // The three forms exclude one another in this order: a file that was already there,
            // the target of a merge, then a destination. A line that has none of them leaves
            // candidate as it is.
            if (RE2::PartialMatch(line, already_downloaded_pattern(), &match)) {
                take_named(unicode::strip_space(match));
            } else if (const auto merged = find_merge_target(line)) {
                take_named(std::string(*merged));
            } else if (const auto destination = find_destination(line)) {
                take_named(unicode::strip_space(*destination));
            }
            // The tool writes some errors' text on the line after a bare "ERROR:".
            if (line.starts_with("ERROR:") || (!errors.empty() && errors.back() == "ERROR:")) {
                // After a bare "ERROR:" the next line that is not empty is taken too, whatever it
                // begins with. Once that line is the last one kept, the condition fails again and
                // normal lines are no longer collected.
                errors.push_back(line);
                if (errors.size() > KEPT_LINES) {
                    errors.pop_front();
                }
            }
            // line is moved from here, so everything that reads it has to stand above. Cookies
            // problems are searched for in these last ten lines.
            kept.push_back(std::move(line));
            if (kept.size() > KEPT_LINES) {
                kept.pop_front();
            }
        }

        std::optional<int> exit_code;
        // The tool may close its output before it exits, so the wait goes in short steps and keeps
        // looking at the cancel flag.
        while (!(exit_code = child->wait(CANCEL_POLL))) {
            if (cancel.is_set()) {
                child->stop(CANCEL_GRACE);
                return true;
            }
        }
        if (*exit_code != 0) {
            if (!cancel.is_set()) {
                finished = true;
                logger()->error(
                    "CLI download failed for {} (exit code {}); the tool's last lines:\n{}",
                    request.url, *exit_code,
                    kept.empty() ? std::string("(no output)") : join_lines(kept));
                // Goes from the most specific message to the most general: cookies, then a
                // language the site does not offer, then the tool's own reason with its exit code.
                if (auto cookies = cookies_error_message(join_lines(kept))) {
                    report_error(*cookies);
                    return true;
                }
                std::vector<std::string> lines(errors.begin(), errors.end());
                // A tool can fail without an "ERROR:" line; its last lines are then searched for a
                // reason instead.
                if (lines.empty()) {
                    lines.assign(kept.begin(), kept.end());
                }
                const std::string reason = tool_failure_reason(lines);
                if (auto language = missing_language_message(request, reason)) {
                    report_error(*language);
                    return true;
                }
                report_error(tr_format(
                    // TRANSLATORS: {reason} is yt-dlp's own error text, in English.
                    "yt-dlp failed (exit code {code}): {reason}", fmt::arg("code", *exit_code),
                    fmt::arg("reason", reason.empty() ? tr("No output") : reason)));
            }
            return true;
        }

        // Called by _convert_audio when FFmpeg is not there or failed. It uses the same output
        // template as the first run, so its file should appear where _convert_audio looks for its
        // target. Reading output_format is sound here because _convert_audio calls it after its
        // own check.
        const auto fallback = [&] {
            // The same network, cookies and part of the media as the download itself.
            const auto run = run_process(
                ytdlp::audio_fallback_args(program, *request.output_format, output_template,
                                           request.url, options, request.options.audio_language),
                FALLBACK_TIMEOUT, tool_options(StderrMode::Capture));
            return run.started && !run.timed_out && run.exit_code == 0;
        };
        _convert_audio(request, candidate, fallback, CLI_TEXTS);

        // Applies when the last name seen does not have the wanted extension although a file in
        // that format may already lie beside it. Finding it spares a conversion, since
        // _convert_video leaves a file alone that is in the format already.
        if (wants_video_conversion(request) && candidate &&
            !candidate->ends_with("." + *request.output_format)) {
            const std::string format = *request.output_format;
            const fs::path current = path_from_utf8(*candidate);
            const std::string name = path_to_utf8(current.filename());
            // Cut at the first dot, so a stream's marker does not matter: "clip.f137.webm" gives
            // "clip", which "clip.mp4" begins with. The first fitting file in the folder's own
            // order is taken.
            const std::string stem_prefix = name.substr(0, name.find('.'));
            std::error_code ec;
            for (fs::directory_iterator it(current.parent_path(), ec), end; !ec && it != end;
                 it.increment(ec)) {
                const std::string entry = path_to_utf8(it->path().filename());
                if (entry.ends_with("." + format) && entry.starts_with(stem_prefix) &&
                    it->is_regular_file(ec)) {
                    candidate = path_to_utf8(it->path());
                    logger()->info("CLI fallback found merged file: {}", *candidate);
                    break;
                }
            }
        }
        _convert_video(request, candidate, CLI_TEXTS);

        // Set before the callback runs: if on_complete throws, the handler below logs the error
        // and does not call on_error after it.
        finished = true;
        if (request.on_complete) {
            request.on_complete(candidate);
        }
        return true;
    } catch (const std::exception& e) {
        if (!finished && !cancel.is_set()) {
            logger()->error("CLI download error: {}", e.what());
            report_error(tr_format("Download error: {reason}", fmt::arg("reason", e.what())));
        } else if (finished) {
            logger()->error("CLI download error after the download had ended: {}", e.what());
        }
        return true;
    }
}

// Turns the downloaded file into the wanted audio format and points candidate at the result.
// FFmpeg goes first and fallback, the back end's own way, second. If both fail, candidate and the
// downloaded file stay untouched and the caller still completes with them.
void YtdlpEngine::_convert_audio(const DownloadRequest& request,
                                 std::optional<std::string>& candidate,
                                 const std::function<bool()>& fallback,
                                 const ConversionTexts& texts) const {
    const auto source = conversion_source(candidate, request.output_format, request.output_path);
    if (!wants_audio_conversion(request) || !source) {
        return;
    }
    const std::string& format = *request.output_format;
    const fs::path target = with_extension(*source, format);
    send_status(request, PROGRESS_STATUS_CONVERTING, 0, {});
    bool converted = false;
    if (ffmpeg().is_available()) {
        converted = ffmpeg().extract_audio(*source, target, format, request.audio_bitrate);
    }
    // Also reached when FFmpeg is missing, as converted is still false then.
    if (!converted) {
        converted = fallback();
    }
    // A reported success is not enough: the target must be there before the source may be removed,
    // or a download could be lost.
    if (converted && path_exists(target)) {
        // For the format "MP3" and a file "song.MP3" source and target are the same path, and
        // removing the source would delete the result.
        if (*source != target) {
            safe_remove_file(*source);
        }
        candidate = path_to_utf8(target);
        send_status(request, PROGRESS_STATUS_CONVERTED, 100, target);
    } else {
        logger()->warn(fmt::runtime(texts.audio_kept), format, path_to_utf8(target),
                       path_to_utf8(*source));
    }
}

// The same scheme as _convert_audio without a second way: FFmpeg converts or the original is kept.
// candidate changes only after the target has been found on disk, so the completion callback does
// not get the name of a file that was never written.
void YtdlpEngine::_convert_video(const DownloadRequest& request,
                                 std::optional<std::string>& candidate,
                                 const ConversionTexts& texts) const {
    const auto found = conversion_source(candidate, request.output_format, request.output_path);
    if (!wants_video_conversion(request) || !found) {
        return;
    }
    const fs::path& source = *found;
    const std::string& format = *request.output_format;
    const fs::path target = with_extension(source, format);
    const std::string from = upper_ascii(extension_of(source));
    const std::string to = upper_ascii(format);
    // Tells the listener that the download itself is over and conversion has begun; the percentage
    // starts again from 0.
    send_status(request, PROGRESS_STATUS_CONVERTING, 0, source);
    bool converted = false;
    if (ffmpeg().is_available()) {
        logger()->info(fmt::runtime(texts.converting), from, to, path_to_utf8(source),
                       path_to_utf8(target));
        converted = ffmpeg().convert_video(source, target, format);
    }
    // The source is removed after this check has passed, never before, so one complete file
    // remains at each point.
    if (converted && path_exists(target)) {
        safe_remove_file(source);
        candidate = path_to_utf8(target);
        logger()->info(fmt::runtime(texts.video_done), path_to_utf8(target));
        send_status(request, PROGRESS_STATUS_CONVERTED, 100, target);
    } else if (!converted) {
        logger()->warn(fmt::runtime(texts.video_failed), from, to,
                       python_bool(ffmpeg().is_available()), path_to_utf8(source));
        // After the "converting" status the listener would otherwise wait for an end; the texts of
        // the in-process back end ask for it, those of the program do not.
        if (texts.report_kept_video) {
            send_status(request, PROGRESS_STATUS_FINISHED, 100, source);
        }
    }
}

// ---------------------------------------------------------------- the in-process back end

std::optional<MediaInfo> YtdlpEngine::_extract_info_module(
    const std::string& url, bool process, const std::optional<std::vector<int>>& playlist_items,
    const DownloadOptions& network, const Invocation& run) const {
    logger()->info("Extracting info from: {} (process={})", url, python_bool(process));
    if (!is_valid_url(url)) {
        logger()->error("Module extraction failed for {}: InvalidURL: not an http or https address",
                        url);
        throw ExtractionError(tr("Extraction failed: not an http or https address"));
    }
    // Kept in this scope because the library reads the copied cookies file during the call below.
    CookiesCopy cookies;
    auto network_args = reading_network_args(network, cookies);
    network_args.insert(network_args.end(), run.runtime_args.begin(), run.runtime_args.end());
    std::optional<nlohmann::json> document;
    try {
        document = in_process_->extract_info(ytdlp::strip_smuggled_headers(url), process,
                                             playlist_items, network_args);
    } catch (const LibraryError& e) {
        // As in the program's path, a cookies problem is looked for before the kind of error is,
        // since it has a sentence of its own for the user.
        if (auto cookies_problem = cookies_error_message(e.what())) {
            logger()->warn("Cookies for {} could not be read: {}", url, e.what());
            throw ExtractionError(*cookies_problem);
        }
        // The first three kinds are expected answers of a site or the tool: they are logged as
        // warnings and passed on word for word. Other goes on below the switch, where it is logged
        // as an error and gets the "Extraction failed" wording.
        switch (e.category()) {
            case LibraryError::Category::Unsupported:
                logger()->warn("Unsupported URL: {} - {}", url, e.what());
                throw ExtractionError(e.what());
            case LibraryError::Category::Extractor:
                logger()->warn("Extractor error for {}: {}", url, e.what());
                throw ExtractionError(e.what());
            case LibraryError::Category::Download:
                logger()->warn("Download error during extraction for {}: {}", url, e.what());
                throw ExtractionError(e.what());
            case LibraryError::Category::Other:
                break;
        }
        logger()->error("Module extraction failed for {}: {}: {}", url, e.kind(), e.what());
        throw ExtractionError(extraction_failed(e.what()));
    } catch (const std::exception& e) {
        logger()->error("Module extraction failed for {}: {}: {}", url, error_type_name(e),
                        e.what());
        throw ExtractionError(extraction_failed(e.what()));
    }
    // No document is not an error here: the empty result travels up to the caller, which has its
    // own message for it.
    if (!document || document->is_null()) {
        logger()->warn("Extraction returned no information for {}", url);
        return std::nullopt;
    }
    auto text_or = [&](const char* key, const char* fallback) {
        const auto it = document->find(key);
        return it != document->end() && it->is_string() ? it->get<std::string>()
                                                        : std::string(fallback);
    };
    logger()->info("Extraction successful: {} (extractor: {})", text_or("title", "Unknown"),
                   text_or("extractor", "unknown"));
    return _parse_info(*document, url);
}

// Translates one report of the library into the form the program's path also uses. "finished"
// gives a fixed 100 percent, "downloading" is computed from the sizes, and any other status or
// none gives nothing, which the hook then does not pass on.
std::optional<ProgressInfo> YtdlpEngine::_progress_from_hook(const HookRecord& record) {
    // Sizes arrive as floats (estimates) or ints; anything that is not a finite, non-negative
    // number counts as missing.
    auto count = [](const std::optional<double>& value) -> long long {
        // The upper limit lies just below the largest long long, about 9.22e18, because converting
        // a larger double is undefined. NaN fails the first comparison, and so becomes 0 like a
        // missing value.
        return value && *value > 0 && *value < 9e18 ? static_cast<long long>(*value) : 0;
    };
    const std::string status = record.status.value_or("");
    if (status == "finished") {
        return status_record(std::string(PROGRESS_STATUS_FINISHED), 100,
                             record.filename.value_or(""));
    }
    if (status != "downloading") {
        return std::nullopt;
    }
    ProgressInfo progress;
    progress.downloaded_bytes = count(record.downloaded_bytes);
    progress.total_bytes = count(record.total_bytes);
    // An exact size wins over the estimate. With 50 bytes loaded, no total and an estimate of 200,
    // the percentage is 50 / 200 * 100 = 25.
    if (progress.total_bytes == 0) {
        progress.total_bytes = count(record.total_bytes_estimate);
    }
    progress.speed = record.speed && *record.speed > 0 ? *record.speed : 0;
    progress.eta = count(record.eta);
    progress.filename = record.filename.value_or("");
    progress.tmpfilename = record.tmpfilename.value_or("");
    // Without any size the percentage keeps its default, and a division by zero is avoided.
    if (progress.total_bytes > 0) {
        progress.percent = clamp_percent(static_cast<double>(progress.downloaded_bytes) /
                                         static_cast<double>(progress.total_bytes) * 100);
    }
    return progress;
}

// Looks through the folder for the newest file of the wanted format that this download can have
// written, and returns current when nothing better is found. Used when the library reported no
// file from its postprocessor, so the name has to come from the disk.
std::optional<std::string> YtdlpEngine::_find_recent_output(
    const fs::path& folder, const std::string& format,
    const std::optional<std::string>& downloaded_file, std::optional<std::string> current,
    fs::file_time_type start) {
    // Two seconds of slack, for file systems that store times coarsely: a file written just after
    // the start may carry a time slightly before it.
    const auto not_before = start - 2s;
    std::string prefix;
    if (downloaded_file) {
        const std::string name = path_to_utf8(path_from_utf8(*downloaded_file).filename());
        // "clip.f137.webm" gives "clip", the part a merged "clip.mp4" shares with it. With no
        // downloaded file the prefix stays empty and every name passes that test, leaving the
        // format and the time to decide.
        prefix = name.substr(0, name.find('.'));
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        if (!name.ends_with("." + format) || !name.starts_with(prefix)) {
            continue;
        }
        std::error_code time_ec;
        const auto modified = it->last_write_time(time_ec);
        if (time_ec || modified < not_before) {
            // An older file of the same name and format belongs to an earlier download; so does,
            // for this purpose, one whose time cannot be read.
            continue;
        }
        std::error_code current_ec;
        const fs::path current_path = current ? path_from_utf8(*current) : fs::path();
        // A current file that is missing or whose time cannot be read is replaced as well;
        // otherwise the later time wins. As current is updated during the loop, the newest fitting
        // file is left at the end.
        const bool replace = !current || !path_exists(current_path) ||
                             modified > fs::last_write_time(current_path, current_ec) || current_ec;
        if (replace) {
            current = path_to_utf8(it->path());
        }
    }
    return current;
}

// The library's counterpart of _download_cli. Hooks note the file names while the library works;
// after it returns, the final file is chosen, checked against the folder and converted. Unlike the
// program's path it returns false when the download failed or was cancelled.
bool YtdlpEngine::_download_module(const DownloadRequest& request, const fs::path& folder,
                                   const std::string& name_template,
                                   const std::vector<std::string>& option_args) const {
    const CancelFlag& cancel = *request.cancel_event;

    LibraryDownload options;
    options.url = ytdlp::strip_smuggled_headers(request.url);
    options.output_template =
        ytdlp::command_line_output_template(path_to_utf8(folder), name_template);
    options.format_spec = request.format_spec;
    options.single_media = request.single_media;
    options.speed_limit = request.speed_limit;
    if (request.media_type == "video" && has_output_format(request)) {
        // Asks the library to merge separate streams straight into the wanted container, which can
        // make a later conversion needless.
        options.merge_output_format = request.output_format;
    }
    options.subtitles = request.subtitles;
    options.option_args = option_args;

    // The library may report from its own fragment threads while the hooks run without the
    // interpreter's lock, so what they note is guarded.
    std::mutex mutex;
    std::optional<std::string> downloaded;
    std::optional<std::string> merged;
    LibraryHooks hooks;
    hooks.on_progress = [&](const HookRecord& record) {
        if (cancel.is_set()) {
            // Throwing is how a running library download is stopped. The handler at the end
            // recognises the cancellation by the word "cancelled" in the text, so the wording here
            // and the search there belong together.
            throw std::runtime_error("Download cancelled");
        }
        const std::string status = record.status.value_or("");
        if ((status == "downloading" || status == "finished") && record.filename &&
            !record.filename->empty()) {
            std::lock_guard lock(mutex);
            // Overwritten by each later report, so the last file named stays: with separate
            // streams that is one of the two parts, which is why a merged name is preferred
            // afterwards.
            downloaded = record.filename;
        }
        const auto progress = _progress_from_hook(record);
        if (progress && request.on_progress) {
            // Called without holding the mutex, so a listener that takes its time or calls back
            // does not block the threads that note file names.
            request.on_progress(*progress);
        }
    };
    hooks.on_postprocessor = [&](const HookRecord& record) {
        if (record.status == "finished" && record.filename && !record.filename->empty()) {
            logger()->info("Postprocessor finished: {}", *record.filename);
            std::lock_guard lock(mutex);
            merged = record.filename;
        }
    };

    // Once a final callback has been made, nothing may follow it, not even an error of ours.
    bool finished = false;
    try {
        // Taken before the download starts and from the file system's own clock, so it can be
        // compared with the write times in _find_recent_output.
        const auto start = fs::file_time_type::clock::now();
        in_process_->download(options, hooks);

        std::optional<std::string> result;
        std::optional<std::string> final_file;
        bool reported_merge = false;
        {
            // Both names are copied out together under the lock; from here on the code works with
            // these copies alone.
            std::lock_guard lock(mutex);
            result = downloaded;
            reported_merge = merged.has_value();
            final_file = reported_merge ? merged : downloaded;
        }
        // When a postprocessor did report a file, that name is taken as it is and the search is
        // not made.
        if (!reported_merge && wants_video_conversion(request)) {
            final_file =
                _find_recent_output(folder, *request.output_format, result, final_file, start);
        }
        // After this, result names the file to hand on, whether it came from the hooks or from the
        // search. The folder check follows, so names from either source pass through it.
        if (final_file && final_file != result) {
            result = final_file;
            logger()->info("Final output file: {}", *final_file);
        }
        // The library names files from the site's fields too; only one inside the download's
        // own folder is the download.
        if (result && !is_inside_folder(path_from_utf8(*result), folder)) {
            logger()->warn("{}: ignored the file {} the library reported: it is not in {}",
                           request.url, *result, path_to_utf8(folder));
            result.reset();
        }
        const auto fallback = [&] {
            // Starts from the first run's settings, so address, name template and option arguments
            // are the same, then changes what an audio-only run needs. The empty hooks leave
            // downloaded and merged as the first run set them.
            LibraryDownload audio = options;
            audio.format_spec = ytdlp::fallback_audio_selector(request.options.audio_language);
            audio.speed_limit = 0;
            audio.merge_output_format.reset();
            audio.subtitles = false;
            audio.extract_audio_format = request.output_format;
            audio.extract_audio_quality = MODULE_FALLBACK_QUALITY;
            try {
                in_process_->download(audio, {});
                return true;
            } catch (const std::exception& e) {
                logger()->warn("Audio extraction by the library failed for {}: {}", request.url,
                               e.what());
                // The failure is turned into false so that _convert_audio keeps the file it
                // already has; an exception from here would make the whole download count as
                // failed.
                return false;
            }
        };
        _convert_audio(request, result, fallback, MODULE_TEXTS);
        _convert_video(request, result, MODULE_TEXTS);

        finished = true;
        if (request.on_complete) {
            request.on_complete(result);
        }
        return true;
    } catch (const std::exception& e) {
        // Conversion and callbacks run inside the same try. Once finished is set the listener has
        // had its ending, so an error after that goes to the log and the download still counts as
        // done.
        if (finished) {
            logger()->error("Download error after the download had ended: {}", e.what());
            return true;
        }
        const auto* library_error = dynamic_cast<const LibraryError*>(&e);
        const std::string text = e.what();
        // Compared in lower case and as a part of the text, since the library may put words of its
        // own around the message the hook threw.
        if (unicode::to_lower(text).find("cancelled") != std::string::npos) {
            if (request.on_error) {
                request.on_error(tr(CANCELLED_MESSAGE));
            }
            return false;
        }
        logger()->error("Download failed for {}: {}: {}", request.url,
                        library_error ? library_error->kind() : error_type_name(e), text);
        if (request.on_error) {
            // The sentence about the chosen language is used when it fits the error; otherwise the
            // general translation of the tool's text applies.
            request.on_error(missing_language_message(request, text)
                                 .value_or(_format_error_message(text, request.url)));
        }
        return false;
    } catch (...) {
        // For objects thrown that are no std::exception: they carry no text that could be read, so
        // the message is a fixed one. As above, nothing is reported once the download has ended.
        if (!finished) {
            logger()->error("Download failed for {}: unknown: an error of unknown kind",
                            request.url);
            if (request.on_error) {
                request.on_error(tr_format("Download failed: {error}",
                                           fmt::arg("error", tr("an error of unknown kind"))));
            }
        }
        return finished;
    }
}

}  // namespace tavisk
