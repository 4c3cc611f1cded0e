/*
 * Helpers that need no system calls of their own and lean on the functions each platform half
 * supplies. A bare name is looked up with find_executable and compared with a path through
 * case_folded; a folder is tested by having make_unique_dir create one inside it. The user-dirs
 * parser works on text its caller has already read, so the home folder is passed in too. The
 * random engine, one per thread, is all that lives on between calls.
 */
#include "app/utils/platform.h"

#include <algorithm>
#include <random>
#include <sstream>

#include "app/utils/file_utils.h"

namespace tavisk::platform {

std::string error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

bool bare_name_finds(const std::string& name, const std::filesystem::path& path) {
    const auto found = find_executable(name);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // Both sides are normalized as text only, so "/work/./tool", found through a "." entry,
    // matches "/work/tool", while symbolic links are not resolved.
    return found && !ec &&
           case_folded(found->lexically_normal()) == case_folded(absolute.lexically_normal());
}

std::string random_suffix() {
    static constexpr char ALPHABET[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 engine{std::random_device{}()};
    // Both bounds are inclusive: the array holds 62 characters and a null, so 63 - 2 = 61 is the
    // last usable index.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(ALPHABET) - 2);
    std::string suffix(6, '0');
    for (char& c : suffix) {
        c = ALPHABET[pick(engine)];
    }
    return suffix;
}

std::optional<std::filesystem::path> user_dirs_entry(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home) {
    const std::string name = "XDG_" + std::string(key) + "_DIR";
    std::optional<std::filesystem::path> found;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view rest = line;
        // On a blank line the search gives npos; the minimum turns that into the line's length,
        // which remove_prefix requires.
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        if (!rest.starts_with(name) || rest.substr(name.size()).substr(0, 2) != "=\"") {
            continue;
        }
        rest.remove_prefix(name.size() + 2);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // Within double quotes the shell that sources the file takes a backslash as an
            // escape only before these; before anything else it stays.
            if (rest[i] == '\\' && i + 1 < rest.size() &&
                std::string_view("\"\\$`").find(rest[i + 1]) != std::string_view::npos) {
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        if (!closed) {
            continue;
        }
        // The file allows only these two forms; xdg-user-dirs itself ignores anything else.
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            if (home.empty()) {
                continue;
            }
            // Six characters drop "$HOME/", the slash included, since joining an absolute path
            // would replace home. A bare "$HOME" has only five, hence the minimum; its empty tail
            // means home itself.
            const std::string tail = value.substr(std::min<std::size_t>(value.size(), 6));
            found = tail.empty() ? home : home / path_from_utf8(tail);
        } else if (value.starts_with('/')) {
            found = path_from_utf8(value);
        }
        // A later line wins, as when the shell sources the file.
    }
    return found;
}

bool folder_writable(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path probe = make_unique_dir(folder, ".tavisk-write-check-", ec);
    if (ec || probe.empty()) {
        return false;
    }
    std::filesystem::remove(probe, ec);
    return true;
}

}  // namespace tavisk::platform
