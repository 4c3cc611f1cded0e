// A yt-dlp.exe or deno.exe for the update tests under Wine, where no Windows build of yt-dlp is
// to be had: asked "--version", it prints the line written after the end of its own program file
// (the test appends "\n<version>\n", or Deno's "\ndeno 2.5.6 (stable, ...)\n", to a copy of this
// executable, which Windows ignores when it loads the program), so that one build serves every
// release the test publishes and each release's bytes differ. A copy with nothing appended
// answers nothing and exits 3, as a damaged program.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string appended_version() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::ifstream in(path.c_str(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 2 || bytes.back() != '\n') {
        return {};
    }
    const std::size_t start = bytes.rfind('\n', bytes.size() - 2);
    if (start == std::string::npos) {
        return {};
    }
    const std::string version = bytes.substr(start + 1, bytes.size() - start - 2);
    if (version.empty() || version.size() > 100 ||
        std::any_of(version.begin(), version.end(), [](char c) { return c < ' ' || c > '~'; })) {
        return {};
    }
    return version;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 || std::wcscmp(argv[1], L"--version") != 0) {
        std::fputs("usage: yt-dlp.exe --version\n", stderr);
        return 2;
    }
    const std::string version = appended_version();
    if (version.empty()) {
        return 3;
    }
    std::printf("%s\n", version.c_str());
    return 0;
}
