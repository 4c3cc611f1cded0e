/*
 * Checks on a POSIX system how the user's folders are found and how a folder is tested for
 * writing. The first two tests point HOME and the XDG variables at a temporary folder, and the
 * second compares the answer with the real xdg-user-dir tool. The last one forks, because giving
 * up root cannot be undone in the test process itself.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/utils/app_folders.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UserFoldersPosix, XdgVariablesCountOnlyWhenAbsolute) {
    test::TempDir home;
    const test::ScopedVariable home_variable("HOME", path_to_utf8(home.path()));
    const test::ScopedVariable config("XDG_CONFIG_HOME", path_to_utf8(home / "cfg"));
    // A relative value must be ignored, so the expected cache folder is the default below HOME.
    const test::ScopedVariable cache("XDG_CACHE_HOME", "relative/cache");
    const test::ScopedVariable state("XDG_STATE_HOME", "");
    const test::ScopedVariable data("XDG_DATA_HOME", path_to_utf8(home / "share"));
    // Removes the variable altogether, so the state folder is checked for a variable that is
    // absent rather than empty.
    test::unset_variable("XDG_STATE_HOME");

    platform::UserFolders user = platform::user_folders();
    EXPECT_EQ(user.config, home / "cfg");
    EXPECT_EQ(user.cache, home / ".cache");
    EXPECT_EQ(user.state, home / ".local/state");
    EXPECT_EQ(user.data, home / "share");
    // No user-dirs.dirs: the download folder xdg-user-dir would not name, the usual one.
    EXPECT_EQ(user.downloads, home / "Downloads");

    fs::create_directories(home / "cfg");
    // The file is looked up in the folder XDG_CONFIG_HOME names, not in ~/.config, and $HOME
    // inside it has to be expanded.
    test::write_file(home / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched Files\"\n");
    EXPECT_EQ(platform::user_folders().downloads, home / "Fetched Files");
}

// The file read by hand must name the folder that xdg-user-dir itself prints.
TEST(UserFoldersPosix, TheDownloadFolderIsTheOneXdgUserDirNames) {
    if (!platform::find_executable("xdg-user-dir")) {
        GTEST_SKIP() << "xdg-user-dir is not installed";
    }
    test::TempDir home;
    const test::ScopedVariable home_variable("HOME", path_to_utf8(home.path()));
    const test::ScopedVariable config("XDG_CONFIG_HOME", path_to_utf8(home / "cfg"));
    fs::create_directories(home / "cfg");
    // The texts cover a plain entry, one with accents, spaces and escaped quotes, and an absolute
    // path that follows another key.
    for (const char* text :
         {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
          "XDG_DOWNLOAD_DIR=\"$HOME/Mes T\u00e9l\u00e9chargements \\\"2026\\\"\"\n",
          "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\n"}) {
        test::write_file(home / "cfg" / "user-dirs.dirs", text);
        const RunResult said = run_process({"xdg-user-dir", "DOWNLOAD"}, 10s);
        ASSERT_EQ(said.exit_code, 0) << text;
        std::string printed = said.std_out;
        // The tool ends its output with a line break that is not part of the path.
        while (!printed.empty() && printed.back() == '\n') {
            printed.pop_back();
        }
        EXPECT_EQ(path_to_utf8(platform::user_folders().downloads), printed) << text;
    }
}

// Permission bits mean nothing to root, so as root the check runs in a child that has given up
// root for an ordinary user.
TEST(FolderWritablePosix, AFolderTheUserMayNotWriteIsNotWritable) {
    test::TempDir tree;
    const fs::path locked = tree / "locked";
    fs::create_directories(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    // After giving up root the child must still be able to pass through the outer folder, or it
    // could not reach the locked one.
    ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, since a process that has given up its root user may no
        // longer do so. An ordinary user skips both calls.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        // The child reports through its exit code and leaves by _exit, so that it neither runs the
        // remaining tests nor flushes output buffers copied from the parent.
        const bool locked_writable = platform::folder_writable(locked);
        ::_exit(locked_writable ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 3, for a child that could not give up root, fails here too.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the locked folder was taken for writable";
    ::chmod(locked.c_str(), 0755);
    // The check must not leave a trial file behind.
    EXPECT_TRUE(fs::is_empty(locked));
}

}  // namespace
}  // namespace tavisk
