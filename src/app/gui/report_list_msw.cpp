/*
 * Keeps a virtual list in step with the row store that the class holds beside it. A change goes to
 * the store first, then SetItemCount tells the control how many rows it may ask for, and
 * OnGetItemText answers from the store. The selection is not stored here: it is read from the
 * control and written back to it by position.
 */
#include <wx/utils.h>

#include "app/gui/report_list.h"

// The native list view in its virtual form, which UI Automation reads with its rows, cells and
// headers; it asks for each cell's text as it shows or reports it.
namespace tavisk {

ReportList::ReportList(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_VIRTUAL) {}

ReportList::~ReportList() = default;

void ReportList::add_column(const wxString& heading, int width) {
    InsertColumn(columns_++, heading, wxLIST_FORMAT_LEFT, width);
}

wxString ReportList::OnGetItemText(long item, long column) const {
    return _view_cell(item, static_cast<int>(column));
}

long ReportList::append_row(const std::vector<wxString>& cells, long data) {
    const long row = _store_row(cells, data);
    // Set after the row is stored, so the control never asks for a row that has no cells yet.
    SetItemCount(static_cast<long>(keys_.size()));
    return row;
}

void ReportList::_row_changed(long row) {
    RefreshItem(row);
}

void ReportList::delete_row(long row) {
    // The list view keeps the selection and focus by position; the rows below move up one.
    const long selected = selected_row();
    _forget_row(row);
    SetItemCount(static_cast<long>(keys_.size()));
    // With row 5 selected and row 2 deleted, the same entry is now row 4.
    if (selected > row) {
        select_row(selected - 1);
    } else if (selected == row) {
        deselect_all();
    }
    Refresh();
}

void ReportList::delete_all_rows() {
    _forget_rows();
    DeleteAllItems();
    SetItemCount(0);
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

// Gives -1 for a point on no row, such as the empty space below the last one.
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
        // Runs for a click on empty space too; the earlier selection then still stands.
        handler(screen_pos);
        event.Skip();
    });
}

}  // namespace tavisk
