#pragma once

#include <functional>
#include <vector>

#include <wx/string.h>

#ifdef __WXMSW__
#include <wx/listctrl.h>
#else
#include <wx/dataview.h>
#endif

namespace tavisk {

#ifdef __WXMSW__
using ReportListBase = wxListCtrl;
#else
// wxListCtrl is drawn by wx itself on GTK, so a screen reader sees neither rows nor cells; the
// native tree view behind wxDataViewListCtrl is exposed as a table with headers and cells.
using ReportListBase = wxDataViewListCtrl;
#endif

// A single-selection table of text cells, each row carrying a key of the owner's. Rows are
// addressed by their position (0-based); columns cannot be sorted, so a position on screen is
// a position here. Every row operation takes a valid position, except where said otherwise.
class ReportList : public ReportListBase {
  public:
    ReportList(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxBORDER_SUNKEN);

    void add_column(const wxString& heading, int width);

    // Missing cells are left empty, extra ones ignored. Returns the new row's position.
    long append_row(const std::vector<wxString>& cells, long data);
    void set_cell(long row, int column, const wxString& text);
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
    // Row keys by position, kept beside the store: its own lookup by item is a linear search
    // once any row has been deleted. (The native list view keeps them itself.)
    std::vector<long> data_;
};

}  // namespace tavisk
