#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/utils/process_runner.h"

#include "test_paths.h"

namespace tavisk::test {

inline const std::string HELPER = test::paths::child_helper;

inline std::vector<std::string> helper(std::vector<std::string> steps) {
    steps.insert(steps.begin(), HELPER);
    return steps;
}

inline std::vector<std::string> read_lines(ChildProcess& child) {
    std::vector<std::string> lines;
    std::string line;
    while (child.read_line(line, std::chrono::seconds(10)) == ChildProcess::ReadResult::Line) {
        lines.push_back(line);
    }
    return lines;
}

// What wait() reports for a child that terminate() ended: the negated SIGTERM, or on Windows the
// exit code the runner gives the job it ends.
extern const int TERMINATED_EXIT_CODE;

}  // namespace tavisk::test
