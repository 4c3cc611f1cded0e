/*
 * Checks where the program keeps its files, from reading the user's download folder to the stores
 * that write there. The program's own folder decides between two layouts: portable keeps
 * everything below that folder, installed spreads it over the user's folders. The first tests
 * compare paths only; the later ones build small trees in a temporary folder, because the choice
 * depends on what is on disk and whether it can be written. The last two run the real settings and
 * history on the chosen folders.
 */
#include "app/utils/app_folders.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "app/config/settings.h"
#include "app/core/history.h"
#include "app/core/queue_store.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;

TEST(UserDirs, DownloadEntryIsReadAsXdgUserDirReadsIt) {
    // The home folder is passed in, so the result does not depend on who runs the test.
    const fs::path home = "/home/ann";
    // A value counts only in double quotes and when it starts with $HOME or is absolute; anything
    // else gives no folder rather than a guess. A backslash before a quotation mark is dropped, so
    // \"Fetched\" in the file becomes "Fetched" in the path. The key must match in full:
    // XDG_DOWNLOADS_DIR, with its extra S, is another entry.
    const struct {
        const char* name;
        const char* text;
        std::optional<fs::path> found;
    } cases[] = {
        {"below home", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
        {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/fetched\"\n", fs::path("/srv/fetched")},
        {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", home},
        {"escapes and spaces",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "  XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Fetched\\\" Things\"\n",
         home / "My \"Fetched\" Things"},
        {"the last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n",
         home / "b"},
        {"a form the file does not allow", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
        {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
        {"unterminated", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\n", std::nullopt},
        {"another key only", "XDG_DOWNLOADS_DIR=\"$HOME/x\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         std::nullopt},
        {"commented out", "#XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::user_dirs_entry(c.text, "DOWNLOAD", home), c.found) << c.name;
    }
    // Without a home folder $HOME stands for nothing, so the entry must be ignored and not turn
    // into a path from somewhere else.
    EXPECT_EQ(platform::user_dirs_entry("XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", "DOWNLOAD", ""),
              std::nullopt);
}

// The order is that of the fields in UserFolders: config, cache, state, data, downloads. Each gets
// a name of its own, so a mix-up shows in the paths compared below. Nothing is created on disk
// here.
platform::UserFolders user_folders_in(const fs::path& root) {
    return {root / "config", root / "cache", root / "state", root / "data", root / "Downloads"};
}

TEST(AppFolders, EachLayoutPutsEveryFileInItsPlace) {
    // On Windows a path such as "/opt" lacks a drive and is not absolute; fs::absolute() adds one,
    // so the expected paths are full ones on each system.
    const fs::path program = fs::absolute("/opt/tavisk/bin");
    // Given the program's folder alone, AppFolders is portable; the installed layout comes from
    // AppFolders::installed().
    const AppFolders portable(program);
    EXPECT_EQ(portable.layout, FolderLayout::Portable);
    EXPECT_EQ(portable.config, program / "config");
    EXPECT_EQ(portable.temp, program / "config" / "temp");
    EXPECT_EQ(portable.log, program);
    EXPECT_EQ(portable.media, program / "media");
    EXPECT_EQ(portable.data, program);

    const fs::path root = fs::absolute("/home/ann");
    const AppFolders installed = AppFolders::installed(program, user_folders_in(root));
    EXPECT_EQ(installed.layout, FolderLayout::Installed);
    EXPECT_EQ(installed.program, program);
    // The cache folder takes the temporary files and the state folder the log. These share one
    // lower-case folder name, while the downloads, which the user browses, go into a folder with
    // the program's title.
    EXPECT_EQ(installed.config, root / "config" / "tavisk-media-downloader");
    EXPECT_EQ(installed.temp, root / "cache" / "tavisk-media-downloader");
    EXPECT_EQ(installed.log, root / "state" / "tavisk-media-downloader");
    EXPECT_EQ(installed.data, root / "data" / "tavisk-media-downloader");
    EXPECT_EQ(installed.media, root / "Downloads" / "Tavisk Media Downloader");

    EXPECT_EQ(layout_sentence(portable),
              "Portable layout: settings, history, the log and downloads are kept in the "
              "program's folder " +
                  path_to_utf8(program) + ".");
    // The sentence names four places and leaves out the data folder.
    EXPECT_EQ(layout_sentence(installed),
              "Installed layout: settings and history are kept in " +
                  path_to_utf8(installed.config) + ", temporary files in " +
                  path_to_utf8(installed.temp) + ", the log in " + path_to_utf8(installed.log) +
                  " and downloads in " + path_to_utf8(installed.media) + ".");
}

TEST(AppFolders, TheLayoutFollowsWhereTheProgramIs) {
    test::TempDir tree;
    const platform::UserFolders user = user_folders_in(tree / "user");
    const fs::path bin = tree / "usr" / "bin";
    fs::create_directories(bin);

    // A folder of its own that the user can write: portable, and the check leaves nothing.
    EXPECT_TRUE(platform::folder_writable(bin));
    // At this point the tree has no metainfo file, so being writable is enough for the portable
    // layout.
    EXPECT_EQ(choose_app_folders(bin, user).layout, FolderLayout::Portable);
    EXPECT_TRUE(fs::is_empty(bin));

    // The bin folder of an installed tree, writable or not: installed.
    fs::create_directories(tree / "usr" / "share" / "metainfo");
    // This file is found from the program's folder by way of ../share/metainfo. It is the only
    // change since the portable result above, so it must outweigh a folder that can be written.
    test::write_file(
        tree / "usr" / "share" / "metainfo" / "org.tavisk.MediaDownloader.metainfo.xml",
        "<component/>");
    EXPECT_TRUE(is_installed_tree(bin));
    EXPECT_EQ(choose_app_folders(bin, user).layout, FolderLayout::Installed);

    // A folder that cannot be written (here one that is not there at all): installed.
    EXPECT_FALSE(platform::folder_writable(tree / "missing"));
    EXPECT_EQ(choose_app_folders(tree / "missing", user).layout, FolderLayout::Installed);
    // Neither updates itself: their files are a package manager's, or nobody's to write.
    EXPECT_FALSE(choose_app_folders(bin, user).updates_itself);
    EXPECT_FALSE(choose_app_folders(tree / "missing", user).updates_itself);

    // The Windows setup's one folder, which its user can write: installed, and its own to
    // update. Only a file of that name counts; a folder or a link to a file does not.
    const fs::path setup = tree / "Programs" / "Tavisk Media Downloader";
    fs::create_directories(setup);
    fs::create_directory(setup / SETUP_MARKER);
    EXPECT_EQ(choose_app_folders(setup, user).layout, FolderLayout::Portable);
    // The folder has to go first, since the link and later the file take the same name.
    fs::remove(setup / SETUP_MARKER);
    test::write_file(tree / "elsewhere.installed", "");
    // Creating a link can be refused, on Windows for lack of a privilege. The error code keeps
    // that from throwing, and the link case is then left out.
    std::error_code ec;
    fs::create_symlink(tree / "elsewhere.installed", setup / SETUP_MARKER, ec);
    if (!ec) {
        EXPECT_EQ(choose_app_folders(setup, user).layout, FolderLayout::Portable);
        // This removes the link and not its target. If it stayed, the next write would go through
        // it and the marker would still be a link.
        fs::remove(setup / SETUP_MARKER);
    }
    // An empty file will do: the marker counts by its name and kind.
    test::write_file(setup / SETUP_MARKER, "");
    const AppFolders installed = choose_app_folders(setup, user);
    EXPECT_EQ(installed.layout, FolderLayout::Installed);
    // This sets the setup's copy apart from the two installed cases above; main() refreshes the
    // install entry only when it is true.
    EXPECT_TRUE(installed.updates_itself);
    EXPECT_EQ(installed.config, tree / "user" / "config" / "tavisk-media-downloader");
    EXPECT_EQ(installed.program, setup);
}

TEST(AppFolders, AnInstalledProgramKeepsSettingsHistoryAndQueueInTheUsersFolders) {
    test::TempDir tree;
    const fs::path bin = tree / "usr" / "bin";
    fs::create_directories(bin);
    const AppFolders folders = AppFolders::installed(bin, user_folders_in(tree / "user"));
    {
        // Both stores live only inside this block, so they are gone before their files are checked
        // and read back.
        Settings settings(folders);
        ASSERT_TRUE(settings.set("download", "speed_limit", 1048576));
        // No folder has been chosen, so the automatic one is returned. The test does not create
        // it, so the check that it exists shows that the settings did.
        EXPECT_EQ(settings.default_output_folder(), path_to_utf8(folders.media));
        EXPECT_TRUE(fs::is_directory(folders.media));
        EXPECT_EQ(settings.get("download", "temp_directory"), path_to_utf8(folders.temp));
        DownloadHistory history(folders);
        history.add("A", "http://127.0.0.1/a");
    }
    EXPECT_TRUE(fs::is_regular_file(folders.config / "settings.json"));
    EXPECT_TRUE(fs::is_regular_file(folders.config / "history.json"));
    // Only the path is compared; no queue is saved in this test.
    EXPECT_EQ(queue_file_path(folders), folders.config / "queue.json");
    EXPECT_TRUE(fs::is_directory(folders.temp));
    // Read back by a new store, as the next run would.
    EXPECT_EQ(Settings(folders).speed_limit(), 1048576);
    // The entry added above must come back exactly once.
    EXPECT_EQ(DownloadHistory(folders).count(), 1u);
    // Nothing of it beside the program.
    EXPECT_TRUE(fs::is_empty(bin));
}

// ~/Downloads was the automatic folder of earlier portable versions and still reads as "none
// chosen" there; in an installed copy it is the folder the user picked.
TEST(AppFolders, TheUsersDownloadFolderIsAChoiceOnlyWhenInstalled) {
    // The folder is empty when no home is known, and there would be no choice to tell apart from
    // "none chosen".
    if (LEGACY_DEFAULT_OUTPUT.empty()) {
        GTEST_SKIP() << "no home folder";
    }
    test::TempDir tree;
    platform::UserFolders user = user_folders_in(tree / "user");
    const AppFolders installed = AppFolders::installed(tree / "bin", user);
    const AppFolders portable(tree.path());
    // Both layouts lie in one temporary tree but have different config folders, so neither round
    // reads the settings the other has saved.
    for (const AppFolders& folders : {installed, portable}) {
        Settings settings(folders);
        settings.set("general", "default_output_folder", path_to_utf8(LEGACY_DEFAULT_OUTPUT));
        // The same stored value gives two answers: the installed copy returns the user's download
        // folder itself, the portable one falls back to its media folder.
        const fs::path expected =
            folders.layout == FolderLayout::Installed ? LEGACY_DEFAULT_OUTPUT : folders.media;
        EXPECT_EQ(settings.default_output_folder(), path_to_utf8(expected));
    }
}

}  // namespace
}  // namespace tavisk
