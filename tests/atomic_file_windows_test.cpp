#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/utils/atomic_file.h"
#include "app/utils/file_utils.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(path_to_utf8(entry.path().filename()));
    }
    return names;
}

// The names a user's folders really have: letters beyond ASCII in the folder and the file.
TEST(AtomicFileWindowsTest, WritesAndReplacesUnderNamesBeyondAscii) {
    test::TempDir dir;
    const auto folder = dir / path_from_utf8("d\xc3\xa9j\xc3\xa0 \xe2\x82\xac");
    fs::create_directories(folder);
    const auto target = folder / path_from_utf8("na\xc3\xafve \xf0\x9f\x8e\xb5.json");

    for (const std::string& bytes :
         {std::string("first\r\n"), std::string(3 << 20, 'x'), std::string()}) {
        std::string error;
        ASSERT_TRUE(write_file_atomically(target, bytes, &error)) << error;
        EXPECT_EQ(test::read_file(target), bytes);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"na\xc3\xafve \xf0\x9f\x8e\xb5.json"});
    }
}

// A target another program holds open without sharing deletion (an editor, a virus scanner)
// cannot be replaced: the write fails with the system's reason, the old bytes stay, and no
// temporary file is left behind.
TEST(AtomicFileWindowsTest, AFailedReplaceKeepsTheOldFileAndLeavesNoTemporary) {
    test::TempDir dir;
    const auto target = dir / "settings.json";
    test::write_file(target, "old");
    HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string error;
    const bool written = write_file_atomically(target, "new", &error);
    ::CloseHandle(held);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

    const auto missing = dir / "no such folder" / "x.json";
    EXPECT_FALSE(write_file_atomically(missing, "x", &error));
    EXPECT_NE(error.find("cannot create a temporary file"), std::string::npos) << error;
}

}  // namespace
}  // namespace tavisk
