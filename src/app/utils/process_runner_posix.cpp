#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "app/utils/platform.h"
#include "app/utils/process_runner.h"

extern char** environ;

namespace tavisk {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Children whose process group may still be signalled. A leader stays here until the moment it
// is reaped, under this lock, so a group id is never signalled after the kernel could have
// handed the same number to an unrelated process.
std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<pid_t>& live_leaders() {
    static std::set<pid_t> leaders;
    return leaders;
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

int decode_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return -1;
}

struct SpawnResources {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actions_ready = false;
    bool attributes_ready = false;
    ~SpawnResources() {
        if (actions_ready) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributes_ready) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const auto& item) { return item.first == name; });
        if (!replaced) {
            result.emplace_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The program argv names, or nothing with the errno that says why it cannot be run.
std::optional<std::string> resolve_program(const std::vector<std::string>& argv,
                                           int& error_number) {
    if (argv.empty() || argv.front().empty()) {
        error_number = ENOENT;
        return std::nullopt;
    }
    auto program = platform::find_executable(argv.front());
    if (!program) {
        // Tell a file that exists but may not be run from one that is not there at all.
        const bool exists = argv.front().find('/') != std::string::npos &&
                            ::access(argv.front().c_str(), F_OK) == 0;
        error_number = exists ? EACCES : ENOENT;
    }
    return program;
}

int init_spawn(SpawnResources& spawn) {
    int rc = posix_spawn_file_actions_init(&spawn.actions);
    spawn.actions_ready = rc == 0;
    if (rc == 0) {
        rc = posix_spawnattr_init(&spawn.attributes);
        spawn.attributes_ready = rc == 0;
    }
    return rc;
}

// What every child gets after its standard streams: no other descriptor of ours (other code
// may have opened one without close-on-exec), its working folder, and default signal
// dispositions with an open mask, whatever the GUI toolkit did to ours (an ignored SIGPIPE would
// otherwise be inherited). flags add a process group or a session of its own.
int finish_spawn_setup(SpawnResources& spawn, const ProcessOptions& options, short flags) {
    int rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
    if (rc == 0 && !options.working_dir.empty()) {
        rc = posix_spawn_file_actions_addchdir_np(&spawn.actions, options.working_dir.c_str());
    }
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    if (rc == 0) {
        rc = posix_spawnattr_setflags(
            &spawn.attributes,
            static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&spawn.attributes, &no_signals);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&spawn.attributes, &all_signals);
    }
    return rc;
}

std::vector<char*> null_terminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

void signal_group(pid_t leader, int signal_number) {
    std::lock_guard lock(registry_mutex());
    if (live_leaders().count(leader) != 0) {
        ::kill(-leader, signal_number);
    }
}

}  // namespace

struct ChildProcess::Os {
    int stdout_fd = -1;
    int stderr_fd = -1;
    int pidfd = -1;
};

ChildProcess::ChildProcess() : os_(std::make_unique<Os>()) {}

bool ChildProcess::stdout_open() const {
    return os_->stdout_fd >= 0;
}

bool ChildProcess::any_stream_open() const {
    return os_->stdout_fd >= 0 || os_->stderr_fd >= 0;
}

bool ChildProcess::exit_observable() const {
    return os_->pidfd >= 0;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const ProcessOptions& options,
                                                  std::string* error) {
    auto fail = [&](int error_number) -> std::unique_ptr<ChildProcess> {
        if (error != nullptr) {
            *error = platform::error_text(error_number);
        }
        return nullptr;
    };
    int not_found = 0;
    const auto program = resolve_program(argv, not_found);
    if (!program) {
        return fail(not_found);
    }

    // Our ends are close-on-exec from birth, so a child started by another thread at the same
    // moment cannot inherit them.
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto close_pipes = [&] {
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) {
            close_fd(*fd);
        }
    };
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return fail(errno);
    }
    if (options.stderr_mode == StderrMode::Capture && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int saved = errno;
        close_pipes();
        return fail(saved);
    }

    SpawnResources spawn;
    int rc = init_spawn(spawn);
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                              0);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_adddup2(&spawn.actions, out_pipe[1], STDOUT_FILENO);
    }
    if (rc == 0) {
        switch (options.stderr_mode) {
            case StderrMode::Capture:
                rc = posix_spawn_file_actions_adddup2(&spawn.actions, err_pipe[1], STDERR_FILENO);
                break;
            case StderrMode::Merge:
                rc = posix_spawn_file_actions_adddup2(&spawn.actions, out_pipe[1], STDERR_FILENO);
                break;
            case StderrMode::Discard:
                rc = posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null",
                                                      O_WRONLY, 0);
                break;
        }
    }
    if (rc == 0) {
        rc = finish_spawn_setup(spawn, options, POSIX_SPAWN_SETPGROUP);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setpgroup(&spawn.attributes, 0);
    }
    if (rc != 0) {
        close_pipes();
        return fail(rc);
    }

    std::vector<std::string> arguments = argv;
    std::vector<std::string> env_strings = child_environment(options.environment);
    const auto child_argv = null_terminated(arguments);
    const auto child_env = null_terminated(env_strings);

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    {
        std::lock_guard lock(registry_mutex());
        pid_t pid = -1;
        rc = posix_spawn(&pid, program->c_str(), &spawn.actions, &spawn.attributes,
                         child_argv.data(), child_env.data());
        if (rc != 0) {
            close_pipes();
            return fail(rc);
        }
        child->pid_ = pid;
        live_leaders().insert(pid);
    }
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    child->os_->stdout_fd = out_pipe[0];
    child->os_->stderr_fd = err_pipe[0];
    for (int fd : {child->os_->stdout_fd, child->os_->stderr_fd}) {
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    child->os_->pidfd = open_pidfd(child->pid_);
    child->max_captured_bytes_ = options.max_captured_bytes;
    return child;
}

ChildProcess::~ChildProcess() {
    if (!exit_code_) {
        signal_group(pid_, SIGKILL);
        // Wait for the end without reaping and without the lock, then reap as try_reap does.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        try_reap();
    }
    close_fd(os_->stdout_fd);
    close_fd(os_->stderr_fd);
    close_fd(os_->pidfd);
}

bool ChildProcess::try_reap() {
    if (exit_code_) {
        return true;
    }
    // Look first without reaping, so that the leader leaves the registry before its number is
    // released to the system.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != ECHILD) {
            return false;
        }
        // Someone else reaped it (SIGCHLD ignored process-wide): the code is lost.
        std::lock_guard lock(registry_mutex());
        live_leaders().erase(pid_);
        exit_code_ = -1;
        return true;
    }
    if (info.si_pid == 0) {
        return false;
    }
    std::lock_guard lock(registry_mutex());
    live_leaders().erase(pid_);
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    exit_code_ = reaped == pid_ ? decode_status(status) : -1;
    return true;
}

bool ChildProcess::pump(milliseconds timeout) {
    Os& os = *os_;
    pollfd fds[3];
    nfds_t count = 0;
    for (int fd : {os.stdout_fd, os.stderr_fd}) {
        if (fd >= 0) {
            fds[count++] = {fd, POLLIN, 0};
        }
    }
    const bool watch_exit = !exit_code_ && os.pidfd >= 0;
    if (watch_exit) {
        fds[count++] = {os.pidfd, POLLIN, 0};
    }
    if (count == 0) {
        if (exit_code_) {
            return false;
        }
        // No pipe and no pidfd to wait on: look at the child now and then.
        std::this_thread::sleep_for(std::min(timeout, milliseconds(10)));
        return !try_reap();
    }
    const int ready =
        ::poll(fds, count, static_cast<int>(std::min<long long>(timeout.count(), 1'000'000'000LL)));
    if (ready < 0 && errno != EINTR) {
        return false;
    }
    auto read_from = [this](int& fd, std::string& sink, std::size_t& total) {
        char buffer[65536];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                take(sink, total, buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            close_fd(fd);  // end of stream, or an error that ends it all the same
            return;
        }
    };
    // Both pipes are read whenever either has data, so a child blocked writing to the stream
    // nobody is waiting for gets unblocked as well.
    if (os.stdout_fd >= 0) {
        read_from(os.stdout_fd, stdout_, stdout_total_);
    }
    if (os.stderr_fd >= 0) {
        read_from(os.stderr_fd, stderr_, stderr_total_);
    }
    if (watch_exit) {
        try_reap();
    }
    return true;
}

void ChildProcess::terminate() {
    signal_group(pid_, SIGTERM);
}

void ChildProcess::kill() {
    signal_group(pid_, SIGKILL);
}

int start_detached(const std::vector<std::string>& argv, const ProcessOptions& options,
                   std::string* error) {
    auto fail = [&](int error_number) {
        if (error != nullptr) {
            *error = platform::error_text(error_number);
        }
        return -1;
    };
    int not_found = 0;
    const auto program = resolve_program(argv, not_found);
    if (!program) {
        return fail(not_found);
    }
    // Every standard stream on /dev/null: nobody reads this child's output, and a pipe of ours
    // would break when we quit.
    SpawnResources spawn;
    int rc = init_spawn(spawn);
    for (int fd = STDIN_FILENO; rc == 0 && fd <= STDERR_FILENO; ++fd) {
        rc = posix_spawn_file_actions_addopen(&spawn.actions, fd, "/dev/null",
                                              fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    if (rc == 0) {
        rc = finish_spawn_setup(spawn, options, POSIX_SPAWN_SETSID);
    }
    if (rc != 0) {
        return fail(rc);
    }
    std::vector<std::string> arguments = argv;
    std::vector<std::string> env_strings = child_environment(options.environment);
    const auto child_argv = null_terminated(arguments);
    const auto child_env = null_terminated(env_strings);
    // Deliberately not entered in live_leaders(): quitting must not stop this child.
    pid_t pid = -1;
    if (const int rc = posix_spawn(&pid, program->c_str(), &spawn.actions, &spawn.attributes,
                                   child_argv.data(), child_env.data());
        rc != 0) {
        return fail(rc);
    }
    return static_cast<int>(pid);
}

int terminate_all_children() {
    std::lock_guard lock(registry_mutex());
    int count = 0;
    for (pid_t leader : live_leaders()) {
        if (::kill(-leader, SIGTERM) == 0) {
            ++count;
        }
    }
    return count;
}

}  // namespace tavisk
