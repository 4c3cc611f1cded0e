#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/utils/line_splitter.h"

// The one way this application starts an outside program. A program is always given as an
// argument list and never passes through a shell, so no text that reaches an argument can
// change what runs. Each child leads a process group of its own (on Windows, a job object):
// terminating it also stops whatever it started (yt-dlp starts ffmpeg, for instance).
//
// A ChildProcess belongs to the thread that started it; only terminate_all_children() is
// meant to be called from elsewhere.
namespace tavisk {

enum class StderrMode {
    Capture,  // kept apart, readable after the end with captured_stderr()
    Merge,    // interleaved with standard output, as one stream of lines
    Discard,
};

struct ProcessOptions {
    StderrMode stderr_mode = StderrMode::Capture;
    // Empty: the child starts in our working folder.
    std::filesystem::path working_dir;
    // Variables set (or replaced) in the child's copy of our environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Most bytes kept of each captured stream; past it the stream is still drained (so the
    // child never blocks on a full pipe) but the excess is dropped and output_overflowed() says
    // so. 0 keeps everything.
    std::size_t max_captured_bytes = 0;
};

class ChildProcess {
  public:
    enum class ReadResult { Line, Timeout, End };

    // Starts argv[0] with the remaining arguments. A bare program name is looked up on the search
    // path. Returns null when the program cannot be started, with the platform's own description
    // of the reason in *error.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const ProcessOptions& options, std::string* error);

    // A child still running when its owner lets go is killed with its group and reaped, so no
    // zombie and no orphaned tool stays behind.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output (with standard error when merged), without its ending.
    // Waits at most timeout for one; End once the stream is closed and every line was handed out.
    ReadResult read_line(std::string& line, std::chrono::milliseconds timeout);

    // Everything standard output has produced so far and up to its end or the time-out, raw.
    // Returns false on time-out. Not to be mixed with read_line on the same child.
    bool read_all(std::string& out, std::chrono::milliseconds timeout);

    // Waits for the child to exit, draining its output meanwhile. The exit code, or the negated
    // signal number when a signal ended it; empty on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // The exit code once the child has been reaped.
    std::optional<int> exit_code() const { return exit_code_; }

    // Asks the whole process group to end (SIGTERM); does not wait. Windows has no polite
    // request a windowless child would hear, so there this ends the tree at once, like kill().
    void terminate();
    // Ends the whole process group (the job on Windows) at once (SIGKILL); does not wait.
    void kill();
    // terminate(), then kill() if the child has not ended within grace; reaps it.
    int stop(std::chrono::milliseconds grace);

    const std::string& captured_stderr() const { return stderr_; }
    bool output_overflowed() const { return overflowed_; }
    int pid() const { return pid_; }

  private:
    // The platform's handles: the read ends of the pipes, and whatever tells that the child
    // has ended.
    struct Os;

    ChildProcess();

    // Reads whatever the pipes hold, waiting at most timeout for something to happen (data,
    // a closed pipe, or the child's exit). Returns false when there was nothing left to wait for.
    bool pump(std::chrono::milliseconds timeout);
    // Keeps count bytes of a stream, up to max_captured_bytes_.
    void take(std::string& sink, std::size_t& total, const char* data, std::size_t count);
    bool try_reap();
    bool stdout_open() const;
    bool any_stream_open() const;
    // Whether pump() wakes up by itself when the child ends, without polling.
    bool exit_observable() const;

    int pid_ = -1;
    std::unique_ptr<Os> os_;
    std::size_t max_captured_bytes_ = 0;
    bool overflowed_ = false;
    std::optional<int> exit_code_;
    std::string stdout_;
    std::string stderr_;
    std::size_t stdout_total_ = 0;
    std::size_t stderr_total_ = 0;
    LineSplitter splitter_;
    std::vector<std::string> lines_;
    std::size_t next_line_ = 0;
};

struct RunResult {
    bool started = false;
    // Why the program could not be started, in the platform's words.
    std::string error;
    bool timed_out = false;
    bool output_overflowed = false;
    // The exit code, or the negated signal number; -1 when the child never ended on its own.
    int exit_code = -1;
    std::string std_out;
    std::string std_err;
};

// Runs a program to its end and returns what it wrote. A child that outlives timeout is killed
// with its group and timed_out is set; one that writes more than options.max_captured_bytes
// on a stream is killed too, with output_overflowed set.
RunResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      const ProcessOptions& options = {});

// Starts a program that must outlive us (the updater's install script): it leads a session of
// its own, so neither terminate_all_children() nor a closing terminal reaches it, and it
// inherits no descriptor of ours; its standard streams are /dev/null. Only working_dir and
// environment of options apply. Returns its pid, or -1 with the platform's description of the
// reason in *error. Nobody waits for it: it stays a zombie until reaped or until we exit.
int start_detached(const std::vector<std::string>& argv, const ProcessOptions& options,
                   std::string* error);

// Sends SIGTERM to the process group of every child still running in this process, from any
// thread; used when the application closes so that no download or conversion outlives it.
// Returns how many groups were signalled.
int terminate_all_children();

}  // namespace tavisk
