#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// The few facts about the running system that several units need.
namespace tavisk::platform {

// Folder holding the running executable: the application's portable folder.
std::filesystem::path executable_dir();

// The user's home folder ("" when it cannot be told).
std::filesystem::path home_dir();

// Full path of an executable found through the search path, like a shell's lookup of a bare
// name; a name holding a separator is checked as it stands. Empty when nothing is found.
std::optional<std::filesystem::path> find_executable(const std::string& name);

// The platform's description of an error number ("No such file or directory"); safe from any
// thread, unlike strerror.
std::string error_text(int error_number);

// A new folder in parent named prefix followed by a random suffix, made by this call alone (no
// other process can have made it first); empty with ec set on failure.
std::filesystem::path make_unique_dir(const std::filesystem::path& parent,
                                      const std::string& prefix, std::error_code& ec);

// Moves the file at from to the name to in one step, unless something is there already: then
// nothing moves and ec is std::errc::file_exists, even when that something appeared a moment
// before. Both names must be on one file system. False with ec set on any failure.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& ec);

// Name of an executable file on this platform: "ffmpeg" here, "ffmpeg.exe" on Windows.
std::string executable_name(const std::string& base);

}  // namespace tavisk::platform
