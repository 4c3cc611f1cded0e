#pragma once

#include <functional>
#include <optional>
#include <string>

#include <wx/dialog.h>
#include <wx/string.h>

#include "app/config/settings_form.h"
#include "app/gui/dialog_support.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxCommandEvent;
class wxNotebook;
class wxPanel;
class wxTextCtrl;

namespace tavisk {

class Settings;

// Asks the user for a folder, starting at start; nothing when the user cancels. Tests put their
// own in place of the folder dialog.
using FolderChooserFn = std::function<std::optional<wxString>(const wxString& start)>;

// Every persistent setting on twelve tabs. ShowModal gives wxID_SAVE once the controls have been
// stored, and wxID_CANCEL for Cancel, Escape and the close box, which store nothing.
class SettingsDialog : public wxDialog {
  public:
    // components: the tool versions for the Engines tab; when not given they are asked here,
    // which runs the tools and waits for them.
    SettingsDialog(wxWindow* parent, Settings* settings,
                   std::optional<InstalledComponents> components = std::nullopt);

    void set_message_box(MessageBoxFn fn) { _message_box = std::move(fn); }
    void set_folder_chooser(FolderChooserFn fn) { _folder_chooser = std::move(fn); }
    // What "Update yt-dlp now" on the Engines tab runs; without one the button is disabled.
    void set_ytdlp_updater(std::function<void()> fn);

    // The controls as they stand now.
    SettingsForm form_state() const;
    wxNotebook* notebook() const { return _notebook; }

  private:
    void _build_ui();
    void _build_general_tab();
    void _build_download_tab();
    void _build_output_tab();
    void _build_filename_tab();
    void _build_organization_tab();
    void _build_audio_tab();
    void _build_video_tab();
    void _build_metadata_tab();
    void _build_normalization_tab();
    void _build_notifications_tab();
    void _build_accessibility_tab();
    void _build_subtitles_tab();
    void _build_tags_tab();
    void _build_network_tab();
    // Only the controls of the chosen source of cookies can be reached.
    void _update_cookie_controls();
    void _build_sponsorblock_tab();
    void _build_engines_tab();
    wxBoxSizer* _build_buttons();
    wxPanel* _add_page(const std::string& title);

    void _load_settings();
    void _show_form(const SettingsForm& form);
    void _on_browse_output(wxCommandEvent& event);
    void _on_browse_output2(wxCommandEvent& event);
    void _browse_from(wxTextCtrl* field);
    void _on_save(wxCommandEvent& event);
    void _on_reset_defaults(wxCommandEvent& event);

    Settings* _settings;
    std::optional<InstalledComponents> _components;
    MessageBoxFn _message_box;
    FolderChooserFn _folder_chooser;

    wxNotebook* _notebook = nullptr;
    wxTextCtrl* _output_folder_ctrl = nullptr;
    wxChoice* _language_choice = nullptr;
    wxChoice* _duplicate_choice = nullptr;
    wxCheckBox* _check_updates_cb = nullptr;
    wxCheckBox* _resume_on_start_cb = nullptr;
    wxCheckBox* _auto_update_ytdlp_cb = nullptr;
    wxButton* _update_ytdlp_button = nullptr;
    std::function<void()> _ytdlp_updater;
    wxChoice* _concurrent_choice = nullptr;
    wxChoice* _retry_choice = nullptr;
    wxChoice* _speed_choice = nullptr;
    wxChoice* _dup_detect_choice = nullptr;
    wxTextCtrl* _out_output_ctrl = nullptr;
    wxChoice* _template_choice = nullptr;
    wxTextCtrl* _custom_template = nullptr;
    wxChoice* _org_choice = nullptr;
    wxChoice* _audio_format_choice = nullptr;
    wxChoice* _audio_quality_choice = nullptr;
    wxChoice* _video_format_choice = nullptr;
    wxChoice* _video_quality_choice = nullptr;
    wxCheckBox* _meta_edit_checkbox = nullptr;
    wxTextCtrl* _default_artist = nullptr;
    wxTextCtrl* _default_album = nullptr;
    wxTextCtrl* _default_genre = nullptr;
    wxCheckBox* _norm_checkbox = nullptr;
    wxChoice* _norm_mode_choice = nullptr;
    wxChoice* _target_lufs_choice = nullptr;
    wxCheckBox* _notif_enabled = nullptr;
    wxCheckBox* _notif_started = nullptr;
    wxCheckBox* _notif_completed = nullptr;
    wxCheckBox* _notif_failed = nullptr;
    wxCheckBox* _notif_cancelled = nullptr;
    wxCheckBox* _notif_playlist = nullptr;
    wxCheckBox* _sr_checkbox = nullptr;
    wxChoice* _interval_choice = nullptr;
    wxChoice* _subtitles_choice = nullptr;
    wxTextCtrl* _subtitle_languages = nullptr;
    wxCheckBox* _automatic_subtitles = nullptr;
    wxChoice* _subtitle_format_choice = nullptr;
    wxCheckBox* _embed_chapters = nullptr;
    wxCheckBox* _split_chapters = nullptr;
    wxCheckBox* _embed_metadata = nullptr;
    wxCheckBox* _embed_cover = nullptr;
    wxTextCtrl* _proxy = nullptr;
    wxChoice* _cookies_choice = nullptr;
    wxChoice* _browser_choice = nullptr;
    wxTextCtrl* _browser_profile = nullptr;
    wxTextCtrl* _cookies_file = nullptr;
    wxButton* _browse_cookies = nullptr;
    wxChoice* _sponsorblock_choice = nullptr;
    std::vector<wxCheckBox*> _sponsorblock_categories;
};

}  // namespace tavisk
