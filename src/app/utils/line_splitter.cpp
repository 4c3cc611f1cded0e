/*
 * Cuts each chunk at its line endings and carries what is unfinished into the next feed: the open
 * line's text in pending_, and in after_cr_ the fact that the last byte was a "\r". finish hands
 * out that open line, so it belongs after the last feed.
 */
#include "app/utils/line_splitter.h"

#include <algorithm>

namespace tavisk {

void LineSplitter::feed(std::string_view data, std::vector<std::string>& lines) {
    std::size_t pos = 0;
    if (after_cr_ && !data.empty()) {
        // The "\n" of a "\r\n" whose "\r" ended the previous chunk belongs to that line.
        if (data.front() == '\n') {
            pos = 1;
        }
        after_cr_ = false;
    }
    while (pos < data.size()) {
        const std::size_t end = data.find_first_of("\r\n", pos);
        const std::size_t stop = end == std::string_view::npos ? data.size() : end;
        std::string_view piece = data.substr(pos, stop - pos);
        // The test is strict, so text that just fills the limit stays pending: with a limit of 4,
        // "abcdefghij" gives "abcd" and "efgh" and leaves "ij".
        while (pending_.size() + piece.size() > max_line_length_) {
            const std::size_t room = max_line_length_ - pending_.size();
            pending_.append(piece.substr(0, room));
            lines.push_back(std::move(pending_));
            // A moved-from string has unspecified content, so it must be cleared before the next
            // append.
            pending_.clear();
            piece.remove_prefix(room);
        }
        pending_.append(piece);
        if (end == std::string_view::npos) {
            return;
        }
        lines.push_back(std::move(pending_));
        pending_.clear();
        pos = end + 1;
        if (data[end] == '\r') {
            if (pos < data.size()) {
                if (data[pos] == '\n') {
                    ++pos;
                }
            } else {
                after_cr_ = true;
            }
        }
    }
}

bool LineSplitter::finish(std::string& line) {
    after_cr_ = false;
    if (pending_.empty()) {
        return false;
    }
    line = std::move(pending_);
    pending_.clear();
    return true;
}

}  // namespace tavisk
