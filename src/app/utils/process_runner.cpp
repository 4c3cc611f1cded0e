/*
 * Serves a child's output as lines or raw bytes, waits for its exit and runs programs to
 * completion under a time limit. pump() does the blocking work, and read_line(), read_all() and
 * wait() loop around it, turning their timeout into a fixed deadline so repeated wake-ups cannot
 * extend it. They share the buffered output, so bytes drained while waiting for exit can still be
 * read afterwards.
 */
#include "app/utils/process_runner.h"

#include <algorithm>
#include <thread>

// What does not depend on the platform: lines, waiting, and running a program to its end. The
// platform halves start children, read their pipes and end them.
namespace tavisk {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Rounds up, so 0.3 ms left gives 1 ms and zero means the deadline has really passed; a past
// deadline is clamped to zero.
milliseconds remaining_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds(0));
}

}  // namespace

void ChildProcess::take(std::string& sink, std::size_t& total, const char* data,
                        std::size_t count) {
    // With a cap of 100 and 90 bytes kept, a chunk of 20 is cut to 10. The total is not reduced
    // when the sink is emptied, so the cap covers the whole stream, not just what is buffered now.
    if (max_captured_bytes_ != 0 && total + count > max_captured_bytes_) {
        count = max_captured_bytes_ - std::min(total, max_captured_bytes_);
        overflowed_ = true;
    }
    sink.append(data, count);
    total += count;
}

ChildProcess::ReadResult ChildProcess::read_line(std::string& line, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (next_line_ < lines_.size()) {
            line = std::move(lines_[next_line_++]);
            if (next_line_ == lines_.size()) {
                lines_.clear();
                next_line_ = 0;
            }
            return ReadResult::Line;
        }
        // Must precede the open check: the pump that saw the stream close may also have delivered
        // its last bytes.
        if (!stdout_.empty()) {
            splitter_.feed(stdout_, lines_);
            stdout_.clear();
            continue;
        }
        if (!stdout_open()) {
            return splitter_.finish(line) ? ReadResult::Line : ReadResult::End;
        }
        const auto left = remaining_until(deadline);
        if (left.count() == 0) {
            return ReadResult::Timeout;
        }
        pump(left);
    }
}

bool ChildProcess::read_all(std::string& out, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (stdout_open() && !overflowed_) {
        const auto left = remaining_until(deadline);
        if (left.count() == 0) {
            break;
        }
        pump(left);
    }
    out.append(stdout_);
    stdout_.clear();
    return !stdout_open();
}

std::optional<int> ChildProcess::wait(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!try_reap()) {
        const auto left = remaining_until(deadline);
        if (left.count() == 0) {
            return std::nullopt;
        }
        if (!any_stream_open() && !exit_observable()) {
            std::this_thread::sleep_for(std::min(left, milliseconds(10)));
        } else {
            // Keep draining: a child blocked on a full pipe would never exit.
            pump(exit_observable() ? left : std::min(left, milliseconds(10)));
        }
    }
    return exit_code_;
}

int ChildProcess::stop(milliseconds grace) {
    terminate();
    if (auto code = wait(grace)) {
        return *code;
    }
    kill();
    return wait(milliseconds(60'000)).value_or(-1);
}

RunResult run_process(const std::vector<std::string>& argv, milliseconds timeout,
                      const ProcessOptions& options) {
    RunResult result;
    auto child = ChildProcess::start(argv, options, &result.error);
    if (!child) {
        return result;
    }
    result.started = true;
    const auto deadline = Clock::now() + timeout;
    bool finished = child->read_all(result.std_out, timeout);
    // End of output is not exit, so the wait gets whatever time reading left over.
    if (finished) {
        finished = child->wait(remaining_until(deadline)).has_value();
    }
    if (child->output_overflowed() || !finished) {
        child->kill();
        child->wait(milliseconds(60'000));
        result.timed_out = !child->output_overflowed();
        result.output_overflowed = child->output_overflowed();
        // A zero timeout reads nothing new; it only collects what the wait after the kill drained.
        child->read_all(result.std_out, milliseconds(0));
        result.exit_code = -1;
    } else {
        result.exit_code = child->exit_code().value_or(-1);
    }
    result.std_err = child->captured_stderr();
    return result;
}

}  // namespace tavisk
