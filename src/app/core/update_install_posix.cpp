/*
 * Creates the files of an install and answers its platform questions with POSIX calls. A new file
 * is opened exclusively, filled from the caller's reader in pieces of up to 64 KiB and closed, and
 * a failed system call becomes an UpdateError with the system's error text. Script name, script
 * text and command all assume /bin/sh, so they must change together.
 */
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/update_install.h"
#include "app/core/updater.h"
#include "app/utils/platform.h"

namespace tavisk::update {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_with_errno(int error_number) {
    throw UpdateError(platform::error_text(error_number));
}

void write_all(int fd, const char* data, std::size_t size) {
    // write may take fewer bytes than asked, so each round moves on by what was written: 10 of
    // 65536 leaves 65526. A call interrupted before writing anything is repeated.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            fail_with_errno(errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The process umask can still clear bits of these modes: under 077 the 0755 of a program becomes
// 0700.
mode_t mode_for(NewFileUse use) {
    switch (use) {
        case NewFileUse::script:
            return 0600;
        case NewFileUse::program:
            return 0755;
        case NewFileUse::data:
            break;
    }
    return 0644;
}

}  // namespace

void write_new_file(const fs::path& path, NewFileUse use,
                    const std::function<std::size_t(char* buffer, std::size_t size)>& read) {
    // O_EXCL with O_NOFOLLOW: whatever happens in the temporary folder meanwhile, we only ever
    // write into a file we have just created ourselves.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_for(use));
    if (fd < 0) {
        fail_with_errno(errno);
    }
    char buffer[65536];
    try {
        while (true) {
            const std::size_t got = read(buffer, sizeof buffer);
            if (got == 0) {
                break;
            }
            write_all(fd, buffer, got);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    // A delayed write error may surface only at close, so its result counts like that of a write.
    if (::close(fd) != 0) {
        fail_with_errno(errno);
    }
}

void make_runnable(const fs::path& program) {
    std::error_code ec;
    fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    if (ec) {
        throw UpdateError(ec.message());
    }
}

std::string install_script_name() {
    return "install_update.sh";
}

std::string install_script(const InstallScriptInput& input) {
    return posix_install_script(input);
}

std::vector<std::string> install_script_command(const fs::path& script) {
    return {"/bin/sh", script.native()};
}

std::vector<long long> processes_to_wait_for() {
    std::vector<long long> pids{static_cast<long long>(::getpid())};
    // An orphaned process is commonly adopted by process 1, which does not end while the system
    // runs, so waiting for it would never finish.
    if (const pid_t parent = ::getppid(); parent > 1) {
        pids.push_back(parent);
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

}  // namespace tavisk::update
