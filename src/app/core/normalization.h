#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/utils/platform.h"

namespace tavisk {

// Loudness normalisation by ffmpeg's loudnorm filter in two passes: the first measures the
// file, the second corrects it linearly with those measurements, so the dynamics stay as they
// were. Holds only the ffmpeg locator and the time-out, so copies are cheap and independent.
class AudioNormalizer {
  public:
    static constexpr int PASS_TIMEOUT = 300;  // seconds, for each pass

    // Locates ffmpeg by the short search (no "ffmpeg" sub-folder).
    explicit AudioNormalizer(std::filesystem::path program_dir = platform::executable_dir());

    bool is_available() const { return ffmpeg_.has_value(); }

    // Writes a normalised copy of input_path to output_path; true when ffmpeg succeeded and the
    // output exists. Failures are logged. Never touches the input and never removes output_path,
    // not even after a failure.
    bool normalize(const std::filesystem::path& input_path,
                   const std::filesystem::path& output_path, int target_lufs = -16) const;

    // For tests: another ffmpeg (or none) and a shorter limit than PASS_TIMEOUT.
    void set_ffmpeg(std::optional<std::string> ffmpeg) { ffmpeg_ = std::move(ffmpeg); }
    void set_pass_timeout(std::chrono::milliseconds t) { pass_timeout_ = t; }

    // The filter of the measuring pass.
    static std::string measuring_filter(int target_lufs);
    // The filter of the correcting pass, from what the measuring pass wrote to standard error:
    // the last brace block is loudnorm's JSON report. Without one, a single-pass correction.
    // Throws std::runtime_error when the block is not JSON or a measured value is not a number.
    static std::string correcting_filter(int target_lufs, std::string_view measuring_stderr);
    // The encoder arguments for the output's own format, chosen by its extension.
    static std::vector<std::string> codec_args(const std::filesystem::path& output_path);
    // The input's sample rate as ffmpeg reports it on standard error ("Input #0" ... "Audio:
    // ..., 44100 Hz"), or nothing when the report does not say.
    static std::optional<int> input_sample_rate(std::string_view ffmpeg_stderr);

  private:
    std::optional<std::string> ffmpeg_;
    std::chrono::milliseconds pass_timeout_{std::chrono::seconds(PASS_TIMEOUT)};
};

// The file's name with "_normalized" before its extension: "a.b.mp3" -> "a.b_normalized.mp3".
std::filesystem::path normalized_output_path(const std::filesystem::path& file);

struct NormalizationJob {
    std::filesystem::path file;
    std::string target_lufs;  // the setting's text, e.g. "-16"
};

// Normalises one downloaded audio file in place: the normalised copy replaces the file in one
// rename. A target that is not a whole number is logged; a missing ffmpeg is not (the user
// already learns of it at start-up). Returns true when the file was replaced.
bool run_normalization_job(const NormalizationJob& job, const AudioNormalizer& normalizer);

// One background thread running jobs one at a time in the order they were queued, so the GUI
// thread never waits for ffmpeg.
class NormalizationWorker {
  public:
    // Called on the worker thread after each job; it must return at once.
    using Done = std::function<void(const NormalizationJob&, bool replaced)>;

    // make_normalizer is called on the worker thread, once per job, so that ffmpeg is located
    // away from the GUI thread. on_done may be empty.
    explicit NormalizationWorker(std::function<AudioNormalizer()> make_normalizer,
                                 Done on_done = {});
    // Drops waiting jobs and waits for the running one to end; on shutdown the caller
    // terminates child processes first (terminate_all_children) so that this is quick.
    ~NormalizationWorker();
    NormalizationWorker(const NormalizationWorker&) = delete;
    NormalizationWorker& operator=(const NormalizationWorker&) = delete;

    void enqueue(NormalizationJob job);
    // Waiting jobs plus the running one.
    std::size_t pending() const;

  private:
    void _run();

    std::function<AudioNormalizer()> make_normalizer_;
    Done on_done_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<NormalizationJob> jobs_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace tavisk
