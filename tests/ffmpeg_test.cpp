// The FFmpeg processor against a scripted stand-in for ffmpeg and ffprobe (exact argument lists and
// every failure report) and against the real tools (the stream-copy fallback, inspection and one
// conversion end to end) on media generated for the run.

#include "app/core/ffmpeg.h"

#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdlib.h>
#include <string>
#include <vector>

#include "app/constants.h"
#include "app/core/engine.h"
#include "app/core/queue_view.h"
#include "app/utils/file_utils.h"
#include "app/utils/process_runner.h"

#include "test_paths.h"
#include "test_support.h"

namespace tavisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One program plays both tools, so a test tells an ffmpeg run from an ffprobe run by the recorded
// arguments and not by the program's name.
const std::string TOOL_STAND_IN = test::paths::child_helper;

// Puts one space between words and adds no quotes, which is the form the expected log lines show a
// command in. The space depends on the text so far being empty, so an empty first word would leave
// no space after it.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// An ffmpeg command line of the stand-in: every one starts with these three words.
std::vector<std::string> ffmpeg_line(std::vector<std::string> args) {
    // The list is taken by value, so the insertion changes a private copy and a case's own args
    // stay as they were written.
    args.insert(args.begin(), {TOOL_STAND_IN, "-hide_banner", "-nostdin"});
    return args;
}

// Counts copies of the text, not bytes: 36 times "é" is 36 code points but 72 bytes in UTF-8. Zero
// or fewer times gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Counts lines and not occurrences, so a line holding the text twice adds one. The text may stand
// anywhere in the line, which lets a caller leave out the level in front.
std::size_t count_containing(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t count = 0;
    for (const auto& line : lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The helper program stands in for ffmpeg and ffprobe, recording the arguments it was given.
class FakeFFmpeg : public test::ScriptedTool {
  public:
    using ScriptedTool::ScriptedTool;

    // One processor serves every stand-in test: making one locates the real tools, which costs
    // a few hundred milliseconds each time.
    static const FFmpegProcessor& processor() {
        // A function-local static is built at the first call and then shared by the tests in this
        // process. It is const, so a test that needs other settings takes a copy and changes that.
        static const FFmpegProcessor stand_in = [] {
            FFmpegProcessor processor(fs::temp_directory_path());
            // Has to follow the constructor, which does its own search: these two values replace
            // whatever that search found, for ffmpeg and ffprobe alike.
            processor.set_locators(TOOL_STAND_IN, TOOL_STAND_IN);
            return processor;
        }();
        return stand_in;
    }
};

TEST(FFmpegProcessorTest, OperationsPassTheirArgumentsInOrder) {
    FakeFFmpeg fake;
    const auto& processor = FakeFFmpeg::processor();
    const fs::path in = fake.dir() / "in.webm";
    const fs::path video = fake.dir() / "video.mp4";
    const fs::path out = fake.dir() / "out.opus";
    // An unknown format leaves out "-codec:a" and a missing or empty bit rate leaves out "-b:a";
    // neither is an error. In the merge case the audio path is passed first, yet the video must
    // come out as the first "-i".
    const struct {
        const char* name;
        std::function<bool(const FFmpegProcessor&)> run;
        std::vector<std::string> args;
    } cases[] = {
        {"extract to opus at 192k",
         [&](const auto& p) { return p.extract_audio(in, out, "opus", "192k"); },
         {"-i", in.string(), "-y", "-vn", "-codec:a", "libopus", "-b:a", "192k", out.string()}},
        {"convert to an unknown format without bitrate",
         [&](const auto& p) { return p.convert_audio(in, out, "xyz"); },
         {"-i", in.string(), "-y", out.string()}},
        {"convert with an empty bitrate",
         [&](const auto& p) { return p.convert_audio(in, out, "flac", ""); },
         {"-i", in.string(), "-y", "-codec:a", "flac", out.string()}},
        {"extract without bitrate",
         [&](const auto& p) { return p.extract_audio(in, out, "m4a"); },
         {"-i", in.string(), "-y", "-vn", "-codec:a", "aac", out.string()}},
        {"merge puts the video first",
         [&](const auto& p) { return p.merge_audio_video(in, video, out); },
         {"-i", video.string(), "-i", in.string(), "-y", "-c:v", "copy", "-c:a", "aac", "-strict",
          "experimental", out.string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop so that each case is compared with its own lines and not with
        // those of the cases before it.
        test::LogCapture log;
        EXPECT_TRUE(c.run(processor));
        const auto expected = ffmpeg_line(c.args);
        EXPECT_EQ(fake.args(), test::as_started(expected));
        // The log is compared with the command as the processor builds it, while the recorded
        // arguments are compared with what as_started makes of that same command.
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"info - Running FFmpeg: " + joined(expected)});
    }
}

TEST(FFmpegProcessorTest, AudioCodecTableChoosesTheEncoder) {
    FakeFFmpeg fake;
    const auto& processor = FakeFFmpeg::processor();
    const fs::path in = fake.dir() / "in.webm";
    // The output name has no extension and is the same for each case, so the format argument is
    // the one thing that can change the codec words.
    const fs::path out = fake.dir() / "out";
    const struct {
        const char* format;
        // Empty for a name the table does not hold: the conversion still runs and succeeds, just
        // without codec words.
        std::vector<std::string> codec;
    } cases[] = {
        {"mp3", {"-codec:a", "libmp3lame"}},
        {"wav", {"-codec:a", "pcm_s16le"}},
        {"flac", {"-codec:a", "flac"}},
        {"aac", {"-codec:a", "aac"}},
        {"m4a", {"-codec:a", "aac"}},
        {"opus", {"-codec:a", "libopus"}},
        {"ogg", {"-codec:a", "libvorbis"}},
        // The table is keyed by the exact name; the tool then picks by the file name.
        {"MP3", {}},
        {"webm", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_TRUE(processor.convert_audio(in, out, c.format));
        std::vector<std::string> expected = ffmpeg_line({"-i", in.string(), "-y"});
        // ffmpeg applies options to the file named after them, so the codec words belong between
        // the input and the output path. For "ogg" the tail is "-y -codec:a libvorbis" and then
        // the output; for "MP3" the output follows "-y" directly.
        expected.insert(expected.end(), c.codec.begin(), c.codec.end());
        expected.push_back(out.string());
        EXPECT_EQ(fake.args(), test::as_started(expected));
    }
}

// The stand-in fails every run, so a second run shows the fallback's argument list.
TEST(FFmpegProcessorTest, FailedRunAtABitRateRunsOnceMoreWithTheEncodersFallback) {
    FakeFFmpeg fake({"exit 1"});
    const auto& processor = FakeFFmpeg::processor();
    const fs::path in = fake.dir() / "in.webm";
    const fs::path out = fake.dir() / "out";
    // The ogg rows turn a bit rate into a quality step: 320k gives 9, 256k gives 8, 128K gives 4
    // and 48k gives 0. "192000" has no suffix and counts as bits per second, so it gets the 6 of
    // 192k, and a capital K reads like a small one. Opus drops to 256k, so a run that already
    // failed at 256k has nothing lower to try. The mp3 format has no fallback, and neither has a
    // missing bit rate or one that is not a number.
    const struct {
        const char* format;
        std::optional<std::string> bitrate;
        std::vector<std::string> fallback;  // empty: no second run
    } cases[] = {
        {"ogg", "320k", {"-q:a", "9"}},
        {"ogg", "256k", {"-q:a", "8"}},
        {"ogg", "192000", {"-q:a", "6"}},
        {"ogg", "128K", {"-q:a", "4"}},
        {"ogg", "48k", {"-q:a", "0"}},
        {"opus", "320k", {"-b:a", "256k"}},
        {"opus", "256k", {}},
        {"mp3", "320k", {}},
        {"ogg", std::nullopt, {}},
        {"ogg", "best", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.bitrate.value_or("(none)"));
        test::LogCapture log;

        EXPECT_FALSE(processor.extract_audio(in, out, c.format, c.bitrate));

        // Builds the expected command with a given rate part. The codec words come from the
        // processor's own table, because the test of that table checks them against literal
        // values; what is under test here is the rate and the number of runs.
        const auto extraction = [&](const std::vector<std::string>& rate) {
            auto line = ffmpeg_line({"-i", in.string(), "-y", "-vn"});
            const auto codec = FFmpegProcessor::audio_codec_args(c.format);
            line.insert(line.end(), codec.begin(), codec.end());
            line.insert(line.end(), rate.begin(), rate.end());
            line.push_back(out.string());
            return line;
        };
        // Without a bit rate the rate part is empty, so the first command has no "-b:a" at all.
        const auto first = extraction(c.bitrate ? std::vector<std::string>{"-b:a", *c.bitrate}
                                                : std::vector<std::string>{});
        const std::string failed = "error - FFmpeg error (exit code 1): No error output";
        std::vector<std::string> expected_log = {"info - Running FFmpeg: " + joined(first), failed};
        // The recorded arguments alone could not show a second run with the same words. The log
        // comparison at the end of the loop does: it allows exactly two lines here, one for the
        // start and one for the failure.
        if (c.fallback.empty()) {
            EXPECT_EQ(fake.args(), test::as_started(first));
        } else {
            const auto second = extraction(c.fallback);
            EXPECT_EQ(fake.args(), test::as_started(second));
            // Dereferencing the bit rate is valid because each case with a fallback also has one.
            // The warning repeats it as it was given, so the third ogg row logs "at 192000" and
            // not "at 192k". With these three lines the log has five: run, error, warning, run,
            // error.
            expected_log.insert(
                expected_log.end(),
                {"warning - Conversion to " + std::string(c.format) + " at " + *c.bitrate +
                     " failed; converting again with " + joined(c.fallback),
                 "info - Running FFmpeg: " + joined(second), failed});
        }
        EXPECT_EQ(log.lines(), expected_log);
    }
}

// A relative name starting with "-" would read as an option and "concat:a|b" as a protocol, so
// every path must reach ffmpeg in its absolute form.
TEST(FFmpegProcessorTest, RelativePathsReachFFmpegAsAbsolutePaths) {
    FakeFFmpeg fake;
    const auto& processor = FakeFFmpeg::processor();
    // Resolves against the current folder and removes ".." by text alone, without looking at the
    // disk. "out/../concat:a|b.ogg" therefore becomes "concat:a|b.ogg" in the current folder
    // although no folder "out" has to exist.
    const auto absolute = [](const std::string& relative) {
        return (fs::current_path() / relative).lexically_normal().string();
    };
    // The format "zzz" has no codec, so the convert case comes down to the two paths and "-y". The
    // merge case again names the audio first and expects the video first.
    const struct {
        const char* name;
        std::function<bool(const FFmpegProcessor&)> run;
        std::vector<std::string> args;
    } cases[] = {
        {"extract",
         [](const auto& p) { return p.extract_audio("media/-x.webm", "concat:a|b.mp3", "mp3"); },
         {"-i", absolute("media/-x.webm"), "-y", "-vn", "-codec:a", "libmp3lame",
          absolute("concat:a|b.mp3")}},
        {"convert",
         [](const auto& p) { return p.convert_audio("-x.mp3", "out/../concat:a|b.ogg", "zzz"); },
         {"-i", absolute("-x.mp3"), "-y", absolute("concat:a|b.ogg")}},
        {"merge",
         [](const auto& p) { return p.merge_audio_video("-a.m4a", "sub/-v.mp4", "-o.mkv"); },
         {"-i", absolute("sub/-v.mp4"), "-i", absolute("-a.m4a"), "-y", "-c:v", "copy", "-c:a",
          "aac", "-strict", "experimental", absolute("-o.mkv")}},
        {"video",
         [](const auto& p) { return p.convert_video("-in.webm", "concat:x|y.mkv", "mkv"); },
         {"-i", absolute("-in.webm"), "-y", "-c:v", "copy", "-c:a", "copy",
          absolute("concat:x|y.mkv")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A run that fails says why in the log; under Wine one was once seen to fail here.
        test::LogCapture log;
        ASSERT_TRUE(c.run(processor)) << joined(log.lines());
        EXPECT_EQ(fake.args(), test::as_started(ffmpeg_line(c.args)));
    }
}

TEST(FFmpegProcessorTest, SuccessfulStreamCopyRunsOnceWithoutFallback) {
    FakeFFmpeg fake;
    const auto& processor = FakeFFmpeg::processor();
    const fs::path in = fake.dir() / "in.mp4";
    const fs::path out = fake.dir() / "out.mkv";
    test::LogCapture log;

    ASSERT_TRUE(processor.convert_video(in, out, "mkv"));

    // Copying both streams changes the container and leaves the encoded data as it is. That works
    // only when the target container accepts both codecs, which is why a transcode stands behind
    // it.
    const auto remux =
        ffmpeg_line({"-i", in.string(), "-y", "-c:v", "copy", "-c:a", "copy", out.string()});
    EXPECT_EQ(fake.args(), test::as_started(remux));
    // The command appears twice for one run: convert_video announces the attempt, then the common
    // runner logs what it starts. The missing "Remux failed" line and the missing second start
    // show that nothing else ran.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info - Video conversion (remux attempt): " + joined(remux),
                               "info - Running FFmpeg: " + joined(remux),
                           }));
}

// The stand-in fails both runs, so the second argument list it records is the transcode's.
TEST(FFmpegProcessorTest, FailedStreamCopyFallsBackToTheTranscodeOfTheFormat) {
    FakeFFmpeg fake({"exit 1"});
    const auto& processor = FakeFFmpeg::processor();
    const fs::path in = fake.dir() / "in.mov";
    // The words that follow "-c:v" for every format in this test except webm. WebM does not take
    // H.264 or AAC, so it has its own row; there "-b:v 0" beside "-crf" asks libvpx-vp9 for
    // constant quality without a bit rate target.
    const std::vector<std::string> h264 = {"libx264", "-preset", "fast", "-crf", "23",
                                           "-c:a",    "aac",     "-b:a", "192k"};
    const struct {
        const char* format;
        std::vector<std::string> codecs;
    } cases[] = {
        {"webm", {"libvpx-vp9", "-crf", "30", "-b:v", "0", "-c:a", "libopus", "-b:a", "128k"}},
        {"mkv", h264},
        {"mp4", h264},
        {"mov", h264},
        {"avi", h264},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // The extension matches the format here, unlike in the codec table test, so both ways of
        // choosing a container agree.
        const fs::path out = fake.dir() / (std::string("out.") + c.format);
        test::LogCapture log;

        EXPECT_FALSE(processor.convert_video(in, out, c.format));

        const auto remux =
            ffmpeg_line({"-i", in.string(), "-y", "-c:v", "copy", "-c:a", "copy", out.string()});
        std::vector<std::string> transcode = ffmpeg_line({"-i", in.string(), "-y", "-c:v"});
        transcode.insert(transcode.end(), c.codecs.begin(), c.codecs.end());
        transcode.push_back(out.string());
        EXPECT_EQ(fake.args(), test::as_started(transcode));
        EXPECT_EQ(
            log.lines(),
            (std::vector<std::string>{
                "info - Video conversion (remux attempt): " + joined(remux),
                "info - Running FFmpeg: " + joined(remux),
                "error - FFmpeg error (exit code 1): No error output",
                std::string("info - Remux failed, falling back to transcoding for ") + c.format,
                "info - Video conversion (transcode): " + joined(transcode),
                "info - Running FFmpeg: " + joined(transcode),
                "error - FFmpeg error (exit code 1): No error output",
            }));
    }
}

// Calls the runner directly with a command of its own, which lets a case replace the program. Each
// case expects false, the start line and one error message, which may itself span several lines.
TEST(FFmpegProcessorTest, RunFailuresAreLoggedWithTheirReason) {
    // ffmpeg says why it failed at the end, after the input's description: the log keeps the
    // last 500 code points from the first line that starts among them. Two-byte characters,
    // so that a cut by bytes would show.
    std::vector<std::string> lines;
    // The two-digit number keeps each line the same length, so line n starts at code point 40 * n
    // when the breaks are counted.
    for (int i = 0; i < 20; ++i) {
        lines.push_back(fmt::format("{:02d} ", i) + repeated("é", 36));  // 39 code points
    }
    lines.push_back("Conversion failed!");
    const auto joined_lines = [&](std::size_t from, const std::string& separator) {
        std::string text;
        for (std::size_t i = from; i < lines.size(); ++i) {
            text += (i == from ? "" : separator) + lines[i];
        }
        return text;
    };
    // 20 lines of 40 code points with their breaks, then the reason: the last 500 begin near
    // the end of line 07.
    const std::string last_lines = joined_lines(8, "\n");
    // A line without a break is cut at a code point.
    const std::string one_line = repeated("ü", 100) + repeated("€", 499) + "!";
    // The whole line has 100 + 499 + 1 = 600 code points, so dropping 100 removes exactly the "ü"
    // part. By bytes the last 500 would be "!" and 499 bytes of three-byte characters, which is
    // 166 whole ones and one byte of a broken one.
    const std::string its_end = repeated("€", 499) + "!";

    test::TempDir dir;
    // This file exists but cannot be started, which must be reported as a failed execution and not
    // as a missing program. The two have separate messages because they call for different
    // remedies.
    const fs::path not_executable = dir / "ffmpeg";
    test::write_file(not_executable, "#!/bin/sh\n");

    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::string program;
        std::string line;
    } cases[] = {
        {"exit code without output",
         {"exit 3"},
         TOOL_STAND_IN,
         "error - FFmpeg error (exit code 3): No error output"},
        {"long standard error in lines",
         {"err " + joined_lines(0, "\\n") + "\\n", "exit 2"},
         TOOL_STAND_IN,
         "error - FFmpeg error (exit code 2): " + last_lines},
        {"progress lines end in a carriage return",
         {"err " + joined_lines(0, "\\r") + "\\r\\n", "exit 2"},
         TOOL_STAND_IN,
         "error - FFmpeg error (exit code 2): " + joined_lines(8, "\r")},
        {"one long line",
         {"err " + one_line, "exit 1"},
         TOOL_STAND_IN,
         "error - FFmpeg error (exit code 1): " + its_end},
        {"short text at a line start",
         {"err   Invalid data found\\n", "exit 1"},
         TOOL_STAND_IN,
         "error - FFmpeg error (exit code 1): Invalid data found"},
        {"white space only",
         {"err \\n \\n", "exit 1"},
         TOOL_STAND_IN,
         "error - FFmpeg error (exit code 1): No error output"},
        {"killed by a signal",
         {"crash"},
         TOOL_STAND_IN,
         "error - FFmpeg error (exit code " + std::to_string(test::crash_exit_code()) +
             "): No error output"},
        {"missing program",
         {},
         "/nonexistent/tavisk/ffmpeg",
         "error - FFmpeg executable not found: /nonexistent/tavisk/ffmpeg"},
        {"program that may not run",
         {},
         not_executable.string(),
         "error - FFmpeg execution failed: " + test::not_a_program_text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The steps must be in place before the run begins, and each case brings its own. The
        // processor itself is the shared one and keeps nothing of a case.
        FakeFFmpeg fake(c.steps);
        const auto& processor = FakeFFmpeg::processor();
        const std::vector<std::string> cmd = {c.program, "-i", "in.wav", "out.mp3"};
        test::LogCapture log;

        EXPECT_FALSE(processor._run(cmd));

        // A reason of several lines is one message in the log.
        std::string logged;
        for (const auto& line : log.lines()) {
            logged += (logged.empty() ? "" : "\n") + line;
        }
        EXPECT_EQ(logged, "info - Running FFmpeg: " + joined(cmd) + "\n" + c.line);
    }
}

TEST(FFmpegProcessorTest, RunThatOutlivesItsLimitIsKilled) {
    FakeFFmpeg fake({"sleep 20000"});
    // Plain auto makes a copy, so the short limit stays in this test. Set on the shared processor,
    // it would cut off slow runs in the other tests.
    auto processor = FakeFFmpeg::processor();
    processor.set_run_timeout(200ms);
    test::LogCapture log;

    // The steady clock does not jump when the system time is changed, so the measured time stays
    // right.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(processor.extract_audio(fake.dir() / "in.webm", fake.dir() / "out.mp3", "mp3"));

    // The bound is far above the 200 ms limit so that starting and killing a process on a busy
    // machine fits into it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The limit is shown in seconds with a fraction, 200 ms as 0.2. No bit rate was given, so no
    // fallback follows and the message appears once.
    EXPECT_EQ(count_containing(log.lines(), "error - FFmpeg process timed out (0.2s limit)"), 1u);
}

TEST(FFmpegProcessorTest, EveryOperationNeedsFFmpeg) {
    test::TempDir dir;
    auto processor = FakeFFmpeg::processor();
    processor.set_locators(std::nullopt, std::nullopt);
    const fs::path in = dir / "in.webm";
    const fs::path out = dir / "out.mp3";
    // Each operation names itself in its warning. The paths need not fit the formats, since the
    // check comes before anything is started.
    const struct {
        std::function<bool()> run;
        std::string warning;
    } cases[] = {
        {[&] { return processor.convert_audio(in, out, "mp3", "192k"); },
         "warning - FFmpeg not available for audio conversion"},
        {[&] { return processor.extract_audio(in, out, "mp3"); },
         "warning - FFmpeg not available for audio extraction"},
        {[&] { return processor.convert_video(in, out, "mkv"); },
         "warning - FFmpeg not available for video conversion"},
        {[&] { return processor.merge_audio_video(in, in, out); },
         "warning - FFmpeg not available for merging"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        test::LogCapture log;
        EXPECT_FALSE(c.run());
        // The warning must be the whole log: a "Running FFmpeg" line here would mean that a
        // process was started without a known program.
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.warning});
    }

    // Questions about the tools and about a file report the lack through their results and stay
    // silent, unlike the operations above, which log a warning.
    test::LogCapture log;
    EXPECT_FALSE(processor.is_available());
    EXPECT_FALSE(processor.get_media_info(in).has_value());
    EXPECT_EQ(processor.version(), "FFmpeg not found");
    EXPECT_EQ(processor.ffprobe_version(), "FFprobe not found");
    EXPECT_TRUE(log.lines().empty());
}

TEST(FFmpegProcessorTest, MediaInfoFromAStandInProbe) {
    const std::string document = R"({"format":{"format_name":"x","tags":{"a":"b"}},"streams":[]})";
    // In the second case the output parses as JSON, yet the exit code of 1 makes the result empty,
    // and a file the probe rejects is not logged. The third case exits with 0 and cut-off JSON:
    // that is logged as an error, since the tool claimed success.
    const struct {
        const char* name;
        std::vector<std::string> steps;
        bool gives_document;
        std::string log_prefix;  // empty: nothing is logged
    } cases[] = {
        {"document", {"out " + document, "exit 0"}, true, ""},
        {"rejected file", {"out {}", "err Invalid data\\n", "exit 1"}, false, ""},
        {"output that does not parse",
         {"out {\"format\":", "exit 0"},
         false,
         "error - ffprobe failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFFmpeg fake(c.steps);
        const auto& processor = FakeFFmpeg::processor();
        test::LogCapture log;

        const auto info = processor.get_media_info("clip.mkv");

        // The ffprobe command has its own leading words, so ffmpeg_line does not fit here. The
        // relative name must arrive as an absolute path, as it does for ffmpeg.
        EXPECT_EQ(fake.args(), test::as_started({TOOL_STAND_IN, "-v", "quiet", "-print_format",
                                                 "json", "-show_format", "-show_streams",
                                                 (fs::current_path() / "clip.mkv").string()}));
        ASSERT_EQ(info.has_value(), c.gives_document);
        if (info) {
            // Compares parsed values, so spacing and the order of keys do not matter.
            EXPECT_EQ(*info, nlohmann::json::parse(document));
        }
        const auto lines = log.lines();
        if (c.log_prefix.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            // rfind with position 0 can match only at the start, so this tests for a prefix. The
            // rest of the message comes from the JSON parser and is not pinned down.
            EXPECT_EQ(lines[0].rfind(c.log_prefix, 0), 0u) << lines[0];
        }
    }
}

TEST(FFmpegToolsTest, LocatesTheRealToolByBareName) {
    test::TempDir dir;
    std::string version;
    // The folder is empty, so the answer has to come from the search path, and the result is then
    // the bare name and not a full path. The last argument receives the version line printed by
    // the probe that located the tool.
    EXPECT_EQ(locate_ffmpeg_tool("ffmpeg", dir.path(), false, &version), "ffmpeg");
    EXPECT_EQ(version.rfind("ffmpeg version ", 0), 0u) << version;
    EXPECT_EQ(locate_ffmpeg_tool("ffprobe", dir.path(), true), "ffprobe");

    // The shared processor of the program searches for itself and must come to the same answers as
    // the direct calls above. Both parts need ffmpeg and ffprobe installed on the search path.
    EXPECT_EQ(ffmpeg_processor().ffmpeg_path(), "ffmpeg");
    EXPECT_EQ(ffmpeg_processor().ffprobe_path(), "ffprobe");
    // The version the locating probe printed is what a new probe prints.
    EXPECT_EQ(ffmpeg_processor().located_version(), ffmpeg_processor().version());
    EXPECT_EQ(ffmpeg_processor().located_version(), version);
}

TEST(FFmpegToolsTest, LocatesACopyBesideTheProgramThenInItsSubfolder) {
    // No installed program should bear this name, so the search path cannot answer and the result
    // depends on the files placed below.
    const std::string name = "tavisk-test-no-such-tool";
    // The copies are looked for under the platform's name of a program file.
    const fs::path file = path_from_utf8(platform::executable_name(name));
    // The order is the program folder first, then its "ffmpeg" sub-folder, and the sub-folder only
    // when the caller allows it. With a copy in both places the one beside the program is
    // returned.
    const struct {
        const char* name;
        bool beside;
        bool below;
        bool search_subfolder;
        std::optional<fs::path> found;  // relative to the program folder
    } cases[] = {
        {"beside", true, false, true, file},
        {"beside wins over the sub-folder", true, true, true, file},
        {"sub-folder", false, true, true, fs::path("ffmpeg") / file},
        {"sub-folder not allowed", false, true, false, std::nullopt},
        {"nowhere", false, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Made in each case, even when it stays empty, so the cases differ in the files and the
        // flag and not in whether the sub-folder exists.
        fs::create_directory(dir / "ffmpeg");
        if (c.beside) {
            // An empty file is enough: a copy is found because it is there, whether or not it
            // could run.
            test::write_file(dir / file, "");
        }
        if (c.below) {
            test::write_file(dir / "ffmpeg" / file, "");
        }
        const auto found = locate_ffmpeg_tool(name, dir.path(), c.search_subfolder);
        if (c.found) {
            // The result is the full path as UTF-8 text, unlike the bare name returned for a tool
            // on the search path.
            EXPECT_EQ(found, path_to_utf8(dir / *c.found));
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
}

// A zip unpacked partly leaves a tool's file there but unable to start. The window's first
// sentence names that file and says how to restore it, instead of calling FFmpeg present.
TEST(FFmpegToolsTest, ACopyBesideTheProgramThatDoesNotStartIsNamed) {
    // With an empty folder as PATH an installed ffmpeg cannot be found, so the lookup has to use
    // the copies beside the program. The variable must be set before a processor is made, because
    // the constructor does the looking.
    test::TempDir empty_path;
    const test::ScopedVariable path("PATH", path_to_utf8(empty_path.path()));
    // Holds the steps for the copies made below, so it has to live as long as they are run. Both
    // tools give this same answer when they work.
    const test::ScriptedTool answering({"out ffmpeg version 9.9-tavisk-test", "exit 0"});
    // The copy is the helper program under the tool's name, with the owner's rights added to those
    // it already has. This lambda and the next must stay without captures and keep the same
    // signature: the conditional that picks one of them works by turning both into plain function
    // pointers.
    const auto working = [](const fs::path& at) {
        fs::copy_file(path_from_utf8(test::ScriptedTool::program()), at);
        fs::permissions(at, fs::perms::owner_all, fs::perm_options::add);
    };
    // "MZ" is how a Windows program file begins, but no program follows, so the file is there and
    // cannot start on any platform.
    const auto damaged = [](const fs::path& at) { test::write_file(at, "MZ cut short"); };
    const std::string ffmpeg_name = platform::executable_name("ffmpeg");
    const std::string ffprobe_name = platform::executable_name("ffprobe");
    const struct {
        const char* name;
        bool ffmpeg_works;
        bool ffprobe_works;
        std::string damaged_file;  // the file the warning names; empty when there is none
    } cases[] = {
        {"both start", true, true, ""},
        {"ffmpeg damaged", false, true, ffmpeg_name},
        {"ffprobe damaged", true, false, ffprobe_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        (c.ffmpeg_works ? working : damaged)(dir / ffmpeg_name);
        (c.ffprobe_works ? working : damaged)(dir / ffprobe_name);
        const FFmpegProcessor ffmpeg(dir.path());
        // A damaged copy is still the located one: its path is kept so that the warning can name
        // it. Whether it starts is a separate answer, checked in the next lines.
        ASSERT_EQ(ffmpeg.ffmpeg_path(), path_to_utf8(dir / ffmpeg_name));
        ASSERT_EQ(ffmpeg.ffprobe_path(), path_to_utf8(dir / ffprobe_name));
        EXPECT_EQ(ffmpeg.ffmpeg_answers(), c.ffmpeg_works);
        EXPECT_EQ(ffmpeg.ffprobe_answers(), c.ffprobe_works);
        // The status shows ffmpeg's version line but just "Available" for ffprobe. When one tool
        // does not start, the warning replaces both parts, even though the other tool works.
        const std::string status = ready_status(ffmpeg);
        if (c.damaged_file.empty()) {
            EXPECT_EQ(status,
                      "Ready | FFmpeg: ffmpeg version 9.9-tavisk-test | FFprobe: Available");
        } else {
            EXPECT_EQ(status, "Ready | WARNING: " + path_to_utf8(dir / c.damaged_file) +
                                  " does not start; it may be damaged or incomplete. " +
                                  platform::restore_tool_advice(c.damaged_file));
        }
    }
}

TEST(FFmpegToolsTest, VersionIsTheFirstLineOfTheToolsAnswer) {
    // Asks the real tools by bare name. The second argument is the display name, used when there
    // is no version to return.
    const std::string ffmpeg = ffmpeg_tool_version("ffmpeg", "FFmpeg");
    EXPECT_EQ(ffmpeg.rfind("ffmpeg version ", 0), 0u) << ffmpeg;
    EXPECT_EQ(ffmpeg.find('\n'), std::string::npos) << ffmpeg;
    const std::string ffprobe = ffmpeg_tool_version("ffprobe", "FFprobe");
    EXPECT_EQ(ffprobe.rfind("ffprobe version ", 0), 0u) << ffprobe;

    EXPECT_EQ(ffmpeg_tool_version(std::nullopt, "FFmpeg"), "FFmpeg not found");
    EXPECT_EQ(ffmpeg_tool_version(std::nullopt, "FFprobe"), "FFprobe not found");
    // A path that cannot be started differs from having no path: the tool counts as found and its
    // version as unknown.
    EXPECT_EQ(ffmpeg_tool_version("/nonexistent/tavisk/ffmpeg", "FFmpeg"),
              "FFmpeg found but version unknown");

    // The exit code is not looked at, and the line is trimmed.
    FakeFFmpeg fake({"out   made-up version 1.0 \\r\\nsecond line\\n", "exit 1"});
    EXPECT_EQ(ffmpeg_tool_version(TOOL_STAND_IN, "FFmpeg"), "made-up version 1.0");
}

// Tiny media made once by the real ffmpeg for the tests that need the real tools.
class FFmpegRealToolsTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the files are shared and the tests must not
    // change them. A failed generation is recorded here and reported later by SetUp.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>();
        // Both inputs are generated by ffmpeg's own sources, so no media files have to be kept.
        // Half a second at 10 frames a second makes 5 small frames, which keeps the real
        // conversions short.
        const std::vector<std::string> picture_and_sound = {
            "-f", "lavfi", "-i", "testsrc=duration=0.5:size=64x48:rate=10",
            "-f", "lavfi", "-i", "sine=duration=0.5"};
        // mpeg4 video and mp2 sound copy into mkv as they are.
        generate(*dir_ / "copyable.avi", picture_and_sound, {"-c:v", "mpeg4", "-c:a", "mp2"});
        // QuickTime Animation and IMA ADPCM fit neither mkv, mp4 nor webm as they are.
        generate(*dir_ / "uncopyable.mov", picture_and_sound,
                 {"-c:v", "qtrle", "-c:a", "adpcm_ima_qt"});
        // A voice recording is often mono; the sine source is.
        const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=duration=0.5"};
        // No codec words: ffmpeg picks the encoder from the file name. The second file is the same
        // tone with "-ac 2" spreading it over two channels.
        generate(*dir_ / "mono.wav", sound, {});
        generate(*dir_ / "stereo.wav", sound, {"-ac", "2"});
    }
    // Releases the folder when the suite ends instead of leaving it to the destruction of statics
    // at exit.
    static void TearDownTestSuite() { dir_.reset(); }

    // A fatal failure in SetUp makes GoogleTest skip the test's body. A broken generation is thus
    // reported with its command in each test, instead of as a puzzling conversion failure.
    void SetUp() override { ASSERT_TRUE(generation_error_.empty()) << generation_error_; }

    // Valid between the suite's setup and teardown, since it dereferences the shared folder.
    static fs::path media(const std::string& name) { return *dir_ / name; }

    // Stream codec names, video before audio as ffmpeg writes them, and the format name.
    static std::vector<std::string> codecs(const nlohmann::json& info) {
        std::vector<std::string> names;
        // Access through at() throws when a key is missing, so an unexpected document fails the
        // test instead of giving a short list.
        for (const auto& stream : info.at("streams")) {
            names.push_back(stream.at("codec_name").get<std::string>());
        }
        return names;
    }

  private:
    static void generate(const fs::path& out, const std::vector<std::string>& inputs,
                         const std::vector<std::string>& codec_args) {
        // Runs ffmpeg directly and not through the processor under test, so a fault in the
        // processor cannot spoil the media. "-v error" limits the output to what belongs in an
        // error report.
        std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y"};
        cmd.insert(cmd.end(), inputs.begin(), inputs.end());
        cmd.insert(cmd.end(), codec_args.begin(), codec_args.end());
        cmd.push_back(out.string());
        const auto result = run_process(cmd, 60s);
        // The exit code counts only once the program has started, so that is asked first. Messages
        // are appended, so one report lists all the files that failed.
        if (!result.started || result.exit_code != 0) {
            generation_error_ += joined(cmd) + ": " + result.error + result.std_err + "\n";
        }
    }

    static inline std::unique_ptr<test::TempDir> dir_;
    static inline std::string generation_error_;
};

TEST_F(FFmpegRealToolsTest, StreamCopyKeepsTheCodecs) {
    const auto& processor = ffmpeg_processor();
    test::TempDir out_dir;
    test::LogCapture log;

    ASSERT_TRUE(processor.convert_video(media("copyable.avi"), out_dir / "out.mkv", "mkv"));

    EXPECT_EQ(count_containing(log.lines(), "Remux failed"), 0u);
    // One start line means that the copy succeeded at the first attempt. The codecs below confirm
    // it: a transcode to mkv would have given h264 and aac.
    EXPECT_EQ(count_containing(log.lines(), "Running FFmpeg:"), 1u);
    const auto info = processor.get_media_info(out_dir / "out.mkv");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(codecs(*info), (std::vector<std::string>{"mpeg4", "mp2"}));
}

TEST_F(FFmpegRealToolsTest, FailedStreamCopyIsTranscoded) {
    const auto& processor = ffmpeg_processor();
    // The probe reports one name for a whole family of containers, so mkv and webm look the same
    // there. The codecs are what set the two apart.
    const struct {
        const char* format;
        std::string format_name;
        std::vector<std::string> codecs;
    } cases[] = {
        {"mkv", "matroska,webm", {"h264", "aac"}},
        {"mp4", "mov,mp4,m4a,3gp,3g2,mj2", {"h264", "aac"}},
        {"webm", "matroska,webm", {"vp9", "opus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        test::TempDir out_dir;
        const fs::path out = out_dir / (std::string("out.") + c.format);
        test::LogCapture log;

        // The overall result is true although the first run failed: convert_video reports the
        // outcome of the transcode. The log checks below make sure that this path was taken.
        ASSERT_TRUE(processor.convert_video(media("uncopyable.mov"), out, c.format));

        EXPECT_EQ(count_containing(log.lines(), std::string("info - Remux failed, falling back to "
                                                            "transcoding for ") +
                                                    c.format),
                  1u);
        EXPECT_EQ(count_containing(log.lines(), "info - Video conversion (transcode): "), 1u);
        const auto info = processor.get_media_info(out);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->at("format").at("format_name"), c.format_name);
        EXPECT_EQ(codecs(*info), c.codecs);
    }
    // The source has to survive three conversions and the failed copy attempt before each of them.
    EXPECT_TRUE(fs::exists(media("uncopyable.mov")));
}

TEST_F(FFmpegRealToolsTest, MediaInfoIsTheProbeDocument) {
    const auto& processor = ffmpeg_processor();
    test::LogCapture log;

    const auto info = processor.get_media_info(media("uncopyable.mov"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->at("format").at("format_name"), "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(info->at("format").at("nb_streams"), 2);
    EXPECT_EQ(codecs(*info), (std::vector<std::string>{"qtrle", "adpcm_ima_qt"}));

    test::TempDir dir;
    // The name promises a video and the content is plain text, so the probe must reject it by
    // content. It counts like a missing file: no document and, as the last check shows, nothing in
    // the log.
    test::write_file(dir / "notes.mp4", "not a media file\n");
    EXPECT_FALSE(processor.get_media_info(dir / "notes.mp4").has_value());
    EXPECT_FALSE(processor.get_media_info(dir / "missing.mp4").has_value());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FFmpegRealToolsTest, ExtractAudioMakesAnMp3WithoutVideo) {
    const auto& processor = ffmpeg_processor();
    test::TempDir out_dir;

    // The source has a picture as well as sound, so the single stream found below shows that the
    // video was dropped.
    ASSERT_TRUE(
        processor.extract_audio(media("copyable.avi"), out_dir / "sound.mp3", "mp3", "128k"));

    const auto info = processor.get_media_info(out_dir / "sound.mp3");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->at("format").at("format_name"), "mp3");
    ASSERT_EQ(info->at("streams").size(), 1u);
    EXPECT_EQ(info->at("streams")[0].at("codec_type"), "audio");
    EXPECT_EQ(info->at("streams")[0].at("codec_name"), "mp3");
    // ffprobe writes the bit rate as a string in bits per second, while the stream count in the
    // test above is a number. "128k" therefore comes back as "128000".
    EXPECT_EQ(info->at("streams")[0].at("bit_rate"), "128000");
}

// Each format at the bit rate each quality choice gives it, from a mono and a stereo source.
// libvorbis refuses 256k and more for mono sound and libopus more than 256k: those conversions
// must come through the encoder's fallback, and no other.
TEST_F(FFmpegRealToolsTest, EveryAudioFormatAtEveryQualityFromMonoAndStereo) {
    const auto& processor = ffmpeg_processor();
    // These are the names ffprobe reports, which differ from the encoders asked for: libmp3lame
    // gives mp3 and libvorbis gives vorbis. A format added to AUDIO_FORMATS needs an entry here,
    // or at() throws.
    const std::map<std::string, std::string> codec_of = {
        {"mp3", "mp3"}, {"wav", "pcm_s16le"}, {"flac", "flac"},  {"aac", "aac"},
        {"m4a", "aac"}, {"opus", "opus"},     {"ogg", "vorbis"},
    };
    // Counts the expected refusals over all cases. Without the final total, quality choices that
    // no longer reached the refused rates would let the loop pass with no fallback tried.
    std::size_t fallbacks = 0;
    for (const auto format_view : AUDIO_FORMATS) {
        const std::string format(format_view);
        // A set, because several qualities can lead to the same rate and each needs converting
        // once. "No bit rate" is a value of its own and gets its own run.
        std::set<std::optional<std::string>> bitrates;
        for (const auto& quality : AUDIO_QUALITY_OPTIONS) {
            bitrates.insert(YtdlpEngine::audio_bitrate_for(format, std::string(quality.value)));
        }
        for (const auto& bitrate : bitrates) {
            for (const int channels : {1, 2}) {
                SCOPED_TRACE(format + " at " + bitrate.value_or("(no bit rate)") + ", " +
                             std::to_string(channels) + " channel(s)");
                test::TempDir out_dir;
                const fs::path out = out_dir / ("out." + format);
                test::LogCapture log;

                ASSERT_TRUE(processor.extract_audio(
                    media(channels == 1 ? "mono.wav" : "stereo.wav"), out, format, bitrate));

                // stoll reads the leading digits and stops at the "k", so "192k" gives 192, and no
                // bit rate counts as 0. The comparison below relies on rates in this form:
                // "192000" would read as 192000 and pass for a refused rate.
                const long long kbps = bitrate ? std::stoll(*bitrate) : 0;
                const bool refused = channels == 1 && ((format == "ogg" && kbps >= 256) ||
                                                       (format == "opus" && kbps > 256));
                // Checks both directions: a refused rate must use the fallback exactly once, and
                // an accepted one must get through without it. A fallback in the wrong place would
                // quietly lower the quality the user chose.
                EXPECT_EQ(count_containing(log.lines(), "converting again with"),
                          refused ? 1u : 0u);
                fallbacks += refused ? 1 : 0;
                const auto info = processor.get_media_info(out);
                ASSERT_TRUE(info.has_value());
                ASSERT_EQ(info->at("streams").size(), 1u);
                EXPECT_EQ(info->at("streams")[0].at("codec_name"), codec_of.at(format));
                // The encoder's fallback may change the rate but not the channels: mono sound must
                // stay mono.
                EXPECT_EQ(info->at("streams")[0].at("channels"), channels);
            }
        }
    }
    // Mono at 320k and 256k in ogg, 320k in opus.
    EXPECT_EQ(fallbacks, 3u);
}

}  // namespace
}  // namespace tavisk
