#include <windows.h>

#include <algorithm>
#include <memory>

#include "app/core/update_install.h"
#include "app/core/updater.h"
#include "app/utils/file_utils.h"
#include "app/utils/windows_text.h"

// After windows.h, whose types it uses without including it.
#include <tlhelp32.h>

namespace tavisk::update {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_with_last_error() {
    throw UpdateError(platform::windows_error_text(::GetLastError()));
}

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

void write_all(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!::WriteFile(file, data, chunk, &written, nullptr)) {
            fail_with_last_error();
        }
        data += written;
        size -= written;
    }
}

}  // namespace

void write_new_file(const fs::path& path, NewFileUse /*use*/,
                    const std::function<std::size_t(char* buffer, std::size_t size)>& read) {
    // CREATE_NEW fails on any name that exists, a link included: we only ever write into a file
    // we have just created ourselves.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail_with_last_error();
    }
    OwnedHandle owned(file);
    char buffer[65536];
    while (true) {
        const std::size_t got = read(buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        write_all(file, buffer, got);
    }
    if (!::CloseHandle(owned.release())) {
        fail_with_last_error();
    }
}

void make_runnable(const fs::path& /*program*/) {}

std::string install_script_name() {
    return "install_update.cmd";
}

std::string install_script(const InstallScriptInput& input) {
    return windows_install_script(input);
}

std::vector<std::string> install_script_command(const fs::path& script) {
    // The system's own cmd.exe, whatever the search path holds. The script goes by its name in
    // the working folder: cmd /c drops the quotes around a path that holds "(", "&" or "^" as
    // well as spaces, as a user's temporary folder may. /d skips the AutoRun commands a user
    // may have set, one of which could change the folder.
    std::wstring system(MAX_PATH, L'\0');
    const UINT length = ::GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    if (length == 0 || length >= system.size()) {
        fail_with_last_error();
    }
    system.resize(length);
    const fs::path cmd = fs::path(system) / L"cmd.exe";
    return {path_to_utf8(cmd), "/d", "/c", ".\\" + path_to_utf8(script.filename())};
}

std::vector<long long> processes_to_wait_for() {
    const DWORD own = ::GetCurrentProcessId();
    std::vector<long long> pids{static_cast<long long>(own)};
    // Windows keeps no link to the parent, only its id, which may since have gone to another
    // program; the script waits only for a process running our executable.
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        const OwnedHandle owned(snapshot);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
             more = ::Process32NextW(snapshot, &entry)) {
            if (entry.th32ProcessID == own) {
                if (entry.th32ParentProcessID != 0) {
                    pids.push_back(static_cast<long long>(entry.th32ParentProcessID));
                }
                break;
            }
        }
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

}  // namespace tavisk::update
