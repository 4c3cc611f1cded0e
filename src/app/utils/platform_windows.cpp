/*
 * Answers the platform questions through the wide Win32 calls, converting narrow strings on the
 * way in and out so that names outside the ANSI code page survive. Lookups report failure as an
 * empty value, while the calls that change files report it through ec. The program search joins
 * several helpers here: the executable's own folder comes first, then the split PATH, each folder
 * tried with the PATHEXT extensions. Nothing is cached, so each call sees the environment and
 * folders as they are at that moment.
 */
#include <windows.h>

#include <climits>
#include <memory>
#include <shellapi.h>
#include <shlobj.h>
#include <vector>

#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/windows_text.h"

namespace tavisk::platform {

namespace fs = std::filesystem;

namespace {

// The longest path Windows can hand back, in UTF-16 units.
constexpr std::size_t MAX_LONG_PATH = 32768;

// Read wide, so that a value outside the ANSI code page survives. Empty when unset.
std::wstring environment_value(const wchar_t* name) {
    std::wstring value(256, L'\0');
    while (true) {
        const DWORD length =
            ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        // On success length leaves out the null and so stays below the buffer size; an unset
        // variable gives 0 and an empty string. A value of 300 units returns 301 first, then 300
        // with the larger buffer. The loop also covers a value that grows between two calls.
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        // Too small: length is the size needed, the terminating null included.
        value.resize(length);
    }
}

// Deleter for text the shell allocates with the COM task allocator, which delete must not be used
// on.
struct TaskMemFree {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

bool is_file(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The entries of a list such as PATH or PATHEXT; an entry may be quoted, as a folder with a
// semicolon in its name must be.
std::vector<std::wstring> split_list(std::wstring_view list) {
    std::vector<std::wstring> entries;
    std::wstring entry;
    bool quoted = false;
    for (const wchar_t c : list) {
        if (c == L'"') {
            quoted = !quoted;
        } else if (c == L';' && !quoted) {
            // Empty entries are dropped: as a PATH folder, one would make the search look in the
            // current folder.
            if (!entry.empty()) {
                entries.push_back(std::move(entry));
            }
            // A moved-from string has no promised content, so it is emptied before the next entry
            // is collected.
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty()) {
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

fs::path executable_dir() {
    std::wstring name(MAX_PATH, L'\0');
    while (name.size() <= MAX_LONG_PATH) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            break;
        }
        // A name that filled the buffer was cut short.
        if (length < name.size()) {
            name.resize(length);
            return fs::path(name).parent_path();
        }
        // The buffer grows from 260 units to 520, 1040 and so on until the name fits with room to
        // spare.
        name.resize(name.size() * 2);
    }
    std::error_code ec;
    return fs::current_path(ec);
}

namespace {

fs::path known_folder(const KNOWNFOLDERID& id) {
    wchar_t* folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
    // Taken over before the result is checked, because the buffer has to be freed on failure as
    // well. The returned path holds its own copy of the text.
    const std::unique_ptr<wchar_t, TaskMemFree> owned(folder);
    if (FAILED(result) || folder == nullptr) {
        return {};
    }
    return fs::path(folder);
}

}  // namespace

fs::path home_dir() {
    // The variable wins over the known folder, so a changed USERPROFILE moves the home folder for
    // this process.
    if (std::wstring profile = environment_value(L"USERPROFILE"); !profile.empty()) {
        return fs::path(profile);
    }
    return known_folder(FOLDERID_Profile);
}

UserFolders user_folders() {
    UserFolders folders;
    folders.config = known_folder(FOLDERID_RoamingAppData);
    folders.cache = known_folder(FOLDERID_LocalAppData);
    // Cache, state and data are one folder here: a caller using the same subfolder name under two
    // of them gets the same place.
    folders.state = folders.cache;
    folders.data = folders.cache;
    folders.downloads = known_folder(FOLDERID_Downloads);
    if (folders.downloads.empty()) {
        if (const fs::path home = home_dir(); !home.empty()) {
            folders.downloads = home / "Downloads";
        }
    }
    return folders;
}

std::optional<fs::path> find_executable(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    const fs::path given = path_from_utf8(name);
    // "C:tool" holds no separator but does name a drive, so it is checked as given instead of
    // being joined to the search folders.
    if (name.find_first_of("/\\") != std::string::npos || given.has_root_name()) {
        if (is_file(given)) {
            return fs::absolute(given);
        }
        return std::nullopt;
    }

    // CreateProcess itself looks in the program's folder first; so does this, to find the tools
    // shipped beside the program before any other copy.
    std::vector<fs::path> folders{executable_dir()};
    for (std::wstring& entry : split_list(environment_value(L"PATH"))) {
        folders.emplace_back(std::move(entry));
    }
    std::vector<std::wstring> extensions = split_list(environment_value(L"PATHEXT"));
    if (extensions.empty()) {
        extensions = {L".COM", L".EXE", L".BAT", L".CMD"};
    }
    const bool has_extension = given.has_extension();
    for (const fs::path& folder : folders) {
        // Only a name with an extension is tried as it stands. It still goes through the list
        // below, so "tool.v2" can also find "tool.v2.exe". Every extension is tried in one folder
        // before the next folder is looked at.
        if (has_extension && is_file(folder / given)) {
            return fs::absolute(folder / given);
        }
        for (const std::wstring& extension : extensions) {
            // The extension is appended to the whole name; replacing it would turn "tool.v2" into
            // "tool.exe".
            const fs::path candidate = folder / (given.native() + extension);
            if (is_file(candidate)) {
                return fs::absolute(candidate);
            }
        }
    }
    return std::nullopt;
}

fs::path make_unique_dir(const fs::path& parent, const std::string& prefix, std::error_code& ec) {
    const std::wstring wide_prefix = widen(prefix);
    // CreateDirectoryW fails where anything is already, so a folder it makes is ours alone.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = parent / (wide_prefix + widen(random_suffix()));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            ec.clear();
            return candidate;
        }
        const DWORD error = ::GetLastError();
        // Only a name already taken is worth another suffix. Other errors, such as a missing
        // parent, would come back on each attempt, so they are reported at once.
        if (error != ERROR_ALREADY_EXISTS) {
            ec = std::error_code(static_cast<int>(error), std::system_category());
            return {};
        }
    }
    ec = std::make_error_code(std::errc::file_exists);
    return {};
}

bool rename_no_replace(const fs::path& from, const fs::path& to, std::error_code& ec) {
    // Without MOVEFILE_REPLACE_EXISTING the check for an existing name and the move are one
    // step; without MOVEFILE_COPY_ALLOWED the move never turns into a copy across volumes.
    if (::MoveFileExW(from.c_str(), to.c_str(), 0)) {
        ec.clear();
        return true;
    }
    const DWORD error = ::GetLastError();
    // Both codes become the one portable error that callers test for, the same as the POSIX half
    // gives.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        ec = std::make_error_code(std::errc::file_exists);
    } else {
        ec = std::error_code(static_cast<int>(error), std::system_category());
    }
    return false;
}

bool remove_file(const fs::path& path, std::error_code& ec) {
    // DeleteFileW, unlike RemoveDirectoryW, fails on a folder.
    if (::DeleteFileW(path.c_str())) {
        ec.clear();
        return true;
    }
    ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    return false;
}

std::string missing_program_text() {
    return windows_error_text(ERROR_FILE_NOT_FOUND);
}

std::string executable_name(const std::string& base) {
    return base + ".exe";
}

std::string_view line_end() {
    return "\r\n";
}

fs::path case_folded(const fs::path& path) {
    fs::path preferred = path;
    const std::wstring& text = preferred.make_preferred().native();
    // LCMapStringEx counts in int and rejects a length of zero, so such paths go back with only
    // their separators changed. A failed mapping below does the same, which leaves the comparison
    // sensitive to case.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return preferred;
    }
    // The invariant locale: "I" must fold to "i" whatever the user's language, as the file
    // system's own comparison does.
    std::wstring folded(text.size(), L'\0');
    // Given an explicit length, the call neither maps nor counts a terminating null.
    // "C:/Tools/FFmpeg.exe" ends up as "c:\tools\ffmpeg.exe".
    const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(),
                                       static_cast<int>(text.size()), folded.data(),
                                       static_cast<int>(folded.size()), nullptr, nullptr, 0);
    if (length <= 0) {
        return preferred;
    }
    folded.resize(static_cast<std::size_t>(length));
    return fs::path(folded);
}

std::tm local_time(std::time_t time) {
    // Microsoft's localtime_s takes the result first and the time second, the reverse of
    // localtime_r. It fills this local struct, so threads share no buffer.
    std::tm local{};
    ::localtime_s(&local, &time);
    return local;
}

std::string_view notification_service_name() {
    return "Windows";
}

std::string restore_tool_advice(const std::string& file_name) {
    return "Unpack the program's zip again to restore " + file_name + ".";
}

std::vector<std::string> command_line_arguments(int /*argc*/, char** /*argv*/) {
    std::vector<std::string> args;
    int count = 0;
    // The pointers and the words come in one block, which is why a single LocalFree at the end
    // releases them all.
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) {
        return args;
    }
    // Word 0 is the program's name.
    for (int i = 1; i < count; ++i) {
        args.push_back(narrow(words[i]));
    }
    ::LocalFree(words);
    return args;
}

void keep_heap_small() {}

void use_parent_console() {
    // Attaching fails when the parent has no console or this process already has one; the streams
    // are then left alone.
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        // freopen_s insists on a place for the resulting pointer, but stdout and stderr themselves
        // are reopened, so it is not needed afterwards.
        std::FILE* ignored = nullptr;
        ::freopen_s(&ignored, "CONOUT$", "w", stdout);
        ::freopen_s(&ignored, "CONOUT$", "w", stderr);
    }
}

// The permission goes to any process, as no process id is passed in. Windows grants it only while
// this process may set the foreground window itself, and a refusal is not reported.
void allow_other_window_forward() {
    ::AllowSetForegroundWindow(ASFW_ANY);
}

std::vector<std::string> user_languages() {
    ULONG count = 0;
    ULONG size = 0;
    // The first call, without a buffer, only asks for the size in UTF-16 units; the second fills
    // the buffer.
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) {
        return {};
    }
    std::wstring names(size, L'\0');
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) {
        return {};
    }
    std::vector<std::string> languages;
    // The names lie one after another, each ended by a null, with an empty name closing the list:
    // "de-DE", "en-US", "". Adding 1 steps over each null.
    for (const wchar_t* name = names.c_str(); *name != L'\0'; name += wcslen(name) + 1) {
        languages.push_back(narrow(name));
    }
    return languages;
}

void refresh_install_entry(const fs::path& program, const std::string& key,
                           const std::string& version) {
    const std::wstring path =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + widen(key);
    HKEY entry = nullptr;
    // A copy that was not installed by the setup has no such key for this user, and the function
    // then ends quietly.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        &entry) != ERROR_SUCCESS) {
        return;
    }
    const auto text = [entry](const wchar_t* name) {
        // Room for 1040 units. A value that is longer, missing or not a string reads as empty: an
        // empty location stops the update, an empty version counts as different.
        std::wstring value(MAX_PATH * 4, L'\0');
        DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (::RegGetValueW(entry, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
            ERROR_SUCCESS) {
            return std::wstring();
        }
        // Cut at the null, as the string would otherwise keep all 1040 units and never equal the
        // wanted version.
        value.resize(wcsnlen(value.c_str(), value.size()));
        return value;
    };
    const std::wstring location = text(L"InstallLocation");
    // Stored below with its null, in bytes: "1.2.3" takes (5 + 1) * 2 = 12.
    const std::wstring wanted = widen(version);
    // With ec, a recorded folder that no longer exists compares as false instead of throwing. The
    // comparison is by file identity, so two spellings of one folder still match.
    std::error_code ec;
    // Another copy's entry (the setup run again elsewhere) is not this copy's to change.
    if (!location.empty() && fs::equivalent(fs::path(location), program, ec) &&
        text(L"DisplayVersion") != wanted) {
        ::RegSetValueExW(entry, L"DisplayVersion", 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(wanted.c_str()),
                         static_cast<DWORD>((wanted.size() + 1) * sizeof(wchar_t)));
    }
    ::RegCloseKey(entry);
}

}  // namespace tavisk::platform
