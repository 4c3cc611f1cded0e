#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_paths.h"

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
// The names of a folder's entries (UTF-8), sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Whether JSON text writes a character as a \uXXXX escape. A path's backslash is written as
// "\\", which a plain search for "\u" would take for one on Windows ("C:\\users").
bool has_unicode_escape(const std::string& json_text);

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

    static std::string program() { return test::paths::child_helper; }
    std::filesystem::path args_path() const { return dir_ / "args.txt"; }
    bool ran() const { return std::filesystem::exists(args_path()); }
    // The command line of the latest run, the program first.
    std::vector<std::string> args() const;
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
};

// A program folder/name (".exe" added on Windows) that, whatever its command line, prints text on
// standard output and ends with exit_code: a shell script here; on Windows a copy of the
// scripted helper with its steps beside it. Returns its path. Each run first writes its
// command line into the file answered_args reads.
std::filesystem::path write_answering_program(const std::filesystem::path& folder,
                                              const std::string& name, const std::string& text,
                                              int exit_code = 0);
// The arguments of the latest run of such a program, without the program itself; nothing when
// it never ran.
std::optional<std::vector<std::string>> answered_args(const std::filesystem::path& program);

// What `yt-dlp -v --ignore-config` without an address writes to standard error (its header,
// then its complaint about the missing address), for a release that knows JavaScript runtimes;
// libraries is its list of optional libraries ("brotli-1.0.9, yt_dlp_ejs-0.3.1").
std::string ytdlp_verbose_header(const std::string& libraries);

// A program like write_answering_program's that never ends on its own. It writes into pid_file
// the process id of a process of its tree that must end when the tree is stopped: here a child
// the script starts, on Windows the program itself.
std::filesystem::path write_hanging_program(const std::filesystem::path& folder,
                                            const std::string& name,
                                            const std::filesystem::path& pid_file);

// The command line a child that the runner started with argv reads as its own: argv as it
// is on POSIX; on Windows the program is named by the full path the runner found it under.
std::vector<std::string> as_started(std::vector<std::string> argv);

// The runner's reason, in the platform's words, for a file that is there but is no program it
// can start (a shell script without the execute bit here, one on Windows).
std::string not_a_program_text();

// The exit code the runner reports for the helper's "crash" step: the negated SIGABRT here;
// abort() on Windows ends the program with exit code 3.
int crash_exit_code();

// A symbolic link at link to target, or false where none can be made: MinGW's standard library
// makes none on Windows, so the cases that need one are left out there.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// The process environment, which children inherit.
void set_variable(const std::string& name, const std::string& value);
void unset_variable(const std::string& name);

// A variable of the process environment set for the object's life, then as it was before
// (unset if it was).
class ScopedVariable {
  public:
    ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* previous = std::getenv(name_.c_str())) {
            previous_ = previous;
        }
        set_variable(name_, value);
    }
    ~ScopedVariable() {
        if (previous_) {
            set_variable(name_, *previous_);
        } else {
            unset_variable(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A catalogue of a test's own, in place while the object lives (and none afterwards): texts by
// source, or by context and source as "context\004source" (gettext's own key form, written in
// octal: a hex escape goes on while hex digits follow, "\x04E&xit" is "N&xit"); plural forms by the
// singular source, whatever the plural source. A text not in it stays its English source.
class ScopedCatalogue {
  public:
    using Texts = std::map<std::string, std::string>;
    using Plurals = std::map<std::string, std::pair<std::string, std::string>>;  // one, many
    // Where a text keyed by its source alone is found. As in a real catalogue, only where no
    // context is given; or, for a test that does not care which context the code gives, also in
    // every context that has no text of its own.
    enum class Plain { WithoutContext, InEveryContext };

    explicit ScopedCatalogue(Texts texts, Plurals plurals = {},
                             Plain plain = Plain::WithoutContext);
    ~ScopedCatalogue();
    ScopedCatalogue(const ScopedCatalogue&) = delete;
    ScopedCatalogue& operator=(const ScopedCatalogue&) = delete;
};

// Whether a process still runs. An ended process whose parent is not us may linger as a zombie
// until init collects it; it counts as ended.
bool process_is_running(int pid);

// The parent of a process, or -1 when it is gone.
int parent_of(int pid);

// The kernel's id of the calling thread.
int current_thread_id();

// Whether a thread of this process is asleep in a futex wait, as a thread blocked on a taken
// lock is. A test that holds a lock can so tell that another thread has reached it. Linux only.
bool thread_waits_in_futex(int thread_id);

// Collects what the application's log receives while it exists, message text only, each line
// ended by "\n" whatever the platform's text files use.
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
