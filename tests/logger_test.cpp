/*
 * Checks the program's logger through what it leaves behind: the log file, the captured console
 * output and the registry of loggers. Most tests set up a logger on a temporary folder, write to
 * it, and take the result apart with log_lines and parse_line. As registered loggers outlive a
 * test, the fixture notes the names it hands out and drops them afterwards. The last test is about
 * error_type_name, which needs no logger.
 */
#include "app/utils/logger.h"

#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/utils/platform.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// How the log file ends its lines, as the platform's text files do.
const std::string LOG_LINE_END(platform::line_end());

// The lines of text, each ended by end; a line end of another kind stays inside its line,
// where the checks of the line's form see it.
std::vector<std::string> log_lines(const std::string& text, std::string_view end = LOG_LINE_END) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each search starts behind the previous line end. "a\nb\n" gives "a" and "b" with no empty
    // line after them.
    for (std::size_t at = text.find(end); at != std::string::npos; at = text.find(end, start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + end.size();
    }
    // A last line without its end is kept, so a half-written line is counted and not lost.
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

struct LogLine {
    std::string name;
    std::string level;
    std::string message;
};

// "YYYY-MM-DD HH:MM:SS - name - LEVEL - message", or nothing when the line has another form.
std::optional<LogLine> parse_line(const std::string& line) {
    // Each d stands for one digit; the other characters must match as they are.
    const std::string stamp_form = "dddd-dd-dd dd:dd:dd";
    // The length is tested first, so the comparison never starts beyond the end of the line: 19
    // characters of stamp and 3 of separator make 22.
    if (line.size() < stamp_form.size() + 3 || line.compare(stamp_form.size(), 3, " - ") != 0) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < stamp_form.size(); ++i) {
        // The cast is needed because std::isdigit is undefined for negative values, which a plain
        // char can hold for bytes outside ASCII.
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (stamp_form[i] == 'd' ? !digit : line[i] != stamp_form[i]) {
            return std::nullopt;
        }
    }
    const std::size_t name_start = stamp_form.size() + 3;
    // The first separator after the stamp ends the name, so a logger name must not contain " - "
    // itself. The message may, since it is simply all that follows the level.
    const std::size_t name_end = line.find(" - ", name_start);
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t level_end = line.find(" - ", name_end + 3);
    if (level_end == std::string::npos) {
        return std::nullopt;
    }
    // For a stamp followed by " - App - INFO - hi" the name starts at 22, name_end is 25 and
    // level_end is 32. That gives 3 characters of name from 22, 4 of level from 28, and the
    // message from 35.
    LogLine parsed{line.substr(name_start, name_end - name_start),
                   line.substr(name_end + 3, level_end - name_end - 3), line.substr(level_end + 3)};
    for (const char c : parsed.level) {
        if (!std::isupper(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    return parsed;
}

// Each test uses a logger name of its own and drops it again, as the registry is process-wide.
class LoggerTest : public ::testing::Test {
  protected:
    // Runs after the test's own variables are gone and before dir_ is destroyed, so dropping the
    // registry's reference lets the logger close its file while the folder still exists.
    void TearDown() override {
        for (const auto& name : names_) {
            spdlog::drop(name);
        }
    }

    // Notes the name for TearDown and returns a copy. Call it once for each logger and keep the
    // result when the name is needed again.
    std::string name(const std::string& suffix) {
        names_.push_back("LoggerTest" + suffix);
        return names_.back();
    }

    fs::path log_file() const { return dir_ / "tavisk.log"; }

    TempDir dir_;
    std::vector<std::string> names_;
};

TEST_F(LoggerTest, WritesTheLineFormatWithUpperCaseLevelNamesAndDropsDebug) {
    const std::string logger_name = name("Format");
    auto log = setup_logger(logger_name, spdlog::level::info, dir_.path());
    log->debug("not shown");
    log->info("Download manager started");
    log->warn("a warning");
    log->error("an error: {}", 42);
    log->critical("Grüße");

    // Read while the logger is still open, so every line must have reached the file without
    // waiting for it to be closed.
    const std::string text = read_file(log_file());
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text.ends_with(LOG_LINE_END));

    struct Expected {
        std::string level;
        std::string message;
    };
    // The debug message has no entry, so the comparison of sizes below also shows that it was
    // dropped.
    const std::vector<Expected> expected = {
        {"INFO", "Download manager started"},
        {"WARNING", "a warning"},
        {"ERROR", "an error: 42"},
        {"CRITICAL", "Grüße"},
    };
    const auto lines = log_lines(text);
    // Ends the test on a mismatch, as the loop uses the same index for both lists.
    ASSERT_EQ(lines.size(), expected.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // log_lines leaves a line end of another kind inside the line, and this is where it would
        // show.
        EXPECT_EQ(lines[i].find_first_of("\r\n"), std::string::npos);
        const auto parsed = parse_line(lines[i]);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->name, logger_name);
        EXPECT_EQ(parsed->level, expected[i].level);
        EXPECT_EQ(parsed->message, expected[i].message);
    }
}

TEST_F(LoggerTest, ALowerThresholdWritesDebugLines) {
    auto log = setup_logger(name("Debug"), spdlog::level::debug, dir_.path());
    log->debug("detail");
    const auto lines = log_lines(read_file(log_file()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" - DEBUG - detail"), std::string::npos) << lines[0];
}

TEST_F(LoggerTest, SecondSetupReturnsTheSameLoggerWithoutDoublingLines) {
    const std::string logger_name = name("Twice");
    auto first = setup_logger(logger_name, spdlog::level::info, dir_.path());
    // A second folder and a lower level are offered to the second call; neither may have an
    // effect.
    TempDir elsewhere;
    auto second = setup_logger(logger_name, spdlog::level::debug, elsewhere.path());
    EXPECT_EQ(first, second);
    // One sink for the console and one for the file. A second pair would write every line twice.
    EXPECT_EQ(second->sinks().size(), 2u);
    EXPECT_EQ(second->level(), spdlog::level::info);

    second->info("once");
    second->debug("still below the threshold");
    EXPECT_EQ(log_lines(read_file(log_file())).size(), 1u);
    EXPECT_FALSE(fs::exists(elsewhere / "tavisk.log"));
}

TEST_F(LoggerTest, RestartAppendsToTheExistingFile) {
    test::write_file(log_file(), "line of an older version" + LOG_LINE_END);
    const std::string logger_name = name("Append");
    setup_logger(logger_name, spdlog::level::info, dir_.path())->info("first run");
    // Plays the end of the program. Without it the second setup would return the registered logger
    // and would not open the existing file again.
    spdlog::drop(logger_name);
    setup_logger(logger_name, spdlog::level::info, dir_.path())->info("second run");

    const auto lines = log_lines(read_file(log_file()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "line of an older version");
    EXPECT_TRUE(lines[1].ends_with(" - INFO - first run")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(" - INFO - second run")) << lines[2];
}

TEST_F(LoggerTest, UnwritableFolderLeavesTheConsoleOnly) {
    // A regular file cannot hold another, so no log file can be made below it, whatever rights the
    // user has.
    test::write_file(dir_ / "plain", "x");
    struct Case {
        const char* label;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {"folder below a regular file", dir_ / "plain"},
        {"folder under /proc", fs::path("/proc/tavisk-nope")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The count of names so far makes each name new. With the same name the second case would
        // just get the first case's logger back.
        const std::string logger_name =
            name(std::string("Console") + std::to_string(names_.size()));
        ::testing::internal::CaptureStdout();
        std::shared_ptr<spdlog::logger> log;
        ASSERT_NO_THROW(log = setup_logger(logger_name, spdlog::level::info, c.folder));
        log->warn("console still works");
        const std::string console = ::testing::internal::GetCapturedStdout();

        // Only the console sink is left when the file cannot be opened.
        EXPECT_EQ(log->sinks().size(), 1u);
        EXPECT_FALSE(fs::exists(c.folder / "tavisk.log"));
        EXPECT_NE(console.find(" - " + logger_name + " - WARNING - console still works\n"),
                  std::string::npos)
            << console;
    }
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
    // Capture first: on Windows the console sink keeps the handle standard output had when
    // the logger was made, and the capture's redirection closes that one.
    ::testing::internal::CaptureStdout();
    auto log = setup_logger(name("Threads"), spdlog::level::info, dir_.path());
    constexpr int THREADS = 4;
    constexpr int LINES = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The thread's number is copied because the loop goes on changing it. The logger is taken
        // by reference, which holds as the threads are joined before it goes out of scope.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < LINES; ++i) {
                // A hundred trailing characters make the lines long enough for a mix of two of
                // them to show.
                log->info("thread {} line {} {}", t, i, std::string(100, 'x'));
            }
        });
    }
    for (auto& thread : threads) {
        // All writing must be over before the capture is ended and the file is read.
        thread.join();
    }
    const std::string console = ::testing::internal::GetCapturedStdout();
    // The capture is read back as text, where every line end is "\n".
    for (const auto& [text, end] :
         {std::pair<std::string, std::string_view>{read_file(log_file()), LOG_LINE_END},
          std::pair<std::string, std::string_view>{console, "\n"}}) {
        const auto lines = log_lines(text, end);
        // 4 threads of 200 lines make 800, so a lost, split or merged line changes the count. The
        // order among threads is left open.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * LINES));
        for (const auto& line : lines) {
            const auto parsed = parse_line(line);
            ASSERT_TRUE(parsed.has_value()) << line;
            EXPECT_EQ(parsed->name, "LoggerTestThreads");
            EXPECT_EQ(parsed->level, "INFO");
            // Both ends of the message are checked: a line cut short lacks the tail, and one that
            // starts in the middle lacks the head.
            ASSERT_TRUE(parsed->message.starts_with("thread ") &&
                        parsed->message.ends_with(" " + std::string(100, 'x')))
                << line;
        }
    }
}

// This logger's name does not come from name(), so TearDown leaves it registered for the rest of
// the process.
TEST_F(LoggerTest, ProcessLoggerIsTheRegisteredTaviskLogger) {
    const auto& log = logger();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->name(), "Tavisk");
    EXPECT_EQ(log->level(), spdlog::level::info);
    EXPECT_EQ(spdlog::get("Tavisk"), log);
    EXPECT_EQ(setup_logger(), log);
    // Comparing addresses shows that each call refers to one and the same shared pointer, not to a
    // copy.
    EXPECT_EQ(&logger(), &log);
}

// A type of the test's own inside an unnamed namespace, so that its full name includes that
// namespace.
struct NotFoundHere : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(ErrorTypeNameTest, NamesTheTypeAsWrittenInTheSource) {
    EXPECT_EQ(error_type_name(std::runtime_error("x")), "std::runtime_error");
    EXPECT_EQ(error_type_name(std::out_of_range("x")), "std::out_of_range");
    // The dynamic type, even through a reference to a base.
    const std::exception& own = NotFoundHere("x");
    // The reference keeps the temporary alive up to here, and its static type is only
    // std::exception, so the name must come from the object itself.
    EXPECT_EQ(error_type_name(own), "tavisk::(anonymous namespace)::NotFoundHere");
}

}  // namespace
}  // namespace tavisk
