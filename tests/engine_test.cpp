// The engine against a scripted stand-in for yt-dlp: every failure path of analysis and of the
// command-line download runner, without a network or the real tool.

#include "app/core/engine.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

#include "app/core/ffmpeg.h"
#include "app/utils/file_utils.h"

#include "test_paths.h"
#include "test_support.h"

namespace tavisk {
namespace {

using namespace std::chrono_literals;

using test::ScriptedTool;

// The program's path is the same for every engine made here; what it does when run comes from the
// ScriptedTool the test has built. Build that object before running the engine and keep it alive
// until the run and the reading of its arguments are over.
YtdlpEngine stand_in_engine() {
    return YtdlpEngine({EngineLocation::Kind::Program, ScriptedTool::program()});
}

// Turns the exception into a value, so that tests can compare the whole message. Only
// ExtractionError is caught; another exception type goes on to the test. An analysis that succeeds
// gives "(no error)", which matches none of the expected messages and so shows up in the
// comparison.
std::string analysis_error(const YtdlpEngine& engine, const std::string& url) {
    try {
        engine.extract_info(url, false);
    } catch (const ExtractionError& e) {
        return e.what();
    }
    return "(no error)";
}

// A failing exit code gives the tool's own words after a fixed prefix, while exit 0 with output
// that is not a JSON object gives one parse message. In the row with mixed output the WARNING line
// is dropped and the text from "; please report this issue" on is cut; with only warnings the
// warning itself is the reason, because nothing better was printed.
TEST(EngineTest, AnalysisFailuresGiveTheirMessages) {
    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::string message;
    } cases[] = {
        {"exit 1 without output", {"exit 1"}, "yt-dlp extraction failed: No error output"},
        {"exit 2 with a complaint",
         {"err   ERROR: [generic] Unable to download webpage: HTTP Error 404\\n", "exit 2"},
         "yt-dlp extraction failed: ERROR: [generic] Unable to download webpage: HTTP Error 404"},
        {"a complaint among warnings, with the tool's request for bug reports",
         {"err WARNING: [generic] Falling back on generic information extractor\\n"
          "ERROR: [generic] Unsupported URL: https://site.test/v; please report this issue on "
          " https://example.invalid/issues . Confirm you are on the latest version\\n",
          "exit 1"},
         "yt-dlp extraction failed: ERROR: [generic] Unsupported URL: https://site.test/v"},
        {"only warnings",
         {"err WARNING: something odd\\n", "exit 1"},
         "yt-dlp extraction failed: WARNING: something odd"},
        {"not JSON",
         {"out <html>nope</html>", "exit 0"},
         "Failed to parse media information from this URL."},
        {"truncated JSON",
         {"out {\"title\": \"x\", \"entries\": [", "exit 0"},
         "Failed to parse media information from this URL."},
        {"empty output", {"exit 0"}, "Failed to parse media information from this URL."},
        {"a JSON array",
         {"out [1, 2]", "exit 0"},
         "Failed to parse media information from this URL."},
        {"a cookies file the tool cannot read",
         {"err ERROR: '/tmp/c.txt' does not look like a Netscape format cookies file\\n", "exit 1"},
         "The cookies file is not a cookies.txt file in the Netscape format that browsers' export "
         "add-ons write. Export the cookies again, or choose no cookies on the Network tab of "
         "Settings."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so one row's steps and recorded run do not reach the next.
        ScriptedTool tool(c.steps);
        EXPECT_EQ(analysis_error(stand_in_engine(), "https://site.test/v"), c.message);
    }
}

TEST(EngineTest, AnalysisThatHangsIsKilledAtTheTimeOut) {
    ScriptedTool tool({"sleep 20000"});
    YtdlpEngine engine = stand_in_engine();
    // The script sleeps far longer than this limit, so the time-out message can come only from the
    // engine ending the wait itself. The 10 s bound below is loose on purpose of the assertion: it
    // has to hold for 300 ms of waiting plus starting and killing a process on a busy machine.
    engine.set_analysis_timeout(300ms);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(analysis_error(engine, "https://site.test/v"),
              "Extraction timed out. The site may be slow or unresponsive.");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

TEST(EngineTest, AnalysisThatWritesWithoutEndIsKilled) {
    ScriptedTool tool({"flood-out 100000000000"});
    YtdlpEngine engine = stand_in_engine();
    // 1 << 20 is 1,048,576, while the script is told to write 100,000,000,000, so the limit is
    // reached long before the script would finish. What was read by then is no JSON document,
    // which is why the expected message is the one for output that does not parse.
    engine.set_analysis_output_limit(1 << 20);
    EXPECT_EQ(analysis_error(engine, "https://site.test/v"),
              "Failed to parse media information from this URL.");
}

// Two ways to fail without a run. A program that cannot be started gives the system's text after
// "Extraction failed: ", without the "yt-dlp" that opens the message of a run that ended badly. An
// address that is not a web address gets the same opening, but is turned away before the tool is
// started.
TEST(EngineTest, AnalysisWithoutAToolOrOfANonWebAddressRunsNothing) {
    YtdlpEngine missing({EngineLocation::Kind::Program, "/nonexistent/tavisk/yt-dlp"});
    EXPECT_EQ(analysis_error(missing, "https://site.test/v"),
              "Extraction failed: No such file or directory");

    // This script would end with exit 0, so an error in the loop below has to come from the check
    // of the address. "-x" is in the list because it would read as an option on a command line.
    ScriptedTool tool({"out {}", "exit 0"});
    for (const char* url : {"file:///etc/passwd", "-x", "data:text/plain,hi", "ftp://h/x"}) {
        SCOPED_TRACE(url);
        // rfind with position 0 can match only at the start, so this is a prefix test: the result
        // is 0 when the message opens with these words and npos otherwise. The rest of the message
        // is left open.
        EXPECT_EQ(analysis_error(stand_in_engine(), url).rfind("Extraction failed: ", 0), 0u);
        EXPECT_FALSE(tool.ran());
    }
}

TEST(EngineTest, AnalysisParsesTheDocumentAndPutsTheUrlAfterADoubleDash) {
    ScriptedTool tool(
        {"out {\"title\": \"Caf\xc3\xa9\", \"webpage_url\": \"https://site.test/w\", "
         "\"entries\": [{\"title\": \"A\", \"url\": \"https://site.test/a\"}, null]}",
         "exit 0"});
    // Must exist before the analysis, because it is the analysis that writes the line looked for
    // below.
    test::LogCapture log;
    const auto info = stand_in_engine().extract_info("https://site.test/list", false);
    ASSERT_TRUE(info.has_value());
    // The first words of the command line, then the address it is about.
    EXPECT_TRUE(log.contains("info - CLI extraction: " + ScriptedTool::program() +
                             " --dump-single-json --no-warnings --no-download --flat-playlist... "
                             "https://site.test/list\n"))
        << testing::PrintToString(log.lines());
    // The bytes C3 A9 are the UTF-8 form of one accented letter and must come through the JSON
    // parser unchanged.
    EXPECT_EQ(info->title, "Caf\xc3\xa9");
    EXPECT_TRUE(info->is_playlist);
    // The null entry counts: the document lists one real entry and one null, and the count is 2. A
    // null in the list must not break the parsing of the entries beside it.
    EXPECT_EQ(info->playlist_count, 2);
    // The address that was asked for, not the document's webpage_url, which ends in /w here.
    EXPECT_EQ(info->original_url, "https://site.test/list");
    const auto args = tool.args();
    // Guards the index below: with fewer than two arguments size() - 2 would wrap around to a huge
    // unsigned number.
    ASSERT_GE(args.size(), 3u);
    // The double dash ends the options, so whatever follows it is taken as an address even if it
    // begins with a dash.
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), "https://site.test/list");
    EXPECT_NE(std::find(args.begin(), args.end(), "--flat-playlist"), args.end());
}

// A cookies file that cannot be read stops the analysis with the download's sentence and the
// details pass with a failure, before the tool runs and before any copy is made.
TEST(EngineTest, ACookiesFileThatCannotBeReadStopsAnalysisBeforeTheToolRuns) {
    ScriptedTool tool({"out {}", "exit 0"});
    test::TempDir temp;
    const test::ScopedVariable temp_folder("TMPDIR", temp.path().string());
    // Two kinds of unreadable path: one that does not exist, and one that exists but is a folder.
    // A check for existence alone would let the second through.
    for (const auto& missing : {tool.dir().path() / "gone.txt", tool.dir().path()}) {
        SCOPED_TRACE(missing.string());
        DownloadOptions network;
        network.cookies = "file";
        network.cookies_file = missing.string();
        try {
            stand_in_engine().extract_info("https://site.test/v", false, std::nullopt, network);
            ADD_FAILURE() << "analysed without the cookies file";
        } catch (const ExtractionError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The cookies file " + missing.string() +
                          " cannot be read. Choose a cookies file that exists on the Network tab "
                          "of Settings, or choose no cookies.");
        }
        CancelFlag cancel;
        // The details pass reports this failure by its return value where the analysis throws, so
        // there is no try block around it. The callback does nothing because no entry is expected.
        EXPECT_EQ(stand_in_engine().fetch_entry_details(
                      "https://site.test/list", [](const PlaylistEntry&) {}, cancel, network),
                  YtdlpEngine::DetailsEnd::Failed);
        EXPECT_FALSE(tool.ran());
        EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    }
}

// Everything one download reported, in order.
struct Recorder {
    // Held by the callbacks while they append. The tests read the vectors without it, which is
    // sound only once download() has returned or its thread has been joined; a read during a
    // running download has to take it.
    std::mutex mutex;
    std::vector<ProgressInfo> progress;
    // An entry without a value is still a success: the tool ended well but named no file that
    // could be reported.
    std::vector<std::optional<std::string>> completions;
    std::vector<std::string> errors;

    // The callbacks keep a pointer to this recorder, so it has to outlive the request and copies
    // of the request. The request is for audio with no cancel event and default options; tests
    // that need more set those fields on the returned value.
    DownloadRequest request(const std::string& url, const std::string& folder) {
        DownloadRequest r;
        r.url = url;
        r.output_path = folder;
        r.format_spec = "bestaudio/best";
        r.media_type = "audio";
        r.on_progress = [this](const ProgressInfo& p) {
            std::lock_guard lock(mutex);
            progress.push_back(p);
        };
        r.on_complete = [this](const std::optional<std::string>& path) {
            std::lock_guard lock(mutex);
            completions.push_back(path);
        };
        r.on_error = [this](const std::string& message) {
            std::lock_guard lock(mutex);
            errors.push_back(message);
        };
        return r;
    }
    std::size_t finals() {
        std::lock_guard lock(mutex);
        return completions.size() + errors.size();
    }
};

// The user hears the tool's reason, not its progress, its converter's stream list or its request
// to report a bug; the log keeps the last lines with the address and the exit code.
TEST(EngineTest, FailedRunSaysTheToolsReasonAndLogsItsLastLines) {
    const std::string boilerplate =
        "; please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling out "
        "the appropriate issue template. Confirm you are on the latest version using  yt-dlp -U";
    std::vector<std::string> thirty;
    for (int i = 1; i <= 30; ++i) {
        thirty.push_back("out line " + std::to_string(i) + "\\n");
    }
    thirty.push_back("exit 2");
    // The rows fix how the reason is chosen. Lines with ERROR win and are joined by a line break,
    // each without its bug-report request. An "ERROR:" with nothing after it takes its text from
    // the next line. With no such line the last output line is used, but progress is passed over:
    // in the ffmpeg row the 50.0% line comes last, and the line before it is reported.
    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::string message;
        // Each of these fragments must be in the log, which keeps what the user's message leaves
        // out, such as the stream list and the bug-report request.
        std::vector<std::string> logged;
        std::string not_logged;
    } cases[] = {
        {"a long run without an error line",
         thirty,
         "yt-dlp failed (exit code 2): line 30",
         {"error - CLI download failed for https://site.test/v (exit code 2); the tool's last "
          "lines:\nline 21\n",
          "\nline 30\n"},
         "line 20\n"},
        {"errors among progress, with the bug-report request",
         {"out [download]  10.0% of 1.00MiB at 1.00MiB/s ETA 00:01\\n",
          "out ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found (caused by "
          "<HTTPError 404>)" +
              boilerplate + "\\n",
          "out Stream mapping:\\n", "out   Stream #0:0 -> #0:0 (copy)\\n",
          "out ERROR: Postprocessing: Conversion failed!\\n", "exit 1"},
         "yt-dlp failed (exit code 1): ERROR: [generic] Unable to download webpage: HTTP Error "
         "404: "
         "Not Found (caused by <HTTPError 404>)\nERROR: Postprocessing: Conversion failed!",
         {"Stream mapping:\n", "please report this issue"},
         ""},
        {"a converter's last line and no error line",
         {"out [download] 100% of 1.00MiB\\n", "out [ffmpeg] Error opening output file\\n",
          "out [download]  50.0% of 1.00MiB\\n", "exit 1"},
         "yt-dlp failed (exit code 1): [ffmpeg] Error opening output file",
         {"(exit code 1)"},
         ""},
        {"an error whose text is on the next line",
         {"out ERROR:\\n",
          "out [download] Got error: HTTP Error 500: Internal Server Error. Giving up after 10 "
          "retries\\n",
          "exit 1"},
         "yt-dlp failed (exit code 1): ERROR: [download] Got error: HTTP Error 500: Internal "
         "Server Error. Giving up after 10 retries",
         {"Giving up"},
         ""},
        {"nothing at all",
         {"exit 1"},
         "yt-dlp failed (exit code 1): No output",
         {"(no output)"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTool tool(c.steps);
        Recorder recorder;
        test::LogCapture log;
        // True although the tool fails: the result tells that the request was accepted for a run,
        // and the outcome of that run arrives through the callbacks. A caller that looked at the
        // return value alone would take this for a success.
        EXPECT_TRUE(stand_in_engine().download(
            recorder.request("https://site.test/v", tool.dir().path().string())));
        EXPECT_TRUE(recorder.completions.empty());
        EXPECT_EQ(recorder.errors, std::vector<std::string>{c.message});
        for (const auto& part : c.logged) {
            EXPECT_TRUE(log.contains(part)) << part << testing::PrintToString(log.lines());
        }
        // An empty string means that the row has nothing to rule out. It has to be skipped, since
        // an empty text is found in any string and the check would fail.
        if (!c.not_logged.empty()) {
            EXPECT_FALSE(log.contains(c.not_logged)) << testing::PrintToString(log.lines());
        }
    }
}

TEST(EngineTest, ProgressAndTheFinalFileComeFromTheOutput) {
    // Ten thousand percent signs in one line, without a number: a line can look like progress to a
    // search for the sign alone, and its length must not disturb the reading of the lines after
    // it.
    const std::string long_line(10000, '%');
    test::TempDir out;
    // Ends with a slash and is used both as the download's folder and as the start of the printed
    // names, so a trailing slash in the folder must not make its own files look foreign.
    const std::string folder = out.path().string() + "/";
    ScriptedTool tool({
        "out [youtube] abc: Downloading webpage\\n",
        "out [download] Destination: " + folder + "first.f251.webm\\n",
        "out [download]  45.3% of ~ 10.00MiB at 1.25MiB/s ETA 00:07\\r",
        "out " + long_line + "\\n",
        "out no numbers here at all %\\n",
        "out [download] 100% of 10.00MiB in 00:00:08 at 1.22MiB/s\\n",
        "out [download] Destination: " + folder + "Caf\xc3\xa9 \xe2\x98\x95.webm\\n",
        "out [SplitChapters] Chapter 002; Destination: " + folder + "Caf\xc3\xa9 - 002 End.webm\\n",
        "exit 0",
    });
    Recorder recorder;
    EXPECT_TRUE(stand_in_engine().download(recorder.request("https://site.test/v", folder)));
    EXPECT_TRUE(recorder.errors.empty());
    ASSERT_EQ(recorder.completions.size(), 1u);
    // The later destination wins, byte for byte, but not a chapter's file; it does not exist, so
    // nothing is converted.
    EXPECT_EQ(recorder.completions[0], folder + "Caf\xc3\xa9 \xe2\x98\x95.webm");
    // Of the eight printed lines only two count as progress, the one at 45.3% and the one at 100%.
    // The first ends in a carriage return, not a line feed, and has a "~" before its size; both
    // forms have to be understood.
    ASSERT_EQ(recorder.progress.size(), 2u);
    EXPECT_DOUBLE_EQ(recorder.progress[0].percent, 45.3);
    // ETA 00:07 is minutes and seconds, given as 7 seconds.
    EXPECT_EQ(recorder.progress[0].eta, 7);
    EXPECT_DOUBLE_EQ(recorder.progress[1].percent, 100);
}

// A file the tool already had is a success with that file's path, although no Destination line was
// printed. The name holds a space, so the path is all the text between the tag and the closing
// words, not just the first word.
TEST(EngineTest, AlreadyDownloadedFileAndNoFileAtAll) {
    test::TempDir out;
    const std::string folder = out.path().string();
    ScriptedTool already(
        {"out [download] " + folder + "/old clip.mp3 has already been downloaded\\n", "exit 0"});
    Recorder first;
    stand_in_engine().download(first.request("https://site.test/v", folder));
    EXPECT_EQ(first.completions,
              (std::vector<std::optional<std::string>>{folder + "/old clip.mp3"}));

    // Made while the first script's object is still alive; the run that follows uses this newer
    // one.
    ScriptedTool nothing({"out [generic] nothing to see\\n", "exit 0"});
    Recorder second;
    stand_in_engine().download(second.request("https://site.test/v", folder));
    // Exit 0 without a file name is a completion without a path, not an error.
    EXPECT_EQ(second.completions, (std::vector<std::optional<std::string>>{std::nullopt}));
}

// A site's title is printed inside the tool's lines (a playlist's, as it ends) and can name any
// file, even in a line of the tool's own form after a line break; a link can be planted in the
// folder. Only a file inside the folder the tool was given is the download, and nothing else is
// converted or removed.
TEST(EngineTest, ANameOutsideTheDownloadsFolderIsNeverTheDownload) {
    test::TempDir out;
    test::TempDir home;
    const std::string victim = (home / "wedding.webm").string();
    // Known contents, so that the check at the end notices a file that was converted in place,
    // overwritten or deleted.
    test::write_file(victim, "the user's own");
    const std::string folder = out.path().string();
    std::error_code ec;
    // The overload with an error code reports a failure through ec, so the assertion below can
    // give the system's reason.
    std::filesystem::create_symlink(victim, out / "Link.webm", ec);
    ASSERT_FALSE(ec) << ec.message();
    ScriptedTool tool({
        "out [download] Destination: " + folder + "/Clip.webm\\n",
        "out [download] Destination: " + folder + "/Link.webm\\n",
        "out [download] Finished downloading playlist: Clips Destination: " + victim + "\\n",
        "out [download] Destination: " + victim + "\\n",
        "out [Merger] Merging formats into \\\"" + victim + "\\\"\\n",
        "out [download] " + victim + " has already been downloaded\\n",
        "out [download] Destination: " + folder + "/../" + home.path().filename().string() +
            "/wedding.webm\\n",
        "out [download] Destination: wedding.webm\\n",
        "exit 0",
    });
    Recorder recorder;
    auto request = recorder.request("https://site.test/v", folder);
    // Asks for a conversion, which makes a wrong choice visible: had an outside file been taken
    // for the download, it would be the one handed on for conversion. Clip.webm is not created by
    // the test, so its own path comes back unconverted.
    request.output_format = "mp3";
    request.audio_only_output = true;
    test::LogCapture log;
    EXPECT_TRUE(stand_in_engine().download(request));
    EXPECT_TRUE(recorder.errors.empty());
    EXPECT_EQ(recorder.completions,
              (std::vector<std::optional<std::string>>{folder + "/Clip.webm"}));
    EXPECT_EQ(test::read_file(victim), "the user's own");
    EXPECT_TRUE(log.contains("ignored the name " + victim));
}

// download() returns false when a request is turned away before a start is attempted, and true
// once it is, even if the program then cannot be started. In both cases exactly one message
// reaches on_error, so a caller has to listen to the callback and not only to the result.
TEST(EngineTest, DownloadsThatNeverStartSayWhy) {
    ScriptedTool tool({"exit 0"});
    const auto folder = tool.dir().path().string();

    Recorder unavailable;
    EXPECT_FALSE(
        YtdlpEngine(EngineLocation{}).download(unavailable.request("https://site.test/v", folder)));
    EXPECT_EQ(unavailable.errors,
              std::vector<std::string>{"yt-dlp is not available. Please install yt-dlp."});

    Recorder cancelled;
    auto request = cancelled.request("https://site.test/v", folder);
    request.cancel_event = std::make_shared<CancelFlag>();
    // Set before the call: a flag that is already set has to be noticed before the tool is
    // started, not only while it runs.
    request.cancel_event->set();
    EXPECT_FALSE(stand_in_engine().download(request));
    EXPECT_EQ(cancelled.errors, std::vector<std::string>{"Download cancelled by user."});

    for (const char* url : {"file:///etc/passwd", "--exec=touch /tmp/x", "data:,x", ""}) {
        SCOPED_TRACE(url);
        Recorder refused;
        EXPECT_FALSE(stand_in_engine().download(refused.request(url, folder)));
        ASSERT_EQ(refused.errors.size(), 1u);
        EXPECT_NE(refused.errors[0].find("http://"), std::string::npos);
    }
    // Placed after the cancelled and the refused requests, so one check covers them all.
    EXPECT_FALSE(tool.ran());

    Recorder missing;
    YtdlpEngine gone({EngineLocation::Kind::Program, "/nonexistent/tavisk/yt-dlp"});
    EXPECT_TRUE(gone.download(missing.request("https://site.test/v", folder)));
    EXPECT_EQ(missing.errors,
              std::vector<std::string>{"Download error: No such file or directory"});
}

// The relative folder is completed with the current directory, because the template must not
// depend on where the tool runs. Each field gets a limit in bytes, not characters: two fields of
// at most 98 bytes and the 3 bytes of " - " make at most 199 before the extension. A missing
// artist falls back to the uploader and then to "Unknown".
TEST(EngineTest, CommandLineHasAnAbsoluteBoundedTemplateAndTheUrlLast) {
    ScriptedTool tool({"exit 0"});
    Recorder recorder;
    auto request = recorder.request("https://site.test/v?a=1", "relative/out");
    request.filename_template = "%(artist)s - %(title)s";
    stand_in_engine().download(request);
    const auto args = tool.args();
    ASSERT_GE(args.size(), 4u);
    const auto o = std::find(args.begin(), args.end(), "-o");
    ASSERT_NE(o, args.end());
    EXPECT_EQ(*(o + 1), (std::filesystem::current_path() / "relative/out").string() +
                            "/%(artist,uploader|Unknown).98B - %(title).98B.%(ext)s");
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), "https://site.test/v?a=1");
}

// A copy of the tool in the program's tools folder does not look for FFmpeg one folder up: a
// download names the FFmpeg located by its path, and leaves a bare name to the tool's own search.
TEST(EngineTest, TheToolIsToldWhereTheFFmpegLocatedBesideTheProgramIs) {
    test::TempDir program_dir;
    const std::string beside = path_to_utf8(program_dir / platform::executable_name("ffmpeg"));
    const struct {
        const char* name;
        std::optional<std::string> located;
        // The path expected after --ffmpeg-location; no value means that the option must not be
        // there at all.
        std::optional<std::string> told;
    } cases[] = {
        {"beside the program", beside, beside},
        {"by its bare name", std::string("ffmpeg"), std::nullopt},
        {"nowhere", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTool tool({"exit 0"});
        // The engine is given only a pointer to this object, so it is declared before the engine
        // and is destroyed after it.
        FFmpegProcessor ffmpeg(program_dir.path());
        ffmpeg.set_locators(c.located, std::nullopt);
        YtdlpEngine engine = stand_in_engine();
        engine.set_ffmpeg(&ffmpeg);
        Recorder recorder;
        // The folder is a path passed where a string is expected. That conversion is implicit only
        // where paths are stored as plain char strings, as on Linux.
        engine.download(recorder.request("https://site.test/v", program_dir / "out"));
        const auto args = tool.args();
        const auto told = std::find(args.begin(), args.end(), "--ffmpeg-location");
        // Two things share a name here: c.told is the expected path, while told is the position of
        // the option in the arguments, equal to end() when the option is missing.
        if (c.told) {
            ASSERT_NE(told, args.end());
            ASSERT_NE(told + 1, args.end());
            EXPECT_EQ(*(told + 1), *c.told);
            // An option, before the URL's terminator.
            EXPECT_LT(told, std::find(args.begin(), args.end(), "--"));
        } else {
            EXPECT_EQ(told, args.end());
        }
    }
}

// The tool writes its cookies back into the file it is given: it gets a copy of its own, made
// for the download and gone after it, and the user's export is never written.
TEST(EngineTest, TheToolReadsACopyOfTheCookiesFileAndTheUsersFileStaysAsItWas) {
    test::TempDir home;
    const auto cookies = home.path() / "my cookies.txt";
    const std::string text = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\ts\tv\n";
    std::ofstream(cookies, std::ios::binary) << text;
    const auto seen = home.path() / "seen.txt";
    // Saves the file named by the --cookies= argument to a second place while the tool runs. The
    // engine deletes its copy afterwards, so this is the only way to compare what the tool was
    // given.
    ScriptedTool tool({"copy-arg --cookies= " + seen.string(), "exit 0"});
    const auto folder = tool.dir().path() / "out";
    std::filesystem::create_directories(folder);
    Recorder recorder;
    auto request = recorder.request("https://site.test/v", folder.string());
    // The path below counts only together with this choice; "browser" is the other source used in
    // these tests.
    request.options.cookies = "file";
    request.options.cookies_file = cookies.string();
    stand_in_engine().download(request);
    EXPECT_TRUE(recorder.errors.empty());

    const auto args = tool.args();
    const auto given = std::find_if(args.begin(), args.end(), [](const std::string& argument) {
        return argument.rfind("--cookies=", 0) == 0;
    });
    ASSERT_NE(given, args.end());
    // "--cookies=" is 10 characters long, so the rest of the argument is the path. It is one
    // argument, so a space in the path needs no quoting.
    const std::filesystem::path copy = given->substr(10);
    EXPECT_EQ(copy.parent_path(), folder);
    EXPECT_EQ(test::read_file(seen), text);
    EXPECT_EQ(test::read_file(cookies), text);
    EXPECT_FALSE(std::filesystem::exists(copy));
    // Nothing at all may remain, which would also reveal a leftover under another name than the
    // copy's.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// An analysis has no download folder: its copy of the cookies is in a folder of its own in the
// temporary folder, which goes when the analysis ends with whatever the tool left in it. A link
// the tool left there to a folder of the user's goes as a link; what it points to stays.
TEST(EngineTest, AnAnalysisCopyOfTheCookiesGoesWithItsFolderAndNothingOutsideIt) {
    test::TempDir home;
    test::TempDir temp;
    const auto cookies = home.path() / "my cookies.txt";
    const std::string text = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\ts\tv\n";
    test::write_file(cookies, text);
    const auto victim = home.path() / "Videos";
    std::filesystem::create_directories(victim);
    test::write_file(victim / "wedding.webm", "the user's own");
    const auto seen = home.path() / "seen.txt";
    // The second step puts a link to the Videos folder next to the engine's copy of the cookies,
    // inside the folder that the engine will delete. A removal that followed links would empty
    // Videos, and the check of the file in it would fail.
    ScriptedTool tool({"copy-arg --cookies= " + seen.string(),
                       "link-beside --cookies= " + victim.string(), "out {\"title\": \"Clip\"}",
                       "exit 0"});
    // Set after the stand-in's own folder is made, which is not the engine's.
    const test::ScopedVariable temp_folder("TMPDIR", temp.path().string());
    DownloadOptions network;
    network.cookies = "file";
    network.cookies_file = cookies.string();
    const auto info =
        stand_in_engine().extract_info("https://site.test/v", false, std::nullopt, network);
    ASSERT_TRUE(info.has_value());

    const auto args = tool.args();
    const auto given = std::find_if(args.begin(), args.end(), [](const std::string& argument) {
        return argument.rfind("--cookies=", 0) == 0;
    });
    ASSERT_NE(given, args.end());
    const std::filesystem::path copy = given->substr(10);
    // Two levels up: the copy lies in a folder of its own, and that folder lies directly in the
    // temporary folder.
    EXPECT_EQ(copy.parent_path().parent_path(), temp.path());
    EXPECT_EQ(test::read_file(seen), text);
    EXPECT_EQ(test::read_file(cookies), text);
    EXPECT_EQ(test::read_file(victim / "wedding.webm"), "the user's own");
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(EngineTest, ACookiesFileThatCannotBeReadStopsTheDownloadBeforeTheToolRuns) {
    ScriptedTool tool({"exit 0"});
    const auto folder = tool.dir().path().string();
    // As for the analysis, a missing file and a folder in the place of a file are both unreadable.
    // Here the request is refused, so download() returns false and the sentence arrives through
    // on_error.
    for (const auto& missing : {tool.dir().path() / "gone.txt", tool.dir().path()}) {
        SCOPED_TRACE(missing.string());
        Recorder recorder;
        auto request = recorder.request("https://site.test/v", folder);
        request.options.cookies = "file";
        request.options.cookies_file = missing.string();
        EXPECT_FALSE(stand_in_engine().download(request));
        EXPECT_EQ(recorder.errors,
                  std::vector<std::string>{"The cookies file " + missing.string() +
                                           " cannot be read. Choose a cookies file that exists "
                                           "on the Network tab of Settings, or choose no "
                                           "cookies."});
        // The failed attempt must not create the file it was asked to read.
        EXPECT_FALSE(std::filesystem::exists(tool.dir().path() / "gone.txt"));
    }
    EXPECT_FALSE(tool.ran());

    // The tool's own words for a browser it found no cookies of.
    ScriptedTool no_browser(
        {"out Traceback (most recent call last):\\n",
         "out FileNotFoundError: could not find chromium cookies database in /h/.config\\n",
         "exit 1"});
    Recorder recorder;
    auto request = recorder.request("https://site.test/v", no_browser.dir().path().string());
    request.options.cookies = "browser";
    request.options.cookies_browser = "chromium";
    stand_in_engine().download(request);
    ASSERT_EQ(recorder.errors.size(), 1u);
    // Only the opening is compared. The tool's Python error is replaced by a sentence of the
    // program's own that shows the browser's name as "Chromium", although the option holds it in
    // lower case.
    EXPECT_EQ(recorder.errors[0].rfind("The cookies could not be read: Chromium or the chosen", 0),
              0u)
        << recorder.errors[0];
}

// A file per chapter is named after the download and goes into the download's folder, whatever
// folder the program runs in.
TEST(EngineTest, ChapterFilesAreNamedAfterTheDownloadInItsFolder) {
    ScriptedTool tool({"exit 0"});
    Recorder recorder;
    auto request = recorder.request("https://site.test/v", "relative/out");
    request.filename_template = "%(uploader)s %(title)s";
    request.options.split_chapters = true;
    stand_in_engine().download(request);
    const auto args = tool.args();
    const auto chapter = std::find_if(args.begin(), args.end(), [](const std::string& argument) {
        return argument.rfind("--output=chapter:", 0) == 0;
    });
    ASSERT_NE(chapter, args.end());
    EXPECT_EQ(*chapter,
              "--output=chapter:" + (std::filesystem::current_path() / "relative/out").string() +
                  "/%(uploader).58B %(title).58B - "
                  "%(section_number)03d %(section_title).58B.%(ext)s");
    // Compares positions from the start: the option has to come before the double dash, or the
    // tool would take it for an address.
    EXPECT_LT(chapter - args.begin(), std::find(args.begin(), args.end(), "--") - args.begin());
}

TEST(EngineTest, CancelReachesASilentToolAndEverythingItStarted) {
    // The tool starts a child of its own and then says nothing, as it does while merging.
    ScriptedTool tool({"grandchild", "sleep 20000"});
    Recorder recorder;
    auto request = recorder.request("https://site.test/v", tool.dir().path().string());
    // Shared by both threads: the worker's download watches the flag while this thread sets it.
    // The pointer itself is not changed after the worker starts, only the flag behind it.
    request.cancel_event = std::make_shared<CancelFlag>();
    pid_t grandchild = -1;
    const auto engine = stand_in_engine();

    // Lets this thread poll with a time limit; join() alone would wait for as long as the download
    // hangs.
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        engine.download(request);
        returned = true;
    });
    // Find the tool's own child in the process table: a member of a group whose leader is a
    // child of this test process.
    ASSERT_TRUE(test::wait_for(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
                const std::string name = entry.path().filename().string();
                // Only folders with purely numeric names in /proc are processes; this also keeps
                // stoi below from throwing on other names.
                if (name.find_first_not_of("0123456789") != std::string::npos) {
                    continue;
                }
                std::ifstream cmdline(entry.path() / "cmdline");
                std::string text;
                // The arguments in cmdline are separated by zero bytes, so reading up to the first
                // one gives the program's path. A process that has gone in the meantime gives an
                // empty text, and getpgid gives -1, so neither can match.
                std::getline(cmdline, text, '\0');
                const pid_t pid = std::stoi(name);
                const pid_t group = ::getpgid(pid);
                // The program name alone could match the tool itself or a helper of another test
                // run. The process wanted is in a group it does not lead, and the leader of that
                // group was started by this test process.
                if (text == test::paths::child_helper && group > 0 && group != pid &&
                    test::parent_of(group) == ::getpid()) {
                    grandchild = pid;
                    return true;
                }
            }
            return false;
        },
        10s));
    // The tool itself is still running: the cancel, not its own end, must stop it.
    ASSERT_TRUE(test::process_is_running(::getpgid(grandchild)));
    const auto cancelled_at = std::chrono::steady_clock::now();
    request.cancel_event->set();
    ASSERT_TRUE(test::wait_for([&] { return returned.load(); }, 10s));
    // The wait above allows 10 s so that a hang is told apart from a slow cancel; this is the real
    // limit, measured from just before the flag is set.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s);
    worker.join();
    EXPECT_EQ(recorder.errors, std::vector<std::string>{"Download cancelled by user."});
    EXPECT_TRUE(recorder.completions.empty());
    // The tool's child is not a child of this process and cannot be waited for directly, so its
    // end is polled. It shows that the cancel reaches the whole group and not only the process the
    // engine started.
    EXPECT_TRUE(test::wait_for([&] { return !test::process_is_running(grandchild); }, 5s));
}

// The queue hands the engine the options it stored: the language chosen there is in the selector
// of the download and of the second run that extracts the audio when FFmpeg cannot, and a code
// that is no language code reaches neither.
TEST(EngineTest, TheChosenAudioLanguageReachesEveryRunOfTheTool) {
    const struct {
        std::string language;
        const char* media_type;
        const char* format;
        std::vector<std::string> first_options;  // of the run whose arguments are read
        const char* selector;
    } cases[] = {
        {"de",
         "video",
         "mkv",
         {},
         "bestvideo+bestaudio[language=de]/best[language=de]/best[language=de]"},
        {"de", "audio", "mp3", {"-x"}, "bestaudio[language=de]/best[language=de]"},
        {"", "audio", "mp3", {"-x"}, "bestaudio/best"},
        {"de]+bestaudio/--exec", "video", "mkv", {}, "bestvideo+bestaudio/best/best"},
        {"-o/tmp/x", "audio", "mp3", {"-x"}, "bestaudio/best"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language + " " + c.media_type);
        test::TempDir out;
        // The download's file is there, and without an FFmpeg the tool converts it itself.
        test::write_file(out / "clip.webm", "audio");
        ScriptedTool tool(
            {"out [download] Destination: " + (out / "clip.webm").string() + "\\n", "exit 0"});
        FFmpegProcessor ffmpeg(out.path());
        // No FFmpeg is found, so the engine has to run the tool a second time for the audio.
        ffmpeg.set_locators(std::nullopt, std::nullopt);
        YtdlpEngine engine = stand_in_engine();
        engine.set_ffmpeg(&ffmpeg);
        DownloadOptions options;
        options.audio_language = c.language;
        Recorder recorder;
        // Used only for its three callbacks; the address, folder and format are passed separately
        // below.
        const DownloadRequest callbacks = recorder.request("https://site.test/v", out.path());
        engine.download_with_format_conversion(
            "https://site.test/v", out.path().string(), c.media_type, c.format, "best",
            callbacks.on_progress, callbacks.on_complete, callbacks.on_error,
            std::make_shared<CancelFlag>(), true, 0, std::nullopt, options);
        const auto args = tool.args();
        for (const auto& option : c.first_options) {
            EXPECT_NE(std::find(args.begin(), args.end(), option), args.end()) << option;
        }
        const auto f = std::find(args.begin(), args.end(), "-f");
        ASSERT_NE(f, args.end());
        ASSERT_NE(f + 1, args.end());
        EXPECT_EQ(*(f + 1), c.selector);
        // Looks inside each argument, not just for equal ones, so a piece of a rejected code would
        // be found within the selector too.
        for (const auto& arg : args) {
            EXPECT_EQ(arg.find("exec"), std::string::npos) << arg;
            EXPECT_EQ(arg.find("/tmp/x"), std::string::npos) << arg;
        }
    }
}

// The selectors do not fall back to another language: when the site no longer has the chosen
// one the tool finds no format, and the user is told which language is missing.
TEST(EngineTest, ALanguageTheSiteDoesNotOfferIsNamed) {
    const std::string not_available =
        "ERROR: [generic] dubbed: Requested format is not available. Use --list-formats for a "
        "list of available formats";
    const struct {
        std::string language;
        std::string error;
        std::string message;
    } cases[] = {
        {"fr", not_available,
         "The site offers no audio in French for this media. Analyze it again and choose "
         "another audio language."},
        {"pt-BR", not_available,
         "The site offers no audio in Portuguese (BR) for this media. Analyze it again and "
         "choose another audio language."},
        {"", not_available, "yt-dlp failed (exit code 1): " + not_available},
        {"de]+x", not_available, "yt-dlp failed (exit code 1): " + not_available},
        {"fr", "ERROR: [generic] dubbed: HTTP Error 404: Not Found",
         "yt-dlp failed (exit code 1): ERROR: [generic] dubbed: HTTP Error 404: Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language + " " + c.error);
        ScriptedTool tool({"out " + c.error + "\\n", "exit 1"});
        Recorder recorder;
        DownloadRequest request = recorder.request("https://site.test/v", "/tmp");
        request.options.audio_language = c.language;
        stand_in_engine().download(request);
        EXPECT_EQ(recorder.errors, std::vector<std::string>{c.message});
        EXPECT_TRUE(recorder.completions.empty());
    }
}

// A selector lists alternatives from strictest to loosest, separated by slashes. For mp4 at 1080
// it is first mp4 video with m4a audio up to that height, then any two streams up to it, then a
// single file up to it, then any single file. Without a height the last two become the same, which
// is why "best/best" is expected for mkv.
TEST(EngineTest, FormatSelectorsAndBitRates) {
    const struct {
        const char* media_type;
        const char* format;
        const char* quality;
        std::string language;
        const char* selector;
    } selectors[] = {
        {"audio", "mp3", "best", "", "bestaudio/best"},
        {"audio", "mp3", "original", "", "bestaudio/best"},
        {"audio", "mp3", "192", "", "bestaudio[abr<=192]/bestaudio/best"},
        {"video", "mkv", "best", "", "bestvideo+bestaudio/best/best"},
        {"video", "mkv", "original", "", "bestvideo+bestaudio/best/best"},
        {"video", "webm", "720", "", "bestvideo[height<=720]+bestaudio/best[height<=720]/best"},
        {"video", "mp4", "1080", "",
         "bestvideo[height<=1080][ext=mp4]+bestaudio[ext=m4a]/"
         "bestvideo[height<=1080]+bestaudio/best[height<=1080]/best"},
        {"video", "mov", "best", "",
         "bestvideo[ext=mp4]+bestaudio[ext=m4a]/bestvideo+bestaudio/best/best"},
        // A chosen language filters every alternative that has audio, the single file with
        // video too, and none falls back to the audio of another language.
        {"audio", "mp3", "best", "de", "bestaudio[language=de]/best[language=de]"},
        {"audio", "opus", "original", "en-US", "bestaudio[language=en-US]/best[language=en-US]"},
        {"audio", "mp3", "128", "de",
         "bestaudio[abr<=128][language=de]/bestaudio[language=de]/best[language=de]"},
        {"video", "mkv", "best", "de",
         "bestvideo+bestaudio[language=de]/best[language=de]/best[language=de]"},
        {"video", "webm", "480", "ja",
         "bestvideo[height<=480]+bestaudio[language=ja]/best[height<=480][language=ja]/"
         "best[language=ja]"},
        {"video", "mp4", "720", "de",
         "bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a][language=de]/"
         "bestvideo[height<=720]+bestaudio[language=de]/best[height<=720][language=de]/"
         "best[language=de]"},
        // A code that is no language code is the tool's own choice, never selector text.
        {"video", "mkv", "best", "de]+bestaudio/--exec", "bestvideo+bestaudio/best/best"},
        {"audio", "mp3", "best", "-o/tmp/x", "bestaudio/best"},
        {"audio", "mp3", "192", "und", "bestaudio[abr<=192]/bestaudio/best"},
        {"video", "webm", "720", std::string(10240, 'a'),
         "bestvideo[height<=720]+bestaudio/best[height<=720]/best"},
    };
    for (const auto& c : selectors) {
        // Cuts the language to 30 characters, because one row uses a code of 10,240 letters that
        // would fill the failure message.
        SCOPED_TRACE(std::string(c.media_type) + " " + c.format + " " + c.quality + " " +
                     c.language.substr(0, 30));
        EXPECT_EQ(YtdlpEngine::get_format_spec(c.media_type, c.format, c.quality, c.language),
                  c.selector);
    }

    // "best" and "original" give a fixed rate for each lossy format, and a number becomes that
    // many k, so 192 gives "192k". The format is matched without regard to case. For flac, wav and
    // no format there is no rate, even when a number such as 320 was chosen.
    const struct {
        std::optional<std::string> format;
        const char* quality;
        std::optional<std::string> bitrate;
    } rates[] = {
        {"mp3", "best", "320k"},       {"MP3", "original", "320k"},
        {"aac", "best", "256k"},       {"m4a", "best", "256k"},
        {"ogg", "best", "256k"},       {"opus", "best", "192k"},
        {"mp3", "192", "192k"},        {"flac", "320", std::nullopt},
        {"wav", "best", std::nullopt}, {std::nullopt, "best", std::nullopt},
    };
    for (const auto& c : rates) {
        SCOPED_TRACE(c.format.value_or("(none)") + " " + c.quality);
        EXPECT_EQ(YtdlpEngine::audio_bitrate_for(c.format, c.quality), c.bitrate);
    }
}

}  // namespace
}  // namespace tavisk
