// The engine with yt-dlp's library embedded in the process, against the fixture media site.

#include "app/core/ytdlp_module.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "app/core/engine.h"
#include "app/core/ffmpeg.h"
#include "app/utils/process_runner.h"

#include "engine_download_recorder.h"
#include "engine_network_checks.h"
#include "fixture_site.h"
#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FixtureSite;

// Builds the engine on a backend it shares with the caller. The default is the real embedded
// library; a test that has to step in between passes a wrapper of its own, as with CancelOnStart
// below.
YtdlpEngine in_process_engine(std::shared_ptr<InProcessBackend> backend = ytdlp_module_backend()) {
    return YtdlpEngine({EngineLocation::Kind::InProcess, {}}, std::move(backend));
}

using Outcome = test::DownloadOutcome;
using test::download;
using test::names_in;

TEST(EngineInProcessTest, LoadsTheLibraryAndReadsItsVersion) {
    ASSERT_TRUE(ytdlp_module_backend()->available());
    const std::string version = in_process_engine().version();
    EXPECT_NE(version, "Unknown");
    EXPECT_TRUE(std::all_of(version.begin(), version.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
    })) << version;
}

// Debian's library predates the runtime options: the setup holds no runtime (none is looked
// for), and analyses with it still work, as the library's own option parser would refuse the
// options. Whether it could import the solver scripts is what the system's Python says.
TEST(EngineInProcessTest, DebiansLibraryGetsNoRuntimeAndSaysWhatPythonFinds) {
    const auto backend = ytdlp_module_backend();
    ASSERT_TRUE(backend->available());
    // An interpreter outside this process answers the same question the backend is asked below.
    // find_spec looks the module up without importing it, and print adds the newline that the
    // comparison expects.
    const auto python = run_process(
        {"/usr/bin/python3", "-c",
         "import importlib.util; print(importlib.util.find_spec('yt_dlp_ejs') is not None)"},
        60s);
    ASSERT_EQ(python.exit_code, 0) << python.std_err;
    EXPECT_EQ(backend->has_solver_scripts(), python.std_out == "True\n") << python.std_out;

    auto engine = in_process_engine();
    test::TempDir data;
    // The finder passed below notes that it was called. An empty runtime alone could not tell a
    // search that found nothing from no search at all.
    bool looked = false;
    const auto setup = probe_js_setup(engine, data.path(), [&](const std::string&) {
        looked = true;
        return std::optional<fs::path>();
    });
    // Stops here on a machine whose library does know the runtime options, since the rest holds
    // only for one that does not.
    ASSERT_FALSE(setup.support.knows_runtimes)
        << "this machine's library is " << setup.support.ytdlp_version;
    EXPECT_EQ(setup.support.ytdlp_version, backend->version());
    // False is expected whatever the backend answered above, even where Python finds the scripts.
    EXPECT_FALSE(setup.support.has_solver_scripts);
    EXPECT_EQ(setup.runtime, std::nullopt);
    EXPECT_FALSE(looked);
    engine.set_js_setup(setup);
    const auto page = engine.extract_info(FixtureSite::shared().url("/page/ascii.html"), true);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->title, "Morning Walk in the Park");
}

TEST(EngineInProcessTest, AnalysesFilesPagesAndFeedsLikeTheProgram) {
    auto& site = FixtureSite::shared();
    const auto engine = in_process_engine();
    const YtdlpEngine program({EngineLocation::Kind::Program, "yt-dlp"});

    const auto file = engine.extract_info(site.url("/media/clip.mp4"));
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->is_playlist);
    EXPECT_EQ(file->title, "clip");
    EXPECT_EQ(file->formats.size(), 1u);

    const auto page = engine.extract_info(site.url("/page/unicode.html"));
    ASSERT_TRUE(page.has_value());
    // The literal is split because a hex escape takes in every hex digit that follows it: \xaf
    // with a c right behind it would be read as one longer escape, and so would \xb6 with a d.
    EXPECT_EQ(page->title,
              "Caf\xc3\xa9 \xc3\x9cn\xc3\xaf"
              "c\xc3\xb6"
              "d\xc3\xa9 \xe2\x80\x93 "
              "\xe2\x98\x95 Morning");

    // Both back ends give the same records, the lazily listed entries of a feed included.
    for (const bool process : {false, true}) {
        SCOPED_TRACE(process ? "full" : "flat");
        const std::string url = site.url("/feed/podcast.xml");
        const auto ours = engine.extract_info(url, process);
        const auto theirs = program.extract_info(url, process);
        ASSERT_TRUE(ours.has_value());
        ASSERT_TRUE(theirs.has_value());
        EXPECT_TRUE(ours->is_playlist);
        EXPECT_EQ(ours->playlist_title, "Tavisk Test Podcast");
        // The counts are asserted before any indexing, since the check of the third entry and the
        // loop reach into both lists. The program's run is the reference: ids and URLs have to
        // match it entry by entry.
        ASSERT_EQ(ours->playlist_entries.size(), 3u);
        EXPECT_EQ(ours->playlist_entries[2].title, "Episode 3 \xe2\x80\x93 Caf\xc3\xa9 Chime");
        ASSERT_EQ(theirs->playlist_entries.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(ours->playlist_entries[i].id, theirs->playlist_entries[i].id);
            EXPECT_EQ(ours->playlist_entries[i].url, theirs->playlist_entries[i].url);
        }
    }
}

TEST(EngineInProcessTest, AnalysisOfAMissingPagePassesTheLibrarysWordsOn) {
    auto& site = FixtureSite::shared();
    try {
        // Analysis reports a failure by throwing, so returning at all fails the test. The
        // library's own wording must survive here, unlike in downloads, whose errors are replaced
        // by translated messages.
        in_process_engine().extract_info(site.url("/status/404/clip.mp4"));
        ADD_FAILURE() << "analysis of a 404 answer succeeded";
    } catch (const ExtractionError& e) {
        EXPECT_NE(std::string(e.what()).find("HTTP Error 404"), std::string::npos) << e.what();
    }
}

TEST(EngineInProcessTest, AudioIsConvertedToMp3AndTheSourceRemoved) {
    auto& site = FixtureSite::shared();
    test::TempDir dir;
    Outcome outcome;
    download(in_process_engine(), outcome, site.url("/media/tone.webm"), dir.path(), "audio", "mp3",
             "192");
    // The streamed text is evaluated only when the assertion fails, so front() is not called on an
    // empty list.
    ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    EXPECT_TRUE(outcome.result);
    ASSERT_EQ(outcome.completions.size(), 1u);
    EXPECT_EQ(outcome.completions[0], (dir / "tone.mp3").string());
    // The converted file must be the only one left, which shows that the downloaded webm was
    // deleted after the conversion.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tone.mp3"});
    // Two kinds of progress arrive through the one callback: transfer updates with an empty status
    // and byte counts, and a converted status from the step that follows.
    EXPECT_TRUE(outcome.saw([](const ProgressInfo& p) {
        return p.status.empty() && p.total_bytes > 0 && p.downloaded_bytes > 0;
    }));
    EXPECT_TRUE(outcome.saw([](const ProgressInfo& p) { return p.status == "converted"; }));
    // Reads the codec from the file itself, as the .mp3 name alone would also fit a renamed webm.
    const auto info = ffmpeg_processor().get_media_info(dir / "tone.mp3");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ((*info)["streams"][0]["codec_name"], "mp3");
}

// The program's standard output is a terminal's when it was started from one: the library's own
// lines and progress bar must not fill it, while its progress still reaches the window.
TEST(EngineInProcessTest, TheLibraryWritesNothingOfItsOwnToStandardOutput) {
    auto& site = FixtureSite::shared();
    test::TempDir dir;
    Outcome outcome;
    // GoogleTest redirects the file descriptor, so what Python writes is caught as well as output
    // from C++. The capture ends before the first assertion, so an early return cannot leave it
    // running.
    testing::internal::CaptureStdout();
    download(in_process_engine(), outcome, site.url("/media/tone.webm"), dir.path(), "audio", "mp3",
             "192");
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    for (const char* mark : {"[download]", "[info]", "[generic]", "[ExtractAudio]"}) {
        EXPECT_EQ(printed.find(mark), std::string::npos) << mark << " in:\n" << printed;
    }
    // Silence could also mean that the hooks were not called at all, so progress must still have
    // come through.
    EXPECT_TRUE(outcome.saw([](const ProgressInfo& p) { return p.downloaded_bytes > 0; }));
}

// The options of a download reach the tool: one second of the three-second clip, tagged with
// the page's title.
TEST(EngineInProcessTest, TheLibraryTakesATimeRangeAndEmbedsTheTagsLikeTheProgram) {
    auto& site = FixtureSite::shared();
    test::TempDir dir;
    Outcome outcome;
    download(in_process_engine(), outcome, site.url("/page/ascii.html"), dir.path(), "video", "mp4",
             "best", nullptr, test::one_second_tagged());
    test::expect_one_second_tagged(outcome, dir.path());
}

// The checks named expect_ take the engine as an argument, so the same expectations can be put to
// either back end. This test and several below only supply the in-process engine.
TEST(EngineInProcessTest, TheLibraryWritesSubtitlesBesideTheVideoOrIntoItLikeTheProgram) {
    test::expect_subtitles_as_asked(in_process_engine(), FixtureSite::shared());
}

TEST(EngineInProcessTest, TheLibraryEmbedsChaptersAndSplitsAtThemLikeTheProgram) {
    test::expect_chapters_embedded_and_split(in_process_engine(), FixtureSite::shared());
}

TEST(EngineInProcessTest, TheLibrarySendsTheCookiesFileLikeTheProgram) {
    test::expect_cookies_file_sent(in_process_engine());
}

TEST(EngineInProcessTest, CookiesThatCannotBeHadAreSaidPlainlyLikeTheProgram) {
    test::expect_cookie_failures_said_plainly(in_process_engine());
}

TEST(EngineInProcessTest, TheLibraryGoesThroughTheProxyLikeTheProgram) {
    test::expect_proxy_used(in_process_engine());
}

TEST(EngineInProcessTest, AnalysisGoesThroughTheProxyWithTheCookiesLikeTheProgram) {
    test::expect_analysis_through_the_users_network(in_process_engine());
}

TEST(EngineInProcessTest, BothPlaylistPassesGoThroughTheProxyWithTheCookiesLikeTheProgram) {
    test::expect_playlist_passes_through_the_users_network(in_process_engine());
}

TEST(EngineInProcessTest, AnalysisReadsAPrivateCopyOfTheCookiesThatGoesWithItLikeTheProgram) {
    test::expect_private_cookies_copy_during_analysis(in_process_engine());
}

TEST(EngineInProcessTest, TheLibraryTakesSponsorBlockOptionsAndKeepsTheWholeClipLikeTheProgram) {
    test::expect_sponsorblock_accepted(in_process_engine());
}

// The library hands the playlist over whole; its entries' details then arrive as the
// program's do.
TEST(EngineInProcessTest, PlaylistDetailsArriveLikeTheProgram) {
    // Uses a site of its own and not the shared one, so whatever the check changes or counts there
    // stays apart from the other tests.
    FixtureSite site;
    test::expect_entry_details(in_process_engine(), site);
}

TEST(EngineInProcessTest, SeparateStreamsAreMergedIntoMkv) {
    auto& site = FixtureSite::shared();
    test::TempDir dir;
    Outcome outcome;
    // yt-dlp downloads separate picture and sound streams as files of their own before joining
    // them. A folder that holds clip.mkv alone shows that the parts were merged and then removed.
    download(in_process_engine(), outcome, site.url("/dash/clip.mpd"), dir.path(), "video", "mkv");
    ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    ASSERT_EQ(outcome.completions.size(), 1u);
    EXPECT_EQ(outcome.completions[0], (dir / "clip.mkv").string());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip.mkv"});
}

TEST(EngineInProcessTest, ErrorAnswersGiveTheTranslatedMessages) {
    auto& site = FixtureSite::shared();
    const auto engine = in_process_engine();
    // Each address must end in exactly one error with the full translated text, no completion and
    // a false result. A new folder and recorder for each case keep one failure from showing up in
    // the next.
    const struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"/broken/403.html",
         "Access denied (HTTP 403 Forbidden). The site may block automated downloads."},
        {"/status/404/clip.mp4",
         "Media not found (HTTP 404). The URL may be invalid or the media may have been removed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test::TempDir dir;
        Outcome outcome;
        download(engine, outcome, site.url(c.path), dir.path(), "video", "mp4");
        EXPECT_FALSE(outcome.result);
        EXPECT_TRUE(outcome.completions.empty());
        EXPECT_EQ(outcome.errors, std::vector<std::string>{c.message});
    }
}

TEST(EngineInProcessTest, CancelDuringTheDownloadGivesOneCancellation) {
    auto& site = FixtureSite::shared();
    test::TempDir dir;
    auto cancel = std::make_shared<CancelFlag>();
    Outcome outcome;
    // Set once download() has returned, so the test can wait with a time limit where join() would
    // block without one.
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        download(in_process_engine(), outcome, site.url("/slow/throttled.mp4?rate=65536&mb=8"),
                 dir.path(), "video", "mp4", "best", cancel);
        returned = true;
    });
    // Waits until part of the file has come, so that the cancel strikes during the transfer and
    // not before it starts.
    ASSERT_TRUE(test::wait_for(
        [&] { return outcome.saw([](const ProgressInfo& p) { return p.percent > 1; }); }, 60s));
    cancel->set();
    ASSERT_TRUE(test::wait_for([&] { return returned.load(); }, 10s));
    // After the join the worker no longer writes to the outcome, so its fields can be read
    // directly.
    worker.join();
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.errors, std::vector<std::string>{"Download cancelled by user."});
    EXPECT_TRUE(outcome.completions.empty());
    const auto names = names_in(dir.path());
    // The unfinished file stays behind under yt-dlp's .part name; a cancel does not clear the
    // folder.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find(".part"), std::string::npos) << names[0];
}

// Sets the cancel flag once the library is asked to download, before it reports anything.
class CancelOnStart : public InProcessBackend {
  public:
    // Has to be the same flag that the test gives to the download call, or the engine would not
    // see it being set.
    explicit CancelOnStart(CancelEvent cancel) : cancel_(std::move(cancel)) {}
    bool available() override { return real_->available(); }
    std::string version() override { return real_->version(); }
    std::optional<nlohmann::json> extract_info(
        const std::string& url, bool process, const std::optional<std::vector<int>>& items,
        const std::vector<std::string>& option_args) override {
        return real_->extract_info(url, process, items, option_args);
    }
    // Setting the flag here, and not before the test's call, puts the cancel after whatever the
    // engine does before it reaches the library. The real download is still started, with the flag
    // already set.
    void download(const LibraryDownload& options, const LibraryHooks& hooks) override {
        cancel_->set();
        real_->download(options, hooks);
    }

  private:
    CancelEvent cancel_;
    std::shared_ptr<InProcessBackend> real_ = ytdlp_module_backend();
};

TEST(EngineInProcessTest, HookFailuresEndInOneErrorAndNoPythonErrorEscapes) {
    auto& site = FixtureSite::shared();
    {
        SCOPED_TRACE("a cancel before the first progress event");
        test::TempDir dir;
        auto cancel = std::make_shared<CancelFlag>();
        Outcome outcome;
        download(in_process_engine(std::make_shared<CancelOnStart>(cancel)), outcome,
                 site.url("/media/clip.mp4"), dir.path(), "video", "mp4", "best", cancel);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.errors, std::vector<std::string>{"Download cancelled by user."});
        EXPECT_TRUE(outcome.completions.empty());
        // With the flag set this early, not even a first progress event may reach the caller.
        EXPECT_TRUE(outcome.progress.empty());
    }
    {
        SCOPED_TRACE("a progress callback that throws");
        test::TempDir dir;
        std::vector<std::string> errors;
        std::vector<std::optional<std::string>> completions;
        // Called directly and not through the recorder, since the progress callback itself has to
        // throw. The exception is raised while the library is calling back, so it has to pass
        // through the Python code and still end as one error message and a false result.
        const bool result = in_process_engine().download_with_format_conversion(
            site.url("/media/clip.mp4"), dir.path().string(), "video", "mp4", "best",
            [](const ProgressInfo&) { throw std::logic_error("the window is gone"); },
            [&](const std::optional<std::string>& path) { completions.push_back(path); },
            [&](const std::string& message) { errors.push_back(message); }, nullptr);
        EXPECT_FALSE(result);
        EXPECT_TRUE(completions.empty());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("the window is gone"), std::string::npos) << errors[0];
    }
}

TEST(EngineInProcessTest, ParallelDownloadsAllComplete) {
    auto& site = FixtureSite::shared();
    // One const engine serves all three threads, which is the point of the test. Each thread has a
    // folder and an outcome of its own, so results cannot mix.
    const auto engine = in_process_engine();
    const char* paths[] = {"/media/clip.mp4", "/media/tone.webm", "/page/ascii.html"};
    test::TempDir dirs[3];
    Outcome outcomes[3];
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. The
        // arrays are captured by reference and must outlive the threads, which the joins below
        // ensure.
        workers.emplace_back([&, i] {
            download(engine, outcomes[i], site.url(paths[i]), dirs[i].path(), "video", "mp4");
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_TRUE(outcomes[i].result);
        EXPECT_TRUE(outcomes[i].errors.empty()) << outcomes[i].errors.front();
        ASSERT_EQ(outcomes[i].completions.size(), 1u);
        ASSERT_TRUE(outcomes[i].completions[0].has_value());
        EXPECT_TRUE(fs::is_regular_file(*outcomes[i].completions[0]));
        EXPECT_EQ(fs::path(*outcomes[i].completions[0]).parent_path(), dirs[i].path());
    }
}

}  // namespace
}  // namespace tavisk
