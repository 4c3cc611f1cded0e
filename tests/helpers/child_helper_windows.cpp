#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <shellapi.h>

#include "app/utils/windows_text.h"

#include "child_helper_platform.h"

namespace child_helper {

using tavisk::platform::narrow;
using tavisk::platform::widen;

// The command line as the parent wrote it, not the lossy narrow copy of the C runtime.
std::vector<std::string> arguments(int, char**) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(narrow(wide[i]));
    }
    ::LocalFree(wide);
    return out;
}

void write_all(int stream, const std::string& data) {
    HANDLE handle = ::GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
        if (!::WriteFile(handle, data.data() + done, chunk, &written, nullptr) || written == 0) {
            std::exit(90);
        }
        done += written;
    }
}

void sleep_ms(long milliseconds) {
    ::Sleep(static_cast<DWORD>(milliseconds));
}

std::string environment_value(const std::string& name) {
    const std::wstring wide_name = widen(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        return "(unset)";
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(length);
    return narrow(value);
}

std::string current_folder() {
    wchar_t buffer[32768];
    const DWORD length = ::GetCurrentDirectoryW(32768, buffer);
    return length == 0 ? "?" : narrow(std::wstring(buffer, length));
}

std::string inherited_descriptors() {
    return {};
}

bool holds_handle_to(const std::string& number, const std::string& path) {
    const auto value = static_cast<std::uintptr_t>(std::strtoull(number.c_str(), nullptr, 10));
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!::GetHandleInformation(handle, &flags)) {
        return false;
    }
    wchar_t buffer[32768];
    const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer, 32768, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= 32768) {
        return false;
    }
    std::wstring held(buffer, length);
    std::wstring wanted = widen(path);
    // The system's answer may carry the \\?\ prefix and another case.
    if (held.rfind(L"\\\\?\\", 0) == 0) {
        held.erase(0, 4);
    }
    return ::CompareStringOrdinal(held.c_str(), -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL;
}

long start_grandchild(const std::string& self) {
    std::wstring line = L"\"" + widen(self) + L"\" sleep 60000";
    // The child inherits our environment, and a script named there would make it run the
    // script in place of its own arguments: each child would start another, without end.
    ::SetEnvironmentVariableW(L"TAVISK_HELPER_SCRIPT", nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Inherits nothing, so that the parent's reader sees the end of its output.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info)) {
        return -1;
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return static_cast<long>(info.dwProcessId);
}

long process_id() {
    return static_cast<long>(::GetCurrentProcessId());
}

void ignore_terminate() {}

void crash() {
    std::abort();
}

}  // namespace child_helper
