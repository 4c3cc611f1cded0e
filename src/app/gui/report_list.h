#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <wx/string.h>

#ifdef __WXMSW__
#include <wx/listctrl.h>
#else
#include <wx/dataview.h>
#endif

namespace tavisk {

#ifdef __WXMSW__
// The native list view in its virtual form: it asks for a cell's text when it shows or reports it.
using ReportListBase = wxListCtrl;
#else
// wxListCtrl is drawn by wx itself on GTK, so a screen reader sees neither rows nor cells; the
// native tree view behind wxDataViewCtrl is exposed as a table with headers and cells.
using ReportListBase = wxDataViewCtrl;
#endif

// A single-selection table of text cells, each row carrying a key of the owner's. Rows are
// addressed by their position (0-based); columns cannot be sorted, so a position on screen is
// a position here. Every row operation takes a valid position, except where said otherwise.
//
// The native control keeps no text: it asks for a cell when it shows or reports it. The cells are
// the list's own (append_row with cells, set_cell) or, once a text source is set, read from the
// owner's records by the row's key, so that a long list costs no second copy of its rows.
class ReportList : public ReportListBase {
  public:
    // The cells of the row behind key, in column order; missing ones read as empty.
    using TextSource = std::function<std::vector<wxString>(long key)>;

    ReportList(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxBORDER_SUNKEN);
    ~ReportList() override;

    void add_column(const wxString& heading, int width);
    // Before any row is added.
    void set_text_source(TextSource source);

    // Missing cells are left empty, extra ones ignored; with a text source, cells are not taken.
    // Returns the new row's position.
    long append_row(const std::vector<wxString>& cells, long data);
    // Without a text source only.
    void set_cell(long row, int column, const wxString& text);
    // With a text source: the owner's record behind row may read otherwise now. The row is
    // redrawn and a screen reader told, unless its cells read as they did.
    void refresh_row(long row);
    wxString cell(long row, int column) const;
    // The key given to append_row; it stays with its row when other rows go.
    long row_data(long row) const;
    void delete_row(long row);
    void delete_all_rows();
    long row_count() const;

    // -1 when no row is selected.
    long selected_row() const;
    // Selects row and moves the keyboard cursor to it, making it the only selection. May send
    // a selection-changed event, as a user's selection would.
    void select_row(long row);
    void deselect_row(long row);
    void deselect_all();

    // The row under a point in screen coordinates; -1 when there is none.
    long row_at(const wxPoint& point_in_screen_coords) const;

    // The window that receives the keys and the focus.
    wxWindow* focus_window();
#ifndef __WXMSW__
    // The position of the row behind an item of the tree view's events; -1 for none.
    long row_of(const wxDataViewItem& item) const;
    wxDataViewItem item_of(long row) const;
#endif

    // Keys pressed in the list, before the list's own handling. The handler calls
    // event.Skip() for the list to go on with the key (arrows, Home, End...) and leaves it
    // out to consume it. The Menu key arrives here as WXK_MENU (on GTK; WXK_WINDOWS_MENU on
    // some platforms) and Shift+F10 as WXK_F10 with Shift: a handler that opens the menu for
    // them must not skip them, or the list also sends wxEVT_CONTEXT_MENU.
    // The right mouse button does not come here.
    void bind_key_down(std::function<void(wxKeyEvent&)> handler);

    // A press of the right mouse button over the list, rows or empty part. The row under the
    // pointer, if any, is selected first, so the handler can act on selected_row(). The
    // position is in screen coordinates. Keys never call it (see bind_key_down).
    void bind_right_click(std::function<void(const wxPoint& screen_pos)> handler);

  private:
    class Model;
    // Keeps a new row's key and, without a text source, its cells; returns its position.
    long _store_row(const std::vector<wxString>& cells, long data);
    // The row's key and cells gone from the list's own store, or every row's.
    void _forget_row(long row);
    void _forget_rows();
    // The control was told the row changed.
    void _row_changed(long row);
    // A digest of a row's cells as the source gave them, to tell an unchanged row.
    std::uint64_t _digest(const std::vector<wxString>& cells) const;
    bool _has_cell(long row, int column) const;
    // The cell the native control shows or reports; "" for a position out of range.
    const wxString& _view_cell(long row, int column) const;

    int columns_ = 0;
    TextSource source_;
    std::vector<long> keys_;
    // Without a text source: the cells of each row.
    std::vector<std::vector<wxString>> cells_;
    // With a text source: the digest of each row's cells when it was last shown.
    std::vector<std::uint64_t> shown_;
    // With a text source: the last row the control read, and its cells, until the row is
    // refreshed or the rows change.
    mutable long viewed_row_ = -1;
    mutable std::vector<wxString> viewed_cells_;
#ifndef __WXMSW__
    Model* model_ = nullptr;
#else
    wxString OnGetItemText(long item, long column) const override;
#endif
};

}  // namespace tavisk
