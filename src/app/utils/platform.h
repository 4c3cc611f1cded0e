#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The few facts about the running system that several units need. Each platform has its half:
// platform_posix.cpp, platform_windows.cpp; what is the same everywhere is in platform.cpp.
namespace tavisk::platform {

// Folder holding the running executable: the application's portable folder.
std::filesystem::path executable_dir();

// The user's home folder ("" when it cannot be told).
std::filesystem::path home_dir();

// The user's own base folders for what a program keeps, each "" when it cannot be told. On
// Linux the XDG base directories (a variable counts only when it holds an absolute path, else
// ~/.config, ~/.cache, ~/.local/state and ~/.local/share) and the download folder that
// xdg-user-dir names (user-dirs.dirs in the config base, else ~/Downloads); on Windows the
// roaming and local application data folders and the Downloads known folder.
struct UserFolders {
    std::filesystem::path config;
    std::filesystem::path cache;
    std::filesystem::path state;
    std::filesystem::path data;
    std::filesystem::path downloads;
};
UserFolders user_folders();

// The folder that the entry key ("DOWNLOAD") of a user-dirs.dirs text names: its
// XDG_<key>_DIR="..." line, whose value is "$HOME/..." or an absolute path, with backslash
// escapes; nothing when the text has no usable line for key.
std::optional<std::filesystem::path> user_dirs_entry(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home);

// Whether this process may make files in folder: found by making and removing a folder there,
// which also answers for access lists and read-only mounts that permission bits do not show.
bool folder_writable(const std::filesystem::path& folder);

// Full path of an executable found through the search path, like a shell's lookup of a bare
// name; a name holding a separator is checked as it stands. Windows looks in the program's own
// folder before the search path and tries the extensions PATHEXT lists. Empty when nothing is
// found.
std::optional<std::filesystem::path> find_executable(const std::string& name);

// Whether starting the bare name would start the file at path, as it does on Windows for a
// program in the running program's folder: a copy found by name is then named by its path.
bool bare_name_finds(const std::string& name, const std::filesystem::path& path);

// What the user can do about a tool of the program's own that is missing or does not start:
// unpack the program's zip again on Windows, where the zip carries it; install the system's
// package elsewhere.
std::string restore_tool_advice(const std::string& file_name);

// The platform's description of an error number ("No such file or directory"); safe from any
// thread, unlike strerror.
std::string error_text(int error_number);

// The words the process runner gives as its reason when the program to start is not there:
// error_text(ENOENT) here, the system's text for a missing file on Windows. A caller tells a
// tool that is not installed from one that failed to start by it, as the runner reports a
// reason in words only.
std::string missing_program_text();

// Six random letters and digits, for a name no one else is using.
std::string random_suffix();

// A new folder in parent named prefix followed by a random suffix, made by this call alone (no
// other process can have made it first); empty with ec set on failure.
std::filesystem::path make_unique_dir(const std::filesystem::path& parent,
                                      const std::string& prefix, std::error_code& ec);

// Moves the file at from to the name to in one step, unless something is there already: then
// nothing moves and ec is std::errc::file_exists, even when that something appeared a moment
// before. Both names must be on one file system. False with ec set on any failure.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& ec);

// Deletes the file or symbolic link at path and never a folder, not even one that took the
// file's place a moment before (std::filesystem::remove would delete an empty one). False
// with ec set on failure.
bool remove_file(const std::filesystem::path& path, std::error_code& ec);

// Name of an executable file on this platform: "ffmpeg" here, "ffmpeg.exe" on Windows.
std::string executable_name(const std::string& base);

// How a text file the user may open ends its lines: "\r\n" on Windows, where some editors
// still show a file with bare "\n" as one long line; "\n" elsewhere.
std::string_view line_end();

// A form of path under which two spellings of one file compare equal as far as letter case
// goes: lower case with the preferred separators on Windows, whose file names ignore case;
// the path unchanged elsewhere.
std::filesystem::path case_folded(const std::filesystem::path& path);

// The calendar time in the local time zone; safe from any thread, unlike std::localtime.
std::tm local_time(std::time_t time);

// What the user calls the service that shows notifications: "Windows" there; "desktop"
// elsewhere, where each desktop has a notification service of its own.
std::string_view notification_service_name();

// The arguments after the program's name, in UTF-8: argv as it is here; on Windows read from the
// wide command line, since argv there holds only what the ANSI code page can.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Makes what the program prints reach the console it was started from. A Windows program with
// a window has no console of its own, and prints nowhere unless it attaches to its parent's;
// elsewhere standard output is already there.
void use_parent_console();

// Lets another process's window come to the front at its own request. Windows lets only the
// process the user is working with give that away: a second start does, just before it hands
// its addresses to the running window. Nothing elsewhere.
void allow_other_window_forward();

// The user's languages, most wanted first, as the system names them ("de_DE.UTF-8", "pt-BR"):
// on Windows the user's display languages; elsewhere gettext's LANGUAGE list, then the first of
// LC_ALL, LC_MESSAGES and LANG that is set.
std::vector<std::string> user_languages();

// Brings the version in the system's list of installed programs up to date once the program has
// updated itself: the user's entry named key, which the Windows setup made, when it names
// program as the install's folder. Nothing elsewhere, where a package manager keeps that list.
void refresh_install_entry(const std::filesystem::path& program, const std::string& key,
                           const std::string& version);

// Sets how the C library's allocator keeps memory, before any thread starts. On glibc: one arena
// for every thread and a fixed threshold for mapping large blocks of their own. The window's few
// worker threads would otherwise each keep an arena that bulk work (a queue file of 1,000 items
// written on the saver's thread) leaves mostly free, and glibc would raise the threshold after
// the first large block, so that later ones stay behind in the heap once freed. Nothing
// elsewhere.
void keep_heap_small();

}  // namespace tavisk::platform
