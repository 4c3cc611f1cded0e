/*
 * Drives PlaylistManager with scripted functions in place of the real analysis and details pass,
 * so no test needs the network. A flat analysis goes in through detect_and_extract, which
 * remembers the playlist together with its address and network options. fetch_details then runs
 * the details source for that address and merges each report into the remembered entries, which
 * the getters and selections read. The tests hold this path to its rules when reports are out of
 * range, when the playlist changes in the middle of a pass, and when a second thread is reading.
 * The wording of the progress sentences and durations is checked separately.
 */
#include "app/core/playlist.h"

#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/core/engine.h"

#include "test_support.h"

namespace tavisk {
namespace {

// Entries are numbered from 1 and the count matches the list. Address and duration stay at their
// defaults, so a test can tell what a details report has added.
MediaInfo playlist_of(int count, const std::string& title = "Mix") {
    MediaInfo info;
    info.is_playlist = true;
    info.title = title;
    info.playlist_title = title;
    info.playlist_count = count;
    for (int i = 1; i <= count; ++i) {
        PlaylistEntry entry;
        entry.index = i;
        entry.title = "Track " + std::to_string(i);
        info.playlist_entries.push_back(entry);
    }
    return info;
}

// Leaves is_playlist untouched, and that is what makes the manager treat the result as one item
// and not as a list.
MediaInfo single(const std::string& title) {
    MediaInfo info;
    info.title = title;
    return info;
}

// Answers flat and full analyses from the given functions, counting the calls and noting the
// network each was given.
struct ScriptedAnalysis {
    std::function<std::optional<MediaInfo>()> flat;
    std::function<std::optional<MediaInfo>()> full;
    int full_calls = 0;
    std::vector<DownloadOptions> networks{};

    // The returned function holds a pointer to this object, so the object must outlive the manager
    // and must not be moved or copied in its place.
    PlaylistManager::Extractor extractor() {
        return [this](const std::string&, bool process,
                      const DownloadOptions& network) -> std::optional<MediaInfo> {
            // Noted before the kinds of analysis part ways, so the list shows every call and its
            // length is the number of calls.
            networks.push_back(network);
            if (!process) {
                return flat();
            }
            ++full_calls;
            return full();
        };
    }
};

std::vector<std::string> titles(const std::vector<PlaylistEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries) {
        result.push_back(entry.title);
    }
    return result;
}

// The media address differs on purpose from the page address of an entry, so a merge that copied
// it over would be noticed.
PlaylistEntry details(int index, const std::string& title, double duration) {
    PlaylistEntry entry;
    entry.index = index;
    entry.title = title;
    entry.duration = duration;
    entry.url = "https://cdn.test/media-" + std::to_string(index) + ".mp4";
    return entry;
}

// The user's proxy and cookies, as the window reads them from the settings.
DownloadOptions user_network() {
    DownloadOptions options;
    options.proxy = "socks5://127.0.0.1:1080";
    options.cookies = "file";
    options.cookies_file = "/home/user/cookies.txt";
    return options;
}

// The flat pass answers on its own; the details that the full pass reports later arrive in the
// remembered entries in place, whatever way the pass ends, and an entry it does not report, or
// reports out of range, stays as the flat pass gave it. Both passes go through the user's network.
TEST(PlaylistManagerTest, TheFlatPassAnswersAndDetailsArriveInPlace) {
    using End = YtdlpEngine::DetailsEnd;
    // The way the pass ends must not matter for what was already merged, and fetch_details must
    // return that ending unchanged.
    for (const End end : {End::Complete, End::Failed, End::TimedOut, End::Cancelled}) {
        SCOPED_TRACE(static_cast<int>(end));
        ScriptedAnalysis analysis{[] {
                                      MediaInfo flat = playlist_of(3, "Flat");
                                      for (auto& entry : flat.playlist_entries) {
                                          entry.url =
                                              "https://site.test/e" + std::to_string(entry.index);
                                      }
                                      return flat;
                                  },
                                  [] { return playlist_of(3, "Full"); }};
        int source_calls = 0;
        PlaylistManager manager(
            analysis.extractor(),
            [&](const std::string& url, const DownloadOptions& network,
                const std::function<void(const PlaylistEntry&)>& on_entry, const CancelFlag&) {
                ++source_calls;
                EXPECT_EQ(url, "https://site.test/list");
                EXPECT_EQ(network, user_network());
                // The reports come out of order and include two awkward ones: index 9 in a list of
                // three, and an entry with an empty title. The first must be dropped whole; the
                // second may add its duration but must not blank the name.
                on_entry(details(2, "Detailed Two", 42));
                on_entry(details(9, "Beyond the list", 1));
                on_entry(details(1, "", 5));
                return end;
            });
        const auto flat = manager.detect_and_extract("https://site.test/list", user_network());
        ASSERT_TRUE(flat.has_value());
        EXPECT_EQ(flat->playlist_title, "Flat");
        // The flat answer is enough here, so the full analysis is never asked for.
        EXPECT_EQ(analysis.full_calls, 0);
        EXPECT_EQ(analysis.networks, std::vector<DownloadOptions>{user_network()});

        std::vector<PlaylistEntry> heard;
        CancelFlag cancel;
        // No network options are passed in this call, yet the source expects the user's. The
        // manager has to keep them from detect_and_extract, or the details pass would go out
        // without the proxy and cookies.
        EXPECT_EQ(manager.fetch_details(
                      "https://site.test/list", [&](const PlaylistEntry& e) { heard.push_back(e); },
                      cancel),
                  end);
        EXPECT_EQ(source_calls, 1);
        const auto entries = manager.get_playlist_items();
        EXPECT_EQ(titles(entries),
                  (std::vector<std::string>{"Track 1", "Detailed Two", "Track 3"}));
        // Two of the three reports are heard, in the order they came. The listener gets the merged
        // entry as it is stored, not the raw report, which is why heard[0] equals entries[1] with
        // its page address included.
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(heard[0], entries[1]);
        EXPECT_EQ(heard[1], entries[0]);
        EXPECT_EQ(entries[0].duration, 5);
        EXPECT_EQ(entries[1].duration, 42);
        EXPECT_EQ(entries[2].duration, 0);
        // The entry's own page stays what is downloaded.
        EXPECT_EQ(entries[1].url, "https://site.test/e2");
    }
}

// Details for a playlist that is no longer the one remembered change nothing.
TEST(PlaylistManagerTest, DetailsOfAnotherAddressChangeNothing) {
    std::string listed = "Old";
    ScriptedAnalysis analysis{[&] { return playlist_of(2, listed); },
                              [] { return playlist_of(2); }};
    // The source below has to call the manager it is being passed to, which does not exist yet at
    // that point; the pointer is filled in right after construction and before any pass runs.
    PlaylistManager* self = nullptr;
    PlaylistManager manager(
        analysis.extractor(),
        [&](const std::string&, const DownloadOptions&,
            const std::function<void(const PlaylistEntry&)>& on_entry, const CancelFlag&) {
            on_entry(details(1, "Before the new analysis", 1));
            listed = "New";
            // A new analysis from inside the running source, as a window might start one. It would
            // hang if fetch_details held a plain lock while the source runs.
            self->detect_and_extract("https://site.test/new", {});
            on_entry(details(2, "After the new analysis", 2));
            return YtdlpEngine::DetailsEnd::Complete;
        });
    self = &manager;
    ASSERT_TRUE(manager.detect_and_extract("https://site.test/old", {}));
    CancelFlag cancel;
    int heard = 0;
    // This address was never analysed, so the pass ends as failed and the listener hears nothing.
    EXPECT_EQ(manager.fetch_details(
                  "https://site.test/elsewhere", [&](const PlaylistEntry&) { ++heard; }, cancel),
              YtdlpEngine::DetailsEnd::Failed);
    EXPECT_EQ(heard, 0);
    manager.fetch_details(
        "https://site.test/old", [&](const PlaylistEntry&) { ++heard; }, cancel);
    // The first report came while the old list was still the remembered one and was heard. The
    // second came after the switch, and although index 2 exists in the new list as well, it must
    // not be applied there.
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(manager.get_playlist_title(), "New");
    EXPECT_EQ(titles(manager.get_playlist_items()),
              (std::vector<std::string>{"Track 1", "Track 2"}));
}

TEST(PlaylistManagerTest, SingleMediaLeavesTheCurrentPlaylistAndFailuresReachTheCaller) {
    bool as_playlist = true;
    bool fail = false;
    ScriptedAnalysis analysis{[&]() -> std::optional<MediaInfo> {
                                  if (fail) {
                                      throw ExtractionError("yt-dlp extraction failed: boom");
                                  }
                                  return as_playlist ? playlist_of(2) : single("Clip");
                              },
                              [] { return playlist_of(2); }};
    PlaylistManager manager(analysis.extractor());
    ASSERT_TRUE(manager.detect_and_extract("https://site.test/list", {}));
    as_playlist = false;
    const auto clip = manager.detect_and_extract("https://site.test/clip", {});
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->title, "Clip");
    EXPECT_EQ(analysis.full_calls, 0);
    // The two entries come from the first address: a single clip is returned to the caller but
    // does not replace the remembered playlist.
    EXPECT_EQ(manager.get_playlist_count(), 2);

    fail = true;
    // The error must reach the caller with its type intact and not be turned into an empty result.
    EXPECT_THROW(manager.detect_and_extract("https://site.test/x", {}), ExtractionError);

    // An analysis that finds nothing is not an error: the caller gets no value, and the manager
    // stays as empty as it was built.
    ScriptedAnalysis nothing{[] { return std::optional<MediaInfo>(); },
                             [] { return std::optional<MediaInfo>(); }};
    PlaylistManager empty(nothing.extractor());
    EXPECT_FALSE(empty.detect_and_extract("https://site.test/x", {}).has_value());
    EXPECT_EQ(empty.get_playlist_title(), "");
    EXPECT_EQ(empty.get_playlist_count(), 0);
    EXPECT_TRUE(empty.get_playlist_items().empty());
}

// The details pass runs on a thread of its own while the window reads the entries and may
// start another analysis.
TEST(PlaylistManagerTest, DetailsArriveWhileTheEntriesAreRead) {
    constexpr int COUNT = 500;
    // The full analysis would give a single entry, so using it by mistake would show in the final
    // count.
    ScriptedAnalysis analysis{[] { return playlist_of(COUNT); }, [] { return playlist_of(1); }};
    PlaylistManager manager(
        analysis.extractor(),
        [](const std::string&, const DownloadOptions&,
           const std::function<void(const PlaylistEntry&)>& on_entry, const CancelFlag& cancel) {
            for (int i = 1; i <= COUNT && !cancel.is_set(); ++i) {
                on_entry(details(i, "Detailed " + std::to_string(i), i));
            }
            return YtdlpEngine::DetailsEnd::Complete;
        });
    ASSERT_TRUE(manager.detect_and_extract("https://site.test/list", {}));
    CancelFlag cancel;
    // Atomic because the pass thread adds to it while this thread reads it in the loop condition.
    std::atomic<int> heard{0};
    std::thread pass([&] {
        manager.fetch_details(
            "https://site.test/list", [&](const PlaylistEntry&) { ++heard; }, cancel);
    });
    // The body runs at least once, even if the pass has finished before the loop starts. The
    // listener is called for all 500 reports, so the loop ends once the last one has been heard.
    do {
        for (const auto& entry : manager.get_playlist_items()) {
            EXPECT_FALSE(entry.title.empty());
        }
    } while (heard.load() < COUNT);
    // The thread uses manager, heard and cancel by reference, so it must end before they go out of
    // scope; a thread destroyed without a join would also terminate the program.
    pass.join();
    const auto entries = manager.get_playlist_items();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(COUNT));
    EXPECT_EQ(entries.back().title, "Detailed " + std::to_string(COUNT));
    EXPECT_EQ(entries.front().duration, 1);
}

TEST(PlaylistManagerTest, DetailsSentences) {
    using End = YtdlpEngine::DetailsEnd;
    const std::string kept = "the others keep the names the playlist gave.";
    const struct {
        // No value means that the pass is still running, and the sentence then depends on the
        // total alone.
        std::optional<End> end;
        int reported;
        int total;
        std::string sentence;
    } cases[] = {
        {std::nullopt, 0, 200, "Loading details for 200 entries\u2026"},
        {std::nullopt, 0, 1, "Loading details for 1 entry\u2026"},
        {End::Complete, 200, 200, "Details loaded for all 200 entries."},
        {End::Complete, 1, 1, "Details loaded for the entry."},
        {End::Complete, 180, 200, "Details loaded for 180 of 200 entries; " + kept},
        {End::TimedOut, 40, 200, "Details loaded for 40 of 200 entries; " + kept},
        {End::Failed, 0, 200,
         "Details could not be loaded; the entries keep the names the playlist gave."},
        {End::TimedOut, 0, 3,
         "Details could not be loaded; the entries keep the names the playlist gave."},
        {End::Cancelled, 5, 200, ""},
    };
    // For a finished pass the number of reports picks the sentence, not the ending: 180 of 200
    // after a complete pass and 40 of 200 after a timeout read alike, and none at all reads as a
    // failure. A cancelled pass says nothing, even with 5 reports in.
    for (const auto& c : cases) {
        EXPECT_EQ(playlist_details_sentence(c.end, c.reported, c.total), c.sentence);
    }
}

TEST(PlaylistManagerTest, Selections) {
    ScriptedAnalysis analysis{[] { return playlist_of(5); }, [] { return playlist_of(5); }};
    PlaylistManager manager(analysis.extractor());
    ASSERT_TRUE(manager.detect_and_extract("https://site.test/list", {}));
    using Titles = std::vector<std::string>;
    // Indices count from 1. The order and the repeats of the request are kept, so 3 appears twice,
    // while 99, 0 and -1 are left out without an error.
    EXPECT_EQ(titles(manager.select_items({3, 1, 3, 99, 0, -1})),
              (Titles{"Track 3", "Track 1", "Track 3"}));
    // Both ends are included and the range is cut to the list: 0 to 2 becomes 1 to 2.
    EXPECT_EQ(titles(manager.select_range(0, 2)), (Titles{"Track 1", "Track 2"}));
    // A reversed range is empty; the ends are not swapped.
    EXPECT_EQ(titles(manager.select_range(4, 2)), Titles{});
    EXPECT_EQ(titles(manager.select_range(2, 99)),
              (Titles{"Track 2", "Track 3", "Track 4", "Track 5"}));
    // The whole range lies before the first entry, so raising the start to 1 must not let entry 1
    // slip in.
    EXPECT_EQ(titles(manager.select_range(-3, 0)), Titles{});
    EXPECT_EQ(manager.select_all().size(), 5u);
    manager.clear();
    EXPECT_TRUE(manager.select_all().empty());
}

TEST(PlaylistManagerTest, DurationTexts) {
    const struct {
        std::optional<double> seconds;
        const char* text;
    } cases[] = {
        {std::nullopt, "Unknown"}, {0.0, "Unknown"},      {-5.0, "Unknown"},
        {3725.0, "1:02:05"},       {65.0, "1:05"},        {59.9, "0:59"},
        {3600.0, "1:00:00"},       {36000.5, "10:00:00"},
    };
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, hence 1:02:05. Fractions are cut off, not
    // rounded, so 59.9 stays 0:59. Minutes get a leading zero only after an hour, and zero or
    // negative lengths count as unknown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PlaylistManager::format_duration(c.seconds), c.text);
    }
}

}  // namespace
}  // namespace tavisk
