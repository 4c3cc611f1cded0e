#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>
#include <vector>

namespace tavisk::test {

// A fresh folder per test, removed with everything below it when the test ends.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return path_ / child;
    }

  private:
    std::filesystem::path path_;
};

// Polls predicate until it holds or the time-out passes; tests wait on conditions, not sleeps.
bool wait_for(const std::function<bool()>& predicate,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The helper program standing in for an outside tool (yt-dlp, ffmpeg): it runs the steps given
// here, one per line ("out text\n", "exit 3", "sleep 20000"; see tests/helpers/child_helper.cpp),
// ignores the command line it is started with and writes that command line to args_path().
// The steps reach it through the TAVISK_HELPER_SCRIPT variable, set while this object lives.
class ScriptedTool {
  public:
    explicit ScriptedTool(const std::vector<std::string>& steps = {});
    ~ScriptedTool();
    ScriptedTool(const ScriptedTool&) = delete;
    ScriptedTool& operator=(const ScriptedTool&) = delete;

    static std::string program() { return TAVISK_CHILD_HELPER; }
    std::filesystem::path args_path() const { return dir_ / "args.txt"; }
    bool ran() const { return std::filesystem::exists(args_path()); }
    // The command line of the latest run, the program first.
    std::vector<std::string> args() const;
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
};

// Whether a process still runs. An ended process whose parent is not us may linger as a zombie
// until init collects it; it counts as ended.
bool process_is_running(int pid);

// The parent of a process, or -1 when it is gone.
int parent_of(int pid);

// The kernel's id of the calling thread.
int current_thread_id();

// Whether a thread of this process is asleep in a futex wait, as a thread blocked on a taken
// lock is. A test that holds a lock can so tell that another thread has reached it.
bool thread_waits_in_futex(int thread_id);

// Collects what the application's log receives while it exists, message text only.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every captured line, as "LEVEL - message".
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

  private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace tavisk::test
