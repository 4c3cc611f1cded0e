/*
 * Checks the option tables of app/constants.h and the helpers that search them, from label to
 * value, value to label, or either one to its position. A miss comes back as an empty optional,
 * never as a default entry, and several checks rest on that difference. The tests share no state
 * and can run in any order.
 */
#include "app/constants.h"

#include <cctype>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {
namespace {

TEST(ConstantsTest, SpeedLimitsAreBinaryKilobytesAndMegabytes) {
    // 500 × 1024 = 512000, so a KB counts 1024 bytes here; 5 MB/s is likewise 5 × 1024 × 1024 =
    // 5242880.
    EXPECT_EQ(value_of(SPEED_LIMIT_OPTIONS, "500 KB/s"), 512000);
    // A found value of 0 must stay distinct from a miss, which is nullopt.
    EXPECT_EQ(value_of(SPEED_LIMIT_OPTIONS, "Unlimited"), 0);
    EXPECT_EQ(label_of(SPEED_LIMIT_OPTIONS, 1048576), "1 MB/s");
    EXPECT_EQ(label_of(SPEED_LIMIT_OPTIONS, 10485760), "10 MB/s");
    EXPECT_EQ(index_of_value(SPEED_LIMIT_OPTIONS, 5242880), 4u);
    // A limit typed by hand into the file matches no entry.
    EXPECT_EQ(index_of_value(SPEED_LIMIT_OPTIONS, 500000), std::nullopt);
}

TEST(ConstantsTest, LookupsMatchExactlyAndReportMisses) {
    EXPECT_EQ(index_of(AUDIO_FORMATS, "flac"), 2u);
    EXPECT_EQ(index_of(VIDEO_FORMATS, "mov"), 3u);
    EXPECT_EQ(index_of(VIDEO_FORMATS, "MP4"), std::nullopt);
    EXPECT_EQ(index_of(AUDIO_FORMATS, ""), std::nullopt);

    EXPECT_EQ(index_of_value(ORGANIZATION_OPTIONS, "by_artist_album"), 5u);
    // A label handed to the value lookup must miss, even though the label lookup below finds it at
    // 5.
    EXPECT_EQ(index_of_value(ORGANIZATION_OPTIONS, "By Artist/Album"), std::nullopt);
    EXPECT_EQ(index_of_label(ORGANIZATION_OPTIONS, "By Artist/Album"), 5u);
    EXPECT_EQ(value_of(NORMALIZATION_OPTIONS, "Loudness Normalization (EBU R128)"), "loudness");
    EXPECT_EQ(value_of(NORMALIZATION_OPTIONS, "loudness"), std::nullopt);
    EXPECT_EQ(label_of(AUDIO_QUALITY_OPTIONS, "original"), "Source/Original");
    // The audio table above has this value and the video table has not, so a lookup must stay
    // within the table it is given.
    EXPECT_EQ(label_of(VIDEO_QUALITY_OPTIONS, "original"), std::nullopt);
    EXPECT_EQ(label_of(MEDIA_TYPES, "audio"), "Audio");
    EXPECT_EQ(value_of(CONCURRENT_OPTIONS, "3"), 3);

    // The compiler evaluates this, so value_of must stay constexpr; a wrong result stops the build
    // instead of failing a test.
    static_assert(value_of(TARGET_LOUDNESS_OPTIONS, "-16 LUFS (Podcasts)") == "-16");
}

// The settings dialog translates by position, so each value must sit beside its own label.
TEST(ConstantsTest, ValuesSitAtTheirLabelsPositions) {
    struct Case {
        std::string_view label;
        std::optional<std::size_t> position;
        std::string_view value;
        std::optional<std::size_t> expected_position;
    };
    const std::vector<Case> cases = {
        {"Ask before downloading again",
         index_of_label(DUPLICATE_DETECTION_OPTIONS, "Ask before downloading again"), "ask", 0},
        {"Skip previously downloaded media",
         index_of_label(DUPLICATE_DETECTION_OPTIONS, "Skip previously downloaded media"), "skip",
         2},
        {"None (flat folder)", index_of(ORGANIZATION_VALUES, "none"), "none", 0},
        {"By Media Type (Audio/, Video/)", index_of(ORGANIZATION_VALUES, "by_media_type"),
         "by_media_type", 1},
        {"By Playlist", index_of(ORGANIZATION_VALUES, "by_playlist"), "by_playlist", 6},
        {"Loudness Normalization (EBU R128)", index_of(NORMALIZATION_VALUES, "loudness"),
         "loudness", 1},
        {"Overwrite", index_of(DUPLICATE_VALUES, "overwrite"), "overwrite", 1},
        {"Audio", index_of(MEDIA_TYPE_VALUES, "audio"), "audio", 1},
        {"-16 LUFS (Podcasts)", index_of_value(TARGET_LOUDNESS_OPTIONS, "-16"), "-16", 1},
    };
    // The label names the failing row in the output, since one loop runs them all.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label));
        EXPECT_EQ(c.position, c.expected_position);
    }
    // The rows that search the value lists prove only where a value sits; these prove that
    // position 1 holds the matching label too.
    EXPECT_EQ(ORGANIZATION_OPTIONS[1].label, "By Media Type (Audio/, Video/)");
    EXPECT_EQ(NORMALIZATION_OPTIONS[1].label, "Loudness Normalization (EBU R128)");
    EXPECT_EQ(MEDIA_TYPES[1].label, "Audio");
}

// The duplicate behaviour is stored as the lower-cased label of the choice.
TEST(ConstantsTest, DuplicateValuesAreLowerCasedLabels) {
    for (const auto& choice : DUPLICATE_OPTIONS) {
        std::string lowered(choice.label);
        for (char& c : lowered) {
            // std::tolower is undefined for negative arguments other than EOF, hence the step
            // through unsigned char.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(lowered, choice.value);
    }
}

}  // namespace
}  // namespace tavisk
