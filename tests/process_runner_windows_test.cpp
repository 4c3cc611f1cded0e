#include <windows.h>

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/file_utils.h"
#include "app/utils/process_runner.h"
#include "app/utils/windows_text.h"

#include "process_runner_test_support.h"
#include "test_support.h"

namespace tavisk {

namespace test {
const int TERMINATED_EXIT_CODE = 1;
}  // namespace test

namespace {

using namespace std::chrono_literals;
using test::helper;

TEST(ProcessRunnerWindowsTest, StartFailuresCarryThePlatformsText) {
    test::TempDir dir;
    const std::string not_found = platform::windows_error_text(ERROR_FILE_NOT_FOUND);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"tavisk-no-such-program-4711"},
          std::vector<std::string>{path_to_utf8(dir / "missing.exe")},
          std::vector<std::string>{}}) {
        const auto result = run_process(argv, 5s);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.error, not_found);
    }
    std::string error;
    EXPECT_EQ(start_detached({"tavisk-no-such-program-4711"}, {}, &error), -1);
    EXPECT_EQ(error, not_found);
}

// A handle of ours that may be inherited, as careless library code might leave one: the child
// must not get it, since only the handles of its own standard streams are handed down.
TEST(ProcessRunnerWindowsTest, NoHandleOfOursLeaksIntoTheChild) {
    test::TempDir dir;
    const auto file = dir / "held.txt";
    test::write_file(file, "x");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE leaky = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(leaky, INVALID_HANDLE_VALUE);
    const std::string spec =
        std::to_string(reinterpret_cast<std::uintptr_t>(leaky)) + ":" + path_to_utf8(file);
    const auto result = run_process(helper({"handle", spec}), 10s);
    // The check itself: a child started to inherit everything does see the handle.
    const auto control_output = dir / "control.txt";
    HANDLE output = ::CreateFileW(control_output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    std::wstring line = L"\"" + std::filesystem::path(test::HELPER).wstring() + L"\" handle " +
                        platform::widen(spec);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &info));
    ::WaitForSingleObject(info.hProcess, 10000);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    ::CloseHandle(output);
    ::CloseHandle(leaky);
    EXPECT_EQ(test::read_file(control_output), "held\n");
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.std_out, "free\n");
}

// Closing the job ends what the child started, even when the child itself is gone already.
TEST(ProcessRunnerWindowsTest, DroppingAChildEndsEverythingItStarted) {
    std::string error;
    int grandchild = -1;
    {
        ProcessOptions options;
        options.stderr_mode = StderrMode::Merge;
        auto child = ChildProcess::start(helper({"grandchild", "exit", "0"}), options, &error);
        ASSERT_TRUE(child) << error;
        std::string line;
        ASSERT_EQ(child->read_line(line, 10s), ChildProcess::ReadResult::Line);
        grandchild = std::stoi(line);
        EXPECT_EQ(child->wait(10s), 0);
        EXPECT_TRUE(test::process_is_running(grandchild));
    }
    EXPECT_TRUE(test::wait_for([&] { return !test::process_is_running(grandchild); }, 5s));
}

// The update's script runs in cmd.exe, whose own reading of a line could turn an argument into
// a command: such an argument is refused, and the others arrive as given.
TEST(ProcessRunnerWindowsTest, BatchScriptsGetPlainArgumentsAndRefuseDangerousOnes) {
    test::TempDir dir;
    const auto folder = dir / path_from_utf8("caf\xc3\xa9 scripts");
    std::filesystem::create_directories(folder);
    const auto script = folder / "echo.cmd";
    test::write_file(script, "@echo off\r\necho first=%~1\r\necho second=%~2\r\n");

    const auto result = run_process({path_to_utf8(script), "two words", "plain"}, 20s);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.std_out.find("first=two words"), std::string::npos) << result.std_out;
    EXPECT_NE(result.std_out.find("second=plain"), std::string::npos) << result.std_out;

    const auto marker = dir / "ran.txt";
    for (const std::string& hostile :
         {std::string("x\" & echo ran > \"") + path_to_utf8(marker), std::string("%PATH%"),
          std::string("a^b"), std::string("a|b")}) {
        SCOPED_TRACE(hostile);
        const auto refused = run_process({path_to_utf8(script), hostile}, 20s);
        EXPECT_FALSE(refused.started);
        EXPECT_FALSE(refused.error.empty());
        std::string error;
        EXPECT_EQ(start_detached({path_to_utf8(script), hostile}, {}, &error), -1);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The install script must survive the application's own exit: out of our jobs, so neither
// terminate_all_children() nor our end reaches it.
TEST(ProcessRunnerWindowsTest, DetachedChildOutlivesTerminateAllChildren) {
    test::TempDir dir;
    const auto report = dir / path_from_utf8("r\xc3\xa9port.txt");
    ProcessOptions options;
    options.working_dir = dir.path();
    options.environment = {{"TAVISK_DETACHED", "yes"}};
    std::string error;
    const int pid = start_detached(
        helper({"args", path_to_utf8(report), "env", "TAVISK_DETACHED", "sleep", "30000"}), options,
        &error);
    ASSERT_GT(pid, 0) << error;
    EXPECT_TRUE(test::wait_for([&] { return std::filesystem::exists(report); }));
    terminate_all_children();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(test::process_is_running(pid));

    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr);
    ::TerminateProcess(process, 0);
    ::WaitForSingleObject(process, 10000);
    ::CloseHandle(process);
}

}  // namespace
}  // namespace tavisk
