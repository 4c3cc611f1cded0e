#include <gtk/gtk.h>
#include <wx/utils.h>

#include "app/gui/report_list.h"

namespace tavisk {

// Rows by position; every value is asked of the list when the tree view draws or reports it.
class ReportList::Model : public wxDataViewVirtualListModel {
  public:
    explicit Model(const ReportList& list) : wxDataViewVirtualListModel(0), list_(list) {}

    unsigned GetColumnCount() const override { return static_cast<unsigned>(list_.columns_); }
    wxString GetColumnType(unsigned /*column*/) const override { return "string"; }
    void GetValueByRow(wxVariant& value, unsigned row, unsigned column) const override {
        value = list_._view_cell(static_cast<long>(row), static_cast<int>(column));
    }
    bool SetValueByRow(const wxVariant& /*value*/, unsigned /*row*/, unsigned /*column*/) override {
        return false;
    }

  private:
    const ReportList& list_;
};

ReportList::ReportList(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxDataViewCtrl(parent, id, pos, size, style | wxDV_SINGLE), model_(new Model(*this)) {
    AssociateModel(model_);
    // The control holds a reference of its own now.
    model_->DecRef();
}

ReportList::~ReportList() = default;

// Columns come before rows.
void ReportList::add_column(const wxString& heading, int width) {
    AppendTextColumn(heading, static_cast<unsigned>(columns_++), wxDATAVIEW_CELL_INERT, width,
                     wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
}

long ReportList::append_row(const std::vector<wxString>& cells, long data) {
    const long row = _store_row(cells, data);
    model_->RowAppended();
    return row;
}

void ReportList::_row_changed(long row) {
    // The tree view's accessible keeps the cell texts it made when a screen reader first read
    // the row until the model says the row changed; the model's notice says so.
    model_->RowChanged(static_cast<unsigned>(row));
}

void ReportList::delete_row(long row) {
    _forget_row(row);
    model_->RowDeleted(static_cast<unsigned>(row));
}

void ReportList::delete_all_rows() {
    _forget_rows();
    model_->Reset(0);
}

long ReportList::selected_row() const {
    const wxDataViewItem item = GetSelection();
    return item.IsOk() ? static_cast<long>(model_->GetRow(item)) : -1;
}

void ReportList::select_row(long row) {
    const wxDataViewItem item = model_->GetItem(static_cast<unsigned>(row));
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
    Unselect(model_->GetItem(static_cast<unsigned>(row)));
}

void ReportList::deselect_all() {
    UnselectAll();
}

long ReportList::row_at(const wxPoint& point_in_screen_coords) const {
    wxDataViewItem item;
    wxDataViewColumn* column = nullptr;
    HitTest(ScreenToClient(point_in_screen_coords), item, column);
    return item.IsOk() ? static_cast<long>(model_->GetRow(item)) : -1;
}

long ReportList::row_of(const wxDataViewItem& item) const {
    return item.IsOk() ? static_cast<long>(model_->GetRow(item)) : -1;
}

wxDataViewItem ReportList::item_of(long row) const {
    return model_->GetItem(static_cast<unsigned>(row));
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
