/*
 * Shows the download history as a list and runs the actions on one record or on all of them. A row
 * stores no text, only an index into shown_, the entries taken at the last _fill(); the list asks
 * for the cells through its text source. Buttons, the context menu, double-click and keys end in
 * the same private actions, which go through replaceable functions for opening, copying and
 * asking. After a change to the history _fill() must run again, because the old indexes no longer
 * match.
 */
#include "app/gui/history_dialog.h"

#include <algorithm>
#include <system_error>

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/core/history_view.h"
#include "app/core/translation.h"
#include "app/gui/accessibility.h"
#include "app/gui/desktop.h"
#include "app/gui/dialog_support.h"
#include "app/gui/report_list.h"
#include "app/gui/report_list_events.h"
#include "app/utils/file_utils.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

// Starting above wxID_HIGHEST keeps these ids clear of the stock ids of wx, which the same switch
// in the menu handler could otherwise mistake for them.
enum MenuId {
    ID_MENU_OPEN_FILE = wxID_HIGHEST + 1,
    ID_MENU_OPEN_FOLDER,
    ID_MENU_COPY_URL,
    ID_MENU_REMOVE,
};

// A cell reaches its column by position, so the order of COLUMNS has to agree with the order of
// the cells from history_row_cells.
struct HistoryColumn {
    const char* heading;
    int width;
};
// Translated where the list is made.
constexpr HistoryColumn COLUMNS[] = {{N_("Title"), 280},
                                     {N_("Status"), 90},
                                     {N_("Format"), 70},
                                     {N_("Date"), 140},
                                     {N_("URL"), 250}};

}  // namespace

// The text source is set before _fill() adds rows, so that a row can be asked for its cells as
// soon as it exists. The history is not owned and is used until the dialog is gone.
HistoryDialog::HistoryDialog(wxWindow* parent, DownloadHistory* history)
    : wxDialog(parent, wxID_ANY, u(tr("Download History")), wxDefaultPosition, wxSize(850, 550),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      history_(history),
      open_(open_with_desktop),
      copy_(set_clipboard_text) {
    auto* root = new wxBoxSizer(wxVERTICAL);

    root->Add(make_heading(this, u(tr("Download History")), 12), 0, wxALL, DIALOG_MARGIN);
    // Counted once: the line describes the history as it was when the dialog opened.
    stats_ = new wxStaticText(this, wxID_ANY,
                              wxString::FromUTF8(history_stats_text(history_->get_stats())));
    root->Add(stats_, 0, wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);

    list_ = new ReportList(this);
    for (const HistoryColumn& column : COLUMNS) {
        list_->add_column(u(tr(column.heading)), column.width);
    }
    // A long history is read from its entries as rows are shown, not copied into the list.
    list_->set_text_source([this](long key) {
        std::vector<wxString> cells;
        // A key outside shown_ gives no cells instead of reading past the end. The sign is tested
        // first, since a negative long cast to size_t would become a huge number.
        if (key >= 0 && static_cast<std::size_t>(key) < shown_.size()) {
            for (const std::string& text :
                 history_row_cells(*shown_[static_cast<std::size_t>(key)])) {
                cells.push_back(wxString::FromUTF8(text));
            }
        }
        return cells;
    });
    a11y::set_accessible(list_, u(tr("Download History")));
    root->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);

    auto* actions = new wxBoxSizer(wxHORIZONTAL);
    auto* open_file_button = make_button(this, wxID_ANY, u(trc("History dialog", "Open File")));
    auto* open_folder_button = make_button(this, wxID_ANY, u(trc("History dialog", "Open Folder")));
    auto* copy_url_button = make_button(this, wxID_ANY, u(trc("History dialog", "Copy URL")));
    auto* remove_button = make_button(this, wxID_ANY, u(trc("History dialog", "Remove Selected")));
    auto* clear_button = make_button(this, wxID_ANY, u(trc("History dialog", "Clear All History")));
    actions->Add(open_file_button);
    actions->Add(open_folder_button, 0, wxLEFT, DIALOG_GAP);
    actions->Add(copy_url_button, 0, wxLEFT, DIALOG_GAP);
    actions->AddStretchSpacer();
    actions->Add(remove_button);
    actions->Add(clear_button, 0, wxLEFT, DIALOG_GAP);
    root->Add(actions, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);

    // wxID_CANCEL lets wxDialog end the modal loop by itself, for this button as for Escape, so no
    // handler is bound for it below.
    auto* close_button = make_button(this, wxID_CANCEL, u(trc("History dialog", "Close")));
    root->Add(close_button, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);

    SetSizer(root);
    CentreOnParent();

    _fill();

    open_file_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { open_file(); });
    open_folder_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { open_folder(); });
    copy_url_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { copy_url(); });
    remove_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { remove_selected(); });
    clear_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { clear_all(); });
    bind_row_activated(list_, [this](long row) {
        if (row >= 0) {
            open_file();
        }
    });
    list_->bind_key_down([this](wxKeyEvent& event) { _on_key(event); });
    list_->bind_right_click([this](const wxPoint& screen_pos) {
        // The list has already selected the row under the pointer, if there is one.
        if (list_->row_at(screen_pos) >= 0) {
            _show_context_menu();
        }
    });
}

// Goes from the selected row to its stored index and from there to the entry. The index is checked
// again against shown_, so a row that has no valid one counts as no selection.
HistoryEntryPtr HistoryDialog::selected_entry() const {
    const long row = list_->selected_row();
    if (row < 0) {
        return nullptr;
    }
    const long index = list_->row_data(row);
    if (index < 0 || index >= static_cast<long>(shown_.size())) {
        return nullptr;
    }
    return shown_[index];
}

// Open File and Open Folder are greyed out from the state of the record as the menu is built. The
// actions test the disk again when chosen, because a file can vanish while the menu is open.
std::unique_ptr<wxMenu> HistoryDialog::make_context_menu() {
    const HistoryEntryPtr entry = selected_entry();
    if (!entry) {
        return nullptr;
    }
    auto menu = std::make_unique<wxMenu>();
    menu->Append(ID_MENU_OPEN_FILE, u(trc("History context menu", "Open File")))
        ->Enable(entry->file_exists());
    menu->Append(ID_MENU_OPEN_FOLDER, u(trc("History context menu", "Open Folder")))
        ->Enable(!entry->folder_path().empty());
    menu->Append(ID_MENU_COPY_URL, u(trc("History context menu", "Copy URL")));
    menu->AppendSeparator();
    menu->Append(ID_MENU_REMOVE, u(trc("History context menu", "Remove From History")));

    // The menu acts on the record it was opened for, even if the selection moves meanwhile.
    menu->Bind(wxEVT_MENU, [this, entry](wxCommandEvent& event) {
        switch (event.GetId()) {
            case ID_MENU_OPEN_FILE:
                _open_file(*entry);
                break;
            case ID_MENU_OPEN_FOLDER:
                _open_folder(*entry);
                break;
            case ID_MENU_COPY_URL:
                _copy_url(*entry);
                break;
            case ID_MENU_REMOVE:
                _remove(*entry);
                break;
            default:
                event.Skip();
                break;
        }
    });
    return menu;
}

void HistoryDialog::open_file() {
    if (const HistoryEntryPtr entry = selected_entry()) {
        _open_file(*entry);
    }
}

void HistoryDialog::open_folder() {
    if (const HistoryEntryPtr entry = selected_entry()) {
        _open_folder(*entry);
    }
}

void HistoryDialog::copy_url() {
    if (const HistoryEntryPtr entry = selected_entry()) {
        _copy_url(*entry);
    }
}

void HistoryDialog::remove_selected() {
    if (const HistoryEntryPtr entry = selected_entry()) {
        _remove(*entry);
    }
}

HistoryDialog::~HistoryDialog() {
    // The list outlives the entries while the dialog destroys its children, and may still be
    // asked for a cell then.
    list_->set_text_source({});
}

void HistoryDialog::clear_all() {
    if (_ask(CLEAR_HISTORY_QUESTION, CLEAR_HISTORY_CAPTION, wxYES_NO | wxICON_WARNING) == wxYES) {
        history_->clear_all();
        _fill();
    }
}

// Rows go before shown_ is replaced, so no old row is left to look up its index among the new
// entries. Each new row gets its position as data: the third entry gets 2. The selection is lost,
// and callers that want it back must restore it.
void HistoryDialog::_fill() {
    list_->delete_all_rows();
    shown_ = history_->entries();
    for (std::size_t index = 0; index < shown_.size(); ++index) {
        list_->append_row({}, static_cast<long>(index));
    }
}

void HistoryDialog::_open_file(const HistoryEntry& entry) {
    if (entry.file_exists()) {
        open_(path_from_utf8(entry.output_path));
    } else {
        _ask(file_not_found_message(entry), FILE_NOT_FOUND_CAPTION, wxOK | wxICON_WARNING);
    }
}

void HistoryDialog::_open_folder(const HistoryEntry& entry) {
    const std::string folder = entry.folder_path();
    // With an error_code is_directory reports an unreadable path as false instead of throwing, and
    // the user then gets the same message as for a missing folder.
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(path_from_utf8(folder), ec)) {
        open_(path_from_utf8(folder));
    } else {
        _ask(FOLDER_NOT_FOUND_MESSAGE, FOLDER_NOT_FOUND_CAPTION, wxOK | wxICON_WARNING);
    }
}

void HistoryDialog::_copy_url(const HistoryEntry& entry) {
    if (!entry.url.empty()) {
        copy_(entry.url);
    }
}

// The row number is read before _fill() empties the list. With five rows, removing row 1 selects
// row 1 again, while removing row 4 leaves four rows and min(4, 3) selects row 3. An emptied list
// selects nothing.
void HistoryDialog::_remove(const HistoryEntry& entry) {
    if (_ask(remove_question(entry), CONFIRM_REMOVE_CAPTION, wxYES_NO | wxICON_QUESTION) != wxYES) {
        return;
    }
    const long row = list_->selected_row();
    history_->remove(entry.id);
    _fill();
    // Keep a keyboard user's place: the row that moved up into the removed one's position.
    if (row >= 0 && list_->row_count() > 0) {
        list_->select_row(std::min(row, list_->row_count() - 1));
    }
}

// The unique_ptr keeps the menu alive while it is shown and frees it on return, so a presenter
// must not keep the reference it is given.
void HistoryDialog::_show_context_menu() {
    const std::unique_ptr<wxMenu> menu = make_context_menu();
    if (!menu) {
        return;
    }
    if (present_menu_) {
        present_menu_(*menu);
    } else {
        PopupMenu(menu.get());
    }
}

void HistoryDialog::_on_key(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // Shift+F10 stands in for the Menu key on keyboards that have none.
    if (key == WXK_MENU || key == WXK_WINDOWS_MENU || (key == WXK_F10 && event.ShiftDown())) {
        // Not skipped: the list would otherwise send a context-menu event of its own.
        _show_context_menu();
        return;
    }
    event.Skip();
}

// Gives the id of the button pressed, such as wxYES, and passes message_box_ along so that a test
// can answer without a window.
int HistoryDialog::_ask(const std::string& message, const char* caption, long style) {
    return show_message(message_box_, this, wxString::FromUTF8(message), caption, style);
}

}  // namespace tavisk
