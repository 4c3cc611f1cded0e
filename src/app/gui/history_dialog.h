#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "app/core/history.h"
#include "app/gui/dialog_support.h"

class wxMenu;
class wxKeyEvent;
class wxStaticText;

namespace tavisk {

class ReportList;

// The download history as an accessible list, with the actions on one record (open its file or
// folder, copy its URL, remove it) and on the whole history (clear it). ShowModal gives
// wxID_CANCEL for Close, Escape and the close box.
class HistoryDialog : public wxDialog {
  public:
    using OpenFn = std::function<bool(const std::filesystem::path& path)>;
    using ClipboardFn = std::function<bool(const std::string& text)>;
    // Shows a context menu; the menu lives only for the call.
    using MenuFn = std::function<void(wxMenu& menu)>;

    HistoryDialog(wxWindow* parent, DownloadHistory* history);
    ~HistoryDialog() override;

    // Seams for tests; each defaults to the real thing.
    void set_message_box(MessageBoxFn fn) { message_box_ = std::move(fn); }
    void set_opener(OpenFn fn) { open_ = std::move(fn); }
    void set_clipboard(ClipboardFn fn) { copy_ = std::move(fn); }
    void set_menu_presenter(MenuFn fn) { present_menu_ = std::move(fn); }

    ReportList* history_list() const { return list_; }
    wxStaticText* stats_text() const { return stats_; }

    // The record of the selected row, or nullptr when no row is selected.
    HistoryEntryPtr selected_entry() const;
    // The context menu for the selected record, its entries bound to their actions; nullptr
    // when no row is selected.
    std::unique_ptr<wxMenu> make_context_menu();

    void open_file();
    void open_folder();
    void copy_url();
    void remove_selected();
    void clear_all();

  private:
    void _fill();
    void _open_file(const HistoryEntry& entry);
    void _open_folder(const HistoryEntry& entry);
    void _copy_url(const HistoryEntry& entry);
    void _remove(const HistoryEntry& entry);
    void _show_context_menu();
    void _on_key(wxKeyEvent& event);
    int _ask(const std::string& message, const char* caption, long style);

    DownloadHistory* history_;
    // The records behind the rows; a row's data is its index here.
    std::vector<HistoryEntryPtr> shown_;
    ReportList* list_ = nullptr;
    wxStaticText* stats_ = nullptr;
    MessageBoxFn message_box_;
    OpenFn open_;
    ClipboardFn copy_;
    MenuFn present_menu_;
};

}  // namespace tavisk
