/*
 * Checks the two halves of the tag form: metadata_field_text turns a map into field texts, and
 * metadata_from_fields calls back for each key's text and builds the map to save.
 */
#include "app/core/metadata_form.h"

#include <gtest/gtest.h>
#include <string>

namespace tavisk {
namespace {

TEST(MetadataFormTest, FieldTextIsTheValueOrEmpty) {
    const Metadata metadata = {{"title", "Song"}, {"artist", ""}, {"unknown", "x"}};
    EXPECT_EQ(metadata_field_text(metadata, "title"), "Song");
    EXPECT_EQ(metadata_field_text(metadata, "artist"), "");
    EXPECT_EQ(metadata_field_text(metadata, "album"), "");
}

// Every key comes back, blank or not, and only the ends of each text lose their white space.
TEST(MetadataFormTest, SavedMapHasTheNineKeysTrimmed) {
    // Four of the nine keys are left out and must still come back empty. The album's white space
    // is multi-byte, so trimming single ASCII characters would not remove it.
    const Metadata typed = {
        {"title", "  Say \"hi\" = yes  "},
        {"artist", "\tBjörk & Co\n"},
        {"album", "\xe3\x80\x80Ü\xe3\x80\x80"},
        {"album_artist", "   "},
        {"comment", "a  b"},
    };
    const Metadata saved =
        metadata_from_fields([&](std::string_view key) { return metadata_field_text(typed, key); });
    const Metadata expected = {
        {"title", "Say \"hi\" = yes"},
        {"artist", "Björk & Co"},
        {"album", "Ü"},
        {"album_artist", ""},
        {"track", ""},
        {"disc", ""},
        {"date", ""},
        {"genre", ""},
        {"comment", "a  b"},
    };
    EXPECT_EQ(saved, expected);
}

}  // namespace
}  // namespace tavisk
