#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/utils/file_utils.h"
#include "app/utils/platform.h"

namespace tavisk::platform {

namespace fs = std::filesystem;

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        return fs::current_path(ec);
    }
    return exe.parent_path();
}

fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return fs::path(home);
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return fs::path(pw->pw_dir);
    }
    return {};
}

namespace {

// An XDG base directory: its variable when that holds an absolute path (the standard says a
// relative one is to be ignored), else the default below the home folder.
fs::path xdg_base(const char* variable, const fs::path& home, const char* fallback) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return path_from_utf8(value);
    }
    return home.empty() ? fs::path() : home / fallback;
}

}  // namespace

UserFolders user_folders() {
    const fs::path home = home_dir();
    UserFolders folders;
    folders.config = xdg_base("XDG_CONFIG_HOME", home, ".config");
    folders.cache = xdg_base("XDG_CACHE_HOME", home, ".cache");
    folders.state = xdg_base("XDG_STATE_HOME", home, ".local/state");
    folders.data = xdg_base("XDG_DATA_HOME", home, ".local/share");
    // What xdg-user-dir DOWNLOAD prints, read from its file rather than by running a shell
    // over it.
    if (!folders.config.empty()) {
        std::ifstream file(folders.config / "user-dirs.dirs", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
        if (auto download = user_dirs_entry(text, "DOWNLOAD", home)) {
            folders.downloads = std::move(*download);
        }
    }
    if (folders.downloads.empty() && !home.empty()) {
        folders.downloads = home / "Downloads";
    }
    return folders;
}

namespace {

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> find_executable(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) {
            return fs::absolute(name);
        }
        return std::nullopt;
    }
    const char* path_env = std::getenv("PATH");
    std::string_view search = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = search.find(':');
        std::string_view dir = search.substr(0, colon);
        // An empty entry means the current folder, as in a shell's lookup.
        fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
        if (is_executable_file(candidate)) {
            return fs::absolute(candidate);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        search.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

fs::path make_unique_dir(const fs::path& parent, const std::string& prefix, std::error_code& ec) {
    std::string pattern = (parent / (prefix + "XXXXXX")).native();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ec = std::error_code(errno, std::generic_category());
        return {};
    }
    ec.clear();
    return pattern;
}

bool rename_no_replace(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int error = errno;
    // A file system without the flag: a hard link is made only where nothing is, and is as
    // good as the move once the first name is gone.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        error = errno;
        // Nor hard links (FAT, some network shares): look, then move; a file that appears in
        // between is replaced, which nothing here can prevent.
        if (error == EPERM || error == ENOTSUP) {
            struct stat st {};
            if (::lstat(to.c_str(), &st) == 0) {
                error = EEXIST;
            } else if (::rename(from.c_str(), to.c_str()) == 0) {
                return true;
            } else {
                error = errno;
            }
        }
    }
    ec = std::error_code(error, std::generic_category());
    return false;
}

bool remove_file(const fs::path& path, std::error_code& ec) {
    // unlink, unlike remove(), fails on a folder.
    if (::unlink(path.c_str()) == 0) {
        ec.clear();
        return true;
    }
    ec = std::error_code(errno, std::generic_category());
    return false;
}

std::string missing_program_text() {
    return error_text(ENOENT);
}

std::string executable_name(const std::string& base) {
    return base;
}

std::string_view line_end() {
    return "\n";
}

fs::path case_folded(const fs::path& path) {
    return path;
}

std::tm local_time(std::time_t time) {
    std::tm local{};
    ::localtime_r(&time, &local);
    return local;
}

std::string_view notification_service_name() {
    return "desktop";
}

std::string restore_tool_advice(const std::string& file_name) {
    return "Install " + file_name +
           " from the system's packages, or put a working copy beside "
           "the program.";
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void use_parent_console() {}

void keep_heap_small() {
#ifdef __GLIBC__
    // One block of this size or more gets a mapping of its own and goes back to the system when
    // it is freed; a fixed value also stops glibc from raising it (and the trim threshold) by
    // itself. Threads share the one arena: they are few, and wait on pipes far more than they
    // allocate.
    constexpr int LARGE_BLOCK = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK);
    mallopt(M_ARENA_MAX, 1);
#endif
}

void allow_other_window_forward() {}

std::vector<std::string> user_languages() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE"); list != nullptr) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            if (const std::string_view one = rest.substr(0, colon); !one.empty()) {
                languages.emplace_back(one);
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            languages.emplace_back(value);
            break;
        }
    }
    return languages;
}

void refresh_install_entry(const std::filesystem::path& /*program*/, const std::string& /*key*/,
                           const std::string& /*version*/) {}

}  // namespace tavisk::platform
