#pragma once

#include <string>
#include <string_view>

namespace tavisk {

// The sentence that tells the user why a download failed, chosen by what the error text
// mentions; where no sentence fits, the tool's own text is kept. The URL is not part of any
// message.
std::string format_error_message(std::string_view error, std::string_view url = "");

}  // namespace tavisk
