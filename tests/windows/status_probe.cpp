// Watches the status line of a window from outside, as a screen reader's user would read it:
// finds the control the system names "Download Status" in the window whose title is the first
// argument, and prints its text as one UTF-8 line each time it changes, until the window closes
// or the seconds given as the second argument have passed. Asked every 20 ms; a sentence that
// lasts less than that between two looks may go unseen, as it would by a person.
// Prints "no-window" and exits with 1 when there is no such window or control within 60 s.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <oleacc.h>
#include <string>

#include "app/utils/windows_text.h"

namespace {

using tavisk::platform::narrow;

std::wstring accessible_name(HWND window) {
    IAccessible* object = nullptr;
    std::wstring name;
    if (FAILED(::AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                            __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&object))) ||
        object == nullptr) {
        return name;
    }
    VARIANT self;
    ::VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    if (SUCCEEDED(object->get_accName(self, &text)) && text != nullptr) {
        name = text;
        ::SysFreeString(text);
    }
    object->Release();
    return name;
}

BOOL CALLBACK find_status(HWND child, LPARAM found) {
    wchar_t cls[64] = {};
    ::GetClassNameW(child, cls, 64);
    if (std::wcscmp(cls, L"Edit") == 0 && accessible_name(child) == L"Download Status") {
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
    }
    return TRUE;
}

HWND status_control(const wchar_t* title) {
    HWND top = ::FindWindowW(nullptr, title);
    HWND found = nullptr;
    if (top != nullptr) {
        ::EnumChildWindows(top, find_status, reinterpret_cast<LPARAM>(&found));
    }
    return found;
}

// WM_GETTEXT, which the system carries across processes (GetWindowText would not ask).
bool text_of(HWND window, std::wstring& text) {
    wchar_t buffer[8192] = {};
    DWORD_PTR copied = 0;
    if (::SendMessageTimeoutW(window, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(buffer),
                              SMTO_ABORTIFHUNG, 5000, &copied) == 0) {
        return false;
    }
    text = buffer;
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs("usage: status_probe TITLE SECONDS\n", stderr);
        return 2;
    }
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const ULONGLONG start = ::GetTickCount64();
    const ULONGLONG limit = static_cast<ULONGLONG>(std::wcstoul(argv[2], nullptr, 10)) * 1000;
    HWND status = nullptr;
    while ((status = status_control(argv[1])) == nullptr) {
        if (::GetTickCount64() - start > 60000) {
            std::puts("no-window");
            return 1;
        }
        ::Sleep(200);
    }
    std::wstring last;
    bool first = true;
    while (::IsWindow(status) && ::GetTickCount64() - start < limit) {
        std::wstring now;
        if (text_of(status, now) && (first || now != last)) {
            const std::string line = narrow(now) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            last = now;
            first = false;
        }
        ::Sleep(20);
    }
    return 0;
}
