#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavisk {

// Cuts a byte stream into lines as it arrives. A line ends at "\n", "\r\n" or "\r" (the tools
// redraw progress with a bare "\r"); a "\r\n" split across two chunks still ends one line.
// A line that grows past max_line_length is handed out in pieces of that size, so a child
// that never ends its line cannot make us hold unbounded text.
class LineSplitter {
  public:
    static constexpr std::size_t DEFAULT_MAX_LINE_LENGTH = 1 << 20;

    explicit LineSplitter(std::size_t max_line_length = DEFAULT_MAX_LINE_LENGTH)
        : max_line_length_(max_line_length) {}

    // Appends every line completed by data to lines, without its ending.
    void feed(std::string_view data, std::vector<std::string>& lines);

    // At the end of the stream: the unterminated last line, if any text is pending.
    bool finish(std::string& line);

  private:
    std::string pending_;
    std::size_t max_line_length_;
    bool after_cr_ = false;
};

}  // namespace tavisk
