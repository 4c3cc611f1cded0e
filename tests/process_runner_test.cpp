#include "app/utils/process_runner.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace tavisk {
namespace {

using namespace std::chrono_literals;

const std::string HELPER = TAVISK_CHILD_HELPER;

std::vector<std::string> helper(std::vector<std::string> steps) {
    steps.insert(steps.begin(), HELPER);
    return steps;
}

std::vector<std::string> read_lines(ChildProcess& child) {
    std::vector<std::string> lines;
    std::string line;
    while (child.read_line(line, 10s) == ChildProcess::ReadResult::Line) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ProcessRunnerTest, RunCapturesBothStreamsAndTheExitCode) {
    const auto result =
        run_process(helper({"out", "hello\\n", "err", "oops\\n", "exit", "3"}), 10s);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.std_out, "hello\n");
    EXPECT_EQ(result.std_err, "oops\n");
    EXPECT_FALSE(result.timed_out);
}

TEST(ProcessRunnerTest, SignalDeathGivesTheNegatedSignalNumber) {
    const auto result = run_process(helper({"crash"}), 10s);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, -SIGABRT);
}

TEST(ProcessRunnerTest, StartFailuresCarryThePlatformsText) {
    test::TempDir dir;
    const auto not_executable = dir / "plain.txt";
    test::write_file(not_executable, "not a program");

    const struct {
        const char* name;
        std::string program;
        const char* text;
    } cases[] = {
        {"bare name not on the search path", "tavisk-no-such-program-4711",
         "No such file or directory"},
        {"missing path", (dir / "missing").string(), "No such file or directory"},
        {"file that may not be run", not_executable.string(), "Permission denied"},
        {"empty argument list", "", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv;
        if (!c.program.empty()) {
            argv.push_back(c.program);
        }
        const auto result = run_process(argv, 5s);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.error, c.text);
    }
}

TEST(ProcessRunnerTest, ArgumentsReachTheChildUnchangedWithoutAShell) {
    test::TempDir dir;
    const auto marker = dir / "touched";
    // Each of these would do something under a shell; here they are plain text.
    const std::string hostile = "$(touch " + marker.string() + "); `id` | cat > x; *\n";
    const auto result = run_process(helper({"out", hostile}), 10s);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.std_out, hostile);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessRunnerTest, LinesArriveAsWrittenWithEveryLineEnd) {
    std::string error;
    ProcessOptions options;
    options.stderr_mode = StderrMode::Merge;
    auto child =
        ChildProcess::start(helper({"out", "one\\rtwo\\r", "sleep", "50", "out",
                                    "\\nthree\\r\\nfour", "err", "\\nfrom stderr\\n", "exit", "0"}),
                            options, &error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(read_lines(*child),
              (std::vector<std::string>{"one", "two", "three", "four", "from stderr"}));
    EXPECT_EQ(child->wait(10s), 0);
}

TEST(ProcessRunnerTest, ReadLineTimesOutWhileTheChildIsSilentThenGoesOn) {
    std::string error;
    auto child = ChildProcess::start(helper({"sleep", "1500", "out", "late\\n"}), {}, &error);
    ASSERT_TRUE(child) << error;
    std::string line;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(child->read_line(line, 100ms), ChildProcess::ReadResult::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(child->read_line(line, 10s), ChildProcess::ReadResult::Line);
    EXPECT_EQ(line, "late");
    EXPECT_EQ(child->read_line(line, 10s), ChildProcess::ReadResult::End);
    EXPECT_EQ(child->wait(10s), 0);
}

TEST(ProcessRunnerTest, AFloodOnTheUnreadStreamCannotBlockTheChild) {
    // 8 MiB on standard error, far beyond a pipe's buffer, while we read standard output only.
    std::string error;
    auto child = ChildProcess::start(
        helper({"flood-err", "8388608", "out", "done\\n", "exit", "0"}), {}, &error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(read_lines(*child), std::vector<std::string>{"done"});
    EXPECT_EQ(child->wait(10s), 0);
    EXPECT_EQ(child->captured_stderr().size(), 8388608u);
}

TEST(ProcessRunnerTest, TimeOutKillsTheChildAndItsGroup) {
    const auto before = std::chrono::steady_clock::now();
    const auto result = run_process(helper({"grandchild", "sleep", "20000"}), 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, -1);
    const pid_t grandchild = std::stoi(result.std_out);
    EXPECT_TRUE(test::wait_for([&] { return !test::process_is_running(grandchild); }, 5s));
}

TEST(ProcessRunnerTest, OutputBeyondTheCapKillsTheChild) {
    ProcessOptions options;
    options.max_captured_bytes = 1 << 20;
    const auto result = run_process(helper({"flood-out", "1000000000"}), 60s, options);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.output_overflowed);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.std_out.size(), options.max_captured_bytes);
}

TEST(ProcessRunnerTest, TerminateStopsTheWholeGroupWhileWeAreReading) {
    std::string error;
    ProcessOptions options;
    options.stderr_mode = StderrMode::Merge;
    auto child = ChildProcess::start(helper({"grandchild", "sleep", "20000"}), options, &error);
    ASSERT_TRUE(child) << error;
    std::string line;
    ASSERT_EQ(child->read_line(line, 10s), ChildProcess::ReadResult::Line);
    const pid_t grandchild = std::stoi(line);

    child->terminate();
    EXPECT_EQ(child->wait(5s), -SIGTERM);
    EXPECT_TRUE(test::wait_for([&] { return !test::process_is_running(grandchild); }, 5s));
}

TEST(ProcessRunnerTest, StopFallsBackToKillForAChildThatIgnoresTerminate) {
    std::string error;
    auto child = ChildProcess::start(helper({"ignore-term", "out", "ready\\n", "sleep", "20000"}),
                                     {}, &error);
    ASSERT_TRUE(child) << error;
    std::string line;
    ASSERT_EQ(child->read_line(line, 10s), ChildProcess::ReadResult::Line);
    EXPECT_EQ(child->stop(200ms), -SIGKILL);
}

TEST(ProcessRunnerTest, DroppingARunningChildLeavesNoZombie) {
    std::string error;
    pid_t pid = -1;
    {
        auto child = ChildProcess::start(helper({"sleep", "20000"}), {}, &error);
        ASSERT_TRUE(child) << error;
        pid = child->pid();
    }
    // Reaped by the destructor: it is no longer our child at all.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessRunnerTest, NoDescriptorOfOursLeaksIntoTheChild) {
    // Opened without close-on-exec, as careless library code might.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    const auto result = run_process(helper({"fds"}), 10s);
    ::close(leaky);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.std_out, "fds-end\n");
}

TEST(ProcessRunnerTest, WorkingFolderAndEnvironmentAreTheOnesAskedFor) {
    test::TempDir dir;
    ProcessOptions options;
    options.working_dir = dir.path();
    options.environment = {{"TAVISK_TEST_VALUE", "caf\xc3\xa9 = 1"}};
    const auto result =
        run_process(helper({"pwd", "env", "TAVISK_TEST_VALUE", "env", "PATH"}), 10s, options);
    ASSERT_TRUE(result.started);
    const char* path = std::getenv("PATH");
    EXPECT_EQ(result.std_out, std::filesystem::canonical(dir.path()).string() +
                                  "\ncaf\xc3\xa9 = 1\n" + (path ? path : "(unset)") + "\n");
}

TEST(ProcessRunnerTest, TerminateAllChildrenReachesChildrenOfEveryThread) {
    std::atomic<int> ended{0};
    std::atomic<int> started{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&] {
            std::string error;
            auto child = ChildProcess::start(helper({"sleep", "20000"}), {}, &error);
            if (!child) {
                return;
            }
            ++started;
            if (child->wait(20s) == -SIGTERM) {
                ++ended;
            }
        });
    }
    ASSERT_TRUE(test::wait_for([&] { return started == 3; }));
    EXPECT_GE(terminate_all_children(), 3);
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(ended, 3);
}

TEST(ProcessRunnerTest, ManyChildrenStartedAtOnceFromSeveralThreadsAllFinish) {
    std::atomic<int> good{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                const auto result = run_process(helper({"out", text, "exit", "7"}), 10s);
                if (result.started && result.exit_code == 7 && result.std_out == text) {
                    ++good;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(good, 100);
}

// The install script must survive the application's own exit: its own session, out of
// terminate_all_children()'s reach, and none of our descriptors held open.
TEST(ProcessRunnerTest, DetachedChildLeadsItsOwnSessionAndInheritsNothing) {
    test::TempDir dir;
    const auto report = dir / "report.txt";
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    ProcessOptions options;
    options.working_dir = dir.path();
    options.environment = {{"TAVISK_DETACHED", "yes"}};
    std::string error;
    const int pid = start_detached(
        {"/bin/sh", "-c", "exec \"$0\" fds pwd env TAVISK_DETACHED sleep 30000 > \"$1\"", HELPER,
         report.string()},
        options, &error);
    ::close(leaked);
    ASSERT_GT(pid, 0) << error;

    EXPECT_TRUE(test::wait_for([&] {
        return std::filesystem::exists(report) &&
               test::read_file(report).find("yes\n") != std::string::npos;
    }));
    EXPECT_EQ(test::read_file(report),
              "fds-end\n" + std::filesystem::canonical(dir.path()).string() + "\nyes\n");
    EXPECT_EQ(::getsid(pid), pid);
    terminate_all_children();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(test::process_is_running(pid));

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(ProcessRunnerTest, DetachedStartFailureCarriesThePlatformsText) {
    std::string error;
    EXPECT_EQ(start_detached({"tavisk-no-such-program-4711"}, {}, &error), -1);
    EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
}  // namespace tavisk
