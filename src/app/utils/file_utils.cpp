/*
 * Path helpers for the rest of the program: conversion to and from UTF-8, a containment test, free
 * file names, and creating and removing files and folders. File system errors are taken as error
 * codes and become return values, with a log entry for failed creations and removals. The removal
 * functions examine a link itself rather than its target, so a link to a folder is not treated as
 * a folder.
 */
#include "app/utils/file_utils.h"

#include <string>
#include <system_error>
#include <vector>

#include "app/utils/logger.h"
#include "app/utils/platform.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

// Something is at the path, a dangling link included. A path whose state cannot be read
// counts as free: writing there will report the real problem.
bool is_taken(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

// On POSIX both comparisons test the slash; on Windows the second adds the backslash.
constexpr bool is_separator(fs::path::value_type c) {
    return c == '/' || c == static_cast<fs::path::value_type>(fs::path::preferred_separator);
}

// "{base} ({counter}){ext}", the extension being what follows the last dot of the final
// component when that dot has something other than dots before it.
fs::path numbered_path(const fs::path& path, unsigned long long counter) {
    // With counter 1, "song.mp3" becomes "song (1).mp3" and "a.tar.gz" becomes "a.tar (1).gz".
    // ".profile" has nothing before its dot, so it becomes ".profile (1)".
    const fs::path::string_type& text = path.native();
    std::size_t name_start = text.size();
    while (name_start > 0 && !is_separator(text[name_start - 1])) {
        --name_start;
    }
    std::size_t split = text.size();
    const std::size_t last_dot = text.rfind('.');
    // A dot before name_start belongs to a folder, as in "v1.2/readme", and must not split the
    // path there.
    if (last_dot != fs::path::string_type::npos && last_dot >= name_start) {
        for (std::size_t i = name_start; i < last_dot; ++i) {
            if (text[i] != '.') {
                split = last_dot;
                break;
            }
        }
    }
    fs::path result(text.substr(0, split));
    // += appends to the text as it stands, where /= would put in a separator.
    result += path_from_utf8(" (" + std::to_string(counter) + ")");
    result += text.substr(split);
    return result;
}

void remove_tree_entries(const fs::path& folder, std::size_t& failures) {
    std::error_code ec;
    // The entries are collected before any is deleted, since it is unspecified whether a directory
    // iterator notices changes made during the walk.
    std::vector<fs::path> children;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        children.push_back(it->path());
    }
    // A listing that breaks off counts as one failure; the children found so far are still
    // removed.
    if (ec) {
        ++failures;
    }
    for (const fs::path& child : children) {
        std::error_code child_ec;
        // A link to a folder has the type of a link, so it is removed itself and the files behind
        // it stay.
        if (fs::symlink_status(child, child_ec).type() == fs::file_type::directory) {
            remove_tree_entries(child, failures);
        }
        // remove takes a folder only when it is empty, hence the recursion first. An entry that
        // has vanished meanwhile is no error.
        fs::remove(child, child_ec);
        if (child_ec) {
            ++failures;
        }
    }
}

}  // namespace

fs::path path_from_utf8(std::string_view text) {
    // A char8_t source is taken as UTF-8 on Windows and as the bytes it holds elsewhere; a plain
    // char one would be read in the ANSI code page on Windows.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::string absolute_path_text(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // Normalising works on the text alone: "a/./b/../c" becomes "a/c" without a look at the disk.
    // If no absolute path can be had, the given one is normalised instead.
    return path_to_utf8((ec ? path : absolute).lexically_normal());
}

bool is_inside_folder(const fs::path& path, const fs::path& folder) {
    // Both paths are made absolute and their links resolved, so neither a link nor ".." can hide
    // where a file really is. weakly_canonical accepts a tail that does not exist yet. A path that
    // cannot be resolved makes the answer false.
    const auto resolved = [](const fs::path& given) -> std::optional<fs::path> {
        std::error_code ec;
        const fs::path absolute = fs::absolute(given, ec);
        if (ec) {
            return std::nullopt;
        }
        fs::path real = fs::weakly_canonical(absolute, ec);
        if (ec) {
            return std::nullopt;
        }
        return real;
    };
    if (path.empty() || folder.empty()) {
        return false;
    }
    const auto file = resolved(path);
    const auto root = resolved(folder);
    if (!file || !root) {
        return false;
    }
    // The comparison goes by whole components: against "/a/media", "/a/media/x" gives "x", while
    // "/a/media2/x" gives "../media2/x" and is outside. The folder itself gives ".", and paths
    // with different roots give an empty result; neither counts as inside.
    const fs::path relative = file->lexically_relative(*root);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// An empty result tells the caller to skip the file. Any behavior other than "overwrite" and
// "skip" means numbering. The name is only looked up, not reserved.
std::optional<fs::path> get_unique_filename(const fs::path& filepath, std::string_view behavior) {
    if (!is_taken(filepath) || behavior == "overwrite") {
        return filepath;
    }
    if (behavior == "skip") {
        return std::nullopt;
    }
    for (unsigned long long counter = 1;; ++counter) {
        // Numbering starts from the original path each time, giving "a (2).txt" and not "a (1)
        // (2).txt".
        fs::path candidate = numbered_path(filepath, counter);
        if (!is_taken(candidate)) {
            return candidate;
        }
    }
}

bool ensure_directory(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    std::error_code check_ec;
    // This check decides, not the result of the creation: a folder that already exists, or that
    // another process made first, is a success. ec only supplies the reason for the log.
    if (fs::is_directory(path, check_ec)) {
        return true;
    }
    logger()->error("Cannot create folder {}: {}", path_to_utf8(path),
                    ec ? ec.message() : std::string("a file is in the way"));
    return false;
}

bool safe_remove_file(const fs::path& filepath) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(filepath, ec);
    // A missing file gives false without a log entry, unlike a removal that fails.
    if (ec || status.type() == fs::file_type::not_found) {
        return false;
    }
    if (status.type() == fs::file_type::directory) {
        logger()->warn("Not removing {}: it is a folder", path_to_utf8(filepath));
        return false;
    }
    // Never a folder, not even one that took the file's place meanwhile.
    const bool removed = platform::remove_file(filepath, ec);
    if (!removed) {
        logger()->warn("Cannot remove file {}: {}", path_to_utf8(filepath), ec.message());
    }
    return removed;
}

// True means that path was a folder and its removal was attempted, not that everything is gone;
// the log tells of leftovers.
bool safe_remove_tree(const fs::path& path) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::directory) {
        return false;
    }
    std::size_t failures = 0;
    remove_tree_entries(path, failures);
    // A stuck entry also keeps the folders above it from being removed: one file left in a/b
    // counts three times, for itself, b and a.
    fs::remove(path, ec);
    if (ec) {
        ++failures;
    }
    if (failures > 0) {
        logger()->warn("Folder {} removed only in part: {} entries could not be deleted",
                       path_to_utf8(path), failures);
    }
    return true;
}

}  // namespace tavisk
