#include "app/core/engine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <re2/re2.h>
#include <system_error>

#include "app/core/error_messages.h"
#include "app/core/ffmpeg.h"
#include "app/core/filename_templates.h"
#include "app/core/ytdlp_command.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/process_runner.h"
#include "app/utils/unicode.h"
#include "app/utils/url_utils.h"

namespace tavisk {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto VERSION_TIMEOUT = 10s;
constexpr auto FALLBACK_TIMEOUT = 300s;
// How often a running download looks at its cancel flag while the tool is silent.
constexpr auto CANCEL_POLL = 250ms;
// Grace between asking the tool's process group to end and killing it.
constexpr auto CANCEL_GRACE = 500ms;
constexpr std::size_t KEPT_LINES = 10;

const std::string CANCELLED_MESSAGE = "Download cancelled by user.";
const std::string NOT_WEB_ADDRESS_MESSAGE =
    "This address cannot be downloaded: only addresses that begin with http:// or https:// are "
    "supported.";

// The tool prints paths and titles in the encoding Python picks from the locale; ask for UTF-8
// whatever the locale, so that names come back byte-exact.
ProcessOptions tool_options(StderrMode mode) {
    ProcessOptions options;
    options.stderr_mode = mode;
    options.environment = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    return options;
}

std::string upper_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The quality as a whole number when it is written as one ("720", " +720 "); "best",
// "original" and anything else give nothing.
std::optional<long long> whole_number(const std::string& text) {
    std::string digits = unicode::strip_space(text);
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') {
        digits.erase(0, 1);
    }
    long long value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The extension without its dot, as a path's last component shows it.
std::string extension_of(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension.empty() ? std::string() : extension.substr(1);
}

fs::path with_extension(const fs::path& path, const std::string& format) {
    fs::path target = path;
    target.replace_extension("." + format);
    return target;
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

const RE2& already_downloaded_pattern() {
    static const RE2 pattern(R"(^\[download\] (.+) has already been downloaded)", RE2::Latin1);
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

}  // namespace

std::shared_ptr<InProcessBackend> load_in_process_backend() {
    // This build carries no in-process form of the tool; locating skips the step.
    return nullptr;
}

YtdlpEngine::YtdlpEngine(const fs::path& program_dir)
    : YtdlpEngine(_find_ytdlp(program_dir, load_in_process_backend()), load_in_process_backend()) {}

YtdlpEngine::YtdlpEngine(EngineLocation location, std::shared_ptr<InProcessBackend> in_process)
    : location_(std::move(location)), in_process_(std::move(in_process)) {}

EngineLocation YtdlpEngine::_find_ytdlp(const fs::path& program_dir,
                                        const std::shared_ptr<InProcessBackend>& in_process) {
    const auto probe =
        run_process({"yt-dlp", "--version"}, VERSION_TIMEOUT, tool_options(StderrMode::Capture));
    if (probe.started && !probe.timed_out && probe.exit_code == 0) {
        return {EngineLocation::Kind::Program, "yt-dlp"};
    }
    std::error_code ec;
    const fs::path beside = program_dir / platform::executable_name("yt-dlp");
    if (fs::is_regular_file(beside, ec)) {
        return {EngineLocation::Kind::Program, beside.string()};
    }
    if (in_process) {
        return {EngineLocation::Kind::InProcess, {}};
    }
    return {};
}

std::string YtdlpEngine::version() const {
    switch (location_.kind) {
        case EngineLocation::Kind::None:
            return "Not installed";
        case EngineLocation::Kind::InProcess:
            try {
                return in_process_ ? in_process_->version() : "Unknown";
            } catch (...) {
                return "Unknown";
            }
        case EngineLocation::Kind::Program:
            break;
    }
    const auto result = run_process({location_.program, "--version"}, VERSION_TIMEOUT,
                                    tool_options(StderrMode::Capture));
    if (!result.started || result.timed_out || result.exit_code != 0) {
        return "Unknown";
    }
    return unicode::strip_space(result.std_out);
}

const FFmpegProcessor& YtdlpEngine::ffmpeg() const {
    return ffmpeg_ != nullptr ? *ffmpeg_ : ffmpeg_processor();
}

// ---------------------------------------------------------------- analysis

std::optional<MediaInfo> YtdlpEngine::extract_info(
    const std::string& url, bool process,
    const std::optional<std::vector<int>>& playlist_items) const {
    if (location_.kind == EngineLocation::Kind::InProcess && in_process_) {
        return in_process_->extract_info(url, process, playlist_items);
    }
    return _extract_info_cli(url, process, playlist_items);
}

MediaInfo YtdlpEngine::_extract_info_cli(
    const std::string& url, bool process,
    const std::optional<std::vector<int>>& playlist_items) const {
    const auto args = ytdlp::analysis_args(location_.program, url, process, playlist_items);
    std::string head;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, args.size()); ++i) {
        head += (i == 0 ? "" : " ") + args[i];
    }
    logger()->info("CLI extraction: {}...", head);

    // Only web addresses reach the tool: a "file:" or "data:" address would let a remote
    // playlist make us read local files.
    if (!is_valid_url(url)) {
        logger()->error("CLI extraction failed for {}: InvalidURL: not an http or https address",
                        url);
        throw ExtractionError("Extraction failed: not an http or https address");
    }

    auto options = tool_options(StderrMode::Capture);
    options.max_captured_bytes = analysis_output_limit_;
    const auto result = run_process(args, analysis_timeout_, options);
    if (!result.started) {
        logger()->error("CLI extraction failed for {}: StartError: {}", url, result.error);
        throw ExtractionError("Extraction failed: " + result.error);
    }
    if (result.timed_out) {
        logger()->error("CLI extraction timed out for {}", url);
        throw ExtractionError("Extraction timed out. The site may be slow or unresponsive.");
    }
    if (result.output_overflowed) {
        logger()->error("CLI extraction returned invalid JSON for {}: more than {} bytes of output",
                        url, analysis_output_limit_);
        throw ExtractionError("Failed to parse media information from this URL.");
    }
    if (result.exit_code != 0) {
        std::string stderr_text = unicode::strip_space(result.std_err);
        if (stderr_text.empty()) {
            stderr_text = "No error output";
        }
        logger()->error("CLI extraction failed (exit {}): {}", result.exit_code, stderr_text);
        throw ExtractionError("yt-dlp extraction failed: " + stderr_text);
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(result.std_out);
    } catch (const nlohmann::json::exception& e) {
        logger()->error("CLI extraction returned invalid JSON for {}: {}", url, e.what());
        throw ExtractionError("Failed to parse media information from this URL.");
    }
    if (!document.is_object()) {
        logger()->error("CLI extraction returned invalid JSON for {}: not an object", url);
        throw ExtractionError("Failed to parse media information from this URL.");
    }
    auto text_or = [&](const char* key, const char* fallback) {
        const auto it = document.find(key);
        return it != document.end() && it->is_string() ? it->get<std::string>()
                                                       : std::string(fallback);
    };
    logger()->info("CLI extraction successful: {} (extractor: {})", text_or("title", "Unknown"),
                   text_or("extractor", "unknown"));
    return _parse_info(document, url);
}

MediaInfo YtdlpEngine::_parse_info(const nlohmann::json& document, const std::string& url) {
    return parse_media_info(document, url);
}

// ---------------------------------------------------------------- format selection

std::optional<std::string> YtdlpEngine::audio_bitrate_for(
    const std::optional<std::string>& output_format, const std::string& quality_value) {
    const std::string format = unicode::to_lower(output_format.value_or(""));
    static const std::pair<const char*, const char*> BEST[] = {
        {"mp3", "320k"}, {"aac", "256k"}, {"m4a", "256k"}, {"ogg", "256k"}, {"opus", "192k"}};
    const auto best = std::find_if(std::begin(BEST), std::end(BEST),
                                   [&](const auto& row) { return format == row.first; });
    if (best == std::end(BEST)) {
        return std::nullopt;
    }
    const bool digits_only =
        !quality_value.empty() && std::all_of(quality_value.begin(), quality_value.end(),
                                              [](unsigned char c) { return std::isdigit(c) != 0; });
    return digits_only ? quality_value + "k" : std::string(best->second);
}

std::string YtdlpEngine::get_format_spec(const std::string& media_type,
                                         const std::string& format_name,
                                         const std::string& quality_value) {
    if (media_type == "audio") {
        if (quality_value == "best" || quality_value == "original") {
            return "bestaudio/best";
        }
        return "bestaudio[abr<=" + quality_value + "]/bestaudio/best";
    }
    std::string height_filter;
    if (const auto height = whole_number(quality_value)) {
        height_filter = "[height<=" + std::to_string(*height) + "]";
    }
    const std::string plain =
        "bestvideo" + height_filter + "+bestaudio/best" + height_filter + "/best";
    if (format_name == "mp4" || format_name == "mov") {
        return "bestvideo" + height_filter + "[ext=mp4]+bestaudio[ext=m4a]/" + plain;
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
        cancel_event->set();
    }
}

// ---------------------------------------------------------------- downloads

bool YtdlpEngine::download_with_format_conversion(
    const std::string& url, const std::string& output_path, const std::string& media_type,
    const std::string& output_format, const std::string& quality_value,
    ProgressCallback on_progress, CompleteCallback on_complete, ErrorCallback on_error,
    CancelEvent cancel_event, bool single_media, long long speed_limit,
    const std::optional<std::string>& filename_template) const {
    DownloadRequest request;
    request.url = url;
    request.output_path = output_path;
    request.format_spec = get_format_spec(media_type, output_format, quality_value);
    request.media_type = media_type;
    if (!output_format.empty()) {
        request.output_format = output_format;
    }
    request.on_progress = std::move(on_progress);
    request.on_complete = std::move(on_complete);
    request.on_error = std::move(on_error);
    if (media_type == "audio") {
        request.audio_only_output = true;
        request.audio_bitrate = audio_bitrate_for(request.output_format, quality_value);
    }
    request.cancel_event = std::move(cancel_event);
    request.single_media = single_media;
    request.speed_limit = speed_limit;
    request.filename_template = filename_template;
    return download(std::move(request));
}

bool YtdlpEngine::download(DownloadRequest request) const {
    auto report_error = [&](const std::string& message) {
        if (request.on_error) {
            request.on_error(message);
        }
    };
    if (!is_available()) {
        report_error("yt-dlp is not available. Please install yt-dlp.");
        return false;
    }
    if (!request.cancel_event) {
        request.cancel_event = std::make_shared<CancelFlag>();
    }
    if (request.cancel_event->is_set()) {
        report_error(CANCELLED_MESSAGE);
        return false;
    }
    // Playlist entries are chosen by the remote site; nothing but a web address goes on.
    if (!is_valid_url(request.url)) {
        logger()->error("Refused to download {}: not an http or https address", request.url);
        report_error(NOT_WEB_ADDRESS_MESSAGE);
        return false;
    }

    std::string name_template = "%(title)s.%(ext)s";
    if (request.filename_template && !request.filename_template->empty()) {
        name_template = to_ytdlp_template(*request.filename_template);
        if (!name_template.ends_with(".%(ext)s")) {
            name_template += ".%(ext)s";
        }
    }
    if (location_.kind == EngineLocation::Kind::InProcess && in_process_) {
        return in_process_->download(request, name_template);
    }
    // The tool gets an absolute folder: its file names are then never relative to wherever the
    // application happened to start.
    std::error_code ec;
    const fs::path folder = fs::absolute(request.output_path, ec);
    const std::string output_template = ytdlp::command_line_output_template(
        (ec ? fs::path(request.output_path) : folder).string(), name_template);
    return _download_cli(request, output_template);
}

bool YtdlpEngine::_download_cli(const DownloadRequest& request,
                                const std::string& output_template) const {
    const CancelFlag& cancel = *request.cancel_event;
    auto report_error = [&](const std::string& message) {
        if (request.on_error) {
            request.on_error(message);
        }
    };
    auto report_progress = [&](const ProgressInfo& record) {
        if (request.on_progress) {
            request.on_progress(record);
        }
    };

    std::vector<std::string> cmd;
    try {
        ytdlp::DownloadArgs args;
        args.program = location_.program;
        args.url = request.url;
        args.output_template = output_template;
        args.format_spec = request.format_spec;
        args.media_type = request.media_type;
        args.output_format = request.output_format;
        args.subtitles = request.subtitles;
        args.playlist_items = request.playlist_items;
        args.single_media = request.single_media;
        args.speed_limit = request.speed_limit;
        cmd = ytdlp::download_args(args);
    } catch (const std::exception& e) {
        logger()->error("Failed to start CLI download: {}", e.what());
        report_error(std::string("Failed to start download: ") + e.what());
        return false;
    }

    // Once a final callback has been made, nothing may follow it, not even an error of ours.
    bool finished = false;
    try {
        std::string start_error;
        auto child = ChildProcess::start(cmd, tool_options(StderrMode::Merge), &start_error);
        if (!child) {
            throw std::runtime_error(start_error);
        }

        std::deque<std::string> kept;
        std::optional<std::string> candidate;
        std::string raw;
        while (true) {
            const auto got = child->read_line(raw, CANCEL_POLL);
            if (cancel.is_set()) {
                child->stop(CANCEL_GRACE);
                finished = true;
                report_error(CANCELLED_MESSAGE);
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
                if (auto record = parse_progress_line(line)) {
                    request.on_progress(*record);
                }
            }
            std::string match;
            if (RE2::PartialMatch(line, already_downloaded_pattern(), &match)) {
                candidate = unicode::strip_space(match);
            }
            if (line.find("Destination:") != std::string::npos ||
                line.find("[Merger]") != std::string::npos) {
                if (const auto merged = find_merge_target(line)) {
                    candidate = std::string(*merged);
                } else if (const auto destination = find_destination(line)) {
                    candidate = unicode::strip_space(*destination);
                }
            }
            kept.push_back(std::move(line));
            if (kept.size() > KEPT_LINES) {
                kept.pop_front();
            }
        }

        std::optional<int> exit_code;
        while (!(exit_code = child->wait(CANCEL_POLL))) {
            if (cancel.is_set()) {
                child->stop(CANCEL_GRACE);
                return true;
            }
        }
        if (*exit_code != 0) {
            if (!cancel.is_set()) {
                finished = true;
                report_error("yt-dlp failed (exit code " + std::to_string(*exit_code) +
                             "): " + (kept.empty() ? std::string("No output") : join_lines(kept)));
            }
            return true;
        }

        const bool has_format = request.output_format && !request.output_format->empty();
        const std::string format = request.output_format.value_or("");

        if (request.audio_only_output && has_format && request.media_type == "audio" && candidate &&
            path_exists(*candidate) && unicode::to_lower(extension_of(*candidate)) != format) {
            const fs::path source = *candidate;
            const fs::path target = with_extension(source, format);
            report_progress(status_record(std::string(PROGRESS_STATUS_CONVERTING), 0));
            bool converted = false;
            if (ffmpeg().is_available()) {
                converted = ffmpeg().extract_audio(source, target, format, request.audio_bitrate);
            }
            if (!converted) {
                const auto fallback =
                    run_process(ytdlp::audio_fallback_args(location_.program, format,
                                                           output_template, request.url),
                                FALLBACK_TIMEOUT, tool_options(StderrMode::Capture));
                converted = fallback.started && !fallback.timed_out && fallback.exit_code == 0;
            }
            if (converted && path_exists(target)) {
                safe_remove_file(source);
                candidate = target.string();
                report_progress(
                    status_record(std::string(PROGRESS_STATUS_CONVERTED), 100, target.string()));
            } else {
                logger()->warn(
                    "CLI: conversion to {} did not produce {}; keeping the downloaded file {}",
                    format, target.string(), source.string());
            }
        }

        if (has_format && request.media_type == "video" && !request.audio_only_output) {
            if (candidate && !candidate->ends_with("." + format)) {
                const fs::path current = *candidate;
                const std::string name = current.filename().string();
                const std::string stem_prefix = name.substr(0, name.find('.'));
                std::error_code ec;
                for (fs::directory_iterator it(current.parent_path(), ec), end; !ec && it != end;
                     it.increment(ec)) {
                    const std::string entry = it->path().filename().string();
                    if (entry.ends_with("." + format) && entry.starts_with(stem_prefix) &&
                        it->is_regular_file(ec)) {
                        candidate = it->path().string();
                        logger()->info("CLI fallback found merged file: {}", *candidate);
                        break;
                    }
                }
            }
            if (candidate && path_exists(*candidate) &&
                unicode::to_lower(extension_of(*candidate)) != format) {
                const fs::path source = *candidate;
                const fs::path target = with_extension(source, format);
                const std::string from = upper_ascii(extension_of(source));
                const std::string to = upper_ascii(format);
                report_progress(
                    status_record(std::string(PROGRESS_STATUS_CONVERTING), 0, source.string()));
                bool converted = false;
                if (ffmpeg().is_available()) {
                    logger()->info("CLI: Converting {} to {}: {} -> {}", from, to, source.string(),
                                   target.string());
                    converted = ffmpeg().convert_video(source, target, format);
                }
                if (converted && path_exists(target)) {
                    safe_remove_file(source);
                    candidate = target.string();
                    logger()->info("CLI: Video conversion successful: {}", target.string());
                    report_progress(status_record(std::string(PROGRESS_STATUS_CONVERTED), 100,
                                                  target.string()));
                } else if (!converted) {
                    logger()->warn(
                        "CLI: Video conversion from {} to {} failed. FFmpeg available: {}. "
                        "Keeping original: {}",
                        from, to, ffmpeg().is_available() ? "True" : "False", source.string());
                }
            }
        }

        finished = true;
        if (request.on_complete) {
            request.on_complete(candidate);
        }
        return true;
    } catch (const std::exception& e) {
        if (!finished && !cancel.is_set()) {
            logger()->error("CLI download error: {}", e.what());
            report_error(std::string("Download error: ") + e.what());
        } else if (finished) {
            logger()->error("CLI download error after the download had ended: {}", e.what());
        }
        return true;
    }
}

}  // namespace tavisk
