// Reads a shell link (.lnk) as Explorer does, through the shell's own IShellLink: prints
// "target<TAB>arguments<TAB>working folder<TAB>icon file,index<TAB>description" for the file
// named by the first argument, or "unreadable" when the shell cannot load it.
#include <windows.h>

#include <cstdio>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <string>

#include "app/utils/windows_text.h"

// Each COM step runs only if the one before it succeeded, and each interface is released at the
// level that obtained it, so both are gone before CoUninitialize. Exit status is 2 for a wrong
// argument count, 0 once a link has loaded, and 1 otherwise.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: shortcut_probe LINK.lnk\n", stderr);
        return 2;
    }
    // A failed initialisation must not be balanced by CoUninitialize, hence the direct return.
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    int status = 1;
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkW, reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        // IPersistFile is a second interface on the same object, so what Load reads is then
        // available through link.
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (SUCCEEDED(file->Load(argv[1], STGM_READ))) {
                // Zeroed because the getters' results are not checked: a field that is not filled
                // in prints as empty.
                wchar_t target[MAX_PATH * 2] = {};
                wchar_t arguments[1024] = {};
                wchar_t folder[MAX_PATH * 2] = {};
                wchar_t icon[MAX_PATH * 2] = {};
                wchar_t description[1024] = {};
                int icon_index = 0;
                // SLGP_RAWPATH leaves environment variables such as %windir% unexpanded.
                link->GetPath(target, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
                link->GetArguments(arguments, 1024);
                link->GetWorkingDirectory(folder, MAX_PATH * 2);
                link->GetIconLocation(icon, MAX_PATH * 2, &icon_index);
                link->GetDescription(description, 1024);
                // Empty fields keep their tabs: a link with only the target C:\a.exe gives
                // "C:\a.exe<TAB><TAB><TAB>,0<TAB>".
                const std::string line =
                    tavisk::platform::narrow(target) + "\t" + tavisk::platform::narrow(arguments) +
                    "\t" + tavisk::platform::narrow(folder) + "\t" +
                    tavisk::platform::narrow(icon) + "," + std::to_string(icon_index) + "\t" +
                    tavisk::platform::narrow(description) + "\n";
                std::fputs(line.c_str(), stdout);
                status = 0;
            } else {
                std::fputs("unreadable\n", stdout);
            }
            file->Release();
        }
        link->Release();
    }
    ::CoUninitialize();
    return status;
}
