// The platform layer's file moves and small facts, the same on every platform.

#include "app/utils/platform.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/utils/file_utils.h"
#include "app/utils/process_runner.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;

using test::make_symlink;

// Errors are compared as conditions: Windows reports its own codes, which stand for the same
// conditions as the POSIX ones.

TEST(PlatformTest, RenameWithoutReplaceMovesOnlyToAFreeName) {
    test::TempDir dir;
    test::write_file(dir / "new.mp3", "new");
    test::write_file(dir / "taken.mp3", "old");
    fs::create_directory(dir / "folder");
    // Creating links may be refused, so the result is kept: it decides whether the dangling case
    // runs and what the last check expects.
    const bool links = make_symlink(dir / "nowhere", dir / "dangling.mp3");

    struct Case {
        const char* target;
        bool moved;
        std::errc error;
    };
    // Each refused move must leave new.mp3 where it is, since the next case uses the same source.
    std::vector<Case> cases = {
        {"taken.mp3", false, std::errc::file_exists},
        {"folder", false, std::errc::file_exists},
        {"missing/free.mp3", false, std::errc::no_such_file_or_directory},
    };
    if (links) {
        // An existence check that follows links calls this name free, because the link leads
        // nowhere. The name is taken all the same, and the move must not replace the link.
        cases.push_back({"dangling.mp3", false, std::errc::file_exists});
    }
    // Last: the move succeeds only once.
    cases.push_back({"free.mp3", true, {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::error_code ec;
        EXPECT_EQ(platform::rename_no_replace(dir / "new.mp3", dir / c.target, ec), c.moved);
        if (c.moved) {
            EXPECT_FALSE(ec) << ec.message();
        } else {
            EXPECT_EQ(ec, std::make_error_condition(c.error)) << ec.message();
        }
    }
    EXPECT_FALSE(fs::exists(dir / "new.mp3"));
    EXPECT_EQ(test::read_file(dir / "free.mp3"), "new");
    EXPECT_EQ(test::read_file(dir / "taken.mp3"), "old");
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    // is_symlink looks at the link itself, so this holds if the link survived, or if none could be
    // made and none has appeared.
    EXPECT_EQ(fs::is_symlink(dir / "dangling.mp3"), links);
}

TEST(PlatformTest, RemoveFileTakesFilesAndLinksButNeverAFolder) {
    test::TempDir dir;
    test::write_file(dir / "file.mp3", "x");
    // The file behind link.mp3. Its text is read at the end to show that removing the link did not
    // reach through to it.
    test::write_file(dir / "target.mp3", "kept");
    fs::create_directory(dir / "folder");

    struct Case {
        const char* name;
        bool removed;
        std::errc error;
    };
    std::vector<Case> cases = {
        {"file.mp3", true, {}},
        {"missing.mp3", false, std::errc::no_such_file_or_directory},
    };
    // The link cases are added as a pair: if either link cannot be made, neither is tried.
    if (make_symlink(dir / "target.mp3", dir / "link.mp3") &&
        make_symlink(dir / "nowhere", dir / "dangling.mp3")) {
        cases.push_back({"link.mp3", true, {}});
        cases.push_back({"dangling.mp3", true, {}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        EXPECT_EQ(platform::remove_file(dir / c.name, ec), c.removed);
        if (c.removed) {
            EXPECT_FALSE(ec) << ec.message();
            // symlink_status does not follow links. A plain exists on the path would report a
            // dangling link as gone even while it was still there.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.name)));
        } else {
            EXPECT_EQ(ec, std::make_error_condition(c.error)) << ec.message();
        }
    }
    std::error_code ec;
    EXPECT_FALSE(platform::remove_file(dir / "folder", ec));
    // Any error will do, because systems give different codes when asked to remove a folder as a
    // file.
    EXPECT_TRUE(ec);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(test::read_file(dir / "target.mp3"), "kept");
}

TEST(PlatformTest, UniqueFoldersAreNewAndCarryTheirPrefix) {
    test::TempDir dir;
    // A set drops repeats, so a size of 20 at the end means that no folder was handed out twice.
    std::set<fs::path> made;
    for (int i = 0; i < 20; ++i) {
        std::error_code ec;
        const fs::path folder = platform::make_unique_dir(dir.path(), "tavisk-é-", ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(folder.parent_path(), dir.path());
        const std::string name = path_to_utf8(folder.filename());
        // Lengths are counted in UTF-8 bytes: 7 for "tavisk-", 2 for the accented letter and 1 for
        // the last hyphen make 10. The six left of the 16 are the random part.
        EXPECT_EQ(name.substr(0, 10), "tavisk-é-");
        EXPECT_EQ(name.size(), 16u) << name;
        made.insert(folder);
    }
    EXPECT_EQ(made.size(), 20u);

    std::error_code ec;
    // A missing parent is an error and is not created on the way; the caller gets an empty path
    // along with the code.
    EXPECT_EQ(platform::make_unique_dir(dir / "missing", "x-", ec), fs::path());
    EXPECT_TRUE(ec);
}

TEST(PlatformTest, RandomSuffixesAreSixLettersOrDigitsAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string suffix = platform::random_suffix();
        ASSERT_EQ(suffix.size(), 6u);
        // The parameter is unsigned because isalnum is undefined for negative values, which a
        // plain char may hold.
        EXPECT_TRUE(std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) {
            return std::isalnum(c) != 0;
        })) << suffix;
        seen.insert(suffix);
    }
    // 62^6 names: a repeat among a hundred would mean a badly seeded generator.
    EXPECT_EQ(seen.size(), 100u);
}

// Callers tell a tool that is not installed from one that fails to start by these words alone.
TEST(PlatformTest, MissingProgramTextIsTheRunnersReasonForAProgramThatIsNotThere) {
    using namespace std::chrono_literals;
    test::TempDir dir;
    test::write_file(dir / "not-a-program", "#!/bin/sh\n");
    // An empty text would match a result that gives no reason at all, and the comparisons below
    // would prove nothing.
    ASSERT_FALSE(platform::missing_program_text().empty());
    // One program is named by its full path and the other by a bare name that has to be searched
    // for; both ways of missing must end in the same words.
    for (const std::string& program :
         {path_to_utf8(dir / "nothing-here"), std::string("tavisk-no-such-program-anywhere")}) {
        SCOPED_TRACE(program);
        const auto result = run_process({program}, 10s);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.error, platform::missing_program_text());
    }
    // This file exists but cannot be started, so the runner must give some other reason than that
    // the program is missing.
    const auto result = run_process({path_to_utf8(dir / "not-a-program")}, 10s);
    EXPECT_FALSE(result.started);
    EXPECT_NE(result.error, platform::missing_program_text());
}

TEST(PlatformTest, LocalTimeIsTheLocalCalendarTime) {
    for (const std::time_t time : {std::time_t{0}, std::time_t{951782400}, std::time(nullptr)}) {
        SCOPED_TRACE(time);
        // Copied at once, because localtime hands out a shared buffer that a later call may
        // overwrite.
        const std::tm expected = *std::localtime(&time);
        std::tm local = platform::local_time(time);
        EXPECT_EQ(local.tm_year, expected.tm_year);
        EXPECT_EQ(local.tm_yday, expected.tm_yday);
        EXPECT_EQ(local.tm_hour, expected.tm_hour);
        EXPECT_EQ(local.tm_min, expected.tm_min);
        EXPECT_EQ(local.tm_sec, expected.tm_sec);
        EXPECT_EQ(local.tm_isdst, expected.tm_isdst);
        // The way back must reach the same moment. mktime uses tm_isdst to tell apart the two
        // passes through an hour that repeats when clocks go back, and it may adjust its argument,
        // which is why local is not const.
        EXPECT_EQ(std::mktime(&local), time);
    }
}

// The facts that differ come from the two halves; each half must give its own platform's set,
// not one borrowed from the other.
TEST(PlatformTest, SmallFactsAllBelongToOnePlatform) {
    struct Facts {
        std::string program;
        std::string_view line_end;
        std::string_view notifications;
        bool names_ignore_case;
    };
    const Facts posix{"ffmpeg", "\n", "desktop", false};
    const Facts windows{"ffmpeg.exe", "\r\n", "Windows", true};
    // The program name picks the set, and the other facts must then follow it: "ffmpeg" together
    // with a "\r\n" line end fails. A name that belongs to neither set fails the first check
    // below.
    const Facts& expected = platform::executable_name("ffmpeg") == "ffmpeg" ? posix : windows;

    EXPECT_EQ(platform::executable_name("ffmpeg"), expected.program);
    EXPECT_EQ(platform::line_end(), expected.line_end);
    EXPECT_EQ(platform::notification_service_name(), expected.notifications);
    const fs::path upper = path_from_utf8("Music/ÉTÉ/Track.MP3");
    const fs::path lower = path_from_utf8("music/été/track.mp3");
    // Compares two answers, not two paths: the folded names must be equal where case is ignored
    // and must stay different where it counts. The accented letters show that folding goes beyond
    // ASCII.
    EXPECT_EQ(platform::case_folded(upper) == platform::case_folded(lower),
              expected.names_ignore_case);
    // Folding a folded path changes nothing, so callers may compare paths without knowing whether
    // one was folded before.
    EXPECT_EQ(platform::case_folded(lower), platform::case_folded(platform::case_folded(lower)));
}

}  // namespace
}  // namespace tavisk
