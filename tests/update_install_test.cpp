/*
 * Checks how an update is unpacked, how the program is found in it and how it is installed, with
 * real files in temporary folders. The unpacking tests write an archive, call unpack_update and
 * then look at both the error text and what was left on disk. The Windows script is compared as
 * text, so it needs no Windows; the install at the end runs for real, with a copy of the helper as
 * the old program. The install script is a child of this process, which is why waitpid can collect
 * it.
 */
#include "app/core/update_install.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/core/updater.h"
#include "app/utils/process_runner.h"

#include "test_paths.h"
#include "test_support.h"
#include "test_zips.h"

namespace tavisk::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Entry = test::ZipEntry;
using RawMember = test::RawZipMember;
using test::write_raw_zip;
using test::write_zip;

// The folders unpack_update made, known by the prefix of their name; rfind with position 0 looks
// at the start alone.
std::vector<fs::path> work_dirs(const fs::path& temp_root) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_root)) {
        if (entry.path().filename().string().rfind("tavisk-install-", 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Gives the error as text, so a test can compare it in one line; "(no error)" matches none of the
// expected messages. Exceptions of another type pass through and fail the test.
std::string unpack_error(const fs::path& zip, const fs::path& temp_root) {
    try {
        unpack_update(zip, temp_root);
    } catch (const UpdateError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(ProgramFolderInTest, TakesTheFirstFolderInPathOrderHoldingTheProgram) {
    const std::string exe = "Tavisk-Media-Downloader.exe";
    const struct {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string expected;  // relative to root; "." is root itself
    } cases[] = {
        {"at the root", {"B/" + exe, exe}, {}, "."},
        {"two top folders", {"B/" + exe, "A/" + exe}, {}, "A"},
        {"only deeper down", {"A/readme.txt", "A/bin/" + exe}, {}, "A/bin"},
        // A text prefix order would put "A-x" before "A/bin".
        {"a folder before its sibling's name", {"A-x/" + exe, "A/bin/" + exe}, {}, "A/bin"},
        {"a folder with the program's name", {"B/" + exe}, {exe, "A/" + exe}, "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        for (const auto& folder : c.folders) {
            // Folders come first: one case has folders with the program's own name at the root and
            // in A, which must be passed over for the file in B.
            fs::create_directories(root / folder);
        }
        for (const auto& file : c.files) {
            fs::create_directories((root / file).parent_path());
            test::write_file(root / file, "program");
        }
        // Paths compare by their elements as written, so root / "." would not equal the root.
        const fs::path expected = c.expected == "." ? root.path() : root / c.expected;
        EXPECT_EQ(_program_folder_in(root.path(), exe), expected);
    }
}

TEST(ProgramFolderInTest, IgnoresLinkedFoldersAndNamesTheMissingProgram) {
    test::TempDir outside;
    test::TempDir root;
    test::write_file(outside / "Tavisk", "program");
    // A sorts before B, so a search that followed the link would find the program here first.
    fs::create_directory_symlink(outside.path(), root / "A");
    fs::create_directories(root / "B");
    try {
        _program_folder_in(root.path(), "Tavisk");
        ADD_FAILURE() << "a program reached through a link was taken";
    } catch (const UpdateError& error) {
        EXPECT_STREQ(error.what(), "The update does not contain Tavisk.");
    }
    // With a program in a real folder as well, the link is still passed over.
    test::write_file(root / "B" / "Tavisk", "program");
    EXPECT_EQ(_program_folder_in(root.path(), "Tavisk"), root / "B");
}

TEST(UnpackUpdateTest, ExtractsFilesFoldersAndTheExecutableBit) {
    test::TempDir temp_root;
    const auto zip = temp_root / "update.zip";
    // Names that stay inside once normalised are accepted: top/../moved.txt lands beside top, and
    // a backslash counts as a separator, so win\style.txt becomes a file in the folder win.
    write_zip(zip, {{"top/", "", Entry::Folder, 0755},
                    {"top/prog", "#!/bin/sh\n", Entry::File, 0755},
                    {"top/data/readme.txt", "hello"},
                    {"top/empty/", "", Entry::Folder, 0755},
                    {"top/../moved.txt", "moved"},
                    {"win\\style.txt", "backslashes"}});

    const fs::path work = unpack_update(zip, temp_root.path());

    // The temporary folder may be reached through a link, so its resolved form is compared.
    EXPECT_EQ(work.parent_path(), fs::canonical(temp_root.path()));
    EXPECT_EQ(test::read_file(work / "top" / "data" / "readme.txt"), "hello");
    EXPECT_EQ(test::read_file(work / "moved.txt"), "moved");
    EXPECT_EQ(test::read_file(work / "win" / "style.txt"), "backslashes");
    EXPECT_TRUE(fs::is_directory(work / "top" / "empty"));
    EXPECT_EQ(::access((work / "top" / "prog").c_str(), X_OK), 0);
    EXPECT_NE(::access((work / "top" / "data" / "readme.txt").c_str(), X_OK), 0);
}

TEST(UnpackUpdateTest, RefusesAnUnsafeMemberBeforeExtractingAnything) {
    const struct {
        const char* name;
        std::vector<Entry> entries;
        std::vector<RawMember> raw;  // used when entries is empty
        std::string member;
    } cases[] = {
        {"climb", {{"first.txt", "x"}, {"../evil.txt", "x"}}, {}, "../evil.txt"},
        {"climb from a folder",
         {{"first.txt", "x"}, {"a/../../evil.txt", "x"}},
         {},
         "a/../../evil.txt"},
        {"backslash climb",
         {{"first.txt", "x"}, {"a\\..\\..\\evil.txt", "x"}},
         {},
         "a\\..\\..\\evil.txt"},
        {"absolute", {{"first.txt", "x"}, {"/tmp/evil.txt", "x"}}, {}, "/tmp/evil.txt"},
        {"backslash root", {{"first.txt", "x"}, {"\\evil.txt", "x"}}, {}, "\\evil.txt"},
        {"drive", {{"first.txt", "x"}, {"C:evil.txt", "x"}}, {}, "C:evil.txt"},
        {"drive root", {{"first.txt", "x"}, {"c:\\evil.txt", "x"}}, {}, "c:\\evil.txt"},
        {"symbolic link", {{"first.txt", "x"}, {"link", "/etc", Entry::Link, 0777}}, {}, "link"},
        {"same name after normalising", {{"a/x.txt", "1"}, {"a/./x.txt", "2"}}, {}, "a/./x.txt"},
        {"file where a folder must be", {{"a", "file"}, {"a/b.txt", "x"}}, {}, "a/b.txt"},
        {"same name twice", {}, {{"first.txt"}, {"dup.txt"}, {"dup.txt"}}, "dup.txt"},
    };
    // In every case the first entry is harmless by itself. An empty work folder afterwards thus
    // shows that the names are checked before anything is written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp_root;
        const auto zip = temp_root / "update.zip";
        if (c.entries.empty()) {
            write_raw_zip(zip, c.raw);
        } else {
            write_zip(zip, c.entries);
        }
        // The message gives the member as the zip spells it: the second spelling of a/x.txt is
        // reported as a/./x.txt.
        EXPECT_EQ(unpack_error(zip, temp_root.path()),
                  "The update zip contains an unsafe path: " + c.member);
        const auto work = work_dirs(temp_root.path());
        ASSERT_EQ(work.size(), 1u);
        EXPECT_TRUE(fs::is_empty(work.front()));
        // The work folder lies directly in temp_root, so ../evil.txt would have landed here.
        EXPECT_FALSE(fs::exists(temp_root / "evil.txt"));
    }
}

TEST(UnpackUpdateTest, RefusesAnArchiveTooLargeToUnpack) {
    // One member above the limit, each with its own name, so that the count is refused and not a
    // repeated name.
    std::vector<RawMember> many(MAX_MEMBERS + 1);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].name = fmt::format("f{}", i);
    }
    const struct {
        const char* name;
        std::vector<RawMember> members;
    } cases[] = {
        {"one huge member", {{"small.txt", 10}, {"huge.bin", 0xfffffff0u}}},
        {"sizes adding up", {{"a.bin", 0x7fffffffu}, {"b.bin", 0x7fffffffu}}},
        {"too many members", many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp_root;
        // The members hold hardly any data, so in the first two cases the refusal rests on the
        // declared sizes: a.bin and b.bin together claim 2 x 2147483647 = 4294967294 bytes.
        write_raw_zip(temp_root / "update.zip", c.members);
        EXPECT_EQ(unpack_error(temp_root / "update.zip", temp_root.path()),
                  "The update is too large to unpack.");
        EXPECT_TRUE(fs::is_empty(work_dirs(temp_root.path()).at(0)));
    }
}

TEST(InstallTest, AnUpdateWithoutTheProgramStartsNothing) {
    test::TempDir temp_root;
    test::TempDir app;
    const auto zip = temp_root / "update.zip";
    write_zip(zip, {{"Tavisk/readme.txt", "no program here"}});
    try {
        install_with(zip, "Tavisk-Media-Downloader", KEEP, app.path(), {}, temp_root.path());
        ADD_FAILURE() << "installed an update without the program";
    } catch (const UpdateError& error) {
        EXPECT_STREQ(error.what(), "The update does not contain Tavisk-Media-Downloader.");
    }
    // The missing program is noticed before the script is written, and the downloaded zip is kept.
    EXPECT_FALSE(fs::exists(work_dirs(temp_root.path()).at(0) / "install_update.sh"));
    EXPECT_TRUE(fs::exists(zip));
}

TEST(InstallScriptTest, WindowsScriptText) {
    // Each process id gets a loop under its own label; the copy, the start and the deletion follow
    // in that order, so the new program starts once the copying is over. chcp comes before any
    // path, since Å is written as UTF-8. Each kept name stands after /XD and /XF alike, because it
    // may be a folder or a file.
    InstallScriptInput input;
    input.pids = {1234, 5678};
    input.exe_name = "Tavisk-Media-Downloader.exe";
    input.src = "C:\\Users\\Åsa\\AppData\\Local\\Temp\\tavisk-install-k3j9x1\\Tavisk";
    input.dst = "C:\\Program Files\\Tavisk & Co";
    input.zip = "C:\\Users\\Åsa\\AppData\\Local\\Temp\\tavisk-update-a8d2f0\\update.zip";
    input.keep = KEEP;

    // tasklist succeeds even when nothing matches, so find looks for the id in its output, with
    // spaces round it to match the whole number. The ping is a pause of about a second between two
    // looks.
    EXPECT_EQ(
        windows_install_script(input),
        "@echo off\r\n"
        "setlocal DisableDelayedExpansion\r\n"
        "chcp 65001 >nul\r\n"
        ":wait1234\r\n"
        "tasklist /FI \"PID eq 1234\" /FI \"IMAGENAME eq Tavisk-Media-Downloader.exe\" /NH "
        "2>nul | find \" 1234 \" >nul && (ping -n 2 127.0.0.1 >nul & goto wait1234)\r\n"
        ":wait5678\r\n"
        "tasklist /FI \"PID eq 5678\" /FI \"IMAGENAME eq Tavisk-Media-Downloader.exe\" /NH "
        "2>nul | find \" 5678 \" >nul && (ping -n 2 127.0.0.1 >nul & goto wait5678)\r\n"
        "robocopy \"C:\\Users\\Åsa\\AppData\\Local\\Temp\\tavisk-install-k3j9x1\\Tavisk\" "
        "\"C:\\Program Files\\Tavisk & Co\" /E /R:5 /W:1 "
        "/XD \"config\" \"media\" \"tavisk.log\" \"Tavisk-Media-Downloader.installed\" "
        "/XF \"config\" \"media\" \"tavisk.log\" \"Tavisk-Media-Downloader.installed\" >nul\r\n"
        "start \"\" \"C:\\Program Files\\Tavisk & Co\\Tavisk-Media-Downloader.exe\"\r\n"
        "del \"C:\\Users\\Åsa\\AppData\\Local\\Temp\\tavisk-update-a8d2f0\\update.zip\" "
        ">nul 2>nul\r\n");

    // The edges: without ids there is no loop, and without kept names "-" stands after /XD and
    // /XF, so that neither option is left without a name.
    input.pids = {};
    input.keep = {};
    input.dst = "D:\\";
    EXPECT_EQ(windows_install_script(input),
              "@echo off\r\n"
              "setlocal DisableDelayedExpansion\r\n"
              "chcp 65001 >nul\r\n"
              // Doubled before the quote, robocopy reads the root's one backslash.
              "robocopy \"C:\\Users\\Åsa\\AppData\\Local\\Temp\\tavisk-install-k3j9x1\\Tavisk\" "
              "\"D:\\\\\" /E /R:5 /W:1 /XD \"-\" /XF \"-\" >nul\r\n"
              "start \"\" \"D:\\Tavisk-Media-Downloader.exe\"\r\n"
              "del \"C:\\Users\\Åsa\\AppData\\Local\\Temp\\tavisk-update-a8d2f0\\update.zip\" "
              ">nul 2>nul\r\n");
}

// cmd expands %NAME% inside quotes too, and a user's or folder's name may hold "%" or "!": each
// "%" of every path and name is doubled, and delayed expansion is off before any path appears.
TEST(InstallScriptTest, WindowsScriptEscapesPercentSignsEverywhere) {
    InstallScriptInput input;
    input.pids = {42};
    input.exe_name = "T%OS%.exe";
    input.src = "C:\\Users\\100% Åsa!\\Temp\\tavisk-install-x\\Tavisk";
    input.dst = "C:\\Apps\\%PATH% !PATH! %";
    // Two signs become four: doubling looks at each one and does not take %% as already escaped.
    input.zip = "C:\\Users\\100% Åsa!\\Temp\\%%\\update.zip";
    input.keep = {"my %USERNAME% data"};

    const std::string script = windows_install_script(input);
    EXPECT_EQ(script,
              "@echo off\r\n"
              "setlocal DisableDelayedExpansion\r\n"
              "chcp 65001 >nul\r\n"
              ":wait42\r\n"
              "tasklist /FI \"PID eq 42\" /FI \"IMAGENAME eq T%%OS%%.exe\" /NH 2>nul | "
              "find \" 42 \" >nul && (ping -n 2 127.0.0.1 >nul & goto wait42)\r\n"
              "robocopy \"C:\\Users\\100%% Åsa!\\Temp\\tavisk-install-x\\Tavisk\" "
              "\"C:\\Apps\\%%PATH%% !PATH! %%\" /E /R:5 /W:1 /XD \"my %%USERNAME%% data\" "
              "/XF \"my %%USERNAME%% data\" >nul\r\n"
              "start \"\" \"C:\\Apps\\%%PATH%% !PATH! %%\\T%%OS%%.exe\"\r\n"
              "del \"C:\\Users\\100%% Åsa!\\Temp\\%%%%\\update.zip\" >nul 2>nul\r\n");

    // A quote or a line break would end the quoting or the line; no Windows name holds one.
    for (const std::string bad : {"C:\\a\"b", "C:\\a\r\nb"}) {
        SCOPED_TRACE(bad);
        // Runs through the text fields by pointer to member, each time in a fresh copy, so that
        // one bad field alone must cause the refusal. keep is a list and is tried separately
        // below.
        for (std::string InstallScriptInput::*field :
             {&InstallScriptInput::src, &InstallScriptInput::dst, &InstallScriptInput::zip,
              &InstallScriptInput::exe_name}) {
            InstallScriptInput hostile = input;
            hostile.*field = bad;
            EXPECT_THROW(windows_install_script(hostile), UpdateError);
        }
        InstallScriptInput hostile = input;
        hostile.keep = {bad};
        EXPECT_THROW(windows_install_script(hostile), UpdateError);
    }
}

// Collects the child by polling. waitpid gives 0 while it runs and its id once, when it has ended;
// wait_for does not ask again after a true answer, so status stays valid. Gives nullopt on a
// time-out and -1 for an end by a signal, neither of which equals the expected 0.
std::optional<int> wait_for_exit(int pid, std::chrono::seconds timeout) {
    int status = 0;
    if (!test::wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout)) {
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole hand-over for real: every path holds characters a shell would act on, the old
// program is still running when the script starts, and our own (differently named) process is
// among those handed over, as a desktop shell that started the program would be.
TEST(InstallTest, ReplacesTheProgramOnceItHasQuitAndKeepsTheUsersData) {
    test::TempDir base;
    // Used in three folder names: quotes, $, backticks, a backslash, * and a line break all mean
    // something to a shell unless the script quotes its paths.
    const std::string odd = "it's $HOME `false` \\ \"q\" *\nline";
    const std::string exe = "Tavisk-Media-Downloader";
    const std::string odd_keep = "keep '$n' *";
    const std::string odd_file = "it's $HOME `false` \"q\" *\nline";  // unpacking splits at '\\'

    const fs::path app = base / ("app " + odd);
    const fs::path temp_root = base / ("tmp " + odd);
    const fs::path zip = base / ("dl " + odd) / "update.zip";
    for (const auto& folder :
         {app / "config", app / "media", app / "data", temp_root, zip.parent_path()}) {
        fs::create_directories(folder);
    }
    test::write_file(app / "config" / "settings.json", "old settings");
    test::write_file(app / "media" / "song.mp3", "song");
    test::write_file(app / "tavisk.log", "old log");
    test::write_file(app / SETUP_MARKER, "the setup's");
    test::write_file(app / "data" / "old.txt", "stays");
    fs::copy_file(test::paths::child_helper, app / exe);
    std::string error;
    auto old_program = ChildProcess::start({(app / exe).string(), "sleep", "60000"}, {}, &error);
    ASSERT_TRUE(old_program) << error;

    const std::string new_program = "#!/bin/sh\necho started > \"${0%/*}/started.marker\"\n";
    write_zip(zip, {{"Tavisk/", "", Entry::Folder, 0755},
                    // Recorded without execute bits, as by a packer on Windows.
                    {"Tavisk/" + exe, new_program, Entry::File, 0644},
                    {"Tavisk/lib/new.txt", "new"},
                    {"Tavisk/lib/media/clip.txt", "a kept name deeper down"},
                    {"Tavisk/empty/", "", Entry::Folder, 0755},
                    {"Tavisk/.hidden", "dot file"},
                    {"Tavisk/config/settings.json", "update settings"},
                    {"Tavisk/tavisk.log", "update log"},
                    {std::string("Tavisk/") + SETUP_MARKER, "the update's"},
                    {"Tavisk/" + odd_keep, "kept"},
                    {"Tavisk/" + odd_file, "odd name"}});
    // Our own process goes on through the whole test, so a script that waited for it by id alone
    // would not end and the wait further down would time out.
    std::vector<long long> pids = {::getpid(), old_program->pid()};
    std::sort(pids.begin(), pids.end());
    std::vector<std::string> keep = KEEP;
    keep.push_back(odd_keep);

    const auto started = install_with(zip, exe, keep, app, pids, temp_root);
    ASSERT_GT(started.pid, 0);
    // Long enough for a script that does not wait to have begun copying.
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(fs::exists(app / "lib")) << "copied while the old program still ran";
    EXPECT_EQ(::waitpid(started.pid, nullptr, WNOHANG), 0);

    old_program->kill();
    // The old program is our child: until it is collected its id stays taken, even though it has
    // ended.
    old_program->wait(10s);
    ASSERT_EQ(wait_for_exit(started.pid, 30s), 0);

    EXPECT_EQ(test::read_file(app / exe), new_program);
    EXPECT_EQ(test::read_file(app / "lib" / "new.txt"), "new");
    // A shell's * passes over names with a leading dot, so this one is easily lost.
    EXPECT_EQ(test::read_file(app / ".hidden"), "dot file");
    EXPECT_EQ(test::read_file(app / odd_file), "odd name");
    EXPECT_TRUE(fs::is_directory(app / "empty"));
    // A kept name is passed over below the top folder too.
    EXPECT_FALSE(fs::exists(app / "lib" / "media"));
    EXPECT_FALSE(fs::exists(app / odd_keep));
    EXPECT_EQ(test::read_file(app / "config" / "settings.json"), "old settings");
    EXPECT_EQ(test::read_file(app / "media" / "song.mp3"), "song");
    EXPECT_EQ(test::read_file(app / "tavisk.log"), "old log");
    EXPECT_EQ(test::read_file(app / SETUP_MARKER), "the setup's");
    // The update is copied over the old folder and does not replace it, so files it lacks remain.
    EXPECT_EQ(test::read_file(app / "data" / "old.txt"), "stays");
    EXPECT_FALSE(fs::exists(zip));
    // The script may end before the program it started has written its marker, so this is waited
    // for.
    EXPECT_TRUE(test::wait_for([&] { return fs::exists(app / "started.marker"); }));
}

}  // namespace
}  // namespace tavisk::update
