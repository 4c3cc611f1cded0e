// A stand-in for yt-dlp.exe, for the Windows program's tests under Wine only: no Windows build of
// yt-dlp is to be had here, so this runs the Linux /usr/bin/yt-dlp and translates between the two
// sides, so that the program meets what a real yt-dlp.exe would do. Exactly these translations:
//  - An argument that is a Windows path ("C:\...", "Z:/...", "\\?\C:\..."), or that carries one
//    after a "NAME:" or "--option=" prefix (an output template "C:\...\%(title)s.%(ext)s",
//    "--output=chapter:C:\...", "temp:C:\..."), reaches the Linux tool with that path in Linux
//    form: its longest leading folder that exists as its real Linux path (Wine's
//    wine_get_unix_file_name, then realpath), the rest (template fields, names not made yet)
//    with '/' for '\'. Arguments after "--" are addresses and stay as they are.
//  - The value of --ffmpeg-location becomes /usr/bin, the folder of the Linux ffmpeg and ffprobe:
//    the Linux tool cannot start the Windows ones.
//  - --windows-filenames goes first: yt-dlp.exe on Windows keeps names within Windows' rules by
//    itself, the Linux one only when told.
//  - In each line the tool prints, on standard output and standard error apart, a Linux path that
//    lies under one of the folders translated above goes back into the spelling the program gave
//    for that folder (its drive letter and prefix), with backslashes, up to the end of the line or
//    a quote; in a line that is a JSON object, escaped as JSON (and as Python escapes text beyond
//    ASCII). Any other path comes back as it was printed, as a real tool's path outside the
//    program's folders would. Lines end at '\n'; the program asks for progress on lines of their
//    own.
// (The program under Wine would take a Linux path below one of Wine's drives as well, since Wine
// gives such a path back on the drive when it is made canonical; a real yt-dlp.exe prints none.)
// The exit status is the Linux tool's own. The program knows nothing of this file: it starts
// yt-dlp.exe beside it as it would on Windows.
//
// Wine's CreateProcess starts a Linux program too, but does not track it (waiting for it returns
// at once, and no exit code of its own comes back), and the child writes to the Unix descriptors
// of the stand-in, which are the program's pipes, whatever handles it is given. So the tool runs
// through Wine's own __wine_unix_spawnvp, which takes an exact argument list and waits for the
// real exit status, with a shell in between that sends its two streams to files the stand-in
// reads as they grow.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/windows_text.h"

namespace {

using tavisk::platform::narrow;
using tavisk::platform::widen;

constexpr const char* LINUX_TOOL = "/usr/bin/yt-dlp";
constexpr const char* LINUX_FFMPEG_FOLDER = "/usr/bin";

using UnixFileName = char*(CDECL*)(const wchar_t*);
using UnixSpawn = LONG(WINAPI*)(char* const* argv, int wait);

// A folder the program named, as it spelled it and as Linux knows it.
struct Folder {
    std::string windows;  // UTF-8, without a trailing separator
    std::string linux;
};

std::vector<Folder> folders;

[[noreturn]] void fail(const std::string& message) {
    const std::string line = "yt-dlp stand-in: " + message + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                &written, nullptr);
    ::ExitProcess(127);
}

UnixFileName unix_file_name() {
    static const auto function = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (function == nullptr) {
        fail("not running under Wine (no wine_get_unix_file_name)");
    }
    return function;
}

std::string linux_name(const std::wstring& windows) {
    char* name = unix_file_name()(windows.c_str());
    if (name == nullptr) {
        return {};
    }
    std::string out = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool is_drive_path(const std::wstring& text, std::size_t at) {
    return at + 2 < text.size() &&
           ((text[at] >= L'A' && text[at] <= L'Z') || (text[at] >= L'a' && text[at] <= L'z')) &&
           text[at + 1] == L':' && is_separator(text[at + 2]);
}

// Where a Windows path starts in an argument: at its start, or after '=' or ':' (an option's
// value, an output type's name).
std::size_t windows_path_start(const std::wstring& argument) {
    for (std::size_t at = 0; at < argument.size(); ++at) {
        if (at > 0 && argument[at - 1] != L'=' && argument[at - 1] != L':') {
            continue;
        }
        if (argument.compare(at, 4, L"\\\\?\\") == 0 && is_drive_path(argument, at + 4)) {
            return at;
        }
        if (is_drive_path(argument, at)) {
            return at;
        }
    }
    return std::wstring::npos;
}

bool is_folder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An argument on its way to the Linux tool: its text, or the text before and after one of the
// program's folders, whose Linux name is settled once every argument has been seen.
struct Argument {
    std::string before;
    std::optional<std::size_t> folder;
    std::string after;
};

// The path through its longest leading folder that exists, which is kept for the tool's output.
// Left as it is when not even the drive is known.
Argument translate_argument(const std::wstring& argument) {
    const std::size_t start = windows_path_start(argument);
    if (start == std::wstring::npos) {
        return {narrow(argument), {}, {}};
    }
    const std::string before = narrow(argument.substr(0, start));
    const std::wstring path = argument.substr(start);
    const std::size_t root = path.compare(0, 4, L"\\\\?\\") == 0 ? 7 : 3;  // past "C:\"
    for (std::size_t end = path.size(); end >= root - 1; --end) {
        if (end != path.size() && !is_separator(path[end])) {
            continue;
        }
        const std::wstring folder = path.substr(0, end);
        // A drive's root is its name and a separator.
        const std::wstring asked = end < root ? folder + L"\\" : folder;
        if (!is_folder(asked)) {
            continue;
        }
        const std::string linux = linux_name(asked);
        if (linux.empty()) {
            continue;
        }
        std::string rest = narrow(path.substr(end));
        for (char& c : rest) {
            if (c == '\\') {
                c = '/';
            }
        }
        // A drive that is Linux's root would hold every path the tool prints: only folders
        // below it are the program's.
        if (linux == "/") {
            return {before + rest, {}, {}};
        }
        folders.push_back({narrow(folder), linux});
        return {before, folders.size() - 1, rest};
    }
    return {narrow(argument), {}, {}};
}

std::vector<Argument> linux_arguments(int argc, wchar_t** argv) {
    std::vector<Argument> out = {{"--windows-filenames", {}, {}}};
    bool addresses = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (addresses) {
            out.push_back({narrow(argument), {}, {}});
        } else if (argument == L"--") {
            addresses = true;
            out.push_back({"--", {}, {}});
        } else if (argument == L"--ffmpeg-location") {
            out.push_back({"--ffmpeg-location", {}, {}});
            out.push_back({LINUX_FFMPEG_FOLDER, {}, {}});
            ++i;
        } else if (argument.starts_with(L"--ffmpeg-location=")) {
            out.push_back({std::string("--ffmpeg-location=") + LINUX_FFMPEG_FOLDER, {}, {}});
        } else {
            out.push_back(translate_argument(argument));
        }
    }
    return out;
}

// Text as Python's json.dumps writes it by default: non-ASCII as \uXXXX (UTF-16 units), the
// backslash doubled.
std::string json_escaped(const std::string& utf8) {
    std::string out;
    for (const wchar_t unit : widen(utf8)) {
        if (unit == L'\\') {
            out += "\\\\";
        } else if (unit == L'"') {
            out += "\\\"";
        } else if (unit < 0x20 || unit > 0x7e) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(unit));
            out += code;
        } else {
            out += static_cast<char>(unit);
        }
    }
    return out;
}

bool ends_path(char c) {
    return c == '"' || c == '\'' || c == '\r' || c == '\n';
}

bool may_precede_path(char c) {
    return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '=' || c == ':' || c == '(' ||
           c == '[';
}

// One line of the tool's output with the paths under the program's folders in Windows spelling.
std::string translate_line(const std::string& line) {
    // The tool's JSON documents are objects; its other lines start with "[name]".
    const bool json = !line.empty() && line[0] == '{';
    struct Form {
        std::string linux;
        std::string windows;
    };
    std::vector<Form> forms;
    for (const auto& folder : folders) {
        if (json) {
            forms.push_back({json_escaped(folder.linux), json_escaped(folder.windows)});
        } else {
            forms.push_back({folder.linux, folder.windows});
        }
    }
    const std::string separator = json ? "\\\\" : "\\";
    std::string out;
    std::size_t at = 0;
    while (at < line.size()) {
        const Form* found = nullptr;
        if (at == 0 || may_precede_path(line[at - 1])) {
            for (const auto& form : forms) {
                const std::size_t end = at + form.linux.size();
                if (line.compare(at, form.linux.size(), form.linux) == 0 &&
                    (end == line.size() || line[end] == '/' || ends_path(line[end])) &&
                    (found == nullptr || form.linux.size() > found->linux.size())) {
                    found = &form;
                }
            }
        }
        if (found == nullptr) {
            out += line[at++];
            continue;
        }
        out += found->windows;
        for (at += found->linux.size(); at < line.size() && !ends_path(line[at]); ++at) {
            if (line[at] == '/') {
                out += separator;
            } else {
                out += line[at];
            }
        }
    }
    return out;
}

void write_all(HANDLE handle, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        if (!::WriteFile(handle, data.data() + done, static_cast<DWORD>(data.size() - done),
                         &written, nullptr) ||
            written == 0) {
            return;  // the program stopped reading: nothing to tell it any more
        }
        done += written;
    }
}

// A file the shell writes one of the tool's streams into, read as it grows, and the stand-in's
// own stream its translated lines go to.
class Stream {
  public:
    Stream(const std::wstring& folder, DWORD own) : own_(::GetStdHandle(own)) {
        wchar_t name[MAX_PATH];
        if (::GetTempFileNameW(folder.c_str(), L"ytd", 0, name) == 0) {
            fail("cannot make a file for the tool's output in " + narrow(folder));
        }
        path_ = name;
        file_ = ::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        linux_ = linux_name(path_);
        if (file_ == INVALID_HANDLE_VALUE || linux_.empty()) {
            fail("cannot read the tool's output file " + narrow(path_));
        }
    }
    ~Stream() {
        ::CloseHandle(file_);
        ::DeleteFileW(path_.c_str());
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    const std::string& linux_path() const { return linux_; }

    // Every line in the file, once its writer has ended.
    std::vector<std::string> lines() {
        char buffer[65536];
        DWORD got = 0;
        while (::ReadFile(file_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            pending_.append(buffer, got);
        }
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
             start = end + 1) {
            out.push_back(pending_.substr(start, end - start));
        }
        return out;
    }

    // Passes on every whole line written so far; at the end, also what follows the last one.
    void pass_on(bool at_end) {
        char buffer[65536];
        DWORD got = 0;
        while (::ReadFile(file_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            pending_.append(buffer, got);
        }
        std::size_t start = 0;
        for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
             start = end + 1) {
            write_all(own_, translate_line(pending_.substr(start, end - start)) + "\n");
        }
        pending_.erase(0, start);
        if (at_end && !pending_.empty()) {
            write_all(own_, translate_line(pending_));
            pending_.clear();
        }
    }

  private:
    HANDLE own_;
    std::wstring path_;
    std::string linux_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::string pending_;
};

// Runs a Linux argument list and waits for its exit status.
LONG run_linux(std::vector<std::string> command) {
    static const auto spawn = reinterpret_cast<UnixSpawn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    if (spawn == nullptr) {
        fail("not running under Wine (no __wine_unix_spawnvp)");
    }
    std::vector<char*> argv;
    for (auto& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return spawn(argv.data(), 1);
}

std::wstring temporary_folder() {
    wchar_t temp[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, temp) == 0) {
        fail("no temporary folder");
    }
    return temp;
}

// Wine reaches a drive's folder through a link named like the drive ("dosdevices/c:"), and told
// --windows-filenames the Linux tool would make that "c:" a new folder "c#": it is given each
// folder's real path, asked of realpath in one run for all.
void resolve_links(const std::wstring& temp) {
    if (folders.empty()) {
        return;
    }
    Stream answer(temp, STD_OUTPUT_HANDLE);
    std::vector<std::string> command = {
        "/bin/sh", "-c", "out=$1; shift; exec /usr/bin/realpath -e -- \"$@\" >\"$out\"",
        "yt-dlp-stand-in", answer.linux_path()};
    for (const auto& folder : folders) {
        command.push_back(folder.linux);
    }
    if (run_linux(command) != 0) {
        fail("realpath could not resolve the program's folders");
    }
    const std::vector<std::string> resolved = answer.lines();
    if (resolved.size() != folders.size()) {
        fail("realpath did not answer for every folder");
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        folders[i].linux = resolved[i];
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<Argument> arguments = linux_arguments(argc, argv);
    const std::wstring temp = temporary_folder();
    resolve_links(temp);

    Stream out(temp, STD_OUTPUT_HANDLE);
    Stream err(temp, STD_ERROR_HANDLE);
    std::vector<std::string> command = {"/bin/sh",
                                        "-c",
                                        "out=$1; err=$2; shift 2; PATH=/usr/bin:/bin; export PATH; "
                                        "exec \"$@\" </dev/null >\"$out\" 2>\"$err\"",
                                        "yt-dlp-stand-in",
                                        out.linux_path(),
                                        err.linux_path(),
                                        LINUX_TOOL};
    for (const auto& argument : arguments) {
        command.push_back(argument.before +
                          (argument.folder ? folders[*argument.folder].linux : std::string()) +
                          argument.after);
    }

    std::atomic<bool> done{false};
    LONG status = 0;
    std::thread tool([&] {
        status = run_linux(command);
        done = true;
    });
    while (!done) {
        out.pass_on(false);
        err.pass_on(false);
        ::Sleep(20);
    }
    tool.join();
    out.pass_on(true);
    err.pass_on(true);
    if (status < 0) {
        fail("cannot run " + std::string(LINUX_TOOL));
    }
    return static_cast<int>(status);
}
