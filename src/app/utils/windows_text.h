#pragma once

#include <string>
#include <string_view>

// Windows speaks UTF-16 and this program UTF-8: every name and message crosses here. Only the
// Windows build has these (windows_text_windows.cpp).
namespace tavisk::platform {

// UTF-16 from UTF-8; a byte sequence that is not UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-8 from UTF-16; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's description of a GetLastError() code, in UTF-8 and without the full stop and
// line break that Windows ends it with, like error_text() for an errno value.
std::string windows_error_text(unsigned long code);

}  // namespace tavisk::platform
