// Two-pass loudness normalisation: the filter texts and encoder arguments, the runs against a
// scripted stand-in for ffmpeg (argument lists and every failure report), the real ffmpeg on
// generated tones, the in-place job and the background worker.

#include "app/core/normalization.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/core/ffmpeg.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"

#include "test_paths.h"
#include "test_support.h"

namespace tavisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Run in ffmpeg's place by the tests that need a set outcome; the steps handed to
// test::ScriptedTool decide what it prints and how it exits.
const std::string STAND_IN = test::paths::child_helper;

// What loudnorm prints at the end of a measuring pass, after ffmpeg's own report.
const std::string MEASUREMENT =
    "Input #0, mp3, from 'in.mp3':\n  Metadata:\n    title : {odd} title\n"
    "[Parsed_loudnorm_0 @ 0x5581] \n{\n\t\"input_i\" : \"-27.61\",\n\t\"input_tp\" : \"-4.47\",\n"
    "\t\"input_lra\" : \"18.06\",\n\t\"input_thresh\" : \"-39.20\",\n"
    "\t\"output_i\" : \"-16.58\",\n\t\"target_offset\" : \"0.58\"\n}\n";

// Locating ffmpeg runs it once; one located normalizer serves every test.
AudioNormalizer located() {
    // Initialised on the first call, which the language makes safe to do from several threads; the
    // worker tests do call it from the worker's thread. Returned by value, so a test that calls
    // set_ffmpeg or set_pass_timeout changes its own copy.
    static const AudioNormalizer normalizer(fs::temp_directory_path());
    return normalizer;
}

AudioNormalizer scripted() {
    AudioNormalizer normalizer = located();
    normalizer.set_ffmpeg(STAND_IN);
    return normalizer;
}

// A three-second tone in the format the file name asks for.
void make_tone_file(const fs::path& path) {
    // The lavfi input generates the sine itself, so no sample file is needed, and ffmpeg picks the
    // encoder by the extension. A failing ASSERT leaves this helper only; the calling test goes
    // on.
    const auto result = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=3", path.string()},
                                    60s);
    ASSERT_EQ(result.exit_code, 0) << result.std_err;
}

// The integrated loudness of a file as loudnorm measures it.
double loudness_of(const fs::path& path) {
    // The null output discards the audio, as the report on standard error is all that is wanted.
    // The target of -16 is there because the filter needs one; it does not change the measured
    // input_i.
    const auto result = run_process({"ffmpeg", "-hide_banner", "-i", path.string(), "-af",
                                     AudioNormalizer::measuring_filter(-16), "-f", "null", "-"},
                                    60s);
    // The report is the last block, and metadata printed before it may contain braces too, hence
    // the search from the end. The value is a quoted text in the report, so it is read as a string
    // and then converted.
    const auto open = result.std_err.rfind('{');
    return std::stod(
        nlohmann::json::parse(result.std_err.substr(open)).at("input_i").get<std::string>());
}

TEST(NormalizationFiltersTest, MeasuringAndCorrectingFilters) {
    // The target is the part that varies; the peak of -1.5 and the range of 11 have to be the same
    // in the correcting filter.
    EXPECT_EQ(AudioNormalizer::measuring_filter(-23),
              "loudnorm=I=-23:TP=-1.5:LRA=11:print_format=json");

    const struct {
        const char* name;
        int target;
        // What the measuring pass printed. The block runs from the last opening brace, so the
        // "{odd}" in the title of MEASUREMENT is passed over. If no closing brace follows that
        // one, there is no measurement to use, which is not an error.
        std::string stderr_text;
        // With a measurement the filter carries four measured values and linear=true; without one
        // it is the plain filter for the target. Texts are copied as they stand, so -39.20 keeps
        // its zero, while a JSON number is written out anew and 1.25e1 becomes 12.5.
        std::string filter;
    } cases[] = {
        {"the last block of a real report, values as written", -16, MEASUREMENT,
         "loudnorm=I=-16:TP=-1.5:LRA=11:measured_I=-27.61:measured_TP=-4.47:"
         "measured_LRA=18.06:measured_thresh=-39.20:linear=true"},
        {"missing members take their defaults", -23, R"(x {"input_i": "-30.5"} y)",
         "loudnorm=I=-23:TP=-1.5:LRA=11:measured_I=-30.5:measured_TP=-1.5:"
         "measured_LRA=11:measured_thresh=-24:linear=true"},
        {"numbers keep their JSON text, silence reads -inf", -14,
         R"({"input_i": -20, "input_tp": "-inf", "input_lra": 1.25e1, "input_thresh": "-30"})",
         "loudnorm=I=-14:TP=-1.5:LRA=11:measured_I=-20:measured_TP=-inf:"
         "measured_LRA=12.5:measured_thresh=-30:linear=true"},
        {"no braces", -16, "Error opening input file", "loudnorm=I=-16:TP=-1.5:LRA=11"},
        {"only an opening brace", -16, "x { y", "loudnorm=I=-16:TP=-1.5:LRA=11"},
        {"closing brace before the last opening one", -16, "} then {",
         "loudnorm=I=-16:TP=-1.5:LRA=11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioNormalizer::correcting_filter(c.target, c.stderr_text), c.filter);
    }
}

// Standard error also carries the input's metadata; a block that is not a plain report must
// stop the run rather than add options or filters to the correcting pass.
TEST(NormalizationFiltersTest, UnusableReportsThrow) {
    // In an ffmpeg filter text a colon starts another option and a comma another filter, so a
    // value holding either could alter the pass. Empty text, null and true are refused as well: a
    // member that is missing takes its default, but one that is present and not a number throws.
    const char* const reports[] = {
        "{ not json }",
        "{\"input_i\": \"-20\",}",
        R"({"input_i": "-20:af=volume=9"})",
        R"({"input_tp": "-1,ametadata=mode=print:file=/tmp/x"})",
        R"({"input_lra": ""})",
        R"({"input_thresh": null})",
        R"({"input_i": true})",
    };
    for (const char* report : reports) {
        SCOPED_TRACE(report);
        EXPECT_THROW(AudioNormalizer::correcting_filter(-16, report), std::runtime_error);
    }
}

TEST(NormalizationFiltersTest, OutputPathAndCodecArguments) {
    // The suffix goes before the last extension only, so "a.b.mp3" keeps its inner dot. Without an
    // extension it goes at the end, and the directory stays the same.
    const struct {
        fs::path file;
        fs::path output;
    } paths[] = {
        {"/m/a.b.mp3", "/m/a.b_normalized.mp3"},
        {"/m/song.flac", "/m/song_normalized.flac"},
        {"/m/noext", "/m/noext_normalized"},
        {"rel/x.m4a", "rel/x_normalized.m4a"},
    };
    for (const auto& c : paths) {
        SCOPED_TRACE(c.file.string());
        EXPECT_EQ(normalized_output_path(c.file), c.output);
    }

    using Args = std::vector<std::string>;
    // The extension is matched without regard to case. The lossless formats, flac and wav, get no
    // bitrate. An unknown or missing extension falls back to MP3 with the option spelled "-c:a",
    // which means the same to ffmpeg but matters here because the lists are compared literally.
    const struct {
        fs::path output;
        Args args;
    } codecs[] = {
        {"a.mp3", {"-codec:a", "libmp3lame", "-b:a", "192k"}},
        {"a.MP3", {"-codec:a", "libmp3lame", "-b:a", "192k"}},
        {"a.m4a", {"-codec:a", "aac", "-b:a", "192k"}},
        {"a.aac", {"-codec:a", "aac", "-b:a", "192k"}},
        {"a.ogg", {"-codec:a", "libvorbis", "-b:a", "192k"}},
        {"a.opus", {"-codec:a", "libopus", "-b:a", "192k"}},
        {"a.flac", {"-codec:a", "flac"}},
        {"a.wav", {"-codec:a", "pcm_s16le"}},
        {"a.xyz", {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"noext", {"-c:a", "libmp3lame", "-b:a", "192k"}},
    };
    for (const auto& c : codecs) {
        SCOPED_TRACE(c.output.string());
        EXPECT_EQ(AudioNormalizer::codec_args(c.output), c.args);
    }
}

TEST(NormalizationRunTest, NothingRunsWithoutFFmpegOrAnInputFile) {
    test::ScriptedTool fake;
    test::TempDir dir;
    const fs::path missing = dir / "missing.mp3";

    test::LogCapture log;
    EXPECT_FALSE(scripted().normalize(missing, dir / "out.mp3"));
    // A directory exists but is not a file, and is reported just like a missing path.
    EXPECT_FALSE(scripted().normalize(dir.path(), dir / "out.mp3"));
    AudioNormalizer absent = scripted();
    absent.set_ffmpeg(std::nullopt);
    // The input is real this time, so the missing ffmpeg is the one reason left to refuse; it is
    // logged as a warning, not an error.
    test::write_file(dir / "in.mp3", "audio");
    EXPECT_FALSE(absent.normalize(dir / "in.mp3", dir / "out.mp3"));

    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "error - Input file not found: " + missing.string(),
                               "error - Input file not found: " + dir.path().string(),
                               "warning - FFmpeg not available for normalization",
                           }));
    EXPECT_FALSE(fake.ran());
}

TEST(NormalizationRunTest, CorrectingPassUsesTheMeasurementAndTheOutputsCodec) {
    test::TempDir dir;
    const fs::path in = dir / "in.flac";
    const fs::path out = dir / "out.flac";
    // The content need not be audio, as no real ffmpeg reads it. It serves to show afterwards that
    // the input was left alone.
    test::write_file(in, "audio");
    // The stand-in prints the same report on both passes and writes no file.
    test::ScriptedTool fake({"err " + std::string("\\n{\"input_i\" : \"-27.61\", ") +
                                 "\"input_tp\" : \"-4.47\", \"input_lra\" : \"18.06\", " +
                                 "\"input_thresh\" : \"-39.20\"}\\n",
                             "exit 0"});
    test::LogCapture log;

    // An exit code of 0 is not enough: no output file was written, so the call has to report
    // failure.
    EXPECT_FALSE(scripted().normalize(in, out, -23));

    // The measured values in the filter show that these are the arguments of the second pass, made
    // from what the first one printed.
    EXPECT_EQ(
        fake.args(),
        test::as_started({STAND_IN, "-hide_banner", "-nostdin", "-y", "-i", in.string(), "-af",
                          "loudnorm=I=-23:TP=-1.5:LRA=11:measured_I=-27.61:measured_TP=-4.47:"
                          "measured_LRA=18.06:measured_thresh=-39.20:linear=true",
                          "-codec:a", "flac", out.string()}));
    EXPECT_TRUE(log.contains("error - Normalization failed: {\"input_i\" : \"-27.61\""));
    EXPECT_EQ(test::read_file(in), "audio");
}

TEST(NormalizationRunTest, FailedCorrectionKeepsWhatIsAtTheOutput) {
    test::TempDir dir;
    const fs::path in = dir / "in.mp3";
    const fs::path out = dir / "out.mp3";
    test::write_file(in, "audio");
    // Something is already at the output path before the run, so the test can tell a failed pass
    // that leaves it alone from one that removes or empties it.
    test::write_file(out, "earlier");
    test::ScriptedTool fake({"err Conversion failed!", "exit 1"});
    test::LogCapture log;

    EXPECT_FALSE(scripted().normalize(in, out));

    EXPECT_TRUE(log.contains("error - Normalization failed: Conversion failed!"));
    EXPECT_EQ(test::read_file(out), "earlier");
    EXPECT_EQ(test::read_file(in), "audio");
}

TEST(NormalizationRunTest, FailuresToRunAreLoggedAsErrors) {
    test::TempDir dir;
    const fs::path in = dir / "in.mp3";
    test::write_file(in, "audio");
    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::string program;
        // The log line expected. The limit is reported in seconds, so 300ms reads "0.3s"; the text
        // for a missing program depends on the platform and is asked for instead of being written
        // out.
        std::string line;
        // Short only where the limit is what is tested: a busy machine (Wine starting the
        // helper) may take longer than that to run a pass that ends at once.
        std::chrono::milliseconds limit = 30s;
    } cases[] = {
        {"a pass that outlives its limit",
         {"sleep 20000"},
         STAND_IN,
         "error - Normalization error: FFmpeg timed out (0.3s limit)",
         300ms},
        {"a missing program",
         {},
         "/nonexistent/tavisk/ffmpeg",
         "error - Normalization error: " + platform::missing_program_text()},
        {"a report that does not parse",
         {"err {\"input_i\": }", "exit 0"},
         STAND_IN,
         "error - Normalization error: unreadable loudness measurement"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTool fake(c.steps);
        AudioNormalizer normalizer = scripted();
        // Replaces the helper that scripted() has set, so that one row can name a program that
        // does not exist.
        normalizer.set_ffmpeg(c.program);
        normalizer.set_pass_timeout(c.limit);
        test::LogCapture log;

        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(normalizer.normalize(in, dir / "out.mp3"));

        // Measures the whole call: logging the timeout is not enough if the call then still waits
        // for the sleeping program to finish.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_TRUE(log.contains(c.line)) << testing::PrintToString(log.lines());
        EXPECT_FALSE(fs::exists(dir / "out.mp3"));
    }
}

TEST(NormalizationRunTest, OutputThatWouldReplaceTheInputIsRefused) {
    test::TempDir dir;
    const fs::path in = dir / "in.mp3";
    test::write_file(in, "audio");
    test::ScriptedTool fake;
    test::LogCapture log;

    // The extra "." makes the path's text differ while it names the same file, so comparing the
    // two texts would not be enough to notice. The refusal has to come before a pass is started.
    EXPECT_FALSE(scripted().normalize(in, dir / "." / "in.mp3"));

    EXPECT_FALSE(fake.ran());
    EXPECT_TRUE(log.contains("error - Normalization error:"));
    EXPECT_EQ(test::read_file(in), "audio");
}

// The real ffmpeg: each format keeps its own codec and ends up near the target loudness.
TEST(NormalizationRealFFmpegTest, NormalizesEachFormatWithItsOwnCodec) {
    test::TempDir dir;
    const AudioNormalizer normalizer = located();
    ASSERT_TRUE(normalizer.is_available());
    const FFmpegProcessor& probe = ffmpeg_processor();
    // The codec is the name found in the finished file, which need not match the extension: an m4a
    // file holds aac.
    const struct {
        const char* ext;
        const char* codec;
    } cases[] = {{"mp3", "mp3"}, {"flac", "flac"}, {"m4a", "aac"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const fs::path in = dir / (std::string("tone.") + c.ext);
        const fs::path out = normalized_output_path(in);
        make_tone_file(in);
        const std::string original = test::read_file(in);
        // Were the tone already near -16, the check after the run would pass without any
        // correction having been made.
        ASSERT_GT(std::abs(loudness_of(in) - -16), 2) << "the tone is already at the target";

        ASSERT_TRUE(normalizer.normalize(in, out, -16));

        const auto info = probe.get_media_info(out);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->at("streams").at(0).at("codec_name"), c.codec);
        // loudnorm resamples internally; the file keeps the rate it came with.
        EXPECT_EQ(info->at("streams").at(0).at("sample_rate"),
                  probe.get_media_info(in)->at("streams").at(0).at("sample_rate"));
        // The tolerance of 1.0 is smaller than the distance of more than 2 asserted before the
        // run, so an unchanged file cannot pass.
        EXPECT_NEAR(loudness_of(out), -16, 1.0);
        EXPECT_EQ(test::read_file(in), original);
    }
}

TEST(NormalizationJobTest, SuccessReplacesTheFileInPlace) {
    test::TempDir dir;
    const fs::path file = dir / "song.mp3";
    make_tone_file(file);
    const std::string original = test::read_file(file);

    // The target of a job is text, and spaces around the number are accepted.
    EXPECT_TRUE(run_normalization_job({file, " -16 "}, located()));

    EXPECT_NE(test::read_file(file), original);
    // The normalised copy is made under this name beside the original; once it has taken the
    // original's place, nothing may be left there.
    EXPECT_FALSE(fs::exists(normalized_output_path(file)));
    EXPECT_NEAR(loudness_of(file), -16, 1.0);
}

TEST(NormalizationJobTest, TargetMustBeAWholeNumber) {
    test::TempDir dir;
    const fs::path file = dir / "song.mp3";
    test::write_file(file, "audio");
    // Surrounding white space and one leading sign are accepted, and "+5" reaches the filter as 5.
    // Fractions, a second sign and trailing words are refused, as is 99999999999, which exceeds a
    // 32-bit int.
    const struct {
        std::string target;
        std::optional<std::string> filter_start;  // empty: refused before any run
    } cases[] = {
        {"-16", "loudnorm=I=-16:"},    {"\t-23\n", "loudnorm=I=-23:"}, {"+5", "loudnorm=I=5:"},
        {"-16.5", std::nullopt},       {"abc", std::nullopt},          {"", std::nullopt},
        {"--16", std::nullopt},        {"+-16", std::nullopt},         {"16 LUFS", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The run is made to fail even for valid targets: the test asks whether a run was started
        // and with which filter, and the file must stay as it was in every row.
        test::ScriptedTool fake({"exit 1"});
        test::LogCapture log;

        EXPECT_FALSE(run_normalization_job({file, c.target}, scripted()));

        EXPECT_EQ(test::read_file(file), "audio");
        if (c.filter_start) {
            ASSERT_TRUE(fake.ran());
            // Counted from the program at 0, the options and the input take up places 1 to 6 and
            // the filter text is at 7. Calling rfind with position 0 tests whether the text starts
            // with the expected part.
            EXPECT_EQ(fake.args().at(7).rfind(*c.filter_start, 0), 0u) << fake.args().at(7);
            // This message belongs to a job refused for its target; a failing ffmpeg run must not
            // produce it.
            EXPECT_FALSE(log.contains("Failed to normalize audio:"));
        } else {
            EXPECT_FALSE(fake.ran());
            EXPECT_TRUE(log.contains("error - Failed to normalize audio:"));
            EXPECT_TRUE(log.contains("'" + c.target + "'"));
        }
    }
}

TEST(NormalizationJobTest, MissingFFmpegLeavesTheFileSilently) {
    test::TempDir dir;
    const fs::path file = dir / "song.mp3";
    test::write_file(file, "audio");
    AudioNormalizer absent = located();
    absent.set_ffmpeg(std::nullopt);
    test::LogCapture log;

    // AudioNormalizer::normalize logs a warning when ffmpeg is absent, so the empty log shows that
    // the job ends without getting that far.
    EXPECT_FALSE(run_normalization_job({file, "-16"}, absent));

    EXPECT_EQ(test::read_file(file), "audio");
    EXPECT_TRUE(log.lines().empty());
}

// Jobs that find no ffmpeg end at once, so the test sees only the worker's own scheduling.
AudioNormalizer without_ffmpeg() {
    AudioNormalizer normalizer = located();
    normalizer.set_ffmpeg(std::nullopt);
    return normalizer;
}

TEST(NormalizationWorkerTest, RunsJobsOneAtATimeInQueueOrder) {
    // Guards done, which the worker's thread fills through the callback while the test's thread
    // reads it.
    std::mutex mutex;
    std::vector<std::string> done;
    std::atomic<int> active{0};
    std::atomic<int> most_active{0};
    NormalizationWorker worker(
        [&] {
            // A job counts as active from the making of its normalizer until its result is
            // reported. If two ever overlapped, the count would reach 2; the short sleep that
            // follows gives such an overlap time to show.
            most_active = std::max(most_active.load(), ++active);
            std::this_thread::sleep_for(5ms);
            return without_ffmpeg();
        },
        [&](const NormalizationJob& job, bool replaced) {
            --active;
            std::lock_guard lock(mutex);
            // The suffix would show up in the comparison with files, so the test also checks that
            // jobs without ffmpeg report nothing as replaced.
            done.push_back(job.file.string() + (replaced ? " replaced" : ""));
        });
    const std::vector<std::string> files = {"1", "2", "3", "4", "5", "6"};
    for (const auto& file : files) {
        worker.enqueue({file, "-16"});
    }

    // The comparison below relies on pending() reaching 0 only after the last callback has
    // returned; otherwise the final name could still be missing.
    ASSERT_TRUE(test::wait_for([&] { return worker.pending() == 0; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(done, files);
    EXPECT_EQ(most_active.load(), 1);
}

TEST(NormalizationWorkerTest, DestructionDropsWaitingJobsAndWaitsForTheRunningOne) {
    // These variables are declared before the worker because its callbacks refer to them until its
    // thread has ended.
    std::atomic<bool> release{false};
    std::atomic<int> made{0};
    std::mutex mutex;
    std::vector<std::string> done;
    auto worker = std::make_unique<NormalizationWorker>(
        [&] {
            ++made;
            // Holds the first job inside the making of its normalizer until the test sets release,
            // which keeps it running for as long as the test needs.
            test::wait_for([&] { return release.load(); });
            return without_ffmpeg();
        },
        [&](const NormalizationJob& job, bool) {
            std::lock_guard lock(mutex);
            done.push_back(job.file.string());
        });
    worker->enqueue({"running", "-16"});
    // The first job has to be under way before the second is queued; only then is it certain which
    // one runs and which one waits.
    ASSERT_TRUE(test::wait_for([&] { return made.load() == 1; }));
    worker->enqueue({"waiting", "-16"});
    // The running job counts as pending too, hence 2 and not 1.
    EXPECT_EQ(worker->pending(), 2u);

    // The destructor blocks on the running job; the waiting one must be gone before that ends.
    NormalizationWorker* const raw = worker.get();
    // reset() empties the unique_ptr before it runs the destructor, so the object is watched
    // through raw. It stays alive while the destructor waits for the running job, which cannot end
    // before release is set.
    std::thread destroy([&] { worker.reset(); });
    // Going from 2 to 1 means that the waiting job is gone while the running one still counts.
    EXPECT_TRUE(test::wait_for([&] { return raw->pending() == 1; }));
    // Has to come before the join: the destructor waits for the job, and the job waits for this
    // flag.
    release = true;
    destroy.join();

    // Still 1, so no normalizer was made for the dropped job; it was discarded, not run late.
    EXPECT_EQ(made.load(), 1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(done, std::vector<std::string>{"running"});
}

TEST(NormalizationFiltersTest, InputSampleRateIsReadFromTheInputsStream) {
    // Both sections name an audio stream, and the output's 192000 Hz is not the rate of the input.
    // The search has to keep to the part that belongs to the input and find 44100.
    const std::string report =
        "Input #0, mp3, from '/m/a.mp3':\n  Duration: 00:00:03.00\n"
        "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s\n"
        "Output #0, null, to 'pipe:':\n  Stream #0:0: Audio: pcm_s16le, 192000 Hz, stereo\n";
    EXPECT_EQ(AudioNormalizer::input_sample_rate(report), 44100);
    // Without an input section there is no rate, even though a stream line gives one.
    EXPECT_EQ(AudioNormalizer::input_sample_rate("Output #0\n Stream #0:0: Audio: x, 8000 Hz"),
              std::nullopt);
    EXPECT_EQ(AudioNormalizer::input_sample_rate("Input #0\n Stream #0:0: Audio: mp3, stereo\n"),
              std::nullopt);
    // The input has video only. The search must stop at the output section instead of running on
    // to the 8000 Hz there.
    EXPECT_EQ(
        AudioNormalizer::input_sample_rate(
            "Input #0\n Stream #0:0: Video: h264\nOutput #0\n Stream #0:0: Audio: x, 8000 Hz"),
        std::nullopt);
}

}  // namespace
}  // namespace tavisk
