// The download manager with the real engine, queue and tools against the fixture media site.

#include "app/core/downloader.h"

#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/core/ffmpeg.h"

#include "engine_download_recorder.h"
#include "fixture_site.h"
#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FixtureSite;

// What the manager reported, from whichever thread it reported it.
struct Reports {
    // Mutable so that the const readers below can take the lock too.
    mutable std::mutex mutex;
    std::vector<std::string> statuses;
    std::vector<MediaInfo> infos;
    std::vector<MediaInfo> playlists;
    std::vector<std::string> added;
    // Whole items are copied here, so a test can check the state and filename as they stood at the
    // moment of completion.
    std::vector<DownloadItem> completed;
    int queue_complete = 0;

    // The lambdas hold this, so a Reports must outlive the manager given its callbacks. With
    // make_manager that holds: reports_ belongs to the fixture and the manager is a local of the
    // test body, which is destroyed earlier.
    ManagerCallbacks callbacks() {
        ManagerCallbacks c;
        c.on_status_change = [this](const std::string& text) {
            std::lock_guard lock(mutex);
            statuses.push_back(text);
        };
        c.on_info_ready = [this](const MediaInfo& info) {
            std::lock_guard lock(mutex);
            infos.push_back(info);
        };
        c.on_playlist_detected = [this](const MediaInfo& info) {
            std::lock_guard lock(mutex);
            playlists.push_back(info);
        };
        c.on_item_added = [this](const DownloadItem& item) {
            std::lock_guard lock(mutex);
            added.push_back(item.id);
        };
        c.on_download_complete = [this](const DownloadItem& item) {
            std::lock_guard lock(mutex);
            completed.push_back(item);
        };
        c.on_queue_complete = [this] {
            std::lock_guard lock(mutex);
            ++queue_complete;
        };
        return c;
    }
    // Compares the whole text against everything reported so far, so a false result means the
    // status had not come up by the time of the call. Checks for absence therefore have to come
    // before later steps that may report the same text.
    bool has_status(const std::string& text) const {
        std::lock_guard lock(mutex);
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
    // Takes the lock because wait_for polls it from the test's thread while workers may be
    // appending.
    std::size_t completed_count() const {
        std::lock_guard lock(mutex);
        return completed.size();
    }
    int queue_complete_count() const {
        std::lock_guard lock(mutex);
        return queue_complete;
    }
};

class DownloadManagerTest : public ::testing::Test {
  protected:
    // The settings are built from the folder of portable_, so portable_ has to stay declared ahead
    // of settings_: members are initialised in declaration order, not in the order of this list.
    DownloadManagerTest()
        : settings_(portable_.path()),
          engine_(std::make_shared<YtdlpEngine>(
              EngineLocation{EngineLocation::Kind::Program, "yt-dlp"})) {}

    // The order matters: the concurrency is stored before the manager is built on these settings,
    // and the callbacks are set before start(), so that no event of a running worker goes
    // unrecorded.
    std::unique_ptr<DownloadManager> make_manager(int concurrency) {
        settings_.set("download", "concurrent_downloads", concurrency);
        auto manager = std::make_unique<DownloadManager>(&settings_, engine_);
        manager->set_callbacks(reports_.callbacks());
        manager->start();
        return manager;
    }

    // An item that is no longer in the queue gives "(gone)", so a failed comparison prints
    // something readable instead of dereferencing an empty optional.
    std::string item_state(DownloadManager& manager, const std::string& id) {
        const auto item = manager.get_queue_item(id);
        return item ? item->state : "(gone)";
    }

    test::TempDir portable_;
    test::TempDir output_;
    Settings settings_;
    std::shared_ptr<YtdlpEngine> engine_;
    Reports reports_;
};

TEST_F(DownloadManagerTest, AnalysisValidatesTrimsAndReportsEachOutcome) {
    auto& site = FixtureSite::shared();
    auto manager = make_manager(1);

    // The scheme is checked before any extraction begins, which the missing "Extracting" status
    // proves.
    EXPECT_FALSE(manager->extract_media_info("ftp://127.0.0.1/clip.mp4", {}));
    EXPECT_TRUE(reports_.has_status("Invalid URL. URL must start with http:// or https://"));
    EXPECT_FALSE(reports_.has_status("Extracting media information..."));

    const auto clip = manager->extract_media_info("  " + site.url("/page/ascii.html") + "\n", {});
    ASSERT_TRUE(clip.has_value());
    EXPECT_TRUE(reports_.has_status("Media found: Morning Walk in the Park"));

    const auto feed = manager->extract_media_info(site.url("/feed/podcast.xml"), {});
    ASSERT_TRUE(feed.has_value());
    EXPECT_TRUE(reports_.has_status("Playlist detected: Tavisk Test Podcast (3 items)"));
    // A playlist is reported through both callbacks: the feed alone makes one playlist, while the
    // clip and the feed together make two infos.
    EXPECT_EQ(reports_.playlists.size(), 1u);
    EXPECT_EQ(reports_.infos.size(), 2u);

    EXPECT_FALSE(manager->extract_media_info(site.url("/status/404/clip.mp4"), {}));
    // rfind with position 0 can match at the start alone, so this is a prefix test. What follows
    // "ERROR:" is the tool's own wording and is left out of the comparison.
    const bool failed_with_tool_words = std::any_of(
        reports_.statuses.begin(), reports_.statuses.end(), [](const std::string& text) {
            return text.rfind("Extraction failed: yt-dlp extraction failed: ERROR:", 0) == 0;
        });
    EXPECT_TRUE(failed_with_tool_words);
}

TEST_F(DownloadManagerTest, QueuesPlaylistEntriesInOrderThenSaysHowMany) {
    // Not started: the items wait, so the events are exactly those of adding them.
    DownloadManager manager(&settings_, engine_);
    std::vector<std::string> events;
    ManagerCallbacks callbacks;
    callbacks.on_item_added = [&](const DownloadItem& item) {
        events.push_back("added " + item.title);
    };
    callbacks.on_status_change = [&](const std::string& text) { events.push_back(text); };
    manager.set_callbacks(callbacks);

    std::vector<PlaylistEntry> entries(3);
    for (int i = 0; i < 3; ++i) {
        entries[i].index = i + 2;
        entries[i].url = "https://site.test/" + std::to_string(i);
    }
    entries[0].title = "First";
    const auto items = manager.download_playlist_items(entries, "audio", "mp3", "best", "/out");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(events, (std::vector<std::string>{"added First", "added Item 3", "added Item 4",
                                                "3 items added to queue."}));
    EXPECT_FALSE(items[0].single_media);
    EXPECT_EQ(items[1].filename_template, settings_.filename_template());
    EXPECT_EQ(items[2].playlist_index, 4);
    // The options in force when an item is queued go with it.
    settings_.set("subtitles", "default_subtitle_option", "download");
    settings_.set("network", "proxy", "http://127.0.0.1:3128");
    const auto later = manager.download_playlist_items(entries, "audio", "mp3", "best", "/out");
    EXPECT_EQ(later[0].options, download_options_from(settings_));
    EXPECT_EQ(later[0].options.proxy, "http://127.0.0.1:3128");
    EXPECT_EQ(manager.get_queue_item(items[0].id)->options, DownloadOptions{});
    const DownloadItem single =
        manager.download_single("https://site.test/s", "S", "video", "mp4", "best", "/out");
    EXPECT_EQ(single.options.subtitles, "download");
    EXPECT_EQ(single.options.audio_language, "");
    // The audio language chosen for one media item goes with it, when it is a language code.
    const std::pair<std::string, std::string> languages[] = {
        {"de", "de"}, {"en-US", "en-US"}, {"de]+bestaudio/--exec", ""}, {"-o/tmp/x", ""}};
    for (const auto& [given, kept] : languages) {
        SCOPED_TRACE(given);
        const DownloadItem chosen =
            manager.download_single("https://site.test/s", "S", "video", "mp4", "best", "/out", 0,
                                    "", std::nullopt, std::nullopt, given);
        EXPECT_EQ(chosen.options.audio_language, kept);
        EXPECT_EQ(manager.get_queue_item(chosen.id)->options.audio_language, kept);
    }

    events.clear();
    EXPECT_TRUE(manager.download_playlist_items({}, "audio", "mp3", "best", "/out").empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(DownloadManagerTest, AnErrorWithoutTextStillGivesASentence) {
    // The scripted tool answers with a minimal title and succeeds, so the failure under test comes
    // from the callback below and not from the extraction.
    test::ScriptedTool tool({"out {\"title\": \"Clip\"}", "exit 0"});
    DownloadManager manager(&settings_, std::make_shared<YtdlpEngine>(EngineLocation{
                                            EngineLocation::Kind::Program, tool.program()}));
    ManagerCallbacks callbacks = reports_.callbacks();
    // Thrown after "Media found" has been reported. The text is two spaces, not an empty string,
    // so the manager must treat blank text as no text to arrive at its general sentence. The
    // exception must not leave extract_media_info, which returns no value instead.
    callbacks.on_info_ready = [](const MediaInfo&) { throw std::runtime_error("  "); };
    manager.set_callbacks(callbacks);
    test::LogCapture log;
    EXPECT_FALSE(manager.extract_media_info("https://site.test/clip", {}));
    EXPECT_TRUE(reports_.has_status("Media found: Clip"));
    EXPECT_TRUE(reports_.has_status(
        "Unable to extract media from this URL. The site may not be supported."));
    // The log names the kind of error as a reader knows it.
    EXPECT_TRUE(
        log.contains("error - Failed to extract media info for https://site.test/clip: "
                     "std::runtime_error: \n"))
        << testing::PrintToString(log.lines());
}

TEST_F(DownloadManagerTest, PlaylistEntriesDownloadAsThreeCompletedItems) {
    auto& site = FixtureSite::shared();
    auto manager = make_manager(2);
    const auto feed = manager->extract_media_info(site.url("/feed/podcast.xml"), {});
    ASSERT_TRUE(feed.has_value());
    const auto items = manager->download_playlist_items(feed->playlist_entries, "audio", "mp3",
                                                        "128", output_.path().string());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(reports_.has_status("3 items added to queue."));
    // The limit is generous because real downloads and conversions to mp3 run here. It is an
    // ASSERT since the loop below would prove little on an incomplete list.
    ASSERT_TRUE(test::wait_for([&] { return reports_.completed_count() == 3; }, 180s));
    for (const auto& item : reports_.completed) {
        SCOPED_TRACE(item.title);
        EXPECT_EQ(item.state, "Completed");
        EXPECT_EQ(fs::path(item.filename).extension(), ".mp3");
        // file_size throws for a missing file, so this also checks that the reported name is the
        // converted file on disk.
        EXPECT_GT(fs::file_size(item.filename), 0u);
    }
    // The last completion can be reported while its worker still counts as active, so the count is
    // polled instead of read once.
    EXPECT_TRUE(test::wait_for([&] { return manager->queue().active_count() == 0; }, 10s));
    // The worker reports the queue complete after it has left the active count.
    EXPECT_TRUE(test::wait_for([&] { return reports_.queue_complete_count() >= 1; }, 10s));
}

TEST_F(DownloadManagerTest, ThreeDownloadsAtConcurrencyTwoAllComplete) {
    auto& site = FixtureSite::shared();
    auto manager = make_manager(2);
    for (const char* path : {"/media/clip.mp4", "/media/tone.webm", "/media/chime.m4a"}) {
        // Only clip.mp4 is asked for as video in mp4; the other two are audio in m4a. For
        // tone.webm that means a change of container, hence tone.m4a in the listing below.
        const std::string media_type =
            std::string(path).find("clip") != std::string::npos ? "video" : "audio";
        // The title is left empty, which the status shows as "Unknown". The files are still named
        // after their source.
        manager->download_single(site.url(path), "", media_type,
                                 media_type == "video" ? "mp4" : "m4a", "best",
                                 output_.path().string());
    }
    EXPECT_TRUE(reports_.has_status("1 item added to queue: Unknown"));
    EXPECT_LE(manager->queue().active_count(), 2);
    ASSERT_TRUE(test::wait_for([&] { return reports_.completed_count() == 3; }, 180s));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(output_.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // The listing takes in every entry of the folder, so the exact comparison also shows that no
    // staging folder or part file is left behind.
    EXPECT_EQ(names, (std::vector<std::string>{"chime.m4a", "clip.mp4", "tone.m4a"}));
}

TEST_F(DownloadManagerTest, PauseThenResumeRestartsAThrottledDownloadAndCancelKeepsThePart) {
    auto& site = FixtureSite::shared();
    auto manager = make_manager(1);
    const auto item =
        manager->download_single(site.url("/slow/throttled.mp4?rate=262144&mb=2"), "Slow", "video",
                                 "mp4", "best", output_.path().string());
    // Waits for real progress in the Downloading state, so that the pause interrupts a running
    // transfer and not an item still waiting its turn.
    auto progressed = [&] {
        const auto now = manager->get_queue_item(item.id);
        return now && now->state == "Downloading" && now->progress > 1;
    };
    ASSERT_TRUE(test::wait_for(progressed, 60s));
    ASSERT_TRUE(manager->pause_download(item.id).has_value());
    // The state changes with the call itself, before the worker has necessarily ended, so it is
    // checked without waiting.
    EXPECT_EQ(item_state(*manager, item.id), "Paused");
    // Resuming is refused until the paused worker has ended, then restarts the download.
    ASSERT_TRUE(test::wait_for([&] { return manager->queue().active_count() == 0; }, 10s));
    ASSERT_TRUE(manager->resume_download(item.id).has_value());
    // Exactly one completion: the paused run must not have reported one of its own.
    ASSERT_TRUE(test::wait_for([&] { return reports_.completed_count() == 1; }, 120s));
    EXPECT_EQ(item_state(*manager, item.id), "Completed");
    EXPECT_TRUE(fs::is_regular_file(output_.path() / "throttled.mp4"));

    // A folder of its own, so that the finished file above is not reported as already there.
    const fs::path folder = output_ / "second";
    fs::create_directories(folder);
    // A quarter of the first rate and four times the size, so the download cannot well finish
    // before it is cancelled.
    const auto second = manager->download_single(site.url("/slow/throttled.mp4?rate=65536&mb=8"),
                                                 "Slower", "video", "mkv", "best", folder.string());
    ASSERT_TRUE(test::wait_for(
        [&] {
            const auto now = manager->get_queue_item(second.id);
            return now && now->progress > 1;
        },
        60s));
    ASSERT_TRUE(manager->cancel_download(second.id).has_value());
    // The folder is examined once the worker has ended, when its contents no longer change.
    ASSERT_TRUE(test::wait_for([&] { return manager->queue().active_count() == 0; }, 10s));
    EXPECT_EQ(item_state(*manager, second.id), "Cancelled");
    // The part file waits in the item's staging folder for a retry.
    const fs::path staging = DownloadQueue::staging_folder(folder.string(), second.id);
    // The staging folder must be the sole entry: a cancelled download leaves nothing under a final
    // name.
    EXPECT_EQ(test::names_in(folder), std::vector<std::string>{staging.filename().string()});
    bool partial_kept = false;
    for (const auto& entry : fs::directory_iterator(staging)) {
        partial_kept |= entry.path().filename().string().ends_with(".part");
    }
    EXPECT_TRUE(partial_kept);
}

// Two pages with one title, downloaded side by side: the second file used to replace the first.
TEST_F(DownloadManagerTest, TwoPagesWithOneTitleEndInTwoFiles) {
    auto& site = FixtureSite::shared();
    auto manager = make_manager(2);
    // Concurrency two lets both pages run at once, so they compete for the name Intro.mp3.
    for (const char* page : {"/page/intro-a.html", "/page/intro-b.html"}) {
        manager->download_single(site.url(page), "Intro", "audio", "mp3", "128",
                                 output_.path().string());
    }
    ASSERT_TRUE(test::wait_for([&] { return reports_.completed_count() == 2; }, 180s));
    // The numbered name comes first because a space sorts before a dot.
    EXPECT_EQ(test::names_in(output_.path()),
              (std::vector<std::string>{"Intro (1).mp3", "Intro.mp3"}));
    // A set, since either page may finish first. Two items reporting the same path would collapse
    // into one entry and fail the comparison.
    std::set<std::string> saved;
    for (const auto& item : reports_.completed) {
        saved.insert(item.filename);
        const auto info = ffmpeg_processor().get_media_info(item.filename);
        ASSERT_TRUE(info.has_value()) << item.filename;
        // Asks ffprobe for the codec, as the extension alone would not show that the sound was
        // really converted.
        EXPECT_EQ((*info)["streams"][0]["codec_name"], "mp3");
    }
    EXPECT_EQ(saved, (std::set<std::string>{(output_ / "Intro.mp3").string(),
                                            (output_ / "Intro (1).mp3").string()}));
    // Different media: a 440 Hz tone and a 550 Hz chime do not encode alike.
    EXPECT_NE(test::read_file(output_ / "Intro.mp3"), test::read_file(output_ / "Intro (1).mp3"));
}

TEST_F(DownloadManagerTest, QueueTakesItsRulesFromTheSettings) {
    settings_.set("general", "duplicate_file_behavior", "skip");
    // A negative count is taken as 0 retries. Both settings are stored before the manager is
    // built, and its queue has them without start() being called.
    settings_.set("download", "retry_count", -3);
    DownloadManager manager(&settings_, engine_);
    EXPECT_EQ(manager.queue().duplicate_file_behavior(), "skip");
    EXPECT_EQ(manager.queue().retry_count(), 0);
}

}  // namespace
}  // namespace tavisk
