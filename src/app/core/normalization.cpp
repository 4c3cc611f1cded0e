/*
 * Evens out the loudness of audio files with two ffmpeg runs and can do so in place on a
 * background thread. AudioNormalizer::normalize runs a measuring pass, builds the second pass's
 * filter and sample rate from the standard error of the first, and writes a separate output.
 * run_normalization_job names that output beside the original and renames it over the original
 * after success. NormalizationWorker feeds queued jobs to that function one by one; its mutex
 * guards the queue and the two flags, and is released while a job runs.
 */
#include "app/core/normalization.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "app/core/ffmpeg.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/process_runner.h"
#include "app/utils/unicode.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

// The same in both passes: the correcting pass can stay linear only with a measurement taken
// against the limits it corrects to.
constexpr std::string_view TRUE_PEAK = "-1.5";
constexpr std::string_view LOUDNESS_RANGE = "11";

// Bit rate of every lossy re-encoding.
constexpr std::string_view LOSSY_BITRATE = "192k";

// Plain comparison keeps the test independent of the locale and well defined for negative char
// values, which std::isdigit does not accept.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number as loudnorm prints one ("-27.61", "-inf"). The values end up inside a filter
// graph, where ":" or "," would add options or whole filters; standard error also carries the
// input's own metadata, so nothing else may pass.
bool is_measurement(std::string_view text) {
    // One sign at most is removed: in "--5" the second one is no digit and fails the checks below.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    // loudnorm prints "-inf" for silence. The comparison covers the whole remaining text, so
    // "infinity" does not pass.
    if (text == "inf" || text == "nan") {
        return true;
    }
    // Digits on both sides of the point share one counter, so "5." and ".5" pass while "." and an
    // empty text do not.
    std::size_t digits = 0;
    std::size_t i = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        // An exponent needs at least one digit of its own: "1e5" passes, "1e" and "1e-" do not.
        const std::size_t exponent_start = i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
        }
        if (i == exponent_start) {
            return false;
        }
    }
    // Whatever is left over makes the text unusable: "27.61:x" stops at index 5, short of its
    // length of 7.
    return i == text.size();
}

// A measured value as loudnorm wrote it: its reports hold strings, but a number is taken in its
// JSON text too.
std::string measured(const nlohmann::json& report, const char* key, const char* fallback) {
    const auto found = report.find(key);
    if (found == report.end()) {
        return fallback;
    }
    std::string text;
    if (found->is_string()) {
        text = found->get<std::string>();
    } else if (found->is_number()) {
        text = found->dump();
    }
    if (!is_measurement(text)) {
        throw std::runtime_error(
            fmt::format("unusable loudness measurement {}: {}", key, found->dump()));
    }
    return text;
}

// The whole text, trimmed, as an optional sign and decimal digits.
std::optional<int> whole_number(std::string_view text) {
    const std::string trimmed = unicode::strip_space(text);
    std::string_view digits = trimmed;
    // from_chars takes a minus but no plus, so the plus is removed here, and "+-5" is refused
    // instead of being read as -5.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-')) {
            return std::nullopt;
        }
    }
    if (digits.empty() || !(is_digit(digits.front()) || digits.front() == '-')) {
        return std::nullopt;
    }
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    // Overflow sets error, and trailing characters leave stop before end: " +16 " gives 16, while
    // "-16.5" stops at the point and gives nothing.
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Drops needless zeros: 300000 ms reads "300" and 1500 ms reads "1.5".
std::string seconds_text(std::chrono::milliseconds timeout) {
    return fmt::format("{:g}", std::chrono::duration<double>(timeout).count());
}

}  // namespace

AudioNormalizer::AudioNormalizer(fs::path program_dir)
    : ffmpeg_(locate_ffmpeg_tool("ffmpeg", program_dir, false)) {}

// print_format=json makes loudnorm print the report that correcting_filter reads. For -16 the
// result is "loudnorm=I=-16:TP=-1.5:LRA=11:print_format=json".
std::string AudioNormalizer::measuring_filter(int target_lufs) {
    return fmt::format("loudnorm=I={}:TP={}:LRA={}:print_format=json", target_lufs, TRUE_PEAK,
                       LOUDNESS_RANGE);
}

std::string AudioNormalizer::correcting_filter(int target_lufs, std::string_view measuring_stderr) {
    // Searching from the end skips braces in earlier output, such as the input's metadata. It
    // relies on the report being flat: with a nested object, the last opening brace would no
    // longer be the report's own.
    const std::size_t open = measuring_stderr.rfind('{');
    const std::size_t close = measuring_stderr.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return fmt::format("loudnorm=I={}:TP={}:LRA={}", target_lufs, TRUE_PEAK, LOUDNESS_RANGE);
    }
    nlohmann::json report;
    try {
        // The + 1 keeps the closing brace in the parsed text.
        report = nlohmann::json::parse(measuring_stderr.substr(open, close - open + 1));
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(fmt::format("unreadable loudness measurement: {}", e.what()));
    }
    return fmt::format(
        "loudnorm=I={}:TP={}:LRA={}:measured_I={}:measured_TP={}:measured_LRA={}:"
        "measured_thresh={}:linear=true",
        target_lufs, TRUE_PEAK, LOUDNESS_RANGE, measured(report, "input_i", "-16"),
        measured(report, "input_tp", "-1.5"), measured(report, "input_lra", "11"),
        measured(report, "input_thresh", "-24"));
}

std::vector<std::string> AudioNormalizer::codec_args(const fs::path& output_path) {
    // The extension is lowered and loses its dot to match the codec table's keys: "Song.FLAC"
    // gives "flac".
    std::string format = unicode::ascii_lower(path_to_utf8(output_path.extension()));
    if (!format.empty()) {
        format.erase(0, 1);
    }
    std::vector<std::string> args = FFmpegProcessor::audio_codec_args(format);
    if (args.empty()) {
        // A container the table does not know: the encoder of the most common download.
        return {"-c:a", "libmp3lame", "-b:a", std::string(LOSSY_BITRATE)};
    }
    // FLAC and WAV take no target bit rate, and a rate that the table already supplies stays in
    // force.
    const bool lossless = format == "flac" || format == "wav";
    const bool has_bitrate = std::find(args.begin(), args.end(), "-b:a") != args.end();
    if (!lossless && !has_bitrate) {
        args.emplace_back("-b:a");
        args.emplace_back(LOSSY_BITRATE);
    }
    return args;
}

std::optional<int> AudioNormalizer::input_sample_rate(std::string_view ffmpeg_stderr) {
    const std::size_t input = ffmpeg_stderr.find("Input #0");
    if (input == std::string_view::npos) {
        return std::nullopt;
    }
    // Only the input's streams count: the output's come after "Output #0".
    const std::size_t audio = ffmpeg_stderr.find(": Audio: ", input);
    // Without an "Output #" the second find returns npos, the largest value, so the comparison is
    // false and the stream counts. A missing audio stream has to be tested first for the same
    // reason.
    if (audio == std::string_view::npos || audio > ffmpeg_stderr.find("Output #", input)) {
        return std::nullopt;
    }
    // If no newline follows, the length is huge and substr cuts it to the end of the text.
    const std::string_view line =
        ffmpeg_stderr.substr(audio, ffmpeg_stderr.find('\n', audio) - audio);
    const std::size_t hz = line.find(" Hz");
    if (hz == std::string_view::npos) {
        return std::nullopt;
    }
    // Walks back from " Hz" over the digits: "mp3, 44100 Hz, stereo" yields 44100. With no digit
    // before it the range is empty, from_chars reports an error and the result is nothing.
    std::size_t start = hz;
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') {
        --start;
    }
    int rate = 0;
    const auto [end, error] = std::from_chars(line.data() + start, line.data() + hz, rate);
    if (error != std::errc() || end != line.data() + hz || rate <= 0) {
        return std::nullopt;
    }
    return rate;
}

bool AudioNormalizer::normalize(const fs::path& input_path, const fs::path& output_path,
                                int target_lufs) const {
    if (!ffmpeg_) {
        logger()->warn("FFmpeg not available for normalization");
        return false;
    }
    // These checks run before the try block, so they use the overloads that do not throw. An
    // output that does not exist yet makes equivalent return false, and the work goes on.
    std::error_code ec;
    if (!fs::is_regular_file(input_path, ec)) {
        logger()->error("Input file not found: {}", path_to_utf8(input_path));
        return false;
    }
    // ffmpeg would read the file while overwriting it.
    if (fs::equivalent(input_path, output_path, ec)) {
        logger()->error("Normalization error: the output would replace the input {}",
                        path_to_utf8(input_path));
        return false;
    }
    const std::string input = absolute_path_text(input_path);
    const std::string output = absolute_path_text(output_path);
    logger()->info("Normalizing {} to {} LUFS", input, target_lufs);

    try {
        // Turns a failed start or a time-out into an exception, so both passes end in the one
        // catch below. The exit code is left to the caller. The limit applies to each pass, so a
        // call can take about twice as long.
        const auto run_pass = [&](const std::vector<std::string>& cmd) {
            auto result = run_process(cmd, pass_timeout_);
            if (!result.started) {
                throw std::runtime_error(result.error);
            }
            if (result.timed_out) {
                throw std::runtime_error(
                    fmt::format("FFmpeg timed out ({}s limit)", seconds_text(pass_timeout_)));
            }
            return result;
        };

        // Its exit code tells nothing useful: the report on standard error is what counts.
        std::vector<std::string> measure = ffmpeg_command(*ffmpeg_);
        // The null muxer decodes the input and discards the result, so this pass writes no file.
        measure.insert(measure.end(), {"-y", "-i", input, "-af", measuring_filter(target_lufs),
                                       "-f", "null", "-"});
        const auto measuring = run_pass(measure);

        // ffmpeg applies options to the next file named, so the filter, codec and rate must stand
        // between the input and the output, which comes last.
        std::vector<std::string> cmd = ffmpeg_command(*ffmpeg_);
        cmd.insert(cmd.end(),
                   {"-y", "-i", input, "-af", correcting_filter(target_lufs, measuring.std_err)});
        for (auto& argument : codec_args(output_path)) {
            cmd.push_back(std::move(argument));
        }
        // loudnorm works at 192 kHz and hands that rate on: without this a FLAC or WAV file
        // would come back four times its size.
        if (const auto rate = input_sample_rate(measuring.std_err)) {
            cmd.push_back("-ar");
            cmd.push_back(std::to_string(*rate));
        }
        cmd.push_back(output);
        const auto correcting = run_pass(cmd);

        // Both conditions are needed: a file can exist after a failed run, for instance one left
        // from before.
        if (correcting.exit_code == 0 && fs::exists(output_path, ec)) {
            logger()->info("Normalized audio written to {}", output);
            return true;
        }
        logger()->error("Normalization failed: {}", ffmpeg_error_text(correcting.std_err));
        return false;
    } catch (const std::exception& e) {
        logger()->error("Normalization error: {}", e.what());
        return false;
    }
}

// Staying in the same folder lets the later rename replace the file without crossing file systems,
// and keeping the extension makes codec_args choose for the same format. The pieces are added with
// += because / would start a new path component.
fs::path normalized_output_path(const fs::path& file) {
    fs::path name = file.stem();
    name += "_normalized";
    name += file.extension();
    return file.parent_path() / name;
}

bool run_normalization_job(const NormalizationJob& job, const AudioNormalizer& normalizer) {
    // The target is checked before ffmpeg, so a bad setting is logged even where ffmpeg is
    // missing.
    const auto target = whole_number(job.target_lufs);
    if (!target) {
        logger()->error("Failed to normalize audio: target loudness is not a whole number: '{}'",
                        job.target_lufs);
        return false;
    }
    if (!normalizer.is_available()) {
        return false;
    }
    const fs::path output = normalized_output_path(job.file);
    if (!normalizer.normalize(job.file, output, *target)) {
        return false;
    }
    std::error_code ec;
    // The original is replaced only here, after normalize has succeeded; any earlier return leaves
    // it as it was.
    fs::rename(output, job.file, ec);
    if (ec) {
        logger()->error("Failed to normalize audio: {}", ec.message());
        return false;
    }
    logger()->info("Normalized {}", path_to_utf8(job.file));
    return true;
}

NormalizationWorker::NormalizationWorker(std::function<AudioNormalizer()> make_normalizer,
                                         Done on_done)
    : make_normalizer_(std::move(make_normalizer)),
      on_done_(std::move(on_done)),
      thread_([this] { _run(); }) {}

NormalizationWorker::~NormalizationWorker() {
    {
        // The flag changes under the mutex so that the worker cannot test its condition and then
        // miss the wake-up. The lock must be released before join, because the worker needs it to
        // see the flag and return.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void NormalizationWorker::enqueue(NormalizationJob job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

std::size_t NormalizationWorker::pending() const {
    std::lock_guard lock(mutex_);
    // _run removes a job and sets running_ under one lock, so a job passing from waiting to
    // running is counted once and never missed.
    return jobs_.size() + (running_ ? 1 : 0);
}

void NormalizationWorker::_run() {
    std::unique_lock lock(mutex_);
    while (true) {
        // The condition is tested before sleeping and after each wake-up, so jobs queued early are
        // found and spurious wake-ups do no harm.
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Tested before the queue is touched: when stopping, the queue may be empty and front()
        // would be invalid.
        if (stopping_) {
            return;
        }
        // The job is moved out of the queue because the lock is released while it runs; enqueue
        // and pending then need not wait for ffmpeg.
        const NormalizationJob job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        lock.unlock();

        // Stays false if making the normalizer or running the job throws, so the listener is still
        // told of the failure.
        bool replaced = false;
        try {
            replaced = run_normalization_job(job, make_normalizer_());
        } catch (const std::exception& e) {
            // Nothing may escape the thread; the file stays as it was downloaded.
            logger()->error("Failed to normalize audio: {}", e.what());
        }
        // Runs without the lock, so the listener may call enqueue or pending. running_ is still
        // set, so pending still counts this job.
        if (on_done_) {
            try {
                on_done_(job, replaced);
            } catch (const std::exception& e) {
                logger()->error("Normalization listener failed: {}", e.what());
            }
        }

        // Needed both for changing running_ and for the next wait, which expects the lock to be
        // held.
        lock.lock();
        running_ = false;
    }
}

}  // namespace tavisk
