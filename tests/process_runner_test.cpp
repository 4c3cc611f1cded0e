/*
 * Tests the process runner on every platform through a helper program that carries out its
 * arguments as steps, such as printing, sleeping or exiting with a code. run_process serves the
 * tests that need only the collected result, while ChildProcess::start gives a live child that is
 * read line by line, waited for or terminated. Sleeps are much longer than the time a test allows,
 * so a child that simply ran to its end cannot pass for one that was killed. The exit code of a
 * terminated child comes from a constant that each platform's own test file defines.
 */
#include "app/utils/process_runner.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/file_utils.h"

#include "process_runner_test_support.h"
#include "test_support.h"

namespace tavisk {
namespace {

using namespace std::chrono_literals;
using test::helper;
using test::HELPER;
using test::read_lines;

TEST(ProcessRunnerTest, RunCapturesBothStreamsAndTheExitCode) {
    // The doubled backslash hands the helper a backslash and an n, which it prints as one line
    // feed.
    const auto result =
        run_process(helper({"out", "hello\\n", "err", "oops\\n", "exit", "3"}), 10s);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.std_out, "hello\n");
    EXPECT_EQ(result.std_err, "oops\n");
    EXPECT_FALSE(result.timed_out);
}

TEST(ProcessRunnerTest, ArgumentsReachTheChildUnchangedWithoutAShell) {
    test::TempDir dir;
    const auto marker = dir / "touched";
    // Each of these would do something under a shell; here they are plain text.
    const std::string hostile = "$(touch " + path_to_utf8(marker) + "); `id` | cat > x; *\n";
    // The helper reads backslash escapes in what it prints; a Windows path has backslashes.
    std::string escaped;
    // Doubles each backslash, so a\b is sent as a\\b and printed as a\b again. The line feed at
    // the end of the text is a real one and passes through as it is.
    for (const char c : hostile) {
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    const auto result = run_process(helper({"out", escaped}), 10s);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.std_out, hostile);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessRunnerTest, LinesArriveAsWrittenWithEveryLineEnd) {
    std::string error;
    ProcessOptions options;
    // Merging is what lets read_line() see the text written to standard error, in order with the
    // rest.
    options.stderr_mode = StderrMode::Merge;
    // The sleep splits one CR LF pair over two writes: "two\r" arrives first and "\n" 50 ms later.
    // Both must count as a single line end, or an empty line would appear between "two" and
    // "three". "four" has no end of its own; the line feed that opens the standard error text
    // completes it.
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
    // The child stays silent for 1.5 s, so a return within 1 s shows that the limit ended the read
    // and not the child's output.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // A timeout leaves the stream usable: the same child is read again, and the late line arrives
    // whole.
    EXPECT_EQ(child->read_line(line, 10s), ChildProcess::ReadResult::Line);
    EXPECT_EQ(line, "late");
    EXPECT_EQ(child->read_line(line, 10s), ChildProcess::ReadResult::End);
    EXPECT_EQ(child->wait(10s), 0);
}

TEST(ProcessRunnerTest, AFloodOnTheUnreadStreamCannotBlockTheChild) {
    // 8 MiB on standard error, far beyond a pipe's buffer, while we read standard output only.
    std::string error;
    // If standard error were not drained while standard output is read, the child would block in
    // its write and "done" would not come.
    auto child = ChildProcess::start(
        helper({"flood-err", "8388608", "out", "done\\n", "exit", "0"}), {}, &error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(read_lines(*child), std::vector<std::string>{"done"});
    EXPECT_EQ(child->wait(10s), 0);
    // The drained bytes are kept, not thrown away: 8 * 1024 * 1024 = 8388608.
    EXPECT_EQ(child->captured_stderr().size(), 8388608u);
}

TEST(ProcessRunnerTest, TimeOutKillsTheChildAndItsGroup) {
    // Long enough for the child to start its own and say so on a busy machine (under Wine a
    // start can take a second); far shorter than the child's sleep.
    const auto before = std::chrono::steady_clock::now();
    const auto result = run_process(helper({"grandchild", "sleep", "20000"}), 3s);
    // Less than the 20 s sleep, so the child must have been killed.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, -1);
    ASSERT_FALSE(result.std_out.empty()) << "the grandchild was not started within the limit";
    // The helper prints the grandchild's process id; stoi reads the digits and stops at the line
    // end.
    const int grandchild = std::stoi(result.std_out);
    // The grandchild is not our child and cannot be waited for, so its end is polled.
    EXPECT_TRUE(test::wait_for([&] { return !test::process_is_running(grandchild); }, 5s));
}

TEST(ProcessRunnerTest, OutputBeyondTheCapKillsTheChild) {
    ProcessOptions options;
    // 1 << 20 is 1048576 bytes, while the helper is asked for 1000000000, so the cap is reached
    // long before the flood would end.
    options.max_captured_bytes = 1 << 20;
    const auto result = run_process(helper({"flood-out", "1000000000"}), 60s, options);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.output_overflowed);
    EXPECT_FALSE(result.timed_out);
    // What was captured is cut at exactly the cap, even if the last read brought more.
    EXPECT_EQ(result.std_out.size(), options.max_captured_bytes);
}

TEST(ProcessRunnerTest, TerminateStopsTheWholeGroupWhileWeAreReading) {
    std::string error;
    ProcessOptions options;
    options.stderr_mode = StderrMode::Merge;
    auto child = ChildProcess::start(helper({"grandchild", "sleep", "20000"}), options, &error);
    ASSERT_TRUE(child) << error;
    std::string line;
    // The line holds the grandchild's id, so once it is read the group has both members and
    // terminate() has something to reach beyond the child.
    ASSERT_EQ(child->read_line(line, 10s), ChildProcess::ReadResult::Line);
    const int grandchild = std::stoi(line);

    child->terminate();
    EXPECT_EQ(child->wait(5s), test::TERMINATED_EXIT_CODE);
    EXPECT_TRUE(test::wait_for([&] { return !test::process_is_running(grandchild); }, 5s));
}

TEST(ProcessRunnerTest, WorkingFolderAndEnvironmentAreTheOnesAskedFor) {
    test::TempDir dir;
    ProcessOptions options;
    options.working_dir = dir.path();
    // The value holds UTF-8 letters and an equals sign of its own; only the first equals sign of
    // an environment entry ends the name.
    options.environment = {{"TAVISK_TEST_VALUE", "caf\xc3\xa9 = 1"}};
    const auto result =
        run_process(helper({"pwd", "env", "TAVISK_TEST_VALUE", "env", "PATH"}), 10s, options);
    ASSERT_TRUE(result.started);
    // PATH is not among the options, so finding our own value in the child shows that the given
    // variables are added to the inherited environment and do not replace it.
    const char* path = std::getenv("PATH");
    EXPECT_EQ(result.std_out, path_to_utf8(std::filesystem::canonical(dir.path())) +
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
            if (child->wait(20s) == test::TERMINATED_EXIT_CODE) {
                ++ended;
            }
        });
    }
    // Terminating before all three children run would miss the late ones, and their workers would
    // then wait out the full sleep.
    ASSERT_TRUE(test::wait_for([&] { return started == 3; }));
    EXPECT_GE(terminate_all_children(), 3);
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(ended, 3);
}

TEST(ProcessRunnerTest, ManyChildrenStartedAtOnceFromSeveralThreadsAllFinish) {
    std::atomic<int> good{0};
    std::mutex mutex;
    std::vector<std::string> bad;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // shared counters and the list are captured by reference and outlive the joins below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // The text is unique to each run, such as "2:17", so output that strayed from one
                // child to another shows up as a mismatch.
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                // A limit no run comes near, even on a busy machine under Wine: this is about
                // every run ending with its own output, not about time.
                const auto result = run_process(helper({"out", text, "exit", "7"}), 120s);
                if (result.started && result.exit_code == 7 && result.std_out == text) {
                    ++good;
                } else {
                    // good is atomic, but the vector is not and needs the lock.
                    std::lock_guard lock(mutex);
                    bad.push_back(text + ": started " + std::to_string(result.started) +
                                  ", timed out " + std::to_string(result.timed_out) + ", exit " +
                                  std::to_string(result.exit_code) + ", out '" + result.std_out +
                                  "', error '" + result.error + "'");
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // 4 threads of 25 runs make 100. After the joins the list can be read without the lock.
    EXPECT_EQ(good, 100) << testing::PrintToString(bad);
}

// The command line a child's runtime splits back into exactly the arguments given, whatever
// they hold, also when the program itself lies in a folder with letters outside ASCII.
TEST(ProcessRunnerTest, EveryArgumentAndTheProgramsPathArriveExactly) {
    test::TempDir dir;
    const auto folder = dir / path_from_utf8("d\xc3\xa9j\xc3\xa0 vu \xe2\x82\xac");
    std::filesystem::create_directories(folder);
    const auto program = folder / std::filesystem::path(HELPER).filename();
    std::filesystem::copy_file(HELPER, program);
    const auto report = folder / path_from_utf8("na\xc3\xafve.txt");
    // A backslash before a quote, and one at the end of an argument that needs quoting, are the
    // hard cases on Windows, where backslashes are special only in front of a quote. None holds a
    // line break, since the report has one line per argument.
    const std::vector<std::string> arguments = {
        "",
        "two words",
        "quote\"inside",
        "\"quoted\"",
        "trailing\\",
        "trailing space \\",
        "back\\\\\"slash",
        "\\\\server\\share",
        "tab\there",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5",
        "-v",
        "%PATH% ^& | < >",
    };
    std::vector<std::string> argv = {path_to_utf8(program), "args", path_to_utf8(report)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The child reads every argument as a step; "args" writes them all and the rest are
    // unknown steps, which end it with 99 after the report is written.
    const auto result = run_process(argv, 10s);
    ASSERT_TRUE(result.started) << result.error;
    std::vector<std::string> lines;
    std::ifstream in(report, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // The 12 arguments plus the program, "args" and the report path make 15 lines. Stopping here
    // on a mismatch keeps the loop from reading past the end.
    ASSERT_EQ(lines.size(), argv.size());
    // Starts at 1: the line for the program itself is counted but not compared.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        EXPECT_EQ(lines[i], argv[i]) << "argument " << i;
    }
}

}  // namespace
}  // namespace tavisk
