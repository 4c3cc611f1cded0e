/*
 * Provides the Windows side of the test helpers through the Win32 API. Text crosses over as
 * UTF-16, a process is probed through a handle, and its parent is looked up in a snapshot of the
 * process table.
 */
#include <windows.h>

#include <tlhelp32.h>

#include "app/utils/file_utils.h"
#include "app/utils/platform.h"
#include "app/utils/windows_text.h"

#include "test_support.h"

namespace tavisk::test {

std::vector<std::string> as_started(std::vector<std::string> argv) {
    if (!argv.empty()) {
        // A program that cannot be found keeps the name it was given.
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

void unset_variable(const std::string& name) {
    ::SetEnvironmentVariableW(platform::widen(name).c_str(), nullptr);
}

bool process_is_running(int pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    // An ended process can still be opened while another handle to it exists, so opening proves
    // nothing. Its handle is signalled once it ends; a zero wait that times out means it still
    // runs.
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
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    // Remains -1 when no entry has this pid.
    int parent = -1;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == static_cast<DWORD>(pid)) {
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
