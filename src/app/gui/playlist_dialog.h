#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>

#include "app/core/engine.h"
#include "app/core/media_info.h"

class wxButton;
class wxCheckListBox;
class wxCommandEvent;
class wxSpinCtrl;
class wxStaticText;

namespace tavisk {

class Settings;

// Lets the user tick the entries of an analysed playlist to download, one by one, all at once
// or as a range of positions. ShowModal gives wxID_OK for "Download Selected" and wxID_CANCEL
// for Cancel, Escape and the close box. It opens on the entries as the playlist names them; with
// details_coming, a line says their details are loading, and update_entry brings each in.
class PlaylistDialog : public wxDialog {
  public:
    PlaylistDialog(wxWindow* parent, const MediaInfo& info, Settings* settings,
                   bool details_coming = false);

    // One entry's details, in place: the row's text changes, its tick, the selection and the
    // focus stay where the user left them.
    void update_entry(const PlaylistEntry& entry);
    // How the details pass ended; the sentence the dialog now shows (empty when cancelled).
    std::string details_ended(YtdlpEngine::DetailsEnd end);
    wxStaticText* details_text() const { return details_text_; }

    // The ticked entries, in list order.
    std::vector<PlaylistEntry> get_selected_items() const;

    // For tests and for the owner's own checks.
    wxCheckListBox* items_list() const { return items_; }
    wxSpinCtrl* range_start() const { return range_start_; }
    wxSpinCtrl* range_end() const { return range_end_; }
    wxStaticText* count_text() const { return count_text_; }

  private:
    void _tick_all(bool ticked);
    void _select_range();
    void _update_count();

    std::vector<PlaylistEntry> entries_;
    // Which entries have their details.
    std::vector<bool> detailed_;
    Settings* settings_;
    wxStaticText* details_text_ = nullptr;
    wxCheckListBox* items_ = nullptr;
    wxSpinCtrl* range_start_ = nullptr;
    wxSpinCtrl* range_end_ = nullptr;
    wxStaticText* count_text_ = nullptr;
};

}  // namespace tavisk
