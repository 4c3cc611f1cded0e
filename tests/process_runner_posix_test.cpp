/*
 * Checks the process runner where its results are particular to POSIX: signal numbers as exit
 * codes, system error texts, zombies, inherited descriptors and sessions. Most tests start a
 * helper program that takes its arguments as steps, then compare its output, exit code or process
 * state with what is expected. The constant defined first is also used by the platform-neutral
 * tests, which link against it.
 */
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/utils/process_runner.h"

#include "process_runner_test_support.h"
#include "test_support.h"

namespace tavisk {

namespace test {
// The support header's extern declaration, seen first, gives this const external linkage; without
// it the other test file could not link to it.
const int TERMINATED_EXIT_CODE = -SIGTERM;
}  // namespace test

namespace {

using namespace std::chrono_literals;
using test::helper;
using test::HELPER;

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
        // An empty program stands for an argument list with no element at all, not for one holding
        // an empty string.
        if (!c.program.empty()) {
            argv.push_back(c.program);
        }
        const auto result = run_process(argv, 5s);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.error, c.text);
    }
}

TEST(ProcessRunnerTest, StopFallsBackToKillForAChildThatIgnoresTerminate) {
    std::string error;
    auto child = ChildProcess::start(helper({"ignore-term", "out", "ready\\n", "sleep", "20000"}),
                                     {}, &error);
    ASSERT_TRUE(child) << error;
    std::string line;
    // Reading the line first shows that the child already ignores SIGTERM; a stop sent earlier
    // could end it with -SIGTERM.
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
    // With WNOHANG a running child would give 0 and a zombie its pid, so -1 with ECHILD rules out
    // both.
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
    // sh -c takes the first argument after the script as $0 and the next as $1, here the helper
    // and the report path. exec keeps the shell's pid, so the returned pid is the helper's own.
    const int pid = start_detached(
        {"/bin/sh", "-c", "exec \"$0\" fds pwd env TAVISK_DETACHED sleep 30000 > \"$1\"", HELPER,
         report.string()},
        options, &error);
    ::close(leaked);
    ASSERT_GT(pid, 0) << error;

    // The redirection creates the report before anything is written, so existence alone would be
    // too early; the yes line is the last output before the sleep.
    EXPECT_TRUE(test::wait_for([&] {
        return std::filesystem::exists(report) &&
               test::read_file(report).find("yes\n") != std::string::npos;
    }));
    // The child reports its folder with symbolic links resolved, so the expected path must be
    // canonical too.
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
