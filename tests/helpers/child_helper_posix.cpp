/*
 * Backs the test child's steps on POSIX with thin calls into the system and the C library. Output
 * goes straight to the descriptor with no buffer between, so what one step wrote is out before the
 * next one sleeps, crashes or exits.
 */
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include "child_helper_platform.h"

namespace child_helper {

std::vector<std::string> arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

void write_all(int stream, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A pipe may take only part of the data: if 4096 of 65536 bytes go out, the next round
        // offers the remaining 61440.
        const ssize_t n = ::write(stream, data.data() + done, data.size() - done);
        if (n <= 0) {
            std::exit(90);
        }
        done += static_cast<std::size_t>(n);
    }
}

void sleep_ms(long milliseconds) {
    ::usleep(static_cast<useconds_t>(milliseconds * 1000));
}

std::string environment_value(const std::string& name) {
    const char* found = std::getenv(name.c_str());
    return found != nullptr ? found : "(unset)";
}

std::string current_folder() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "?";
}

std::string inherited_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    // Listing the folder opens a descriptor too, which must not be reported as one held from the
    // parent.
    const int own = dir != nullptr ? ::dirfd(dir) : -1;
    std::string listing;
    while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != own) {
            listing += std::to_string(fd) + "\n";
        }
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return listing;
}

bool holds_handle_to(const std::string&, const std::string&) {
    return false;
}

long start_grandchild(const std::string&) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Let go of the pipes, so that the parent's reader sees the end of its output.
        ::close(1);
        ::close(2);
        ::sleep(60);
        ::_exit(0);
    }
    return pid;
}

long process_id() {
    return static_cast<long>(::getpid());
}

void ignore_terminate() {
    ::signal(SIGTERM, SIG_IGN);
}

void crash() {
    ::raise(SIGABRT);
    // Reached only if the raise returns, as it does when SIGABRT is ignored; the function is
    // declared never to return.
    std::abort();
}

}  // namespace child_helper
