#include "app/gui/report_list.h"

namespace tavisk {

void ReportList::bind_key_down(std::function<void(wxKeyEvent&)> handler) {
    focus_window()->Bind(wxEVT_KEY_DOWN, [handler](wxKeyEvent& event) { handler(event); });
}

void ReportList::set_text_source(TextSource source) {
    source_ = std::move(source);
    viewed_row_ = -1;
}

bool ReportList::_has_cell(long row, int column) const {
    return row >= 0 && static_cast<std::size_t>(row) < keys_.size() && column >= 0 &&
           column < columns_;
}

const wxString& ReportList::_view_cell(long row, int column) const {
    static const wxString none;
    if (!_has_cell(row, column)) {
        return none;
    }
    const auto r = static_cast<std::size_t>(row);
    const auto c = static_cast<std::size_t>(column);
    if (!source_) {
        const auto& cells = cells_[r];
        return c < cells.size() ? cells[c] : none;
    }
    // The control asks for a row one cell at a time: the row is read of the source once.
    if (viewed_row_ != row) {
        viewed_cells_ = source_(keys_[r]);
        viewed_row_ = row;
    }
    return c < viewed_cells_.size() ? viewed_cells_[c] : none;
}

wxString ReportList::cell(long row, int column) const {
    // The owner's record as it reads now, not the row the control last read.
    if (source_ && _has_cell(row, column)) {
        const std::vector<wxString> cells = source_(keys_[static_cast<std::size_t>(row)]);
        const auto c = static_cast<std::size_t>(column);
        return c < cells.size() ? cells[c] : wxString();
    }
    return _view_cell(row, column);
}

long ReportList::_store_row(const std::vector<wxString>& cells, long data) {
    keys_.push_back(data);
    const long row = static_cast<long>(keys_.size()) - 1;
    viewed_row_ = -1;
    if (source_) {
        cells_.emplace_back();
        shown_.push_back(_digest(source_(data)));
    } else {
        const auto kept = std::min(cells.size(), static_cast<std::size_t>(columns_));
        cells_.emplace_back(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(kept));
        shown_.push_back(0);
    }
    return row;
}

void ReportList::_forget_row(long row) {
    const auto r = static_cast<std::ptrdiff_t>(row);
    keys_.erase(keys_.begin() + r);
    cells_.erase(cells_.begin() + r);
    shown_.erase(shown_.begin() + r);
    viewed_row_ = -1;
}

void ReportList::_forget_rows() {
    keys_.clear();
    cells_.clear();
    shown_.clear();
    viewed_row_ = -1;
}

long ReportList::row_data(long row) const {
    return keys_.at(static_cast<std::size_t>(row));
}

long ReportList::row_count() const {
    return static_cast<long>(keys_.size());
}

void ReportList::set_cell(long row, int column, const wxString& text) {
    if (source_ || column < 0 || column >= columns_) {
        return;
    }
    auto& cells = cells_.at(static_cast<std::size_t>(row));
    const auto c = static_cast<std::size_t>(column);
    if (cells.size() <= c) {
        cells.resize(c + 1);
    }
    // Progress repeats itself often; an unchanged cell is not redrawn or re-announced.
    if (cells[c] == text) {
        return;
    }
    cells[c] = text;
    _row_changed(row);
}

void ReportList::refresh_row(long row) {
    if (!source_ || row < 0 || static_cast<std::size_t>(row) >= keys_.size()) {
        return;
    }
    // The row as it reads now is also what the control shows when it redraws the row.
    viewed_cells_ = source_(keys_[static_cast<std::size_t>(row)]);
    viewed_row_ = row;
    const std::uint64_t digest = _digest(viewed_cells_);
    auto& shown = shown_[static_cast<std::size_t>(row)];
    if (shown == digest) {
        return;
    }
    shown = digest;
    _row_changed(row);
}

std::uint64_t ReportList::_digest(const std::vector<wxString>& cells) const {
    // FNV-1a over the cells' UTF-8, with a separator that no text holds.
    std::uint64_t hash = 14695981039346656037ULL;
    for (int column = 0; column < columns_; ++column) {
        const auto c = static_cast<std::size_t>(column);
        if (c < cells.size()) {
            for (const char byte : cells[c].utf8_string()) {
                hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
            }
        }
        hash = (hash ^ 0xffU) * 1099511628211ULL;
    }
    return hash;
}

}  // namespace tavisk
