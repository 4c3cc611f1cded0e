// The format explorer's texts: which list a format joins, its row cells and its detail text.

#include "app/core/format_view.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavisk {
namespace {

// Sets only the fields that decide a format's list; the others keep FormatInfo's defaults, which
// the sparse cases below use as "not known".
FormatInfo format(std::string id, std::string vcodec, std::string acodec) {
    FormatInfo f;
    f.format_id = std::move(id);
    f.vcodec = std::move(vcodec);
    f.acodec = std::move(acodec);
    return f;
}

// Reducing formats to their ids lets one comparison check both membership and order, and a failure
// prints readable names.
std::vector<std::string> ids(const std::vector<FormatInfo>& formats) {
    std::vector<std::string> result;
    for (const FormatInfo& f : formats) {
        result.push_back(f.format_id);
    }
    return result;
}

using Ids = std::vector<std::string>;

TEST(FormatViewTest, SplitKeepsTheToolsOrderAndSendsEverythingWithoutVideoToAudio) {
    // The video codec alone decides: anything but the exact text "none" goes to video. So "18"
    // with an empty codec is video, while "sb0" with neither stream is audio. Within each list the
    // input order stays, as in 22, 137, 18.
    const struct {
        const char* name;
        std::vector<FormatInfo> formats;
        Ids video;
        Ids audio;
    } cases[] = {
        {"mixed",
         {format("22", "avc1", "mp4a"), format("140", "none", "mp4a"),
          format("137", "avc1", "none"), format("sb0", "none", "none"),
          format("251", "none", "opus"), format("18", "", "")},
         {"22", "137", "18"},
         {"140", "sb0", "251"}},
        {"only combined",
         {format("18", "avc1", "mp4a"), format("22", "avc1", "mp4a")},
         {"18", "22"},
         {}},
        {"only audio",
         {format("140", "none", "mp4a"), format("251", "none", "opus")},
         {},
         {"140", "251"}},
        // Only the exact stored text marks a missing codec.
        {"case matters", {format("x", "None", "none")}, {"x"}, {}},
        {"none at all", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FormatLists lists = split_formats(c.formats);
        EXPECT_EQ(ids(lists.video), c.video);
        EXPECT_EQ(ids(lists.audio), c.audio);
    }
}

TEST(FormatViewTest, RoundingTiesGoToTheEvenNeighbour) {
    // The ties here are exact in binary, so they are real ties: 2.5 goes to 2 and 3.5 to 4, where
    // std::round would give 3 and 4. Negative values follow the same rule, -2.5 to -2. Other
    // values go to the nearest integer.
    const struct {
        double value;
        long long rounded;
    } cases[] = {{0.5, 0},   {1.5, 2},     {2.5, 2},     {3.5, 4},   {29.97, 30}, {23.976, 24},
                 {24.4, 24}, {127.5, 128}, {128.5, 128}, {-2.5, -2}, {-3.5, -4},  {59.94, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(round_half_even(c.value), c.rounded);
    }
}

TEST(FormatViewTest, DecimalTextIsTheShortestPlainForm) {
    // Whole numbers lose their decimal point and large ones get no exponent: 1e7 is "10000000",
    // where printf's %g would give "1e+07". 29.97 must not show the digits of its inexact binary
    // value.
    const struct {
        double value;
        const char* text;
    } cases[] = {{29.97, "29.97"}, {30.0, "30"},     {23.976, "23.976"},
                 {0.5, "0.5"},     {59.94, "59.94"}, {1e7, "10000000"}};
    for (const auto& c : cases) {
        EXPECT_EQ(decimal_text(c.value), c.text);
    }
}

TEST(FormatViewTest, VideoRowCells) {
    FormatInfo full = format("137", "avc1.640028", "mp4a.40.2");
    full.ext = "mp4";
    full.resolution = "1920x1080";
    full.fps = 29.97;
    full.filesize = 50LL * 1024 * 1024;
    FormatInfo video_only = format("248", "vp9", "none");
    video_only.ext = "webm";
    // A tie: the row shows "24", the even neighbour, not "25".
    video_only.fps = 24.5;
    FormatInfo sparse = format("x1", "", "");
    // The cells are id, extension in capitals, resolution, video codec, audio codec, frame rate
    // and size. Missing values differ by column: an empty video codec reads "Unknown", an empty
    // audio codec "None" and a missing frame rate "-". A stored "none" is shown as it is.
    const struct {
        const char* name;
        FormatInfo format;
        std::vector<std::string> cells;
    } cases[] = {
        {"full", full, {"137", "MP4", "1920x1080", "avc1.640028", "mp4a.40.2", "30", "50.0 MB"}},
        {"video only", video_only, {"248", "WEBM", "Unknown", "vp9", "none", "24", "Unknown"}},
        {"sparse", sparse, {"x1", "", "Unknown", "Unknown", "None", "-", "Unknown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(video_row_cells(c.format), c.cells);
    }
}

TEST(FormatViewTest, AudioRowCells) {
    FormatInfo opus = format("251", "none", "opus");
    opus.ext = "webm";
    // This tie goes up to 130 and the 128.5 below goes down to 128, so together they tell rounding
    // to even from always rounding up or down.
    opus.abr = 129.5;
    // 3584 bytes are 3.5 units of 1024, hence "3.5 KB".
    opus.filesize = 3 * 1024 + 512;
    FormatInfo tie = format("140", "none", "mp4a.40.2");
    tie.ext = "m4a";
    tie.abr = 128.5;
    // An empty audio codec reads "Unknown" in an audio row, unlike the "None" of a video row.
    FormatInfo bare = format("sb0", "none", "");
    bare.ext = "mhtml";
    const struct {
        const char* name;
        FormatInfo format;
        std::vector<std::string> cells;
    } cases[] = {
        {"full", opus, {"251", "WEBM", "opus", "130 kbps", "3.5 KB"}},
        {"tie", tie, {"140", "M4A", "mp4a.40.2", "128 kbps", "Unknown"}},
        {"neither video nor audio", bare, {"sb0", "MHTML", "Unknown", "Unknown", "Unknown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(audio_row_cells(c.format), c.cells);
    }
}

TEST(FormatViewTest, DetailsListOnlyWhatIsKnown) {
    FormatInfo full = format("137", "avc1.640028", "mp4a.40.2");
    full.ext = "mp4";
    full.resolution = "1920x1080";
    full.width = 1920;
    full.height = 1080;
    // The details keep 29.97 as it is, while the row rounds it to 30. Bitrates are rounded here
    // too: 4400.5 is a tie and becomes 4400.
    full.fps = 29.97;
    full.vbr = 4400.5;
    full.abr = 128;  // not a line of a video row
    full.filesize = 50LL * 1024 * 1024;
    full.note = "1080p, HDR";

    FormatInfo video_only = format("248", "vp9", "none");
    video_only.ext = "webm";
    video_only.width = 1280;  // a lone dimension gives no line

    FormatInfo sparse_video = format("x1", "", "");

    FormatInfo audio = format("251", "none", "opus");
    audio.ext = "webm";
    audio.abr = 160.2;
    audio.fps = 25;  // not a line of an audio row
    audio.filesize = 2048;
    audio.note = "medium";

    FormatInfo sparse_audio = format("sb0", "none", "");
    sparse_audio.ext = "mhtml";

    // The list is passed along with the format because it selects the lines: audio details leave
    // out resolution, frame rate and video codec. Id, extension and codec lines appear even
    // without a value, so an empty extension leaves "Extension: " with its trailing space.
    // Dimensions, rates, size and note are dropped when unknown, and no newline follows the last
    // line.
    const struct {
        const char* name;
        FormatInfo format;
        FormatListKind list;
        std::string text;
    } cases[] = {
        {"full video", full, FormatListKind::video,
         "Format ID: 137\nExtension: MP4\nResolution: 1920x1080\nDimensions: 1920x1080\n"
         "FPS: 29.97\nVideo Codec: avc1.640028\nAudio Codec: mp4a.40.2\n"
         "Video Bitrate: 4400 kbps\nFile Size: 50.0 MB\nNote: 1080p, HDR"},
        {"video only", video_only, FormatListKind::video,
         "Format ID: 248\nExtension: WEBM\nResolution: Unknown\nVideo Codec: vp9\n"
         "Audio Codec: none"},
        {"sparse video", sparse_video, FormatListKind::video,
         "Format ID: x1\nExtension: \nResolution: Unknown\nVideo Codec: Unknown\n"
         "Audio Codec: Unknown"},
        {"full audio", audio, FormatListKind::audio,
         "Format ID: 251\nExtension: WEBM\nAudio Codec: opus\nAudio Bitrate: 160 kbps\n"
         "File Size: 2.0 KB\nNote: medium"},
        {"sparse audio", sparse_audio, FormatListKind::audio,
         "Format ID: sb0\nExtension: MHTML\nAudio Codec: Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_details(c.format, c.list), c.text);
    }
}

}  // namespace
}  // namespace tavisk
