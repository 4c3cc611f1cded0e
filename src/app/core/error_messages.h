#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavisk {

// The sentence that tells the user why a download failed, chosen by what the error text
// mentions; where no sentence fits, the tool's own text is kept. The URL is not part of any
// message.
std::string format_error_message(std::string_view error, std::string_view url = "");

// The sentence for a download whose cookies could not be read (a browser or profile that is not
// there, a file that is no cookies file), or nothing when the error is of another kind.
std::optional<std::string> cookies_error_message(std::string_view error);

// The reason a run of the tool failed, in the tool's own words: its "ERROR:" lines without the
// request to report a bug and to update that the tool appends, or, where it wrote none (a
// converter that failed, say), its last line that is not a progress line. Empty when the lines
// hold neither.
std::string tool_failure_reason(const std::vector<std::string>& lines);

}  // namespace tavisk
