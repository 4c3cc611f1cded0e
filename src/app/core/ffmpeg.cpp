/*
 * Finds the outside ffmpeg and ffprobe programs, then runs them to convert, extract, merge and
 * inspect media. The constructor settles both locators, and the operations test theirs before they
 * build an argument list, since the list starts with the dereferenced locator. Commands for ffmpeg
 * end in _run, which turns the process result into true or false and logs why a run failed; audio
 * work reaches it through run_audio, which may run the encoder twice. ffprobe is called straight
 * from get_media_info, because its output is wanted and not just its exit code.
 */
#include "app/core/ffmpeg.h"

#include <charconv>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <future>
#include <system_error>

#include "app/core/translation.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/process_runner.h"
#include "app/utils/unicode.h"

namespace tavisk {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Limits one "-version" run. Locating a tool can spend it twice: once on the bare name and once on
// the file found afterwards, so up to about 20 seconds in the constructor.
constexpr auto PROBE_TIMEOUT = 10s;
constexpr auto INSPECT_TIMEOUT = 30s;
// The most libopus takes for one channel; every source has at least one.
constexpr long long OPUS_KBPS_PER_CHANNEL = 256;

// For the log only: arguments are joined without quotes, so a path with spaces can't be told from
// two arguments. Processes are given the list itself.
std::string join_command(const std::vector<std::string>& cmd) {
    return fmt::format("{}", fmt::join(cmd, " "));
}

// The error_code form keeps a path that cannot be examined from throwing; it counts as no file.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

namespace {

// Without a line feed, find gives npos and substr keeps the whole output. Stripping also removes
// the carriage return that a Windows line leaves before its line feed.
std::string first_line(const std::string& output) {
    return unicode::strip_space(std::string_view(output).substr(0, output.find('\n')));
}

}  // namespace

std::vector<std::string> ffmpeg_command(const std::string& program) {
    return {program, "-hide_banner", "-nostdin"};
}

std::string ffmpeg_error_text(std::string_view std_err) {
    const std::string text = unicode::strip_space(std_err);
    // The limit counts code points while the sizes compared next are bytes; equal sizes mean that
    // nothing was cut. That test has to come first, because the index of the byte before the tail
    // would wrap below zero for an uncut text.
    std::string tail = unicode::last_code_points(text, FFMPEG_ERROR_CODE_POINTS);
    // ffmpeg ends progress lines with a carriage return, other lines with a line feed.
    const bool starts_a_line = tail.size() == text.size() ||
                               text[text.size() - tail.size() - 1] == '\n' ||
                               text[text.size() - tail.size() - 1] == '\r';
    // The cut fell inside a line, so the partial line is dropped up to the next one. A single line
    // longer than the limit has no next line and keeps its cut tail, which still says more than
    // nothing.
    if (!starts_a_line) {
        const std::size_t line_end = tail.find_first_of("\r\n");
        const std::size_t next_line = tail.find_first_not_of("\r\n", line_end);
        if (line_end != std::string::npos && next_line != std::string::npos) {
            tail.erase(0, next_line);
        }
    }
    return tail.empty() ? std::string("No error output") : tail;
}

std::optional<std::string> locate_ffmpeg_tool(const std::string& name, const fs::path& program_dir,
                                              bool search_subfolder, std::string* version_line) {
    const fs::path file_name = path_from_utf8(platform::executable_name(name));
    // A copy that hangs or exits with an error is treated like a missing one, so a broken ffmpeg
    // on the search path does not hide a working one beside the program.
    const auto probe = run_process({name, "-version"}, PROBE_TIMEOUT);
    if (probe.started && !probe.timed_out && probe.exit_code == 0) {
        if (version_line != nullptr) {
            *version_line = first_line(probe.std_out);
        }
        // Windows starts the copy beside the program by its bare name; it is then called by
        // its path, which the Engines tab shows and yt-dlp is given.
        if (const fs::path beside = program_dir / file_name;
            is_file(beside) && platform::bare_name_finds(name, beside)) {
            return path_to_utf8(fs::absolute(beside));
        }
        return name;
    }
    // From here on a file is accepted because it exists, without being started. version_line stays
    // as the caller left it, which is how locate_and_ask knows that the copy still has to be
    // asked.
    if (const fs::path beside = program_dir / file_name; is_file(beside)) {
        return path_to_utf8(beside);
    }
    if (search_subfolder) {
        if (const fs::path below = program_dir / "ffmpeg" / file_name; is_file(below)) {
            return path_to_utf8(below);
        }
    }
    return std::nullopt;
}

std::string ffmpeg_tool_version(const std::optional<std::string>& locator,
                                const std::string& display_name) {
    if (!locator) {
        // TRANSLATORS: {tool} is FFmpeg or FFprobe.
        return tr_format("{tool} not found", fmt::arg("tool", display_name));
    }
    // Starts the tool anew at each call and blocks until it ends or PROBE_TIMEOUT passes; nothing
    // is cached here.
    const auto result = run_process({*locator, "-version"}, PROBE_TIMEOUT);
    if (!result.started || result.timed_out) {
        // TRANSLATORS: {tool} is FFmpeg or FFprobe.
        return tr_format("{tool} found but version unknown", fmt::arg("tool", display_name));
    }
    return first_line(result.std_out);
}

namespace {

// Locates one tool and, for a copy found as a file rather than by a probe that it answered,
// asks it once whether it starts: a copy left damaged by a partly unpacked zip is a file too.
struct LocatedTool {
    std::optional<std::string> locator;
    std::string version_line;
    bool answers = false;
};

LocatedTool locate_and_ask(const std::string& name, const fs::path& program_dir) {
    LocatedTool tool;
    tool.locator = locate_ffmpeg_tool(name, program_dir, true, &tool.version_line);
    // An empty line with a locator set means that no probe has printed anything for this copy so
    // far.
    if (tool.locator && tool.version_line.empty()) {
        const auto answer = run_process({*tool.locator, "-version"}, PROBE_TIMEOUT);
        if (answer.started && !answer.timed_out && answer.exit_code == 0) {
            tool.version_line = first_line(answer.std_out);
        }
    }
    // Exiting with 0 is not enough: a copy that prints no version line counts as not answering,
    // though its locator is kept.
    tool.answers = tool.locator && !tool.version_line.empty();
    return tool;
}

}  // namespace

FFmpegProcessor::FFmpegProcessor(fs::path program_dir) {
    // The two probes are independent programs: side by side they cost one start-up, not two.
    auto ffprobe = std::async(std::launch::async,
                              [&program_dir] { return locate_and_ask("ffprobe", program_dir); });
    // Runs on the calling thread while the other probe works. Should it throw, the future's
    // destructor waits for that thread, so the captured reference to program_dir stays valid for
    // as long as it is used.
    LocatedTool ffmpeg = locate_and_ask("ffmpeg", program_dir);
    ffmpeg_path_ = std::move(ffmpeg.locator);
    located_version_ = std::move(ffmpeg.version_line);
    ffmpeg_answers_ = ffmpeg.answers;
    // Waits for the second probe and rethrows here whatever it threw, so the members are read only
    // after both have ended.
    LocatedTool found_ffprobe = ffprobe.get();
    ffprobe_path_ = std::move(found_ffprobe.locator);
    ffprobe_answers_ = found_ffprobe.answers;
}

// The stored line is empty when the located copy did not answer and after set_locators. version()
// is asked then, which starts the program if there is a locator, and its answer is not stored.
std::string FFmpegProcessor::located_version() const {
    return located_version_.empty() ? version() : located_version_;
}

std::string FFmpegProcessor::version() const {
    return ffmpeg_tool_version(ffmpeg_path_, "FFmpeg");
}

std::string FFmpegProcessor::ffprobe_version() const {
    return ffmpeg_tool_version(ffprobe_path_, "FFprobe");
}

std::vector<std::string> FFmpegProcessor::audio_codec_args(const std::string& output_format) {
    static const std::pair<const char*, const char*> CODECS[] = {
        {"mp3", "libmp3lame"}, {"wav", "pcm_s16le"}, {"flac", "flac"},     {"aac", "aac"},
        {"m4a", "aac"},        {"opus", "libopus"},  {"ogg", "libvorbis"},
    };
    // The match is exact, so "MP3" finds no row. Without a codec argument ffmpeg picks the encoder
    // by the output file's extension.
    for (const auto& [format, codec] : CODECS) {
        if (output_format == format) {
            return {"-codec:a", codec};
        }
    }
    return {};
}

std::optional<std::vector<std::string>> FFmpegProcessor::audio_bitrate_fallback(
    const std::string& output_format, const std::string& bitrate) {
    // "192k", or a plain number of bits per second.
    long long kbps = 0;
    const char* end = bitrate.data() + bitrate.size();
    // from_chars takes neither leading white space nor a plus sign and stops at the first
    // character that is no digit: "192k" gives 192 with stop at the "k". A value too large for
    // long long sets error.
    const auto [stop, error] = std::from_chars(bitrate.data(), end, kbps);
    if (error != std::errc() || kbps <= 0) {
        return std::nullopt;
    }
    // A bare number is in bits per second: "192000" becomes 192. One below 1000 becomes 0 here,
    // after the check for positive values, and then matches no level below.
    if (stop == end) {
        kbps /= 1000;
    } else if (!(stop + 1 == end && (*stop == 'k' || *stop == 'K'))) {
        // Other endings, as in "1M", "1.5k" or "192kb", are not interpreted.
        return std::nullopt;
    }
    if (output_format == "ogg") {
        // Quality levels and the bit rates libvorbis aims at for them with stereo sound: the
        // highest level not above the bit rate asked for keeps the user's choice of size.
        static constexpr std::pair<long long, int> LEVELS[] = {
            {500, 10}, {320, 9}, {256, 8}, {224, 7}, {192, 6},
            {160, 5},  {128, 4}, {112, 3}, {96, 2},  {80, 1},
        };
        // Kept for bit rates under 80k. For "200k" the loop passes 500 down to 224 and stops at
        // 192, giving "-q:a 6"; the rows must stay in falling order, as the first match wins.
        int quality = 0;
        for (const auto& [level_kbps, level] : LEVELS) {
            if (kbps >= level_kbps) {
                quality = level;
                break;
            }
        }
        return std::vector<std::string>{"-q:a", std::to_string(quality)};
    }
    // "320k" becomes "256k". At or below the limit there is no fallback, since the bit rate fits
    // even a mono source and asking again would change nothing.
    if (output_format == "opus" && kbps > OPUS_KBPS_PER_CHANNEL) {
        return std::vector<std::string>{"-b:a", std::to_string(OPUS_KBPS_PER_CHANNEL) + "k"};
    }
    return std::nullopt;
}

std::vector<std::string> FFmpegProcessor::audio_args(const fs::path& input_path,
                                                     const fs::path& output_path,
                                                     const std::string& output_format,
                                                     const std::vector<std::string>& rate_args,
                                                     bool drop_video) const {
    // Dereferences the locator, so callers check is_available() first.
    std::vector<std::string> cmd = ffmpeg_command(*ffmpeg_path_);
    // "-y" overwrites an existing output. With "-nostdin" ffmpeg cannot ask and would give up
    // instead, also on a file left by the first of two attempts.
    cmd.insert(cmd.end(), {"-i", absolute_path_text(input_path), "-y"});
    if (drop_video) {
        cmd.emplace_back("-vn");
    }
    for (auto& argument : audio_codec_args(output_format)) {
        cmd.push_back(std::move(argument));
    }
    // ffmpeg applies options to the next file named, so codec and rate arguments must stand
    // between the input and the output path.
    cmd.insert(cmd.end(), rate_args.begin(), rate_args.end());
    cmd.push_back(absolute_path_text(output_path));
    return cmd;
}

bool FFmpegProcessor::run_audio(const fs::path& input_path, const fs::path& output_path,
                                const std::string& output_format,
                                const std::optional<std::string>& bitrate, bool drop_video) const {
    // An empty string counts as no bit rate; passing it on would hand ffmpeg "-b:a" with an empty
    // value.
    const bool has_bitrate = bitrate && !bitrate->empty();
    const std::vector<std::string> asked =
        has_bitrate ? std::vector<std::string>{"-b:a", *bitrate} : std::vector<std::string>{};
    // Only true or false comes back, so the second attempt follows a failure of whatever kind.
    // Each attempt has the full run_timeout_: with the default of 14400 seconds a call can last
    // 28800.
    if (_run(audio_args(input_path, output_path, output_format, asked, drop_video))) {
        return true;
    }
    const auto fallback =
        has_bitrate ? audio_bitrate_fallback(output_format, *bitrate) : std::nullopt;
    if (!fallback) {
        return false;
    }
    logger()->warn("Conversion to {} at {} failed; converting again with {}", output_format,
                   *bitrate, join_command(*fallback));
    return _run(audio_args(input_path, output_path, output_format, *fallback, drop_video));
}

bool FFmpegProcessor::convert_audio(const fs::path& input_path, const fs::path& output_path,
                                    const std::string& output_format,
                                    const std::optional<std::string>& bitrate) const {
    if (!is_available()) {
        logger()->warn("FFmpeg not available for audio conversion");
        return false;
    }
    return run_audio(input_path, output_path, output_format, bitrate, false);
}

bool FFmpegProcessor::extract_audio(const fs::path& input_path, const fs::path& output_path,
                                    const std::string& output_format,
                                    const std::optional<std::string>& bitrate) const {
    if (!is_available()) {
        logger()->warn("FFmpeg not available for audio extraction");
        return false;
    }
    // Dropping the video is the one difference from convert_audio, which leaves the choice of
    // streams to ffmpeg.
    return run_audio(input_path, output_path, output_format, bitrate, true);
}

bool FFmpegProcessor::convert_video(const fs::path& input_path, const fs::path& output_path,
                                    const std::string& output_format) const {
    if (!is_available()) {
        logger()->warn("FFmpeg not available for video conversion");
        return false;
    }
    const std::string input = absolute_path_text(input_path);
    const std::string output = absolute_path_text(output_path);

    // Copying the streams into the new container is quick and loses no quality, but fails when the
    // container cannot hold the source's codecs. Only then are they encoded again, over the same
    // output path.
    std::vector<std::string> remux = ffmpeg_command(*ffmpeg_path_);
    remux.insert(remux.end(), {"-i", input, "-y", "-c:v", "copy", "-c:a", "copy", output});
    logger()->info("Video conversion (remux attempt): {}", join_command(remux));
    if (_run(remux)) {
        return true;
    }
    logger()->info("Remux failed, falling back to transcoding for {}", output_format);

    std::vector<std::string> transcode = ffmpeg_command(*ffmpeg_path_);
    // The list ends with "-c:v" on purpose: each branch below has to begin with the name of the
    // video encoder.
    transcode.insert(transcode.end(), {"-i", input, "-y", "-c:v"});
    // WebM does not take H.264 or AAC, hence its own encoders. For libvpx-vp9 the "-b:v 0" makes
    // "-crf" a constant quality instead of a cap under a bit rate. Every other format gets H.264
    // and AAC.
    if (output_format == "webm") {
        transcode.insert(transcode.end(), {"libvpx-vp9", "-crf", "30", "-b:v", "0", "-c:a",
                                           "libopus", "-b:a", "128k"});
    } else {
        transcode.insert(transcode.end(), {"libx264", "-preset", "fast", "-crf", "23", "-c:a",
                                           "aac", "-b:a", "192k"});
    }
    transcode.push_back(output);
    logger()->info("Video conversion (transcode): {}", join_command(transcode));
    return _run(transcode);
}

bool FFmpegProcessor::merge_audio_video(const fs::path& audio_path, const fs::path& video_path,
                                        const fs::path& output_path) const {
    if (!is_available()) {
        logger()->warn("FFmpeg not available for merging");
        return false;
    }
    // The video is the first input although the audio is the first parameter. Its stream is
    // copied, while the audio is encoded to AAC; "-strict experimental" admits encoders that
    // ffmpeg marks as experimental.
    std::vector<std::string> cmd = ffmpeg_command(*ffmpeg_path_);
    cmd.insert(cmd.end(), {"-i", absolute_path_text(video_path), "-i",
                           absolute_path_text(audio_path), "-y", "-c:v", "copy", "-c:a", "aac",
                           "-strict", "experimental", absolute_path_text(output_path)});
    return _run(cmd);
}

std::optional<nlohmann::json> FFmpegProcessor::get_media_info(const fs::path& filepath) const {
    if (!ffprobe_available()) {
        return std::nullopt;
    }
    // "-v quiet" silences ffprobe's messages, and the output format makes standard output one JSON
    // document with the container's data and its streams.
    const auto result = run_process({*ffprobe_path_, "-v", "quiet", "-print_format", "json",
                                     "-show_format", "-show_streams", absolute_path_text(filepath)},
                                    INSPECT_TIMEOUT);
    if (!result.started) {
        logger()->error("ffprobe failed: {}", result.error);
        return std::nullopt;
    }
    if (result.timed_out) {
        logger()->error("ffprobe failed: timed out after {} seconds",
                        std::chrono::seconds(INSPECT_TIMEOUT).count());
        return std::nullopt;
    }
    if (result.exit_code != 0) {
        return std::nullopt;
    }
    // parse throws on empty or broken text; the exception ends here, so callers only have to test
    // for a value.
    try {
        return nlohmann::json::parse(result.std_out);
    } catch (const nlohmann::json::exception& e) {
        logger()->error("ffprobe failed: {}", e.what());
        return std::nullopt;
    }
}

bool FFmpegProcessor::_run(const std::vector<std::string>& cmd) const {
    logger()->info("Running FFmpeg: {}", join_command(cmd));
    const auto result = run_process(cmd, run_timeout_);
    // The order matters: the exit code says something only about a process that started and ended
    // by itself, so the other two cases are ruled out first.
    if (!result.started) {
        // The error is known only by its text, which is compared with the platform's wording. The
        // result is false either way; just the log line differs.
        if (result.error == platform::missing_program_text()) {
            logger()->error("FFmpeg executable not found: {}", cmd.empty() ? "" : cmd.front());
        } else {
            logger()->error("FFmpeg execution failed: {}", result.error);
        }
        return false;
    }
    if (result.timed_out) {
        // Fractional seconds: a shorter limit than one second must not read as "0s".
        logger()->error("FFmpeg process timed out ({:g}s limit)",
                        std::chrono::duration<double>(run_timeout_).count());
        return false;
    }
    if (result.exit_code == 0) {
        return true;
    }
    logger()->error("FFmpeg error (exit code {}): {}", result.exit_code,
                    ffmpeg_error_text(result.std_err));
    return false;
}

FFmpegProcessor& ffmpeg_processor() {
    // C++ makes a local static once even when threads race for it; the others wait while the
    // constructor probes both tools.
    static FFmpegProcessor instance;
    return instance;
}

}  // namespace tavisk
