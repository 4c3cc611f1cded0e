#include <wx/utils.h>

#include "app/gui/report_list.h"

// The native list view, which UI Automation reads with its rows, cells and headers.
namespace tavisk {

ReportList::ReportList(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_REPORT | wxLC_SINGLE_SEL) {}

void ReportList::add_column(const wxString& heading, int width) {
    InsertColumn(GetColumnCount(), heading, wxLIST_FORMAT_LEFT, width);
}

long ReportList::append_row(const std::vector<wxString>& cells, long data) {
    const long row = InsertItem(GetItemCount(), cells.empty() ? wxString() : cells[0]);
    const int columns = GetColumnCount();
    for (int column = 1; column < columns && column < static_cast<int>(cells.size()); ++column) {
        SetItem(row, column, cells[column]);
    }
    SetItemPtrData(row, static_cast<wxUIntPtr>(data));
    return row;
}

void ReportList::set_cell(long row, int column, const wxString& text) {
    if (GetItemText(row, column) != text) {
        SetItem(row, column, text);
    }
}

wxString ReportList::cell(long row, int column) const {
    return GetItemText(row, column);
}

long ReportList::row_data(long row) const {
    return static_cast<long>(GetItemData(row));
}

void ReportList::delete_row(long row) {
    DeleteItem(row);
}

void ReportList::delete_all_rows() {
    DeleteAllItems();
}

long ReportList::row_count() const {
    return GetItemCount();
}

long ReportList::selected_row() const {
    return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void ReportList::select_row(long row) {
    deselect_all();
    SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    EnsureVisible(row);
}

void ReportList::deselect_row(long row) {
    SetItemState(row, 0, wxLIST_STATE_SELECTED);
}

void ReportList::deselect_all() {
    for (long row = selected_row(); row != -1; row = selected_row()) {
        deselect_row(row);
    }
}

long ReportList::row_at(const wxPoint& point_in_screen_coords) const {
    int flags = 0;
    const long row = HitTest(ScreenToClient(point_in_screen_coords), flags);
    return (flags & wxLIST_HITTEST_ONITEM) != 0 ? row : -1;
}

wxWindow* ReportList::focus_window() {
    return this;
}

void ReportList::bind_right_click(std::function<void(const wxPoint& screen_pos)> handler) {
    Bind(wxEVT_RIGHT_DOWN, [this, handler](wxMouseEvent& event) {
        const wxPoint screen_pos = ClientToScreen(event.GetPosition());
        if (const long row = row_at(screen_pos); row != -1) {
            select_row(row);
        }
        handler(screen_pos);
        event.Skip();
    });
}

}  // namespace tavisk
