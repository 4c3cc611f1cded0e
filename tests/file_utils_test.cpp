/*
 * Checks the helpers that pick free file names, create folders, delete files and trees, and turn
 * UTF-8 names into paths, on a real file system rather than a mock. The tests that touch the disk
 * each fill their own temporary folder with files, folders or links, call a helper, and mostly
 * look at the disk as well as at the return value. A failure is expected back as false or an empty
 * optional, not as an exception. The last test needs a Linux file attribute and skips itself where
 * that cannot be set.
 */
#include "app/utils/file_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;

TEST(FileUtilsTest, SharesTheNamingRulesOfFilenameTemplates) {
    // One implementation behind both names, not a copy.
    EXPECT_EQ(&INVALID_CHARS, &INVALID_CHARS_PATTERN);
    EXPECT_EQ(sanitize_filename("a/b"), "a b");
    EXPECT_EQ(format_filesize(1024), "1.0 KB");
}

TEST(FileUtilsTest, GetUniqueFilename) {
    test::TempDir dir;
    test::write_file(dir / "clip.mp4", "x");
    test::write_file(dir / "clip (1).mp4", "x");
    test::write_file(dir / "noext", "x");

    EXPECT_EQ(get_unique_filename(dir / "free.mp4"), dir / "free.mp4");
    EXPECT_EQ(get_unique_filename(dir / "free.mp4", "skip"), dir / "free.mp4");
    // "clip.mp4" and "clip (1).mp4" are both taken, so counting goes on to 2, placed before the
    // extension.
    EXPECT_EQ(get_unique_filename(dir / "clip.mp4"), dir / "clip (2).mp4");
    EXPECT_EQ(get_unique_filename(dir / "clip.mp4", "overwrite"), dir / "clip.mp4");
    EXPECT_FALSE(get_unique_filename(dir / "clip.mp4", "skip").has_value());
    EXPECT_EQ(get_unique_filename(dir / "noext"), dir / "noext (1)");
    // Both calls must give "clip (2).mp4". Had the first one created the file, the second would
    // move on to 3, so a name is only suggested, not reserved.
    EXPECT_EQ(get_unique_filename(dir / "clip.mp4"), get_unique_filepath(dir.path(), "clip.mp4"));
    // A path below a plain file cannot exist, so it is free.
    EXPECT_EQ(get_unique_filename(dir / "noext" / "x.mp4"), dir / "noext" / "x.mp4");
}

TEST(FileUtilsTest, EnsureDirectory) {
    test::TempDir dir;
    EXPECT_TRUE(ensure_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(ensure_directory(dir / "a"));
    test::write_file(dir / "file", "x");
    // A plain file in the way gives false, whether it is the last part of the path or a parent.
    EXPECT_FALSE(ensure_directory(dir / "file"));
    EXPECT_FALSE(ensure_directory(dir / "file" / "sub"));
    EXPECT_FALSE(ensure_directory("/proc/tavisk-nope"));
    EXPECT_FALSE(ensure_directory(""));
}

TEST(FileUtilsTest, SafeRemoveFile) {
    test::TempDir dir;
    test::write_file(dir / "file", "x");
    EXPECT_TRUE(safe_remove_file(dir / "file"));
    EXPECT_FALSE(fs::exists(dir / "file"));
    EXPECT_FALSE(safe_remove_file(dir / "file"));
    EXPECT_FALSE(safe_remove_file(dir / "missing" / "file"));

    fs::create_directory(dir / "folder");
    // std::filesystem::remove also deletes an empty folder, so the helper has to tell folders
    // apart first.
    EXPECT_FALSE(safe_remove_file(dir / "folder"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));

    // Links go, their targets stay.
    fs::create_directory_symlink(dir / "folder", dir / "folder-link");
    EXPECT_TRUE(safe_remove_file(dir / "folder-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "folder-link")));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(safe_remove_file(dir / "dangling"));
    // symlink_status looks at the link itself. A plain exists() follows it and would call a
    // dangling link gone while it is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dangling")));

    EXPECT_FALSE(safe_remove_file("/proc/self/status"));
}

TEST(FileUtilsTest, Utf8NamesReachTheFileSystemAsWritten) {
    test::TempDir dir;
    const std::set<std::string> names = {"déjà-€", "naïve.json", "日本語 (1).mp3", "plain.txt"};
    for (const std::string& name : names) {
        const fs::path path = dir / path_from_utf8(name);
        EXPECT_EQ(path_to_utf8(path.filename()), name);
        test::write_file(path, name);
    }
    std::set<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        listed.insert(path_to_utf8(entry.path().filename()));
        // Each file holds its own name, so this shows that a listed name leads to the file it was
        // written for.
        EXPECT_EQ(test::read_file(entry.path()), path_to_utf8(entry.path().filename()));
    }
    EXPECT_EQ(listed, names);
}

TEST(FileUtilsTest, PosixNamesThatAreNotUtf8KeepTheirBytes) {
    // A POSIX file name is bytes; one that is not UTF-8 must still name the same file.
    for (const std::string& name :
         {std::string("caf\xe9.mp3"), std::string("\xff\xfe"), std::string("a\xc3")}) {
        const fs::path path = path_from_utf8(name);
        // native() gives the raw bytes, so a conversion that put U+FFFD in place of "\xe9" would
        // fail here.
        EXPECT_EQ(path.native(), name);
        EXPECT_EQ(path_to_utf8(path), name);
    }
}

TEST(FileUtilsTest, SafeRemoveTree) {
    test::TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "a" / "b");
    test::write_file(tree / "a" / "b" / "deep.txt", "x");
    test::write_file(tree / "top.txt", "x");
    // Outside the tree, reachable only through links that must not be followed.
    fs::create_directory(dir / "outside");
    test::write_file(dir / "outside" / "keep.txt", "x");
    fs::create_directory_symlink(dir / "outside", tree / "a" / "link-to-outside");
    fs::create_symlink(dir / "outside" / "keep.txt", tree / "file-link");

    EXPECT_TRUE(safe_remove_tree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));

    EXPECT_FALSE(safe_remove_tree(tree));
    // Only a real folder counts as a tree: a plain file, and below a link to a folder, are refused
    // and nothing behind them is lost.
    EXPECT_FALSE(safe_remove_tree(dir / "outside" / "keep.txt"));
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));
    fs::create_directory_symlink(dir / "outside", dir / "outside-link");
    EXPECT_FALSE(safe_remove_tree(dir / "outside-link"));
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));
}

// A folder with the immutable attribute: nothing inside it can be deleted, even by root. The
// attribute is cleared again when the fixture ends so that the temporary folder can go.
class ImmutableFolder {
  public:
    explicit ImmutableFolder(const fs::path& path) : path_(path) {
        fs::create_directory(path_);
        // The inner file has to be written before the attribute is set, because an immutable
        // folder takes no new entries.
        test::write_file(path_ / "inner.txt", "x");
        set_immutable(true);
    }
    ~ImmutableFolder() { set_immutable(false); }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;

    // False when the attribute could not be set, for instance without the needed privilege; the
    // folder is then an ordinary one.
    bool active() const { return active_; }

  private:
    void set_immutable(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // The current flags are read first so that only the immutable bit changes and the folder's
        // other attributes stay.
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            active_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && on;
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    fs::path path_;
    bool active_ = false;
};

TEST(FileUtilsTest, SafeRemoveTreeCarriesOnPastEntriesThatCannotGo) {
    test::TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub" / "sub");
    // Declared after dir, so it is destroyed first and the attribute is off before the temporary
    // folder is removed.
    ImmutableFolder locked(tree / "sub" / "locked");
    if (!locked.active()) {
        GTEST_SKIP() << "this file system or user cannot set the immutable attribute";
    }
    // Deletable entries around the locked folder, so that some come after it in any listing.
    const std::vector<fs::path> deletable{tree / "a.txt", tree / "z.txt", tree / "sub" / "a.txt",
                                          tree / "sub" / "z.txt", tree / "sub" / "sub" / "x.txt"};
    for (const fs::path& file : deletable) {
        test::write_file(file, "x");
    }

    // True does not mean that the tree is gone: the locked folder, and so its parents sub and
    // tree, are still on disk.
    EXPECT_TRUE(safe_remove_tree(tree));
    for (const fs::path& file : deletable) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_FALSE(fs::exists(tree / "sub" / "sub"));
    EXPECT_TRUE(fs::exists(tree / "sub" / "locked" / "inner.txt"));
}

}  // namespace
}  // namespace tavisk
