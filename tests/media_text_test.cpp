/*
 * Checks the readable text that media_info_text makes from a record: summary lines, a separator,
 * then either the playlist with its entries or a single item with its formats. Small builders fill
 * in just the members a case needs and leave the rest at their defaults. One test compares a whole
 * text character for character; the others split the text into lines and look at the part they are
 * about, such as where a long list is cut.
 */
#include "app/core/media_text.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace tavisk {
namespace {

// Newlines separate the lines and getline ignores a final one, so "a" and "a\n" both give one
// line. A test that cares how the text ends has to look at its last character.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The parentheses matter: with braces this would be a text of two characters, the one with code 60
// and '='.
const std::string RULE(60, '=');

// A bitrate or size of 0 stands for unknown, and the text then leaves that part of the line out.
FormatInfo format(const std::string& id, const std::string& ext, const std::string& resolution,
                  const std::string& vcodec, const std::string& acodec, double abr = 0,
                  long long size = 0) {
    FormatInfo f;
    f.format_id = id;
    f.ext = ext;
    f.resolution = resolution;
    f.vcodec = vcodec;
    f.acodec = acodec;
    f.abr = abr;
    f.filesize = size;
    return f;
}

FormatInfo video_format(const std::string& id) {
    return format(id, "mp4", "1280x720", "avc1", "mp4a");
}

// The vcodec "none" is what places a format in the audio list. An acodec of "none" does not matter
// for that: such a format is still listed as video.
FormatInfo audio_format(const std::string& id, double abr = 0, long long size = 0) {
    return format(id, "m4a", "", "none", "mp4a", abr, size);
}

// Lets a table row build its record in place: edit receives a default record and changes the
// members the row is about.
template <typename Edit>
MediaInfo record(Edit edit) {
    MediaInfo info;
    edit(info);
    return info;
}

PlaylistEntry entry(int index, const std::string& title, double duration) {
    PlaylistEntry e;
    e.index = index;
    e.title = title;
    e.duration = duration;
    return e;
}

// The full text of a typical analysed video, checked line for line.
TEST(MediaInfoTextTest, SingleItemWithFormats) {
    MediaInfo info;
    // The two addresses differ, so the expected text shows that original_url is preferred for the
    // URL line.
    info.url = "https://example.com/watch?v=abc&list=x";
    info.original_url = "https://example.com/watch?v=abc";
    info.title = "Café & \"Friends\"";
    info.uploader = "Some Channel";
    // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds.
    info.duration = 3725;
    info.width = 640;
    info.height = 360;
    info.ext = "webm";
    // Sizes are divided by 1024: 2621440 bytes are 2.5 MB and 1536 bytes 1.5 KB. The bitrate 129.5
    // is shown rounded, as 130 kbps. Format 137 has no resolution and reads "unknown", whereas an
    // audio line leaves resolution and video codec out.
    info.formats = {
        format("18", "mp4", "640x360", "avc1.42001E", "mp4a.40.2", 0, 2621440),
        format("137", "mp4", "", "avc1.640028", "none"),
        audio_format("140", 129.5, 1536),
        format("251", "webm", "", "none", "opus"),
    };
    const std::string expected =
        "Title: Café & \"Friends\"\n"
        "URL: https://example.com/watch?v=abc\n"
        "Uploader/Creator: Some Channel\n"
        "Duration: 1h 2m 5s\n"
        "Resolution: 640x360\n"
        "Source Format: WEBM\n"
        "\n" +
        RULE +
        "\n"
        "Type: Single Media\n"
        "\n" +
        RULE +
        "\n"
        "Available Formats (4 total):\n"
        "\n"
        "VIDEO FORMATS:\n"
        "  18: MP4, 640x360, avc1.42001E, mp4a.40.2, ~2.5 MB\n"
        "  137: MP4, unknown, avc1.640028, none\n"
        "\n"
        "AUDIO FORMATS:\n"
        "  140: M4A, mp4a, 130 kbps, ~1.5 KB\n"
        "  251: WEBM, opus";
    EXPECT_EQ(media_info_text(info), expected);
}

// Optional summary lines appear only when their value is there.
TEST(MediaInfoTextTest, SummaryLines) {
    struct Case {
        const char* name;
        MediaInfo info;
        std::vector<std::string> head;  // the lines before the blank line and separator
    };
    // A height alone gets a line of its own, a width alone gets none. The fraction of a duration
    // is cut, so 59.9 reads 59s, and 5242880 bytes are 5 times 1024 times 1024. Negative values
    // are left out like unset ones.
    const std::vector<Case> cases = {
        {"empty record", {}, {"Title: ", "URL: "}},
        {"URL falls back to url",
         record([](MediaInfo& i) {
             i.url = "https://a.example/x";
             i.title = "T";
         }),
         {"Title: T", "URL: https://a.example/x"}},
        {"height only",
         record([](MediaInfo& i) { i.height = 720; }),
         {"Title: ", "URL: ", "Height: 720p"}},
        {"width only", record([](MediaInfo& i) { i.width = 1280; }), {"Title: ", "URL: "}},
        {"size and tags",
         record([](MediaInfo& i) {
             i.title = "T";
             i.duration = 59.9;
             i.filesize = 5242880;
             i.tags = {"music", "live", "2026"};
         }),
         {"Title: T", "URL: ", "Duration: 0m 59s", "Estimated Size: 5.0 MB",
          "Tags: music, live, 2026"}},
        {"negative numbers",
         record([](MediaInfo& i) {
             i.duration = -1;
             i.filesize = -5;
         }),
         {"Title: ", "URL: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected = c.head;
        // Without formats the text ends at the type line, with no second separator and no empty
        // list heading.
        expected.insert(expected.end(), {"", RULE, "Type: Single Media"});
        EXPECT_EQ(text_lines(media_info_text(c.info)), expected);
        // text_lines() cannot show a trailing newline, so it is checked on the text itself.
        EXPECT_NE(media_info_text(c.info).back(), '\n');
    }
}

// 25 video and 16 audio formats go over the limits of 20 and 15. The heading still counts all 41,
// and nothing in the text says that some were left out.
TEST(MediaInfoTextTest, FormatListsAreCutWithoutANote) {
    MediaInfo info;
    for (int i = 0; i < 25; ++i) {
        info.formats.push_back(video_format("v" + std::to_string(i)));
    }
    for (int i = 0; i < 16; ++i) {
        info.formats.push_back(audio_format("a" + std::to_string(i)));
    }
    const std::vector<std::string> lines = text_lines(media_info_text(info));
    // Gives the index of the first equal line, or the number of lines when there is none. The two
    // assertions below rule that out before the result is used as an index.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto video = at("VIDEO FORMATS:");
    const auto audio = at("AUDIO FORMATS:");
    ASSERT_LT(video, static_cast<long>(lines.size()));
    ASSERT_LT(audio, static_cast<long>(lines.size()));
    EXPECT_EQ(lines[video - 1], "");
    EXPECT_EQ(lines[video - 2], "Available Formats (41 total):");
    EXPECT_EQ(audio - video, 22);  // 20 video lines and the blank line
    EXPECT_EQ(lines[video + 20], "  v19: MP4, 1280x720, avc1, mp4a");
    EXPECT_EQ(lines[audio + 15], "  a14: M4A, mp4a");
    // The fifteenth audio line, at audio + 15, has to be the last one, so no remark follows the
    // cut list.
    EXPECT_EQ(static_cast<long>(lines.size()), audio + 16);
}

// The second blank line stands where the video list would have been. The bitrate 48.49 rounds down
// to 48.
TEST(MediaInfoTextTest, AudioOnlyHasTwoBlankLinesBeforeItsList) {
    MediaInfo info;
    info.formats = {audio_format("140", 128), audio_format("139", 48.49)};
    const std::vector<std::string> lines = text_lines(media_info_text(info));
    const std::vector<std::string> tail = {
        "Available Formats (2 total):", "", "", "AUDIO FORMATS:", "  140: M4A, mp4a, 128 kbps",
        "  139: M4A, mp4a, 48 kbps"};
    // The iterator arithmetic on the next line needs at least as many lines as the tail has.
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
}

MediaInfo numbered_playlist(int count) {
    MediaInfo info;
    info.title = "Mix";
    info.is_playlist = true;
    info.playlist_title = "Road Trip";
    info.playlist_count = count;
    for (int i = 1; i <= count; ++i) {
        // Entry i lasts i minutes, so its number can be read from its duration too.
        info.playlist_entries.push_back(entry(i, "Track " + std::to_string(i), 60.0 * i));
    }
    return info;
}

TEST(MediaInfoTextTest, PlaylistListsFiftyEntriesThenTheRest) {
    const std::vector<std::string> lines = text_lines(media_info_text(numbered_playlist(60)));
    const std::vector<std::string> head = {
        "Title: Mix",          "URL: ",     "", RULE,
        "PLAYLIST: Road Trip", "Items: 60", "", "  1. Track 1 (1m 0s)"};
    // The head has eight lines, the last of them already an entry: 7 before the list, 50 entries
    // and 1 closing note make 58.
    ASSERT_EQ(lines.size(), head.size() - 1 + 50 + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    EXPECT_EQ(lines[lines.size() - 2], "  50. Track 50 (50m 0s)");
    EXPECT_EQ(lines.back(), "  ... and 10 more items");

    // Exactly fifty entries need no note.
    EXPECT_EQ(text_lines(media_info_text(numbered_playlist(50))).back(), "  50. Track 50 (50m 0s)");
}

TEST(MediaInfoTextTest, PlaylistEntryWithoutIndexTitleOrDuration) {
    MediaInfo info = numbered_playlist(0);
    info.playlist_count = 3;
    // Index 0, an empty title and a duration of 0 count as unset and read "?" and "Unknown". The
    // count of 3 exceeds the two entries, yet no "more items" line is expected, so that note does
    // not follow from playlist_count.
    info.playlist_entries = {entry(0, "", 0), entry(7, "Intro", 3661)};
    const std::vector<std::string> lines = text_lines(media_info_text(info));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "  ?. Unknown (Unknown)");
    EXPECT_EQ(lines.back(), "  7. Intro (1h 1m 1s)");
}

}  // namespace
}  // namespace tavisk
