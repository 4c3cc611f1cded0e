/*
 * POSIX side of the helpers whose work depends on the system. Fake programs are shell scripts, and
 * what is asked about processes and threads is read from /proc, where a file that cannot be read
 * counts as a process or thread that is gone. test_support_windows.cpp defines the same functions
 * for Windows, except thread_waits_in_futex.
 */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/utils/platform.h"

#include "test_support.h"

namespace tavisk::test {

namespace {

// text as one word of a POSIX shell, whatever it holds.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // A single-quoted word cannot hold its own quote, so it is closed, an escaped quote added
        // and the word reopened: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::filesystem::path write_shell_script(const std::filesystem::path& path,
                                         const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

}  // namespace

std::filesystem::path write_answering_program(const std::filesystem::path& folder,
                                              const std::string& name, const std::string& text,
                                              int exit_code) {
    // printf repeats its format for every argument, which puts the program and each argument on a
    // line of its own.
    return write_shell_script(folder / name,
                              "printf '%s\\n' \"$0\" \"$@\" > \"$0.args\"\n"
                              "printf '%s' " +
                                  shell_quoted(text) + "\nexit " + std::to_string(exit_code) +
                                  "\n");
}

std::filesystem::path write_hanging_program(const std::filesystem::path& folder,
                                            const std::string& name,
                                            const std::filesystem::path& pid_file) {
    // wait keeps the script alive beside its child; $! is the id of that child, not of the shell.
    return write_shell_script(
        folder / name, "sleep 600 &\necho $! > " + shell_quoted(pid_file.string()) + "\nwait\n");
}

std::vector<std::string> as_started(std::vector<std::string> argv) {
    return argv;
}

int crash_exit_code() {
    return -SIGABRT;
}

std::string not_a_program_text() {
    return platform::error_text(EACCES);
}

void set_variable(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_variable(const std::string& name) {
    ::unsetenv(name.c_str());
}

namespace {

// The fields of /proc/PID/stat after the command name: state, parent, ...
std::string stat_fields(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name may itself hold spaces and brackets, so the last one ends it: "42 (a) b) S
    // 1" gives "S 1".
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? std::string()
                                                                  : text.substr(close + 2);
}

}  // namespace

bool process_is_running(int pid) {
    const std::string fields = stat_fields(pid);
    return !fields.empty() && fields[0] != 'Z';
}

int parent_of(int pid) {
    // A process that is gone gives no fields; the first read fails and parent stays -1.
    std::istringstream fields(stat_fields(pid));
    std::string state;
    int parent = -1;
    fields >> state >> parent;
    return parent;
}

int current_thread_id() {
    return static_cast<int>(::gettid());
}

bool thread_waits_in_futex(int thread_id) {
    // The first field is the number of the system call the thread is blocked in.
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread_id) + "/syscall");
    long number = -1;
    // A thread that is not blocked reads "running" here, which is no number and so gives false.
    return static_cast<bool>(syscall >> number) && number == SYS_futex;
}

}  // namespace tavisk::test
