#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/filename_templates.h"

// File-system helpers that never throw: they answer true/false or a value and log the reason
// of a failure. sanitize_filename and format_filesize come from filename_templates.h.
namespace tavisk {

inline constexpr const std::string_view& INVALID_CHARS = INVALID_CHARS_PATTERN;

// filepath when nothing is there; for a taken path, behavior "overwrite" gives it anyway,
// "skip" gives nothing and anything else the first free "{base} ({counter}){ext}", counting
// from 1. A dangling symbolic link counts as taken.
std::optional<std::filesystem::path> get_unique_filename(const std::filesystem::path& filepath,
                                                         std::string_view behavior = "rename");

// Creates the folder and its missing parents; true when it exists as a folder afterwards.
bool ensure_directory(const std::filesystem::path& path);

// Deletes the file or symbolic link at filepath (never a folder); false when nothing is there
// or the deletion fails.
bool safe_remove_file(const std::filesystem::path& filepath);

// Deletes the folder at path and everything below it, carrying on past entries that cannot be
// deleted, without following symbolic links; true even when some entries remain, false when
// path is not a folder (a symbolic link to one included).
bool safe_remove_tree(const std::filesystem::path& path);

// Whether path names something strictly below folder once the symbolic links on the way, the
// path's own included, are followed. A name that a tool prints, or a link planted where the tool
// writes, must not lead out of the folder that the program handed to it.
bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// A path from UTF-8 text, on every platform.
std::filesystem::path path_from_utf8(std::string_view text);
// A path as UTF-8 text, on every platform.
std::string path_to_utf8(const std::filesystem::path& path);

// The absolute, normalised form of a path, as handed to an outside tool: a relative name that
// begins with "-" would read as an option, and one such as "concat:a|b" as a protocol.
std::string absolute_path_text(const std::filesystem::path& path);

}  // namespace tavisk
