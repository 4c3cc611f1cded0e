// The platform layer's file moves.

#include "app/utils/platform.h"

#include <gtest/gtest.h>
#include <system_error>

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;

TEST(PlatformTest, RenameWithoutReplaceMovesOnlyToAFreeName) {
    test::TempDir dir;
    test::write_file(dir / "new.mp3", "new");
    test::write_file(dir / "taken.mp3", "old");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling.mp3");

    const struct {
        const char* target;
        bool moved;
        std::errc error;
    } cases[] = {
        {"taken.mp3", false, std::errc::file_exists},
        {"folder", false, std::errc::file_exists},
        {"dangling.mp3", false, std::errc::file_exists},
        {"missing/free.mp3", false, std::errc::no_such_file_or_directory},
        {"free.mp3", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::error_code ec;
        EXPECT_EQ(platform::rename_no_replace(dir / "new.mp3", dir / c.target, ec), c.moved);
        if (c.moved) {
            EXPECT_FALSE(ec) << ec.message();
        } else {
            EXPECT_EQ(ec, std::make_error_code(c.error)) << ec.message();
        }
    }
    EXPECT_FALSE(fs::exists(dir / "new.mp3"));
    EXPECT_EQ(test::read_file(dir / "free.mp3"), "new");
    EXPECT_EQ(test::read_file(dir / "taken.mp3"), "old");
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.mp3"));
}

}  // namespace
}  // namespace tavisk
