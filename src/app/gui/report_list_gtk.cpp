#include <gtk/gtk.h>
#include <wx/utils.h>

#include "app/gui/report_list.h"

namespace tavisk {

ReportList::ReportList(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxDataViewListCtrl(parent, id, pos, size, style | wxDV_SINGLE) {}

// Columns come before rows: the store gives every row one value per column it had then.
void ReportList::add_column(const wxString& heading, int width) {
    AppendTextColumn(heading, wxDATAVIEW_CELL_INERT, width, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
}

long ReportList::append_row(const std::vector<wxString>& cells, long data) {
    const unsigned columns = GetColumnCount();
    wxVector<wxVariant> values;
    values.reserve(columns);
    for (unsigned column = 0; column < columns; ++column) {
        values.push_back(column < cells.size() ? cells[column] : wxString());
    }
    AppendItem(values);
    data_.push_back(data);
    return static_cast<long>(data_.size()) - 1;
}

void ReportList::set_cell(long row, int column, const wxString& text) {
    // Progress repeats itself often; an unchanged cell is not redrawn or re-announced.
    const auto r = static_cast<unsigned>(row);
    const auto c = static_cast<unsigned>(column);
    if (GetTextValue(r, c) == text) {
        return;
    }
    SetTextValue(text, r, c);
    // wx only redraws a changed value; the tree view's accessible keeps the cell texts it made
    // when a screen reader first read the row until the model says the row changed.
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(GtkGetTreeView()));
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(row), -1);
    GtkTreeIter iter;
    if (model != nullptr && gtk_tree_model_get_iter(model, &iter, path)) {
        gtk_tree_model_row_changed(model, path, &iter);
    }
    gtk_tree_path_free(path);
}

wxString ReportList::cell(long row, int column) const {
    return GetTextValue(static_cast<unsigned>(row), static_cast<unsigned>(column));
}

long ReportList::row_data(long row) const {
    return data_.at(static_cast<std::size_t>(row));
}

void ReportList::delete_row(long row) {
    DeleteItem(static_cast<unsigned>(row));
    data_.erase(data_.begin() + row);
}

void ReportList::delete_all_rows() {
    DeleteAllItems();
    data_.clear();
}

long ReportList::row_count() const {
    return static_cast<long>(data_.size());
}

long ReportList::selected_row() const {
    return GetSelectedRow();
}

void ReportList::select_row(long row) {
    const wxDataViewItem item = RowToItem(static_cast<int>(row));
    UnselectAll();
    // The cursor is the row the keyboard moves from and the one a screen reader reports.
    // SetCurrentItem only selects in single selection mode and leaves the cursor where it was,
    // so that Down would go on from the old row. Moving the cursor selects the row too.
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(row), -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(GtkGetTreeView()), path, nullptr, FALSE);
    gtk_tree_path_free(path);
    Select(item);
    EnsureVisible(item);
}

void ReportList::deselect_row(long row) {
    UnselectRow(static_cast<unsigned>(row));
}

void ReportList::deselect_all() {
    UnselectAll();
}

long ReportList::row_at(const wxPoint& point_in_screen_coords) const {
    wxDataViewItem item;
    wxDataViewColumn* column = nullptr;
    HitTest(ScreenToClient(point_in_screen_coords), item, column);
    return item.IsOk() ? ItemToRow(item) : -1;
}

wxWindow* ReportList::focus_window() {
    return GetMainWindow();
}

void ReportList::bind_right_click(std::function<void(const wxPoint& screen_pos)> handler) {
    // The tree view takes the button press itself, so no wxEVT_RIGHT_DOWN arrives; wx turns
    // it into this event, also over the empty part of the list. The Menu key does not send it.
    Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this, handler](wxDataViewEvent& /*event*/) {
        const wxPoint screen_pos = wxGetMousePosition();
        if (const long row = row_at(screen_pos); row != -1) {
            select_row(row);
        }
        handler(screen_pos);
    });
}

}  // namespace tavisk
