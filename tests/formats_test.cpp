/*
 * Checks the format vocabulary and its lookups without any window: the lists offered for audio and
 * video, the per-format details, and the display names of quality values. The lists are compared
 * index by index with the AUDIO_FORMATS and VIDEO_FORMATS constants, so order counts as well as
 * content. The lookups run over tables of inputs, and each row is traced so that a failure names
 * its input.
 */
#include "app/core/formats.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavisk {
namespace {

std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        // toupper is undefined for negative values other than EOF, and a plain char may be signed,
        // hence the cast.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

TEST(FormatsTest, FormatListsPairDisplayNameWithValueInVocabularyOrder) {
    const auto audio = get_audio_formats();
    ASSERT_EQ(audio.size(), AUDIO_FORMATS.size());
    for (std::size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE(std::string(AUDIO_FORMATS[i]));
        EXPECT_EQ(audio[i].value, AUDIO_FORMATS[i]);
        EXPECT_EQ(audio[i].label, upper(AUDIO_FORMATS[i]));
    }

    const auto video = get_video_formats();
    ASSERT_EQ(video.size(), VIDEO_FORMATS.size());
    // Upper-casing would turn webm into WEBM, so the video labels are spelled out. They are read
    // by index and must keep the order and length of VIDEO_FORMATS.
    const std::vector<std::string_view> names = {"MP4", "MKV", "WebM", "MOV"};
    for (std::size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(std::string(VIDEO_FORMATS[i]));
        EXPECT_EQ(video[i].value, VIDEO_FORMATS[i]);
        EXPECT_EQ(video[i].label, names[i]);
    }
}

TEST(FormatsTest, FormatInfoLooksUpOnlyTheNamedMediaType) {
    const auto flac = get_format_info("audio", "flac");
    ASSERT_TRUE(flac.has_value());
    EXPECT_EQ(flac->name, "FLAC");
    EXPECT_EQ(flac->description, "Free Lossless Audio Codec - Lossless compression");
    EXPECT_EQ(flac->lossy, false);
    EXPECT_TRUE(flac->supports_artwork);
    EXPECT_FALSE(flac->supports_subtitles.has_value());

    const auto wav = get_format_info("audio", "wav");
    ASSERT_TRUE(wav.has_value());
    EXPECT_FALSE(wav->supports_artwork);
    EXPECT_FALSE(wav->supports_metadata);

    const auto webm = get_format_info("video", "webm");
    ASSERT_TRUE(webm.has_value());
    EXPECT_EQ(webm->name, "WebM");
    EXPECT_FALSE(webm->supports_artwork);
    EXPECT_EQ(webm->supports_subtitles, true);
    EXPECT_FALSE(webm->lossy.has_value());

    struct Miss {
        std::string_view media_type;
        std::string_view key;
    };
    // Each pair breaks one condition: a key of the other media type, wrong case, an unknown or
    // empty type, an empty or unlisted key.
    const std::vector<Miss> misses = {
        {"video", "mp3"}, {"audio", "mp4"}, {"Audio", "mp3"}, {"playlist", "mp4"},
        {"", "mp3"},      {"audio", "MP3"}, {"audio", ""},    {"video", "avi"},
    };
    for (const auto& miss : misses) {
        SCOPED_TRACE(std::string(miss.media_type) + "/" + std::string(miss.key));
        EXPECT_FALSE(get_format_info(miss.media_type, miss.key).has_value());
    }
}

TEST(FormatsTest, QualityDisplayNameFallsBackToTheValue) {
    struct Case {
        std::string_view value;
        std::string_view media_type;
        std::string_view expected;
    };
    // The same value can differ by media type: 1080 becomes 1080p for video but stays 1080 for
    // audio. A value absent from the chosen table comes back unchanged, even when empty.
    const std::vector<Case> cases = {
        {"1080", "audio", "1080"},
        {"best", "video", "Best Available"},
        {"320", "audio", "320 kbps"},
        {"original", "audio", "Source/Original"},
        {"original", "video", "original"},
        {"1080", "video", "1080p"},
        {"720", "playlist", "720p"},  // any other media type reads the video table
        {"320", "", "320"},
        {"", "audio", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + "/" + std::string(c.media_type));
        EXPECT_EQ(get_quality_display_name(c.value, c.media_type), c.expected);
    }
}

}  // namespace
}  // namespace tavisk
