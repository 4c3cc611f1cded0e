#include "app/gui/report_list.h"

namespace tavisk {

void ReportList::bind_key_down(std::function<void(wxKeyEvent&)> handler) {
    focus_window()->Bind(wxEVT_KEY_DOWN, [handler](wxKeyEvent& event) { handler(event); });
}

void ReportList::set_text_source(TextSource source) {
    source_ = std::move(source);
}

wxString ReportList::cell(long row, int column) const {
    const auto r = static_cast<std::size_t>(row);
    if (row < 0 || r >= keys_.size() || column < 0 || column >= columns_) {
        return {};
    }
    const auto c = static_cast<std::size_t>(column);
    if (source_) {
        const std::vector<wxString> cells = source_(keys_[r]);
        return c < cells.size() ? cells[c] : wxString();
    }
    const auto& cells = cells_[r];
    return c < cells.size() ? cells[c] : wxString();
}

long ReportList::_store_row(const std::vector<wxString>& cells, long data) {
    keys_.push_back(data);
    const long row = static_cast<long>(keys_.size()) - 1;
    if (source_) {
        cells_.emplace_back();
        shown_.push_back(0);
        shown_.back() = _digest(row);
    } else {
        const auto kept = std::min(cells.size(), static_cast<std::size_t>(columns_));
        cells_.emplace_back(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(kept));
        shown_.push_back(0);
    }
    return row;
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
    const std::uint64_t digest = _digest(row);
    auto& shown = shown_[static_cast<std::size_t>(row)];
    if (shown == digest) {
        return;
    }
    shown = digest;
    _row_changed(row);
}

std::uint64_t ReportList::_digest(long row) const {
    // FNV-1a over the cells' UTF-8, with a separator that no text holds; the row is asked of
    // the source once.
    const std::vector<wxString> cells = source_(keys_.at(static_cast<std::size_t>(row)));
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
