/*
 * Checks that write_file_atomically replaces a file whole or not at all on a POSIX system. Every
 * test works in the fixture's own folder and looks at two things afterwards: the bytes under the
 * target's name and the names left in the folder, so a forgotten temporary file fails the test as
 * surely as wrong contents do. A hard link to the old file and two racing threads tell a rename
 * apart from a rewrite in place.
 */
#include "app/utils/atomic_file.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// directory_iterator gives names in no set order, so a caller expecting more than one name sorts
// them or compares the count.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid
    // and sticky.
    return st.st_mode & 07777;
}

class AtomicFileTest : public ::testing::Test {
  protected:
    TempDir dir_;
};

TEST_F(AtomicFileTest, NewFileGetsTheBytesAndOrdinaryPermissions) {
    // The mask belongs to the whole process, so it goes back before the first ASSERT can leave the
    // test. With 027 an ordinary 0666 becomes 0640, the mode expected below.
    const mode_t old_mask = ::umask(027);
    const fs::path target = dir_ / "new.json";
    // The length is given because the text holds a zero byte: five single bytes and two for the Ü
    // in UTF-8 make 7.
    const std::string bytes("a\0b\r\nÜ", 7);
    std::string error = "untouched";
    const bool written = write_file_atomically(target, bytes, &error);
    ::umask(old_mask);

    ASSERT_TRUE(written) << error;
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"new.json"});

    ASSERT_TRUE(write_file_atomically(target, ""));
    EXPECT_EQ(read_file(target), "");
}

TEST_F(AtomicFileTest, ReplacesByRenameAndKeepsPermissionBits) {
    const fs::path target = dir_ / "data.json";
    write_file(target, "old contents that are longer than the new ones");
    fs::permissions(target, fs::perms(0600));
    // A second name for the old file: an in-place rewrite would change it too.
    fs::create_hard_link(target, dir_ / "old-link");

    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(dir_ / "old-link"), "old contents that are longer than the new ones");
    EXPECT_EQ(mode_of(target), 0600u);

    // The execute bits in 0751 cannot come from a default of 0666, so they must have been taken
    // from the old file.
    fs::permissions(target, fs::perms(0751));
    ASSERT_TRUE(write_file_atomically(target, "newer"));
    EXPECT_EQ(mode_of(target), 0751u);
    EXPECT_EQ(entries(dir_.path()).size(), 2u);
}

TEST_F(AtomicFileTest, FailuresReportAndLeaveNothingBehind) {
    write_file(dir_ / "plain", "x");
    fs::create_directory(dir_ / "folder");
    write_file(dir_ / "folder" / "keep", "kept");

    struct Case {
        const char* name;
        fs::path target;
    };
    const std::vector<Case> cases = {
        {"folder below a regular file", dir_ / "plain" / "settings.json"},
        {"missing folder", dir_ / "missing" / "settings.json"},
        {"folder that cannot be created", fs::path("/proc/tavisk-nope/settings.json")},
        {"target is a folder", dir_ / "folder"},
        {"empty path", fs::path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(write_file_atomically(c.target, "bytes", &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(write_file_atomically(c.target, "bytes"));  // no error slot: still fine
    }
    // No temporary sibling survives the failed rename over the folder.
    std::vector<std::string> names = entries(dir_.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "plain"}));
    EXPECT_EQ(read_file(dir_ / "folder" / "keep"), "kept");
    EXPECT_EQ(read_file(dir_ / "plain"), "x");
}

TEST_F(AtomicFileTest, ConcurrentWritersNeverMixTheirBytes) {
    const fs::path target = dir_ / "shared.json";
    // Both letter and length differ, so mixed bytes, a cut file or an empty one equal neither
    // string.
    const std::string first(100000, 'a');
    const std::string second(50000, 'b');
    auto writer = [&](const std::string& bytes) {
        for (int i = 0; i < 30; ++i) {
            EXPECT_TRUE(write_file_atomically(target, bytes));
        }
    };
    std::thread a(writer, std::cref(first));
    std::thread b(writer, std::cref(second));
    bool torn = false;
    for (int i = 0; i < 200; ++i) {
        // The error_code form reports a failure without throwing; an exception here would destroy
        // threads still joinable and end the process.
        std::error_code ec;
        if (fs::exists(target, ec)) {
            const std::string seen = read_file(target);
            torn = torn || (seen != first && seen != second);
        }
    }
    a.join();
    b.join();
    EXPECT_FALSE(torn);
    const std::string last = read_file(target);
    EXPECT_TRUE(last == first || last == second);
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"shared.json"});
}

}  // namespace
}  // namespace tavisk
