/*
 * Windows side of the helpers whose work depends on the system. Fake programs are copies of the
 * scripted helper, each with a steps file beside it, so several can exist at once without sharing
 * the TAVISK_HELPER_SCRIPT variable. Processes are looked up by id through Win32 calls, and each
 * handle opened is closed before the function returns.
 */
#include <windows.h>

#include <tlhelp32.h>

#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/windows_text.h"

#include "test_support.h"

namespace tavisk::test {

namespace {

// A copy of the scripted helper at folder/name.exe that runs steps, one a line, from the file
// beside it (see tests/helpers/child_helper.cpp).
std::filesystem::path write_helper_copy(const std::filesystem::path& folder,
                                        const std::string& name, const std::string& steps) {
    const std::filesystem::path program = folder / path_from_utf8(platform::executable_name(name));
    // Overwriting lets a test write the same program again with other steps.
    std::filesystem::copy_file(path_from_utf8(paths::child_helper), program,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::path beside = program;
    // The suffix follows the full name: tool becomes tool.exe and tool.exe.steps.
    beside += ".steps";
    write_file(beside, steps);
    return program;
}

// text as the helper's "out" step reads it back.
std::string helper_escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        // Steps are separated by line breaks, so a break inside the text must be written out.
        // Backslashes are doubled so that a backslash followed by n in the text is not read back
        // as a break.
        escaped += c == '\\'   ? std::string("\\\\")
                   : c == '\n' ? std::string("\\n")
                   : c == '\r' ? std::string("\\r")
                               : std::string(1, c);
    }
    return escaped;
}

}  // namespace

std::filesystem::path write_answering_program(const std::filesystem::path& folder,
                                              const std::string& name, const std::string& text,
                                              int exit_code) {
    // The same name answered_args builds from the returned path.
    std::filesystem::path args = folder / path_from_utf8(platform::executable_name(name));
    args += ".args";
    return write_helper_copy(folder, name,
                             "args " + path_to_utf8(args) + "\nout " + helper_escaped(text) +
                                 "\nexit " + std::to_string(exit_code) + "\n");
}

std::filesystem::path write_hanging_program(const std::filesystem::path& folder,
                                            const std::string& name,
                                            const std::filesystem::path& pid_file) {
    return write_helper_copy(folder, name, "pid " + path_to_utf8(pid_file) + "\nsleep 600000\n");
}

std::vector<std::string> as_started(std::vector<std::string> argv) {
    if (!argv.empty()) {
        // A name that is not found stays as it was given.
        if (const auto found = platform::find_executable(argv.front())) {
            argv.front() = path_to_utf8(*found);
        }
    }
    return argv;
}

int crash_exit_code() {
    return 3;
}

std::string not_a_program_text() {
    return platform::windows_error_text(ERROR_BAD_EXE_FORMAT);
}

void set_variable(const std::string& name, const std::string& value) {
    ::SetEnvironmentVariableW(platform::widen(name).c_str(), platform::widen(value).c_str());
}

// A null value deletes the variable.
void unset_variable(const std::string& name) {
    ::SetEnvironmentVariableW(platform::widen(name).c_str(), nullptr);
}

bool process_is_running(int pid) {
    // SYNCHRONIZE is the one right the wait below needs.
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    // A process handle is signalled once the process has ended, so a wait of zero that times out
    // means it still runs.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

int parent_of(int pid) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    int parent = -1;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == static_cast<DWORD>(pid)) {
            // Recorded when the process was made; Windows does not change it when the parent ends.
            parent = static_cast<int>(entry.th32ParentProcessID);
            break;
        }
    }
    ::CloseHandle(snapshot);
    return parent;
}

int current_thread_id() {
    return static_cast<int>(::GetCurrentThreadId());
}

}  // namespace tavisk::test
