/*
 * Checks how a mode and a map of metadata become an output folder, and how that folder is created.
 * The first two tests compare paths only: one goes through the modes and their fallbacks, the
 * other feeds awkward names through the modes that use metadata as folder names. The last one
 * works on the disk in a temporary folder.
 */
#include "app/core/folder_organization.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using Metadata = std::map<std::string, std::string>;

TEST(FolderOrganizationTest, OrganizeOutputPathByMode) {
    const fs::path base = "/media/downloads";
    struct Case {
        std::string mode;
        Metadata metadata;
        fs::path expected;
    };
    // Every key used by a mode is filled in, so where a case with this map still gives the plain
    // base, the mode is the reason and not missing data.
    const Metadata full{{"title", "Song"},
                        {"artist", "Band"},
                        {"uploader", "Channel"},
                        {"album", "Record"},
                        {"url", "https://www.youtube.com/watch?v=x"},
                        {"media_type", "audio"},
                        {"playlist_title", "Mix: 2024"}};
    // Unknown modes and a different letter case give the base unchanged. Only the exact text
    // "audio" leads to "Audio"; "Audio" itself ends up under "Video". An empty artist counts as
    // missing and gives way to the uploader. A malformed address gives "unknown", but text that is
    // no URL, or none at all, gives "Unknown". "Mix: 2024" loses its colon.
    const std::vector<Case> cases{
        {"none", full, base},
        {"", full, base},
        {"by_nothing", full, base},
        {"BY_ARTIST", full, base},
        {"by_media_type", full, base / "Audio"},
        {"by_media_type", {{"media_type", "video"}}, base / "Video"},
        {"by_media_type", {}, base / "Video"},
        {"by_media_type", {{"media_type", "Audio"}}, base / "Video"},
        {"by_site", full, base / "youtube"},
        {"by_site", {{"url", "https://[::1/"}}, base / "unknown"},
        {"by_site", {{"url", "not a url"}}, base / "Unknown"},
        {"by_site", {}, base / "Unknown"},
        {"by_artist", full, base / "Band"},
        {"by_artist", {{"artist", ""}, {"uploader", "Channel"}}, base / "Channel"},
        {"by_artist", {}, base / "Unknown Artist"},
        {"by_album", full, base / "Record"},
        {"by_album", {{"title", "Song"}, {"artist", "Band"}}, base / "Unknown Album"},
        {"by_artist_album", full, base / "Band" / "Record"},
        {"by_artist_album", {}, base / "Unknown Artist" / "Unknown Album"},
        {"by_playlist", full, base / "Mix 2024"},
        {"by_playlist", {}, base / "Playlist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " -> " + c.expected.string());
        EXPECT_EQ(organize_output_path(base, c.mode, c.metadata), c.expected);
    }
}

TEST(FolderOrganizationTest, NamesFromMetadataNeverLeaveTheBaseFolder) {
    const fs::path base = "/media/downloads";
    struct Case {
        std::string name;
        std::string folder;
    };
    // Each name must end up as one path component. Dots may remain inside a longer name, as in "..
    // etc", which is an ordinary folder and no step upwards. The explicit length of 4 keeps the
    // NUL and what follows it in the last name.
    const std::vector<Case> cases{
        {"..", "untitled"},
        {"../x", "x"},
        {"../../etc", ".. etc"},
        {"/etc", "etc"},
        {"C:\\x", "C x"},
        {"C:", "C"},
        {"\\\\server\\share", "server share"},
        {".", "untitled"},
        {" . . ", "untitled"},
        {"\u2025", "untitled"},        // two dot leader decomposes into ".."
        {"\uFF0E\uFF0E\uFF0Fx", "x"},  // full-width "../"
        {std::string("a\0/b", 4), "a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path artist = organize_output_path(base, "by_artist", {{"artist", c.name}});
        EXPECT_EQ(artist, base / c.folder);
        const fs::path both =
            organize_output_path(base, "by_artist_album", {{"artist", c.name}, {"album", c.name}});
        EXPECT_EQ(both, base / c.folder / c.folder);
        const fs::path playlist =
            organize_output_path(base, "by_playlist", {{"playlist_title", c.name}});
        // The parent check allows exactly one component below the base. It would accept base /
        // "..", whose parent_path() is also the base, so the second check requires that
        // normalising changes nothing.
        EXPECT_EQ(playlist.parent_path(), base);
        EXPECT_EQ(playlist.lexically_normal(), playlist);
    }
}

TEST(FolderOrganizationTest, EnsureOrganizedFolder) {
    test::TempDir dir;
    const fs::path nested = dir / "Band" / "Record";
    EXPECT_TRUE(ensure_organized_folder(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    // Success means that the folder exists, not that it was created by this call.
    EXPECT_TRUE(ensure_organized_folder(nested));  // already there

    test::write_file(dir / "plain", "x");
    // A regular file cannot stand in for the folder or for one of its parents. Folders under /proc
    // cannot be created even by root, so the last case does not depend on the user running the
    // tests.
    EXPECT_FALSE(ensure_organized_folder(dir / "plain"));
    EXPECT_FALSE(ensure_organized_folder(dir / "plain" / "below"));
    EXPECT_FALSE(ensure_organized_folder("/proc/tavisk-nope/x"));
}

}  // namespace
}  // namespace tavisk
