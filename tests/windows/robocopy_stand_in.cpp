// robocopy as the update's install script calls it, for the tests that run the script under Wine,
// whose own robocopy is a stub that copies nothing: "SOURCE DESTINATION /E /XD names /XF names"
// copies every level of SOURCE into DESTINATION, leaving out the folders after /XD and the files
// after /XF; other switches are taken and ignored. When TAVISK_ROBOCOPY_LOG names a file, the
// arguments are added to it first, one a line in UTF-8. Exits as robocopy does: 1 when it has
// copied, 16 when it could not.
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string utf8(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

void copy_tree(const fs::path& from, const fs::path& to, const std::set<std::wstring>& folders,
               const std::set<std::wstring>& files) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const std::wstring name = entry.path().filename().wstring();
        if (entry.is_directory()) {
            if (folders.count(name) == 0) {
                copy_tree(entry.path(), to / name, folders, files);
            }
        } else if (files.count(name) == 0) {
            fs::copy_file(entry.path(), to / name, fs::copy_options::overwrite_existing);
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (const wchar_t* log = _wgetenv(L"TAVISK_ROBOCOPY_LOG")) {
        std::ofstream out(fs::path(log), std::ios::binary | std::ios::app);
        for (int i = 1; i < argc; ++i) {
            out << utf8(argv[i]) << "\n";
        }
    }
    if (argc < 3) {
        return 16;
    }
    std::set<std::wstring> folders;
    std::set<std::wstring> files;
    std::set<std::wstring>* names = nullptr;
    for (int i = 3; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (_wcsicmp(argument.c_str(), L"/XD") == 0) {
            names = &folders;
        } else if (_wcsicmp(argument.c_str(), L"/XF") == 0) {
            names = &files;
        } else if (argument.starts_with(L"/")) {
            names = nullptr;
        } else if (names != nullptr) {
            names->insert(argument);
        }
    }
    try {
        copy_tree(argv[1], argv[2], folders, files);
    } catch (const fs::filesystem_error&) {
        return 16;
    }
    return 1;
}
