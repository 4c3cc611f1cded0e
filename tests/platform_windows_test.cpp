// The Windows half of the platform layer: wide names, the search for a program, the system's
// own messages.

#include <windows.h>

#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/windows_text.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;

TEST(PlatformWindowsTest, TextCrossesBetweenUtf8AndUtf16) {
    const struct {
        std::string utf8;
        std::wstring utf16;
    } cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"d\xC3\xA9j\xC3\xA0-\xE2\x82\xAC", L"d\u00E9j\u00E0-\u20AC"},
        // Beyond the first plane: two UTF-16 units.
        {"\xF0\x9F\x8E\xB5.mp3", L"\xD83C\xDFB5.mp3"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    // Each row is checked in both directions. The last one holds a zero between two letters, so
    // the conversions must go by length; stopping at the zero would return just "a".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(platform::widen(c.utf8), c.utf16);
        EXPECT_EQ(platform::narrow(c.utf16), c.utf8);
    }
    // Damage becomes U+FFFD; it must neither vanish nor end the text early.
    EXPECT_EQ(platform::widen("a\xFF"
                              "b"),
              L"a\uFFFDb");
    // Half of a surrogate pair with no partner. It is built from single units because a universal
    // character name cannot express it, and it must come out as the three UTF-8 bytes of U+FFFD.
    EXPECT_EQ(platform::narrow(std::wstring{L'a', wchar_t(0xD800), L'b'}),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(PlatformWindowsTest, SystemMessagesLoseTheirFullStopAndLineBreak) {
    for (const unsigned long code :
         {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS}) {
        SCOPED_TRACE(code);
        const std::string text = platform::windows_error_text(code);
        // Needed before the calls to back, which are undefined on an empty string.
        ASSERT_FALSE(text.empty());
        // These words belong to the fallback text, so finding them would mean the system's message
        // was not looked up.
        EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
        EXPECT_NE(text.back(), '.');
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.back(), '\r');
    }
    // A code without a system message falls back to its number, written in decimal and unsigned;
    // read as signed, the same bits would give -559038737.
    EXPECT_EQ(platform::windows_error_text(0xDEADBEEF), "Windows error 3735928559");
}

// PATH and PATHEXT belong to the whole process, so the fixture saves them before each test and
// puts them back afterwards; otherwise one test's search path would leak into the next.
class FindExecutableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_path_ = variable(L"PATH");
        saved_pathext_ = variable(L"PATHEXT");
        test::write_file(dir_ / "tool.exe", "");
        test::write_file(dir_ / "script.cmd", "");
        test::write_file(dir_ / "data.bin", "");
        test::write_file(dir_ / path_from_utf8("d\xC3\xA9j\xC3\xA0.exe"), "");
        // A folder with a program's extension: the search must look at what the entry is and not
        // just at its name.
        fs::create_directory(dir_ / "folder.exe");
        fs::create_directory(dir_ / "second");
        test::write_file(dir_ / "second" / "later.exe", "");
    }
    void TearDown() override {
        restore(L"PATH", saved_path_);
        restore(L"PATHEXT", saved_pathext_);
    }

    static std::optional<std::wstring> variable(const wchar_t* name) {
        // With no buffer the call returns the size including the final zero, and the second call
        // returns the length without it. For a value of five characters these are 6 and 5, so the
        // resize cuts the terminator off.
        const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
        // Zero means the variable is not set. One that is set but empty still needs room for its
        // terminator, so the two stay apart and are restored differently.
        if (size == 0) {
            return std::nullopt;
        }
        std::wstring value(size, L'\0');
        value.resize(::GetEnvironmentVariableW(name, value.data(), size));
        return value;
    }
    // A null value deletes the variable, so one that was unset before the test is unset again
    // after it.
    static void restore(const wchar_t* name, const std::optional<std::wstring>& value) {
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }

    test::TempDir dir_;
    std::optional<std::wstring> saved_path_;
    std::optional<std::wstring> saved_pathext_;
};

TEST_F(FindExecutableTest, BareNamesGoThroughPathAndPathext) {
    // An empty entry and a quoted one, as PATH may hold them.
    std::string search = ";";
    search += path_to_utf8(dir_.path());
    search += ";\"";
    search += path_to_utf8(dir_ / "second");
    search += "\"";
    test::set_variable("PATH", search);
    test::set_variable("PATHEXT", ".EXE;.CMD");
    // An empty path marks the rows in which nothing may be found.
    const fs::path none;
    const struct {
        const char* name;
        fs::path expected;
    } cases[] = {
        {"tool", dir_ / "tool.EXE"},
        {"tool.exe", dir_ / "tool.exe"},
        {"script", dir_ / "script.CMD"},
        {"d\xC3\xA9j\xC3\xA0", dir_ / path_from_utf8("d\xC3\xA9j\xC3\xA0.EXE")},
        {"later", dir_ / "second" / "later.EXE"},
        // An extension PATHEXT does not list: only the name as it is given.
        {"data", none},
        {"data.bin", dir_ / "data.bin"},
        {"folder", none},
        {"missing", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = platform::find_executable(c.name);
        if (c.expected.empty()) {
            // The message is evaluated only if the check fails, and then found holds a path, so
            // reading it here is valid.
            EXPECT_FALSE(found) << path_to_utf8(*found);
        } else {
            ASSERT_TRUE(found);
            // The extension is expected as PATHEXT spells it, so "tool" gives tool.EXE although
            // the file is tool.exe. Folding both sides keeps that difference out of the
            // comparison.
            EXPECT_EQ(platform::case_folded(*found), platform::case_folded(c.expected));
        }
    }
}

TEST_F(FindExecutableTest, NamesWithASeparatorAreTakenAsTheyStand) {
    // PATH leads to a folder without tool.exe, so a hit can come only from the folder written in
    // the name.
    test::set_variable("PATH", path_to_utf8(dir_ / "second"));
    test::set_variable("PATHEXT", ".EXE");
    const std::string folder = path_to_utf8(dir_.path());
    for (const std::string& name : {folder + "\\tool.exe", folder + "/tool.exe"}) {
        SCOPED_TRACE(name);
        const auto found = platform::find_executable(name);
        ASSERT_TRUE(found);
        EXPECT_EQ(platform::case_folded(*found), platform::case_folded(dir_ / "tool.exe"));
    }
    // tool.exe exists and PATHEXT lists .EXE, yet a name with a separator gets no extension added.
    EXPECT_FALSE(platform::find_executable(folder + "\\tool"));
    EXPECT_FALSE(platform::find_executable(folder + "\\folder.exe"));
    EXPECT_FALSE(platform::find_executable(""));
}

TEST_F(FindExecutableTest, WithoutPathextTheUsualExtensionsCount) {
    test::set_variable("PATH", path_to_utf8(dir_.path()));
    // Without the variable, .exe and .cmd must still be tried, while data.bin stays out of reach
    // under its bare name.
    test::unset_variable("PATHEXT");
    EXPECT_TRUE(platform::find_executable("script"));
    EXPECT_TRUE(platform::find_executable("tool"));
    EXPECT_FALSE(platform::find_executable("data"));
}

TEST_F(FindExecutableTest, TheSystemsCommandInterpreterIsFound) {
    wchar_t system[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    // The length excludes the terminating zero. PATH is cut down to this one folder, so cmd can
    // only be found there.
    test::set_variable("PATH", platform::narrow(std::wstring_view(system, length)));
    test::unset_variable("PATHEXT");
    const auto found = platform::find_executable("cmd");
    ASSERT_TRUE(found);
    EXPECT_EQ(platform::case_folded(*found),
              platform::case_folded(fs::path(std::wstring(system, length)) / L"cmd.exe"));
}

TEST(PlatformWindowsTest, CaseFoldingCoversLettersBeyondAscii) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"C:/Music/Track.MP3", "c:\\music\\track.mp3", true},
        {"C:\\\xC3\x89T\xC3\x89", "c:\\\xC3\xA9t\xC3\xA9", true},
        {"C:\\a", "C:\\b", false},
    };
    // The first row also mixes slashes, so equality must not depend on the separator used; the
    // last row shows that different names stay different.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(platform::case_folded(path_from_utf8(c.a)) ==
                      platform::case_folded(path_from_utf8(c.b)),
                  c.same);
    }
}

TEST(PlatformWindowsTest, TheProgramsFolderHoldsTheProgram) {
    wchar_t name[MAX_PATH] = {};
    // A null module stands for the running program's own file, and a result of zero means the call
    // failed.
    ASSERT_GT(::GetModuleFileNameW(nullptr, name, MAX_PATH), 0u);
    EXPECT_EQ(platform::executable_dir(), fs::path(name).parent_path());
    EXPECT_FALSE(platform::home_dir().empty());
}

}  // namespace
}  // namespace tavisk
