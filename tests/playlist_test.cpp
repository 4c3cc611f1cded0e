#include "app/core/playlist.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/engine.h"

#include "test_support.h"

namespace tavisk {
namespace {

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

MediaInfo single(const std::string& title) {
    MediaInfo info;
    info.title = title;
    return info;
}

// Answers flat and full analyses from the given functions, counting the calls.
struct ScriptedAnalysis {
    std::function<std::optional<MediaInfo>()> flat;
    std::function<std::optional<MediaInfo>()> full;
    int full_calls = 0;

    PlaylistManager::Extractor extractor() {
        return [this](const std::string&, bool process) -> std::optional<MediaInfo> {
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

TEST(PlaylistManagerTest, PlaylistIsFetchedInFullAndFallsBackToTheFlatPass) {
    const MediaInfo flat = playlist_of(3, "Flat");
    const struct {
        const char* name;
        std::function<std::optional<MediaInfo>()> full;
        std::string chosen_title;
        const char* warning;
    } cases[] = {
        {"full pass with entries", [] { return playlist_of(2, "Full"); }, "Full", nullptr},
        {"full pass without entries", [] { return playlist_of(0, "Full"); }, "Flat",
         "Full playlist extraction returned no entries, using flat info"},
        {"full pass gives nothing", [] { return std::optional<MediaInfo>(); }, "Flat",
         "Full playlist extraction returned no entries, using flat info"},
        {"full pass fails",
         []() -> std::optional<MediaInfo> {
             throw ExtractionError("Extraction timed out. The site may be slow or unresponsive.");
         },
         "Flat",
         "Full playlist extraction failed, using flat info: Extraction timed out. The site may "
         "be slow or unresponsive."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnalysis analysis{[&] { return flat; }, c.full};
        PlaylistManager manager(analysis.extractor());
        test::LogCapture log;
        const auto result = manager.detect_and_extract("https://site.test/list");
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->playlist_title, c.chosen_title);
        EXPECT_EQ(manager.get_playlist_title(), c.chosen_title);
        EXPECT_EQ(analysis.full_calls, 1);
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains(c.warning));
        }
    }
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
    ASSERT_TRUE(manager.detect_and_extract("https://site.test/list"));
    as_playlist = false;
    const auto clip = manager.detect_and_extract("https://site.test/clip");
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->title, "Clip");
    EXPECT_EQ(analysis.full_calls, 1);
    EXPECT_EQ(manager.get_playlist_count(), 2);

    fail = true;
    EXPECT_THROW(manager.detect_and_extract("https://site.test/x"), ExtractionError);

    ScriptedAnalysis nothing{[] { return std::optional<MediaInfo>(); },
                             [] { return std::optional<MediaInfo>(); }};
    PlaylistManager empty(nothing.extractor());
    EXPECT_FALSE(empty.detect_and_extract("https://site.test/x").has_value());
    EXPECT_EQ(empty.get_playlist_title(), "");
    EXPECT_EQ(empty.get_playlist_count(), 0);
    EXPECT_TRUE(empty.get_playlist_items().empty());
}

TEST(PlaylistManagerTest, Selections) {
    ScriptedAnalysis analysis{[] { return playlist_of(5); }, [] { return playlist_of(5); }};
    PlaylistManager manager(analysis.extractor());
    ASSERT_TRUE(manager.detect_and_extract("https://site.test/list"));
    using Titles = std::vector<std::string>;
    EXPECT_EQ(titles(manager.select_items({3, 1, 3, 99, 0, -1})),
              (Titles{"Track 3", "Track 1", "Track 3"}));
    EXPECT_EQ(titles(manager.select_range(0, 2)), (Titles{"Track 1", "Track 2"}));
    EXPECT_EQ(titles(manager.select_range(4, 2)), Titles{});
    EXPECT_EQ(titles(manager.select_range(2, 99)),
              (Titles{"Track 2", "Track 3", "Track 4", "Track 5"}));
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PlaylistManager::format_duration(c.seconds), c.text);
    }
}

}  // namespace
}  // namespace tavisk
