// Tells what a screen reader on Windows would be told about the focused control of a window:
// prints one line "handle<TAB>class<TAB>text<TAB>label before it<TAB>accessible name<TAB>role"
// for the window whose title is the first argument, or "none" when it has no focus. The
// accessible name and role are empty and 0 where the system cannot give them across processes.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <oleacc.h>
#include <string>

#include "app/utils/windows_text.h"

namespace {

using tavisk::platform::narrow;

std::wstring class_of(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

// Asked with WM_GETTEXT: for another process's window GetWindowText gives only its caption,
// which an edit field does not keep its contents in.
std::wstring text_of(HWND window) {
    wchar_t text[1024] = {};
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text),
                          SMTO_ABORTIFHUNG, 5000, &copied);
    return text;
}

// The control's label: the nearest visible static text before it among its siblings, which is
// where Windows itself looks for the name of a control without a caption.
std::wstring label_before(HWND control) {
    for (HWND sibling = ::GetWindow(control, GW_HWNDPREV); sibling != nullptr;
         sibling = ::GetWindow(sibling, GW_HWNDPREV)) {
        if (!::IsWindowVisible(sibling)) {
            continue;
        }
        if (class_of(sibling) == L"Static") {
            return text_of(sibling);
        }
        return {};
    }
    return {};
}

void accessible(HWND window, std::wstring& name, long& role) {
    IAccessible* object = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                            __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&object))) ||
        object == nullptr) {
        return;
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
    VARIANT value;
    ::VariantInit(&value);
    if (SUCCEEDED(object->get_accRole(self, &value)) && value.vt == VT_I4) {
        role = value.lVal;
    }
    object->Release();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fputs("usage: focus_probe TITLE\n", stderr);
        return 2;
    }
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HWND top = ::FindWindowW(nullptr, argv[1]);
    if (top == nullptr) {
        std::puts("no-window");
        return 1;
    }
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(top, nullptr), &info) ||
        info.hwndFocus == nullptr) {
        std::puts("none");
        return 0;
    }
    HWND focus = info.hwndFocus;
    std::wstring name;
    long role = 0;
    accessible(focus, name, role);
    const std::string line = std::to_string(reinterpret_cast<std::uintptr_t>(focus)) + "\t" +
                             narrow(class_of(focus)) + "\t" + narrow(text_of(focus)) + "\t" +
                             narrow(label_before(focus)) + "\t" + narrow(name) + "\t" +
                             std::to_string(role) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}
