/*
 * Converts text between UTF-8 and UTF-16 with the Windows API and turns system error codes into
 * readable text. Both conversions call the API twice, first for the size and then for the text,
 * and windows_error_text passes its result through narrow.
 */
#include <windows.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include "app/utils/windows_text.h"

namespace tavisk::platform {

namespace {

// The conversion functions count in int.
int checked_length(std::size_t size) {
    // A plain cast of a larger size would give a wrong or negative length, so such a text throws
    // instead.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("text too long to convert");
    }
    return static_cast<int>(size);
}

// FormatMessageW allocates its buffer with LocalAlloc, so delete must not be used on it.
struct LocalFreer {
    void operator()(wchar_t* buffer) const { ::LocalFree(buffer); }
};

}  // namespace

std::wstring widen(std::string_view utf8) {
    // The API treats a length of zero as an error, so empty text never reaches it.
    if (utf8.empty()) {
        return {};
    }
    const int length = checked_length(utf8.size());
    // An explicit length means that no terminator is counted or written, and null characters
    // inside the text survive.
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (needed > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
    }
    return wide;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int length = checked_length(utf16.size());
    const int needed =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(needed), '\0');
    if (needed > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, text.data(), needed, nullptr,
                              nullptr);
    }
    return text;
}

std::string windows_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer, hence the address of
    // buffer behind the cast. IGNORE_INSERTS leaves placeholders such as %1 alone, as there are no
    // arguments to fill them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return "Windows error " + std::to_string(code);
    }
    const std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
    std::wstring_view text(buffer, length);
    // The line break follows the full stop, so it has to go first: "Access is denied.\r\n" ends as
    // "Access is denied".
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.back() == L'.') {
        text.remove_suffix(1);
    }
    return narrow(text);
}

}  // namespace tavisk::platform
