#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/platform.h"

namespace tavisk {

// Finds "ffmpeg" or "ffprobe": by bare name when the search path has a copy that answers
// "-version", else a file beside the executable, else (when allowed) one in its "ffmpeg"
// sub-folder. Gives the bare name, a full path, or nothing; a bare name that starts the copy
// beside the executable (Windows looks there first) gives that copy's full path.
// When the search path's copy answered, version_line (if given) receives the first line it
// printed.
std::optional<std::string> locate_ffmpeg_tool(const std::string& name,
                                              const std::filesystem::path& program_dir,
                                              bool search_subfolder,
                                              std::string* version_line = nullptr);

// First line of "<tool> -version", or the texts used when the tool is missing or silent.
std::string ffmpeg_tool_version(const std::optional<std::string>& locator,
                                const std::string& display_name);

// The start of every ffmpeg command line: the program, then no banner (which would bury the
// reason of a failure in the log) and no reading of standard input (ffmpeg takes keys from it).
std::vector<std::string> ffmpeg_command(const std::string& program);

// What the log shows of a failed run's standard error: ffmpeg says why it failed last, so the
// end of it, at most FFMPEG_ERROR_CODE_POINTS code points from a line start where one is among
// them; "No error output" when there is nothing.
inline constexpr std::size_t FFMPEG_ERROR_CODE_POINTS = 500;
std::string ffmpeg_error_text(std::string_view std_err);

// Conversions and inspection by the outside ffmpeg and ffprobe programs. Holds only the two
// locators, so download threads share one instance without a lock. Every operation gives true or
// false (or a document or nothing) and writes the reason of a failure to the log.
class FFmpegProcessor {
  public:
    static constexpr int FFMPEG_TIMEOUT = 14400;  // seconds, for one conversion

    explicit FFmpegProcessor(std::filesystem::path program_dir = platform::executable_dir());

    bool is_available() const { return ffmpeg_path_.has_value(); }
    bool ffprobe_available() const { return ffprobe_path_.has_value(); }
    const std::optional<std::string>& ffmpeg_path() const { return ffmpeg_path_; }
    const std::optional<std::string>& ffprobe_path() const { return ffprobe_path_; }
    std::string version() const;
    std::string ffprobe_version() const;
    // The version line FFmpeg printed when it was located, without running it again; the
    // same as version() unless FFmpeg was found beside the executable rather than on the path.
    std::string located_version() const;
    // Whether the copy located answered "-version" then. False for one that is missing, and for
    // one that is there but does not start (damaged, or half unpacked).
    bool ffmpeg_answers() const { return ffmpeg_answers_; }
    bool ffprobe_answers() const { return ffprobe_answers_; }

    bool convert_audio(const std::filesystem::path& input_path,
                       const std::filesystem::path& output_path, const std::string& output_format,
                       const std::optional<std::string>& bitrate = std::nullopt) const;
    bool extract_audio(const std::filesystem::path& input_path,
                       const std::filesystem::path& output_path, const std::string& output_format,
                       const std::optional<std::string>& bitrate = std::nullopt) const;
    bool convert_video(const std::filesystem::path& input_path,
                       const std::filesystem::path& output_path,
                       const std::string& output_format) const;
    bool merge_audio_video(const std::filesystem::path& audio_path,
                           const std::filesystem::path& video_path,
                           const std::filesystem::path& output_path) const;
    std::optional<nlohmann::json> get_media_info(const std::filesystem::path& filepath) const;

    // Runs one ffmpeg argument list (the program first) and tells whether it exited with 0.
    bool _run(const std::vector<std::string>& cmd) const;

    // The codec arguments for an audio format, empty for a format the table does not know.
    static std::vector<std::string> audio_codec_args(const std::string& output_format);
    // What to ask of the format's encoder instead of a bit rate it refused, or nothing when the
    // refusal cannot have been the bit rate's fault. libvorbis refuses bit rates above what its
    // setup allows for the source's channels and sample rate (256k for mono at 44.1 or 48 kHz),
    // libopus anything above 256k per channel; both accept any source once asked differently.
    static std::optional<std::vector<std::string>> audio_bitrate_fallback(
        const std::string& output_format, const std::string& bitrate);

    // For tests: a shorter limit than FFMPEG_TIMEOUT, and other tool locations.
    void set_run_timeout(std::chrono::milliseconds timeout) { run_timeout_ = timeout; }
    void set_locators(std::optional<std::string> ffmpeg, std::optional<std::string> ffprobe) {
        ffmpeg_answers_ = ffmpeg.has_value();
        ffprobe_answers_ = ffprobe.has_value();
        ffmpeg_path_ = std::move(ffmpeg);
        ffprobe_path_ = std::move(ffprobe);
        located_version_.clear();
    }

  private:
    std::vector<std::string> audio_args(const std::filesystem::path& input_path,
                                        const std::filesystem::path& output_path,
                                        const std::string& output_format,
                                        const std::vector<std::string>& rate_args,
                                        bool drop_video) const;
    // One audio conversion at the bit rate asked for, then once more with the encoder's
    // fallback when that run failed.
    bool run_audio(const std::filesystem::path& input_path,
                   const std::filesystem::path& output_path, const std::string& output_format,
                   const std::optional<std::string>& bitrate, bool drop_video) const;

    std::optional<std::string> ffmpeg_path_;
    std::optional<std::string> ffprobe_path_;
    std::string located_version_;
    bool ffmpeg_answers_ = false;
    bool ffprobe_answers_ = false;
    std::chrono::milliseconds run_timeout_{std::chrono::seconds(FFMPEG_TIMEOUT)};
};

// The process-wide processor, made on first use; start-up makes it before the window.
FFmpegProcessor& ffmpeg_processor();

}  // namespace tavisk
