// The in-process download runner and analysis of the engine, with a scripted library in place of
// yt-dlp's: the final-file rules, the hook records, the failure rules and the locating step.

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>

#include "app/core/engine.h"
#include "app/core/ffmpeg.h"
#include "app/utils/file_utils.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Nothing here fetches the address. Expected log lines and the page address of the feed are built
// from this same constant, so it can change in one place.
const std::string URL = "http://127.0.0.1:9/watch";

// Runs the download hooks the test gives it; never touches the network.
class ScriptedLibrary : public InProcessBackend {
  public:
    // Runs inside download() and stands for the library's work: it may call the hooks, write files
    // or throw. Left empty, download() returns at once, as a run that reported nothing.
    std::function<void(const LibraryDownload&, const LibraryHooks&)> script;
    // Unlike script this is called without a check, so a test that analyses must set it first; an
    // empty std::function throws std::bad_function_call.
    std::function<std::optional<nlohmann::json>()> document;
    // Filled before the script runs, so a run that throws is counted too. Tests read the number of
    // runs and the options of each from here.
    std::vector<LibraryDownload> downloads;
    // The option arguments of each analysis.
    std::vector<std::vector<std::string>> analyses;
    // Counts the calls of available(), so a test can tell that the library was left alone and not
    // merely that another engine was chosen.
    std::atomic<int> probes{0};
    std::string library_version = "2023.03.04";
    bool solver_scripts = false;
    // Counts the calls of has_solver_scripts(); a library too old for the runtime options must not
    // be asked at all.
    int script_questions = 0;

    bool available() override {
        ++probes;
        return true;
    }
    std::string version() override { return library_version; }
    bool has_solver_scripts() override {
        ++script_questions;
        return solver_scripts;
    }
    // Records the arguments before calling document(), which may throw. The address and the other
    // two parameters are ignored, so the answer depends on the test alone.
    std::optional<nlohmann::json> extract_info(
        const std::string&, bool, const std::optional<std::vector<int>>&,
        const std::vector<std::string>& option_args) override {
        analyses.push_back(option_args);
        return document();
    }
    void download(const LibraryDownload& options, const LibraryHooks& hooks) override {
        downloads.push_back(options);
        if (script) {
            script(options, hooks);
        }
    }
};

// Collects what the callbacks of one request deliver. Vectors rather than single values let a
// comparison catch a callback that runs twice as well as one that never runs.
struct RunOutcome {
    std::vector<ProgressInfo> progress;
    std::vector<std::optional<std::string>> completions;
    std::vector<std::string> errors;
    // Set by the test from the return value of download(); no callback writes it.
    bool result = false;
};

// The three callbacks hold a reference to outcome, so it must outlive the request and the copies
// made of it. Without a cancel argument each call gets a fresh flag that nobody sets.
DownloadRequest video_request(const fs::path& folder, const std::string& format,
                              RunOutcome& outcome,
                              CancelEvent cancel = std::make_shared<CancelFlag>()) {
    DownloadRequest request;
    request.url = URL;
    request.output_path = folder.string();
    request.format_spec = "bestvideo+bestaudio/best/best";
    request.media_type = "video";
    request.output_format = format;
    request.on_progress = [&outcome](const ProgressInfo& p) { outcome.progress.push_back(p); };
    request.on_complete = [&outcome](const std::optional<std::string>& path) {
        outcome.completions.push_back(path);
    };
    request.on_error = [&outcome](const std::string& message) {
        outcome.errors.push_back(message);
    };
    // The flag is shared: a test that passes its own pointer and keeps a copy can still cancel the
    // running download through it.
    request.cancel_event = std::move(cancel);
    return request;
}

HookRecord record(const char* status, std::optional<std::string> filename = std::nullopt) {
    HookRecord r;
    r.status = status;
    r.filename = std::move(filename);
    return r;
}

// The time is set after the write, because writing would put the current time back on the file.
void touch(const fs::path& path, fs::file_time_type modified) {
    test::write_file(path, "media");
    fs::last_write_time(path, modified);
}

TEST(EngineModuleRunnerTest, RecentOutputSearchTakesTheNewestMatchSinceJustBeforeTheStart) {
    test::TempDir dir;
    // Taken from the clock of the file system, so it compares directly with the modification times
    // that touch() sets from it.
    const auto start = fs::file_time_type::clock::now();
    touch(dir / "clip.mkv", start - 10s);       // too old
    touch(dir / "clip.f137.mkv", start - 1s);   // within the 2 s before the start
    touch(dir / "clip.remux.mkv", start + 1s);  // the newest match
    touch(dir / "other.mkv", start + 5s);       // another name
    touch(dir / "clip.webm", start + 5s);       // another format
    const std::string newest = (dir / "clip.remux.mkv").string();
    const std::string stale = (dir / "stale.mkv").string();  // never written
    // The newest mkv of the folder, but not named after the clip. A search by name must pass over
    // it; it wins only as the current file or when no name is given.
    touch(dir / "kept.mkv", start + 60s);
    const std::string kept = (dir / "kept.mkv").string();
    // The stream file clip.f137.mp4 leads to clip.remux.mkv: its format part and extension do not
    // take part in the match, otherwise only clip.f137.mkv would fit.
    const std::optional<std::string> clip = (dir / "clip.f137.mp4").string();

    const struct {
        const char* name;
        std::optional<std::string> downloaded;
        std::optional<std::string> current;
        std::optional<std::string> expected;
    } cases[] = {
        {"named after the downloaded file", clip, std::nullopt, newest},
        {"a current file that is gone is replaced", clip, stale, newest},
        {"a current file newer than every match stays", clip, kept, kept},
        {"no downloaded file: any name matches", std::nullopt, std::nullopt, kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            YtdlpEngine::_find_recent_output(dir.path(), "mkv", c.downloaded, c.current, start),
            c.expected);
    }
    // A match from before the start, and no match at all, give nothing.
    touch(dir / "earlier.mp4", start - 3s);
    // The only mp4 in the folder is 3 s older than the start and so falls outside the 2 s
    // allowance.
    EXPECT_EQ(
        YtdlpEngine::_find_recent_output(dir.path(), "mp4", std::nullopt, std::nullopt, start),
        std::nullopt);
    EXPECT_EQ(YtdlpEngine::_find_recent_output(dir.path(), "mov", clip, std::nullopt, start),
              std::nullopt);
    // A folder that does not exist throws nothing and leaves the current file as it was, although
    // that file was never written either.
    EXPECT_EQ(YtdlpEngine::_find_recent_output(dir / "missing", "mkv", clip, clip, start), clip);
}

TEST(EngineModuleRunnerTest, HookRecordsBecomeProgressWhateverTheyLack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    HookRecord full = record("downloading", "a.mp4");
    full.tmpfilename = "a.mp4.part";
    // The exact size goes before the estimate: 250 of 1000 is 25 percent, while 250 of the
    // estimated 4000 would be 6.25.
    full.downloaded_bytes = 250;
    full.total_bytes = 1000;
    full.total_bytes_estimate = 4000;
    full.speed = 512.5;
    full.eta = 3;
    HookRecord estimated = record("downloading");
    estimated.downloaded_bytes = 100;
    // The estimate may be a fraction. It is cut to 400 whole bytes, and 100 of 400 gives the
    // expected 25 percent.
    estimated.total_bytes_estimate = 400.7;
    HookRecord outgrown = record("downloading");
    // 1500 of an estimated 1000 would be 150 percent. The percentage stops at 100, while both byte
    // counts are passed on unchanged.
    outgrown.downloaded_bytes = 1500;
    outgrown.total_bytes_estimate = 1000;
    HookRecord odd = record("downloading");
    // NaN, a negative size and 1e300 have no meaningful whole-number value, and converting NaN or
    // 1e300 to an integer is undefined in C++. They must come out as zero; a NaN let through would
    // also fail the comparison, as it never equals itself.
    odd.downloaded_bytes = nan;
    odd.total_bytes = -5;
    odd.speed = nan;
    odd.eta = 1e300;

    // The values follow the member order: downloaded, total, speed, eta, percentage, file name,
    // status, temporary name. Reordering the members of ProgressInfo would silently change what
    // these rows mean.
    ProgressInfo full_progress{250, 1000, 512.5, 3, 25, "a.mp4", "", "a.mp4.part"};
    ProgressInfo estimated_progress{100, 400, 0, 0, 25, "", "", ""};
    ProgressInfo finished_progress{0, 0, 0, 0, 100, "a.mp4", "finished", ""};
    const struct {
        const char* name;
        HookRecord in;
        std::optional<ProgressInfo> out;
    } cases[] = {
        {"every field", full, full_progress},
        {"only an estimate of the size", estimated, estimated_progress},
        {"more than the estimate", outgrown, ProgressInfo{1500, 1000, 0, 0, 100, "", "", ""}},
        {"nothing but the status", record("downloading"), ProgressInfo{}},
        {"numbers that are no sizes", odd, ProgressInfo{}},
        {"finished", record("finished", "a.mp4"), finished_progress},
        {"finished without a name", record("finished"),
         ProgressInfo{0, 0, 0, 0, 100, "", "finished", ""}},
        {"another status", record("error", "a.mp4"), std::nullopt},
        {"no status at all", HookRecord{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty result differs from a default ProgressInfo: a bare "downloading" record still
        // yields progress with zeros, whereas an unknown or absent status yields none.
        EXPECT_EQ(YtdlpEngine::_progress_from_hook(c.in), c.out);
    }
}

TEST(EngineModuleRunnerTest, CompletionCarriesTheMergedFileOfThePostProcessingHook) {
    test::TempDir dir;
    auto library = std::make_shared<ScriptedLibrary>();
    const std::string merged = (dir / "clip.mkv").string();
    // Plays the order of a merged download: two streams finish, then post-processing starts on a
    // stream and finishes with the merged name. Four of the five records name a stream file, so
    // taking the first or the last download record would give the wrong path.
    library->script = [&](const LibraryDownload&, const LibraryHooks& hooks) {
        hooks.on_progress(record("downloading", (dir / "clip.f1.mp4").string()));
        hooks.on_progress(record("finished", (dir / "clip.f1.mp4").string()));
        hooks.on_progress(record("finished", (dir / "clip.f2.m4a").string()));
        hooks.on_postprocessor(record("started", (dir / "clip.f1.mp4").string()));
        hooks.on_postprocessor(record("finished", merged));
        // Written only after the hook has named it, so the file exists by the time the library
        // returns but not yet when the record arrives.
        test::write_file(merged, "merged");
    };
    const YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, library);
    test::LogCapture log;
    RunOutcome outcome;
    outcome.result = engine.download(video_request(dir.path(), "mkv", outcome));

    EXPECT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.errors.empty());
    // Comparing with a list of one checks both the path and that completion was reported exactly
    // once.
    EXPECT_EQ(outcome.completions, std::vector<std::optional<std::string>>{merged});
    EXPECT_TRUE(log.contains("Final output file: " + merged));
    // Stops the test here on a wrong count, since the next line reads element 0.
    ASSERT_EQ(library->downloads.size(), 1u);
    const LibraryDownload& asked = library->downloads[0];
    EXPECT_EQ(asked.merge_output_format, "mkv");
    // rfind with position 0 can match only at the beginning, so this asks whether the template
    // starts with the chosen folder.
    EXPECT_EQ(asked.output_template.rfind(dir.path().string() + "/", 0), 0u)
        << asked.output_template;
    EXPECT_EQ(asked.format_spec, "bestvideo+bestaudio/best/best");
    EXPECT_FALSE(asked.extract_audio_format.has_value());
}

TEST(EngineModuleRunnerTest, WithoutAMergeReportTheNewestOutputIsTaken) {
    test::TempDir dir;
    // Has the right name and format but is an hour old. It falls outside the time allowed before
    // the start, so it must not be reported as the result of this run.
    touch(dir / "clip.mkv", fs::file_time_type::clock::now() - 1h);  // an earlier download
    auto library = std::make_shared<ScriptedLibrary>();
    library->script = [&](const LibraryDownload&, const LibraryHooks& hooks) {
        // This stream file is named but never written, and no post-processing record follows. The
        // engine has to find the output by searching the folder for mkv files named after "clip".
        hooks.on_progress(record("finished", (dir / "clip.f1.mp4").string()));
        test::write_file(dir / "clip.new.mkv", "merged");
    };
    const YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, library);
    RunOutcome outcome;
    outcome.result = engine.download(video_request(dir.path(), "mkv", outcome));
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(outcome.completions,
              std::vector<std::optional<std::string>>{(dir / "clip.new.mkv").string()});
}

TEST(EngineModuleRunnerTest, EveryFailureGivesExactlyOneTranslatedError) {
    const std::string cancelled = "Download cancelled by user.";
    const struct {
        const char* name;
        // Runs inside the library's download; may set the cancel flag or throw.
        std::function<void(const LibraryHooks&, CancelFlag&)> script;
        // Replaces the collecting callback of the request with one that throws, for the case whose
        // fault lies on the caller's side.
        bool throwing_progress_callback;
        std::string message;
        std::string log_line;  // empty: nothing at error level
    } cases[] = {
        {"the library's download error",
         [](const LibraryHooks&, CancelFlag&) {
             throw LibraryError("DownloadError", LibraryError::Category::Download,
                                "ERROR: unable to download video data: HTTP Error 403: Forbidden");
         },
         false, "Access denied (HTTP 403 Forbidden). The site may block automated downloads.",
         "Download failed for " + URL +
             ": DownloadError: ERROR: unable to download video data: HTTP Error 403: Forbidden"},
        {"a cancel before the first progress event",
         [](const LibraryHooks& hooks, CancelFlag& cancel) {
             // The flag is set before any event, so the very first hook call has to throw. If it
             // returns, the following line records the failure.
             cancel.set();
             hooks.on_progress(record("downloading", "clip.mp4"));
             ADD_FAILURE() << "the hook did not stop the download";
         },
         false, cancelled, ""},
        {"a cancel the library wrapped in its own error",
         [](const LibraryHooks& hooks, CancelFlag& cancel) {
             hooks.on_progress(record("downloading", "clip.mp4"));
             cancel.set();
             try {
                 // The first event passed because the flag was still clear; this one throws.
                 hooks.on_progress(record("downloading", "clip.mp4"));
             } catch (const std::exception& e) {
                 // Imitates a library that catches the hook's exception and raises its own. The
                 // engine then receives an ordinary LibraryError and must still report a cancel,
                 // with nothing logged at error level.
                 throw LibraryError("RuntimeError", LibraryError::Category::Other, e.what());
             }
         },
         false, cancelled, ""},
        {"a progress callback that throws",
         [](const LibraryHooks& hooks, CancelFlag&) {
             // The exception of the callback travels out through the hook and the script into the
             // engine, which turns it into an error message instead of letting it reach the caller
             // of download().
             hooks.on_progress(record("downloading", "clip.mp4"));
         },
         true, "Download failed: callback broke", "std::runtime_error: callback broke"},
        {"a hook record with nothing in it",
         [](const LibraryHooks& hooks, CancelFlag&) {
             // Records without a status or file name must pass through both hooks quietly, so that
             // the error thrown next is the one reported.
             hooks.on_progress(HookRecord{});
             hooks.on_postprocessor(HookRecord{});
             throw LibraryError("ExtractorError", LibraryError::Category::Extractor,
                                "ERROR: [generic] Unable to download webpage: HTTP Error 404: "
                                "Not Found");
         },
         false,
         "Media not found (HTTP 404). The URL may be invalid or the media may have been removed.",
         "ExtractorError: ERROR: [generic]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto cancel = std::make_shared<CancelFlag>();
        auto library = std::make_shared<ScriptedLibrary>();
        library->script = [&](const LibraryDownload&, const LibraryHooks& hooks) {
            // Hands the case the same flag that the request below carries, so setting it here
            // cancels this download.
            c.script(hooks, *cancel);
        };
        const YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, library);
        test::LogCapture log;
        RunOutcome outcome;
        auto request = video_request(dir.path(), "mp4", outcome, cancel);
        if (c.throwing_progress_callback) {
            request.on_progress = [](const ProgressInfo&) {
                throw std::runtime_error("callback broke");
            };
        }
        outcome.result = engine.download(request);
        EXPECT_FALSE(outcome.result);
        EXPECT_TRUE(outcome.completions.empty());
        // A list of exactly one message: neither silence nor a second report from another layer
        // passes.
        EXPECT_EQ(outcome.errors, std::vector<std::string>{c.message});
        const auto lines = log.lines();
        // Captured lines begin with their level. A cancel is the user's choice and must leave no
        // line at error level, while the other cases must leave one.
        const bool logged_error = std::any_of(lines.begin(), lines.end(), [](const auto& line) {
            return line.rfind("error - ", 0) == 0;
        });
        EXPECT_EQ(logged_error, !c.log_line.empty());
        if (!c.log_line.empty()) {
            EXPECT_TRUE(log.contains(c.log_line));
        }
    }
}

TEST(EngineModuleRunnerTest, AnalysisPassesTheLibrarysOwnErrorsOnAndWrapsAnyOther) {
    using Category = LibraryError::Category;
    const struct {
        Category category;
        std::string message;
        std::string log_line;
    } cases[] = {
        {Category::Unsupported, "ERROR: Unsupported URL: x", "Unsupported URL: " + URL},
        {Category::Extractor, "ERROR: [generic] no video", "Extractor error for " + URL},
        {Category::Download, "ERROR: HTTP Error 404",
         "Download error during extraction for " + URL},
        {Category::Other, "Extraction failed: boom",
         "Module extraction failed for " + URL + ": KeyError: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto library = std::make_shared<ScriptedLibrary>();
        // The return type is spelled out because the body only throws: it would otherwise be
        // deduced as void, which does not fit the type of document.
        library->document = [&]() -> std::optional<nlohmann::json> {
            // For the category Other the library's text is just "boom", and the expected message
            // shows the added "Extraction failed: " prefix. The remaining categories expect their
            // own text back unchanged.
            const std::string text = c.category == Category::Other ? "boom" : c.message;
            throw LibraryError(c.category == Category::Other ? "KeyError" : "DownloadError",
                               c.category, text);
        };
        const YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, library);
        test::LogCapture log;
        try {
            engine.extract_info(URL);
            ADD_FAILURE() << "analysis succeeded";
        } catch (const ExtractionError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_TRUE(log.contains(c.log_line));
    }

    auto library = std::make_shared<ScriptedLibrary>();
    // An empty document is no error: the analysis hands it on as an empty result instead of
    // throwing.
    library->document = [] { return std::optional<nlohmann::json>(); };
    const YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, library);
    EXPECT_EQ(engine.extract_info(URL), std::nullopt);

    // The engine shares this library object, so a new document takes effect on its next analysis.
    library->document = [] {
        return std::optional<nlohmann::json>(nlohmann::json::parse(
            R"({"title": "Feed", "extractor": "generic", "entries": [{"id": "a"}, null]})"));
    };
    const auto feed = engine.extract_info(URL);
    ASSERT_TRUE(feed.has_value());
    EXPECT_TRUE(feed->is_playlist);
    // The null entry counts too: two places in the list give 2, although only one holds a usable
    // entry.
    EXPECT_EQ(feed->playlist_count, 2);
    // The document has no page address of its own, so the requested address takes its place.
    EXPECT_EQ(feed->webpage_url, URL);
}

TEST(EngineModuleRunnerTest, TheLibraryIsProbedOnlyWhenNoExecutableIsFound) {
    test::TempDir empty;
    auto library = std::make_shared<ScriptedLibrary>();
    // yt-dlp is on the search path here: the library is never started.
    EXPECT_EQ(YtdlpEngine::_find_ytdlp(empty.path(), library).kind, EngineLocation::Kind::Program);
    EXPECT_EQ(library->probes, 0);

    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    // The result is kept and checked after the search path is restored, so a failed check cannot
    // leave later tests with the emptied path.
    const auto located = YtdlpEngine::_find_ytdlp(empty.path(), library);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(located.kind, EngineLocation::Kind::InProcess);
    EXPECT_EQ(library->probes, 1);
    // The location and the library together make a working engine: the version comes from the
    // library object, not from a program.
    EXPECT_EQ(YtdlpEngine(located, library).version(), "2023.03.04");
}

// The runtime found for a library that knows the options goes with every analysis, the details
// pass and both runs of a download, in the words of the command line; a library older than
// them gets none, and for it no runtime is looked for or run.
TEST(EngineModuleRunnerTest, TheRuntimeReachesEveryRunOfALibraryThatKnowsIt) {
    const struct {
        const char* version;
        bool solver_scripts;
        // Whether the version is new enough for the runtime options. The last case has the scripts
        // but an older version, and the version decides.
        bool knows;
        std::vector<std::string> extra;  // after "--js-runtimes deno:<own copy>"
    } cases[] = {
        {"2025.12.08", true, true, {}},
        {"2025.12.08", false, true, {"--remote-components", "ejs:github"}},
        {"2023.03.04", true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.solver_scripts ? " with" : " without") +
                     " the scripts");
        test::TempDir data;
        test::TempDir dir;
        fs::create_directories(data / "tools");
        const fs::path own = test::write_answering_program(
            data / "tools", "deno", "deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)\n");
        auto library = std::make_shared<ScriptedLibrary>();
        library->library_version = c.version;
        library->solver_scripts = c.solver_scripts;
        library->document = [] {
            return std::optional<nlohmann::json>(nlohmann::json::parse(
                R"({"title": "Feed", "entries": [{"id": "a", "title": "A", "duration": 3}]})"));
        };
        YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, library);
        FFmpegProcessor no_ffmpeg(dir.path());
        // With neither program to be found, FFmpeg cannot convert the audio below, which forces
        // the second run of the library.
        no_ffmpeg.set_locators(std::nullopt, std::nullopt);
        engine.set_ffmpeg(&no_ffmpeg);

        std::vector<std::string> asked;
        // Notes each name looked up outside the data folder. It must stay unused: either the own
        // copy in "tools" is enough, or the library is too old for a search.
        const auto setup = probe_js_setup(engine, data.path(), [&](const std::string& name) {
            asked.push_back(name);
            return std::optional<fs::path>();
        });
        EXPECT_EQ(setup.support,
                  (js_runtime::ScriptSupport{c.version, c.knows, c.knows && c.solver_scripts}));
        // The scripts matter only to a version that knows the options, so an older library is not
        // asked about them.
        EXPECT_EQ(library->script_questions, c.knows ? 1 : 0);
        EXPECT_TRUE(asked.empty()) << testing::PrintToString(asked);
        EXPECT_EQ(test::answered_args(own).has_value(), c.knows);
        // Fatal on failure, because the expected words are built from setup.runtime.
        ASSERT_EQ(setup.runtime.has_value(), c.knows);
        engine.set_js_setup(setup);
        EXPECT_EQ(engine.js_setup(), setup);

        std::vector<std::string> expected;
        if (c.knows) {
            expected = {"--js-runtimes", "deno:" + path_to_utf8(setup.runtime->path)};
            expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        }
        // Keeps just the two runtime options and the value after each, so other arguments do not
        // disturb the comparison. An option at the very end gives "(missing)" instead of a read
        // past the list.
        const auto words_of = [&](const std::vector<std::string>& args) {
            std::vector<std::string> words;
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (args[i] == "--js-runtimes" || args[i] == "--remote-components") {
                    words.push_back(args[i]);
                    words.push_back(i + 1 < args.size() ? args[i + 1] : "(missing)");
                }
            }
            return words;
        };

        ASSERT_TRUE(engine.extract_info(URL, false).has_value());
        ASSERT_TRUE(engine.extract_info(URL, true).has_value());
        CancelFlag cancel;
        EXPECT_EQ(engine.fetch_entry_details(
                      URL, [](const PlaylistEntry&) {}, cancel),
                  YtdlpEngine::DetailsEnd::Complete);
        // Two analyses and the details pass make three calls; the count also shows that the
        // details pass went through the library.
        ASSERT_EQ(library->analyses.size(), 3u);
        for (const auto& args : library->analyses) {
            EXPECT_EQ(words_of(args), expected) << testing::PrintToString(args);
        }

        // An audio download whose conversion FFmpeg cannot make has the library convert it in a
        // second run. A setup changed while the download runs reaches neither of its runs.
        library->script = [&](const LibraryDownload& options, const LibraryHooks& hooks) {
            // A request for audio extraction marks the second run. Returning here keeps the script
            // from changing the setup and reporting the file again.
            if (options.extract_audio_format) {
                return;
            }
            // The first run replaces the setup, yet the second is expected to carry the old words:
            // both runs use the setup that held when the download began.
            engine.set_js_setup(js_runtime::Setup());
            test::write_file(dir / "Walk.webm", "media");
            hooks.on_progress(record("finished", (dir / "Walk.webm").string()));
        };
        RunOutcome outcome;
        DownloadRequest request = video_request(dir.path(), "mp3", outcome);
        request.media_type = "audio";
        request.audio_only_output = true;
        EXPECT_TRUE(engine.download(request));
        ASSERT_EQ(library->downloads.size(), 2u);
        EXPECT_EQ(library->downloads[1].extract_audio_format, "mp3");
        for (const auto& download : library->downloads) {
            EXPECT_EQ(words_of(download.option_args), expected)
                << testing::PrintToString(download.option_args);
        }
        // The emptied setup does apply to work that starts later, so this analysis carries no
        // runtime words.
        ASSERT_TRUE(engine.extract_info(URL, false).has_value());
        EXPECT_EQ(words_of(library->analyses.back()), std::vector<std::string>{});
    }
}

// The in-process form takes the language chosen for a queued download as the command line does:
// in the download's selector and in the second run that converts the audio, never a text that is
// no language code.
TEST(EngineModuleRunnerTest, TheChosenAudioLanguageReachesEveryRunOfTheLibrary) {
    const struct {
        std::string language;
        const char* media_type;
        const char* format;
        // The language condition goes on each alternative that can supply sound, so no fallback
        // quietly picks another language. Audio rows list two selectors because of the converting
        // run, video rows one. A value such as "de]+bestaudio/--exec" is dropped whole and gives
        // the same selector as no language, not one cut down to "de".
        std::vector<std::string> selectors;  // of each run
    } cases[] = {
        {"de",
         "video",
         "mkv",
         {"bestvideo+bestaudio[language=de]/best[language=de]/best[language=de]"}},
        {"de",
         "audio",
         "mp3",
         {"bestaudio[language=de]/best[language=de]", "bestaudio[language=de]/best[language=de]"}},
        {"", "audio", "mp3", {"bestaudio/best", "bestaudio/best"}},
        {"de]+bestaudio/--exec", "video", "mkv", {"bestvideo+bestaudio/best/best"}},
        {"-o/tmp/x", "audio", "mp3", {"bestaudio/best", "bestaudio/best"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language + " " + c.media_type);
        test::TempDir dir;
        auto library = std::make_shared<ScriptedLibrary>();
        library->script = [&](const LibraryDownload& options, const LibraryHooks& hooks) {
            if (options.extract_audio_format) {
                return;
            }
            test::write_file(dir / "Walk.webm", "media");
            hooks.on_progress(record("finished", (dir / "Walk.webm").string()));
        };
        YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, library);
        FFmpegProcessor no_ffmpeg(dir.path());
        // Without FFmpeg the mp3 rows need the library's second run, where the selector is checked
        // again.
        no_ffmpeg.set_locators(std::nullopt, std::nullopt);
        engine.set_ffmpeg(&no_ffmpeg);
        DownloadOptions options;
        options.audio_language = c.language;
        RunOutcome outcome;
        // Only its callbacks and cancel flag are used; the address, folder and formats are passed
        // to the engine separately.
        const DownloadRequest callbacks = video_request(dir.path(), c.format, outcome);
        EXPECT_TRUE(engine.download_with_format_conversion(
            URL, dir.path().string(), c.media_type, c.format, "best", callbacks.on_progress,
            callbacks.on_complete, callbacks.on_error, callbacks.cancel_event, true, 0,
            std::nullopt, options));
        std::vector<std::string> selectors;
        for (const auto& download : library->downloads) {
            selectors.push_back(download.format_spec);
        }
        // Compares number, order and text of the selectors in one step, so a missing or extra run
        // fails as well.
        EXPECT_EQ(selectors, c.selectors);
    }
}

// As on the command line: a chosen language the site does not offer is named.
TEST(EngineModuleRunnerTest, ALanguageTheSiteDoesNotOfferIsNamed) {
    // Both cases get this same library error, so the difference between the two messages comes
    // from the chosen language alone.
    const std::string not_available =
        "ERROR: [generic] dubbed: Requested format is not available. Use --list-formats for a "
        "list of available formats";
    // The code "ja" is shown to the user as "Japanese". With no language chosen there is nothing
    // to name, and the library's text follows the general prefix.
    const std::pair<std::string, std::string> cases[] = {
        {"ja",
         "The site offers no audio in Japanese for this media. Analyze it again and choose "
         "another audio language."},
        {"", "Download failed: " + not_available},
    };
    for (const auto& [language, message] : cases) {
        SCOPED_TRACE(language);
        test::TempDir dir;
        auto library = std::make_shared<ScriptedLibrary>();
        library->script = [&](const LibraryDownload&, const LibraryHooks&) {
            throw LibraryError("DownloadError", LibraryError::Category::Download, not_available);
        };
        YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, library);
        RunOutcome outcome;
        DownloadRequest request = video_request(dir.path(), "mkv", outcome);
        request.options.audio_language = language;
        EXPECT_FALSE(engine.download(request));
        EXPECT_EQ(outcome.errors, std::vector<std::string>{message});
        EXPECT_TRUE(outcome.completions.empty());
    }
}

// A new copy of yt-dlp may not know what the old one did: its setup goes with the old one.
TEST(EngineModuleRunnerTest, AnotherProgramDropsTheRuntimeSetup) {
    YtdlpEngine engine({EngineLocation::Kind::InProcess, {}}, std::make_shared<ScriptedLibrary>());
    js_runtime::Setup setup;
    setup.support = {"2025.12.08", true, true};
    setup.runtime =
        js_runtime::Runtime{js_runtime::Kind::Deno, fs::absolute("deno"), "2.5.6", true};
    engine.set_js_setup(setup);
    // Makes sure the setup was stored; otherwise the final check would pass without use_program()
    // having dropped anything.
    ASSERT_TRUE(engine.js_setup().has_value());
    engine.use_program("/opt/new/yt-dlp");
    EXPECT_EQ(engine.js_setup(), std::nullopt);
}

}  // namespace
}  // namespace tavisk
