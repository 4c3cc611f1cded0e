// The download window's pure logic: row keys, column texts, the matching of an analysis to the
// URL box, quality labels, the once-only finish actions and the playlist dialog's lines.

#include "app/core/queue_view.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.h"

namespace tavisk {
namespace {

// Digits are read from the left, dashes are skipped, and reading stops at the first other
// character, so "12zz" gives 0x12 = 18 and an id without digits gives 0. The long id ends in
// 14174000, which is 337068032 with bit 31 already clear.
TEST(QueueViewTest, RowKeyIsTheLow31BitsOfTheHexadecimalId) {
    const struct {
        std::string id;
        // Dropping bit 31 keeps the key from being negative and lets it fit a signed 32-bit long:
        // ffffffff becomes 2147483647 and 80000001 becomes 1.
        long key;
    } cases[] = {
        {"0000002a", 42},
        {"ffffffff", 2147483647},
        {"80000001", 1},
        {"123e4567-e89b-12d3-a456-426614174000", 337068032},
        // 16^17 + 5: past 64 bits, the low bits of the whole number and not a clamped value.
        {"100000000000000005", 5},
        {"12zz", 18},
        {"xyz", 0},
        {"", 0},
        {"--", 0},
    };
    for (const auto& c : cases) {
        // The trace is added to a failure reported in this pass, and EXPECT_EQ does not end the
        // loop, so one run names each wrong row of the table.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(row_key_of(c.id), c.key);
    }
}

// Two ids that differ only above bit 30 share a key: 0000002a and 8000002a both give 42. key() is
// therefore more than a calculation. It also records the id, and a later id takes the place of the
// earlier one in id_of().
TEST(QueueViewTest, RowKeyMapKeepsTheLatestIdOfAKey) {
    RowKeyMap map;
    EXPECT_EQ(map.key("0000002a"), 42);
    EXPECT_EQ(map.id_of(42), "0000002a");
    EXPECT_EQ(map.key("8000002a"), 42);
    EXPECT_EQ(map.id_of(42), "8000002a");
    EXPECT_EQ(map.key("00000007"), 7);
    EXPECT_EQ(map.id_of(7), "00000007");
    // A key that was not handed out gives the empty id instead of failing, so a caller has to
    // check for it before using the answer.
    EXPECT_EQ(map.id_of(43), "");
}

// The percentage is rounded to a whole number, 37.4 to 37 and 37.6 to 38. The speed is in bytes
// per second and is divided by 1048576, so 1572864 reads 1.5 MB/s. A speed still set on a
// completed or paused item is ignored.
TEST(QueueViewTest, ProgressTextShowsSpeedOnlyWhileDownloading) {
    const auto item = [](std::string_view state, double progress, double speed) {
        DownloadItem d;
        d.state = std::string(state);
        d.progress = progress;
        d.speed = speed;
        return d;
    };
    // Zero progress has two outcomes while downloading: with a speed the text starts at 0%, and
    // without one it is empty, the same as for a queued item.
    const struct {
        DownloadItem item;
        std::string text;
    } cases[] = {
        {item(ITEM_DOWNLOADING, 37.4, 1.5 * 1048576), "37% (1.5 MB/s)"},
        {item(ITEM_DOWNLOADING, 0, 1048576), "0% (1.0 MB/s)"},
        {item(ITEM_DOWNLOADING, 37.6, 0), "38%"},
        {item(ITEM_DOWNLOADING, 0, 0), ""},
        {item(ITEM_QUEUED, 0, 0), ""},
        {item(ITEM_COMPLETED, 100, 5 * 1048576), "100%"},
        {item(ITEM_PAUSED, 12.2, 2 * 1048576), "12%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.state + " " + std::to_string(c.item.progress));
        EXPECT_EQ(progress_text(c.item), c.text);
    }
}

// The text of the box is trimmed of spaces, tabs and line ends and then compared character by
// character with the three URLs of the analysis. Nothing is normalised, so a trailing slash, an
// empty query or a scheme in capitals makes it a different URL.
TEST(QueueViewTest, InfoIsForItsUrlsExactlyApartFromSurroundingSpace) {
    MediaInfo info;
    info.original_url = "https://a.example/x";
    info.webpage_url = "https://a.example/page";
    info.url = "https://cdn.example/x.mp4";
    // info_is_for takes an optional. The empty one means that there is no analysis, and it matches
    // no URL, as the check after the loop shows.
    const std::optional<MediaInfo> present = info;

    const struct {
        std::string url;
        bool matches;
    } cases[] = {
        {"https://a.example/x", true},
        {" \thttps://a.example/x\r\n", true},
        {"https://a.example/page", true},
        {"https://cdn.example/x.mp4", true},
        {"https://a.example/x/", false},
        {"HTTPS://a.example/x", false},
        {"https://a.example/x?", false},
        {"https://a.example/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(info_is_for(present, c.url), c.matches);
    }
    EXPECT_FALSE(info_is_for(std::nullopt, "https://a.example/x"));

    // An analysis that lacks a URL must not match an empty URL box.
    MediaInfo bare;
    // Only this one URL is filled in. The box of two spaces trims to an empty text, which would
    // equal the two empty URLs if those took part in the comparison.
    bare.original_url = "https://a.example/x";
    EXPECT_FALSE(info_is_for(bare, "  "));
}

// The media type picks the list and the label is looked up in it exactly. So "320 kbps" is 320 for
// audio but best for video, and "1080P" misses because of its capital. A label that is not found,
// the empty one included, gives best.
TEST(QueueViewTest, QualityLabelReadsFromTheListOfTheMediaType) {
    const struct {
        std::string media_type;
        std::string display;
        std::string value;
    } cases[] = {
        {"audio", "320 kbps", "320"},
        {"audio", "Source/Original", "original"},
        {"audio", "1080p", "best"},
        {"video", "1080p", "1080"},
        {"video", "360p", "360"},
        {"video", "320 kbps", "best"},
        {"video", "Source/Original", "best"},
        {"video", "1080P", "best"},
        {"audio", "", "best"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media_type + " " + c.display);
        EXPECT_EQ(quality_value(c.media_type, c.display), c.value);
    }
}

// A choice filled from the lists in order gives its value by place, whatever language its labels
// are shown in.
TEST(QueueViewTest, QualityValueAtAPlaceOfTheListOfTheMediaType) {
    // Places count from 0 and mean different things in the two lists: place 6 is 360 for video,
    // while for audio original is at place 5 and 6 falls back to best. A negative place such as -1
    // gives best too.
    const struct {
        std::string media_type;
        int index;
        std::string value;
    } cases[] = {
        {"audio", 0, "best"}, {"audio", 1, "320"},   {"audio", 5, "original"},
        {"audio", 6, "best"}, {"video", 3, "1080"},  {"video", 6, "360"},
        {"video", 7, "best"}, {"video", -1, "best"}, {"audio", -1, "best"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media_type + " " + std::to_string(c.index));
        EXPECT_EQ(quality_value_at(c.media_type, c.index), c.value);
    }
}

// An id fires when it enters completed or failed from another state. A repeated state stays
// silent, going from failed straight to completed fires again, and cancelled is not a finish here.
TEST(QueueViewTest, FinishTrackerFiresOncePerFinish) {
    // One tracker lives through the whole table, so the rows depend on their order. The failure of
    // b fires the second time only because queued and downloading came in between.
    FinishTracker tracker;
    const struct {
        std::string id;
        std::string_view state;
        bool fires;
    } events[] = {
        {"a", ITEM_DOWNLOADING, false}, {"a", ITEM_COMPLETED, true},    {"b", ITEM_FAILED, true},
        {"a", ITEM_COMPLETED, false},   {"a", ITEM_COMPLETED, false},   {"b", ITEM_FAILED, false},
        {"b", ITEM_QUEUED, false},      {"b", ITEM_DOWNLOADING, false}, {"b", ITEM_FAILED, true},
        {"b", ITEM_COMPLETED, true},    {"c", ITEM_CANCELLED, false},
    };
    for (std::size_t i = 0; i < std::size(events); ++i) {
        // The index serves as the trace because the same id and state occur several times with
        // different answers.
        SCOPED_TRACE(i);
        EXPECT_EQ(tracker.entered_finish(events[i].id, events[i].state), events[i].fires);
    }

    // An id that left the queue and comes back finished fires again.
    tracker.forget("a");
    // Without the forget() above, the tracker would still know this id as completed and would
    // answer false, as it does for the repeated events in the table.
    EXPECT_TRUE(tracker.entered_finish("a", ITEM_COMPLETED));
}

// note() keeps the latest state of each id and finish() counts ids by that state. A batch without
// updates reads as all completed. In the longer sentence the completed count appears even when it
// is 0, while cancelled and paused are left out when there are none.
TEST(QueueViewTest, BatchOutcomeSaysWhatHappened) {
    using Updates = std::vector<std::pair<std::string, std::string_view>>;
    const struct {
        // The updates are replayed in the order listed. The fourth row has six updates but three
        // ids, so its counts add up to three.
        Updates updates;
        std::string sentence;
    } cases[] = {
        {{}, "All downloads completed."},
        {{{"a", ITEM_DOWNLOADING}, {"a", ITEM_COMPLETED}, {"b", ITEM_COMPLETED}},
         "All downloads completed."},
        {{{"a", ITEM_DOWNLOADING}, {"a", ITEM_FAILED}},
         "Downloads finished: 0 completed, 1 failed."},
        // The last state counts: a failure retried into a completion is a completion.
        {{{"a", ITEM_FAILED},
          {"a", ITEM_QUEUED},
          {"a", ITEM_COMPLETED},
          {"b", ITEM_COMPLETED},
          {"c", ITEM_DOWNLOADING},
          {"c", ITEM_FAILED}},
         "Downloads finished: 2 completed, 1 failed."},
        {{{"a", ITEM_COMPLETED}, {"b", ITEM_CANCELLED}, {"c", ITEM_PAUSED}, {"d", ITEM_FAILED}},
         "Downloads finished: 1 completed, 1 failed, 1 cancelled, 1 paused."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        BatchOutcome outcome;
        for (const auto& [id, state] : c.updates) {
            outcome.note(id, state);
        }
        EXPECT_EQ(outcome.finish(), c.sentence);
    }

    // A lone failure's one-line reason stays on the status line; a tool's output does not.
    const struct {
        // The reason is shown when exactly one download failed and its message has no line break.
        // The yt-dlp message spans two lines and is dropped, and with two failures neither reason
        // appears, although they are the same.
        std::vector<std::pair<std::string, std::string>> failures;
        std::string sentence;
    } reasons[] = {
        {{{"a", "Skipped: Intro.mp3 already exists in /m; the existing file was kept."}},
         "Downloads finished: 0 completed, 1 failed. Skipped: Intro.mp3 already exists in /m; "
         "the existing file was kept."},
        {{{"a", "yt-dlp failed (exit code 1): [generic] x\nERROR: 404"}},
         "Downloads finished: 0 completed, 1 failed."},
        {{{"a", "Maximum retry count exceeded"}, {"b", "Maximum retry count exceeded"}},
         "Downloads finished: 0 completed, 2 failed."},
    };
    for (const auto& c : reasons) {
        SCOPED_TRACE(c.sentence);
        BatchOutcome outcome;
        for (const auto& [id, error] : c.failures) {
            outcome.note(id, ITEM_FAILED, error);
        }
        EXPECT_EQ(outcome.finish(), c.sentence);
    }

    // Each batch is counted on its own: an earlier failure is not reported again.
    BatchOutcome outcome;
    outcome.note("a", ITEM_FAILED);
    // finish() is no plain getter, as it also empties the batch. If the first id were still
    // counted, the next sentence would report 1 completed and 1 failed.
    EXPECT_EQ(outcome.finish(), "Downloads finished: 0 completed, 1 failed.");
    outcome.note("b", ITEM_COMPLETED);
    EXPECT_EQ(outcome.finish(), "All downloads completed.");
}

// Durations are cut to whole seconds and not rounded: 3725.9 becomes 3725, which is 1:02:05, and
// 59.999 stays 0:59. The hours appear from 3600 seconds on.
TEST(QueueViewTest, PlaylistLinesAndDurations) {
    const auto entry = [](int index, std::string title, double duration) {
        PlaylistEntry e;
        e.index = index;
        e.title = std::move(title);
        e.duration = duration;
        return e;
    };
    // An index below 1 is shown as a question mark, and a missing title becomes "Item" with the
    // same number or mark. Index -1 without a title therefore reads "?. Item ?".
    const struct {
        PlaylistEntry entry;
        std::string line;
    } lines[] = {
        {entry(1, "Song", 3725.9), "1. Song (1:02:05)"}, {entry(3, "", 59), "3. Item 3 (0:59)"},
        {entry(12, "Talk", 725), "12. Talk (12:05)"},    {entry(0, "Loose", 0), "?. Loose (--:--)"},
        {entry(-1, "", 45), "?. Item ? (0:45)"},
    };
    for (const auto& c : lines) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(playlist_line_text(c.entry), c.line);
    }

    // Zero, negative, NaN and infinite lengths count as unknown. They have to be sorted out before
    // the conversion to whole seconds, because converting NaN or infinity to an integer is
    // undefined in C++. 0.99 is above zero and so a known length, 0:00.
    const struct {
        double seconds;
        std::string text;
    } durations[] = {
        {0, "--:--"},
        {-3, "--:--"},
        {std::numeric_limits<double>::quiet_NaN(), "--:--"},
        {std::numeric_limits<double>::infinity(), "--:--"},
        {0.99, "0:00"},
        {59.999, "0:59"},
        {3600, "1:00:00"},
        {36000 + 61, "10:01:01"},
    };
    for (const auto& c : durations) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(playlist_duration_text(c.seconds), c.text);
    }
}

// The queue keeps its states, and the playlist manager its word for an unknown length, in
// English; a catalogue changes only what is shown.
TEST(QueueViewTest, TranslatedColumnsLeaveTheStoredStatesAlone) {
    // The character \004 is what gettext puts between a context and its text, so the third entry
    // is "Unknown" in the context "Duration". The catalogue stays in place for the life of this
    // object.
    const test::ScopedCatalogue catalogue(
        {
            {"Paused", "Angehalten"},
            {"Queued", "Wartet"},
            {"Duration\004Unknown", "Unbekannt"},
        },
        {}, test::ScopedCatalogue::Plain::InEveryContext);
    DownloadItem item;
    item.state = std::string(ITEM_PAUSED);
    item.error_message = "Interrupted";
    // The state is translated for display, while the error message is appended as it stands.
    EXPECT_EQ(queue_status_text(item), "Angehalten: Interrupted");
    EXPECT_EQ(item.state, ITEM_PAUSED);
    item.state = std::string(ITEM_QUEUED);
    item.held = false;
    EXPECT_EQ(queue_status_text(item), "Wartet");
    // A state the table does not know is shown as it is.
    item.state = "Merging";
    EXPECT_EQ(queue_status_text(item), "Merging");
    for (const double unknown : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        // The dashes come out even though the catalogue has a text for an unknown duration, so
        // this function does not go through that entry.
        EXPECT_EQ(playlist_duration_text(unknown), "--:--") << unknown;
    }
    EXPECT_EQ(playlist_duration_text(59), "0:59");
}

TEST(QueueViewTest, ReadyStatusNamesFFmpegOrWarnsOfIt) {
    FFmpegProcessor ffmpeg;
    // A real FFmpeg is needed, found by the processor itself. Without one the test fails here,
    // before its version is used in the expected texts.
    ASSERT_TRUE(ffmpeg.is_available());
    const std::string version = ffmpeg.version();
    // rfind with position 0 can match only at the start, which makes this a check of the prefix.
    ASSERT_EQ(version.rfind("ffmpeg version", 0), 0u) << version;

    // The FFmpeg path is read back and set again, so between this state and the next only FFprobe
    // changes and the version part must stay the same.
    ffmpeg.set_locators(ffmpeg.ffmpeg_path(), std::nullopt);
    EXPECT_EQ(ready_status(ffmpeg), "Ready | FFmpeg: " + version + " | FFprobe: Not found");
    ffmpeg.set_locators(ffmpeg.ffmpeg_path(), "ffprobe");
    EXPECT_EQ(ready_status(ffmpeg), "Ready | FFmpeg: " + version + " | FFprobe: Available");
    // Without FFmpeg the warning replaces the whole tool part, and the FFprobe that is set is not
    // reported as available.
    ffmpeg.set_locators(std::nullopt, "ffprobe");
    EXPECT_EQ(ready_status(ffmpeg),
              "Ready | WARNING: FFmpeg not found. Format conversion (MP3, WAV, FLAC) requires "
              "FFmpeg. Place ffmpeg and ffprobe next to the application.");
}

}  // namespace
}  // namespace tavisk
