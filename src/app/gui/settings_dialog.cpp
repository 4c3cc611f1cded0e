/*
 * Builds the tabbed settings window, fills it from the stored settings and hands the edited values
 * back when the user saves. SettingsForm is the go-between: _load_settings turns Settings into a
 * form, _show_form puts a form into the controls, and form_state reads the controls into a new
 * form for saving or resetting. The page builders must run before either of the last two, since
 * they set the control pointers both use. Plain choices travel in the form as list positions,
 * while those in form.options travel as values looked up in the option tables. Edits stay in the
 * controls until _on_save passes them on.
 */
#include "app/gui/settings_dialog.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/config/settings.h"
#include "app/core/translation.h"
#include "app/gui/accessibility.h"
#include "app/gui/dialog_support.h"

namespace tavisk {

namespace {

// Also the gap between a component's label and its value on the Engines page.
constexpr int NOTE_MARGIN = 10;
constexpr int COMPONENT_MARGIN = 3;
// Used for the component rows that hold a path; they get this wider margin at the sides and below,
// but none above.
constexpr int PATH_MARGIN = 15;
constexpr int HEADING_POINTS = 10;

// The two overloads convert between wx text and the UTF-8 std::string used by the form and the
// translations. The argument's type picks the direction: utf8(field->GetValue()) gives a
// std::string, utf8(form.proxy_text) style calls with a std::string give a wxString. Bytes that
// are not valid UTF-8 do not survive this direction.
wxString utf8(const std::string& text) {
    return wxString::FromUTF8(text);
}

std::string utf8(const wxString& text) {
    return text.utf8_string();
}

// Each page is a column of rows: a label above the control it names, or a control alone.
wxStaticText* add_label(wxWindow* page, wxSizer* column, const wxString& text) {
    auto* label = new wxStaticText(page, wxID_ANY, text);
    column->Add(label, 0, wxALL, DIALOG_GAP);
    return label;
}

// The label is created before the control so that it comes just before it in window order. The
// entries must keep the order of the list they come from, because callers read and set the choice
// by position. Nothing is selected until _show_form runs.
wxChoice* add_choice(wxWindow* page, wxSizer* column, const wxString& label_text,
                     const std::vector<std::string>& entries, const wxString& name) {
    wxStaticText* label = add_label(page, column, label_text);
    wxArrayString items;
    for (const std::string& entry : entries) {
        items.push_back(utf8(entry));
    }
    auto* choice = new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
    a11y::set_accessible(choice, name, label);
    column->Add(choice, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_GAP);
    return choice;
}

// The label is made first here too, for the same window order. The name is what assistive tools
// get; it is passed apart from the label text, which ends in a colon.
wxTextCtrl* add_text(wxWindow* page, wxSizer* column, const wxString& label_text,
                     const wxString& name, const wxString& value = wxEmptyString) {
    wxStaticText* label = add_label(page, column, label_text);
    auto* field = new wxTextCtrl(page, wxID_ANY, value);
    a11y::set_accessible(field, name, label);
    column->Add(field, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_GAP);
    return field;
}

// A check box carries its own text, so no label is made. The name is passed separately because the
// text may hold an "&" that marks an accelerator.
wxCheckBox* add_check(wxWindow* page, wxSizer* column, const wxString& text, const wxString& name) {
    auto* check = new wxCheckBox(page, wxID_ANY, text);
    a11y::set_accessible(check, name);
    column->Add(check, 0, wxALL, DIALOG_GAP);
    return check;
}

// Carries the two controls back to the caller, which keeps the field and binds the button. The
// page is their parent and destroys them, so this struct owns nothing.
struct FolderRow {
    wxTextCtrl* field;
    wxButton* browse;
};

// Used by both the General and the Output page. Both rows show the same label, so the callers pass
// different accessible names to tell the fields and buttons apart.
FolderRow add_folder_row(wxWindow* page, wxSizer* column, const wxString& name,
                         const wxString& browse_name) {
    wxStaticText* label = add_label(page, column, utf8(tr("Default Output Folder:")));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* field = new wxTextCtrl(page, wxID_ANY);
    a11y::set_accessible(field, name, label);
    // Check boxes and buttons take the dialog's context: a translation may give them
    // accelerators, which must differ within the dialog.
    auto* browse = new wxButton(page, wxID_ANY, utf8(trc("Settings dialog", "Browse...")));
    a11y::set_accessible(browse, browse_name);
    row->Add(field, 1, wxALIGN_CENTER_VERTICAL);
    row->Add(browse, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, DIALOG_GAP);
    column->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_GAP);
    return {field, browse};
}

// Taking the array by reference lets the compiler supply its length. The labels keep the table's
// order, so position i in the control is choices[i], which the later lookups by position depend
// on. They are translated at each call, not once at start-up.
template <std::size_t N>
std::vector<std::string> labels_of(const OptionChoice (&choices)[N]) {
    std::vector<std::string> labels;
    for (const OptionChoice& choice : choices) {
        labels.push_back(tr(choice.label));
    }
    return labels;
}

// The text control is not kept anywhere: the page owns it and nothing changes it later.
void add_note(wxWindow* page, wxSizer* column, const wxString& text, int margin) {
    column->Add(new wxStaticText(page, wxID_ANY, text), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM,
                margin);
}

// An Engines row's field is named by the row's label without its colon, which a translation may
// write with a space before it or as a full-width colon.
wxString row_name(const std::string& label) {
    // EndsWith stores the text before the colon in name when it matches and leaves name alone when
    // it does not, so the full-width colon is tried only if the plain one is missing. "Path :"
    // becomes "Path " and then, after the last Strip, "Path".
    wxString name = utf8(label).Strip(wxString::both);
    if (!name.EndsWith(":", &name)) {
        name.EndsWith(wxString::FromUTF8("\uFF1A"), &name);
    }
    return name.Strip(wxString::trailing);
}

// An empty optional means the user cancelled, which the caller can tell apart from any chosen
// path.
std::optional<wxString> choose_folder(wxWindow* parent, const wxString& start) {
    wxDirDialog dialog(parent, utf8(tr("Select Default Output Folder")), start,
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) {
        return std::nullopt;
    }
    return dialog.GetPath();
}

}  // namespace

// settings is used here and again by Save and Reset Defaults, so it must not be null and must
// outlive the dialog. Without components, the Engines page asks installed_components() itself
// while it is being built.
SettingsDialog::SettingsDialog(wxWindow* parent, Settings* settings,
                               std::optional<InstalledComponents> components)
    : wxDialog(parent, wxID_ANY, utf8(tr("Settings")), wxDefaultPosition, wxSize(660, 600),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      _settings(settings),
      _components(std::move(components)) {
    // The controls must exist before _load_settings, which writes into them through the member
    // pointers.
    _build_ui();
    CentreOnParent();
    _load_settings();
    // The dialog opens on its page tabs. Left to wx, the focus went to the first page's panel,
    // a stop a screen reader could only call "panel".
    _notebook->SetFocus();
}

// The order of these calls is the order of the tabs. The notebook is created before the buttons,
// so the Tab key reaches the pages first and the button row after them.
void SettingsDialog::_build_ui() {
    auto* root = new wxBoxSizer(wxVERTICAL);
    _notebook = new wxNotebook(this, wxID_ANY);
    _build_general_tab();
    _build_download_tab();
    _build_output_tab();
    _build_filename_tab();
    _build_organization_tab();
    _build_audio_tab();
    _build_video_tab();
    _build_metadata_tab();
    _build_normalization_tab();
    _build_notifications_tab();
    _build_accessibility_tab();
    _build_subtitles_tab();
    _build_tags_tab();
    _build_network_tab();
    _build_sponsorblock_tab();
    _build_engines_tab();
    root->Add(_notebook, 1, wxEXPAND | wxALL, DIALOG_GAP);
    root->Add(_build_buttons(), 0, wxEXPAND | wxALL, DIALOG_GAP);
    SetSizer(root);
}

// The page is a child of the notebook, as AddPage requires, and gets its vertical sizer here; the
// builders rely on that when they call page->GetSizer() without a check.
wxPanel* SettingsDialog::_add_page(const std::string& title) {
    auto* page = new wxPanel(_notebook);
    page->SetSizer(new wxBoxSizer(wxVERTICAL));
    _notebook->AddPage(page, utf8(title));
    return page;
}

void SettingsDialog::_build_general_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "General"));
    wxSizer* column = page->GetSizer();
    _language_choice = add_choice(page, column, utf8(tr("Language:")),
                                  settings_choice_lists().language, utf8(tr("Language")));
    const FolderRow folder = add_folder_row(page, column, utf8(tr("Default Output Folder")),
                                            utf8(tr("Browse Output Folder")));
    // This field and the one on the Output page are separate controls with separate members in the
    // form. Typing in one does not change the other; a folder picked with Browse goes into both.
    _output_folder_ctrl = folder.field;
    folder.browse->Bind(wxEVT_BUTTON, &SettingsDialog::_on_browse_output, this);
    _duplicate_choice =
        add_choice(page, column, utf8(tr("Duplicate Files:")), settings_choice_lists().duplicate,
                   utf8(tr("Duplicate File Behavior")));
    _check_updates_cb =
        add_check(page, column, utf8(check_updates_label()), utf8(tr("Check for updates")));
    // The visible text is also the accessible name, but without the "&" of an accelerator, which
    // is not part of the words to be spoken.
    const wxString resume_text =
        utf8(trc("Settings dialog", "Resume unfinished downloads when the program starts"));
    _resume_on_start_cb =
        add_check(page, column, resume_text, wxControl::RemoveMnemonics(resume_text));
}

// All four settings are picked from fixed lists, so the form holds positions and there is no typed
// number to check when saving.
void SettingsDialog::_build_download_tab() {
    // TRANSLATORS: The tabs of the Settings dialog are named by what they set: nouns. This tab
    // sets how media is downloaded.
    wxPanel* page = _add_page(trc("Settings dialog tab", "Download"));
    wxSizer* column = page->GetSizer();
    const SettingsChoiceLists& lists = settings_choice_lists();
    _concurrent_choice = add_choice(page, column, utf8(tr("Concurrent Downloads:")),
                                    lists.concurrent, utf8(tr("Concurrent Downloads")));
    _retry_choice =
        add_choice(page, column, utf8(tr("Retry Count:")), lists.retry, utf8(tr("Retry Count")));
    _speed_choice = add_choice(page, column, utf8(tr("Download Speed Limit:")), lists.speed,
                               utf8(tr("Download Speed Limit")));
    _dup_detect_choice = add_choice(page, column, utf8(tr("Previously Downloaded Media:")),
                                    lists.dup_detect, utf8(tr("Duplicate Detection")));
}

// Shows the same setting as the folder row of the General page, under another accessible name.
// form_state reports both fields, and _browse_from keeps them equal after a pick.
void SettingsDialog::_build_output_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Output"));
    const FolderRow folder = add_folder_row(page, page->GetSizer(), utf8(tr("Output Folder Path")),
                                            utf8(tr("Browse Output")));
    _out_output_ctrl = folder.field;
    folder.browse->Bind(wxEVT_BUTTON, &SettingsDialog::_on_browse_output2, this);
}

void SettingsDialog::_build_filename_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Filename"));
    wxSizer* column = page->GetSizer();
    _template_choice =
        add_choice(page, column, utf8(tr("Filename Template:")),
                   settings_choice_lists().filename_template, utf8(tr("Filename Template")));
    // The starting pattern is a placeholder: _show_form replaces it with the stored one before the
    // constructor ends.
    _custom_template = add_text(page, column, utf8(tr("Custom Template Pattern:")),
                                utf8(tr("Custom Template")), "%(title)s");
    // The variables are the template's own words, which no translation changes.
    _custom_template->SetToolTip(utf8(tr_format(
        "Use: {variables}",
        fmt::arg(
            "variables",
            "%(title)s, %(artist)s, %(album)s, %(track_number)s, %(site)s, %(playlist_index)s"))));
    // This note lists nine variables and the tooltip above six of them; disc_number, year and
    // genre appear here alone. A new variable may need adding to both texts.
    add_note(page, column,
             utf8(tr_format("Variables: {variables}",
                            fmt::arg("variables",
                                     "%(title)s %(artist)s %(album)s %(track_number)s "
                                     "%(disc_number)s %(year)s %(genre)s %(site)s "
                                     "%(playlist_index)s"))),
             DIALOG_GAP);
}

void SettingsDialog::_build_organization_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Organization"));
    wxSizer* column = page->GetSizer();
    // The example in the note below is fixed text; it does not follow the entry chosen here or the
    // output folder.
    _org_choice = add_choice(page, column, utf8(tr("Organize downloads into subfolders:")),
                             settings_choice_lists().organization, utf8(tr("Folder Organization")));
    add_note(page, column,
             utf8(tr("Files will be organized under your output folder.\n"
                     "Example: Downloads/Audio/Artist Name/Song.mp3")),
             NOTE_MARGIN);
}

// Format and quality are independent lists: no handler narrows one when the other changes, and
// form_state reads both positions as they stand. The Video page works the same way.
void SettingsDialog::_build_audio_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Audio"));
    wxSizer* column = page->GetSizer();
    const SettingsChoiceLists& lists = settings_choice_lists();
    _audio_format_choice = add_choice(page, column, utf8(tr("Default Audio Format:")),
                                      lists.audio_format, utf8(tr("Default Audio Format")));
    _audio_quality_choice = add_choice(page, column, utf8(tr("Default Audio Quality:")),
                                       lists.audio_quality, utf8(tr("Default Audio Quality")));
}

void SettingsDialog::_build_video_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Video"));
    wxSizer* column = page->GetSizer();
    const SettingsChoiceLists& lists = settings_choice_lists();
    _video_format_choice = add_choice(page, column, utf8(tr("Default Video Format:")),
                                      lists.video_format, utf8(tr("Default Video Format")));
    _video_quality_choice = add_choice(page, column, utf8(tr("Default Video Quality:")),
                                       lists.video_quality, utf8(tr("Default Video Quality")));
}

void SettingsDialog::_build_metadata_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Metadata"));
    wxSizer* column = page->GetSizer();
    _meta_edit_checkbox =
        add_check(page, column, utf8(trc("Settings dialog", "Edit metadata before download")),
                  utf8(tr("Edit Metadata Before Download")));
    // The three default tags are passed on just as typed, with no trimming, unlike the proxy
    // address.
    _default_artist =
        add_text(page, column, utf8(tr("Default Artist:")), utf8(tr("Default Artist")));
    _default_album = add_text(page, column, utf8(tr("Default Album:")), utf8(tr("Default Album")));
    _default_genre = add_text(page, column, utf8(tr("Default Genre:")), utf8(tr("Default Genre")));
    add_note(page, column,
             utf8(tr("Metadata editing requires FFmpeg. Supported formats:\n"
                     "MP3, FLAC, M4A, AAC, OPUS, OGG, MKV, MP4")),
             NOTE_MARGIN);
}

void SettingsDialog::_build_normalization_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Normalization"));
    wxSizer* column = page->GetSizer();
    const SettingsChoiceLists& lists = settings_choice_lists();
    // The mode and the target below stay usable while this box is clear, since no handler greys
    // them out. form_state reads them either way, so their values are kept while normalization is
    // off.
    _norm_checkbox =
        add_check(page, column, utf8(trc("Settings dialog", "Enable audio normalization")),
                  utf8(tr("Enable Normalization")));
    _norm_mode_choice = add_choice(page, column, utf8(tr("Normalization Mode:")), lists.norm_mode,
                                   utf8(tr("Normalization Mode")));
    _target_lufs_choice = add_choice(page, column, utf8(tr("Target Loudness:")), lists.target_lufs,
                                     utf8(tr("Target Loudness")));
    add_note(page, column,
             utf8(tr("Normalization uses FFmpeg's loudnorm filter (EBU R128).\n"
                     "Applies after download and format conversion.")),
             NOTE_MARGIN);
}

// The first box does not disable the other five: their ticks can be set, and are read by
// form_state, while notifications as a whole are off.
void SettingsDialog::_build_notifications_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Notifications"));
    wxSizer* column = page->GetSizer();
    _notif_enabled = add_check(page, column, utf8(notifications_enabled_label()),
                               utf8(tr("Enable Notifications")));
    _notif_started =
        add_check(page, column, utf8(trc("Settings dialog", "Notify when download starts")),
                  utf8(tr("Notify Started")));
    _notif_completed =
        add_check(page, column, utf8(trc("Settings dialog", "Notify when download completes")),
                  utf8(tr("Notify Completed")));
    _notif_failed =
        add_check(page, column, utf8(trc("Settings dialog", "Notify when download fails")),
                  utf8(tr("Notify Failed")));
    _notif_cancelled =
        add_check(page, column, utf8(trc("Settings dialog", "Notify when download is cancelled")),
                  utf8(tr("Notify Cancelled")));
    _notif_playlist =
        add_check(page, column, utf8(trc("Settings dialog", "Notify when playlist completes")),
                  utf8(tr("Notify Playlist")));
}

void SettingsDialog::_build_accessibility_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Accessibility"));
    wxSizer* column = page->GetSizer();
    _sr_checkbox =
        add_check(page, column, utf8(trc("Settings dialog", "Enable screen reader announcements")),
                  utf8(tr("Screen Reader Announcements")));
    // The form's interval is the position in this list, not a number of seconds.
    _interval_choice =
        add_choice(page, column, utf8(tr("Progress Announcement Interval (seconds):")),
                   settings_choice_lists().interval, utf8(tr("Progress Announcement Interval")));
}

// The choices on this page end up in form.options as values from the option tables, not as
// positions. The table given to labels_of must therefore be the one that form_state and _show_form
// use for the same control, or a label would stand for another value.
void SettingsDialog::_build_subtitles_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Subtitles"));
    wxSizer* column = page->GetSizer();
    _subtitles_choice = add_choice(page, column, utf8(tr("Subtitles:")),
                                   labels_of(SUBTITLE_CHOICES), utf8(tr("Subtitles")));
    _subtitle_languages =
        add_text(page, column, utf8(tr("Languages:")), utf8(tr("Subtitle Languages")));
    const wxString automatic_text = utf8(trc("Settings dialog", "Include automatic subtitles"));
    _automatic_subtitles =
        add_check(page, column, automatic_text, wxControl::RemoveMnemonics(automatic_text));
    _subtitle_format_choice =
        add_choice(page, column, utf8(tr("Subtitle format:")), labels_of(SUBTITLE_FORMAT_CHOICES),
                   utf8(tr("Subtitle Format")));
    add_note(page, column,
             utf8(tr("Subtitles are embedded only in MP4, MKV, WEBM and MOV videos, and are not "
                     "downloaded with audio.")),
             NOTE_MARGIN);
}

void SettingsDialog::_build_tags_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Tags"));
    wxSizer* column = page->GetSizer();
    // Each check box is named by its text.
    const auto check = [&](const wxString& text) {
        return add_check(page, column, text, wxControl::RemoveMnemonics(text));
    };
    _embed_chapters = check(utf8(trc("Settings dialog", "Embed chapters")));
    _split_chapters = check(utf8(trc("Settings dialog", "Split into one file per chapter")));
    _embed_metadata =
        check(utf8(trc("Settings dialog", "Embed the site's title, artist and other tags")));
    _embed_cover = check(utf8(trc("Settings dialog", "Embed the cover picture")));
}

// The cookie source chosen here decides which of the browser and file controls can be used;
// _update_cookie_controls applies that.
void SettingsDialog::_build_network_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Network"));
    wxSizer* column = page->GetSizer();
    _proxy = add_text(page, column, utf8(tr("Proxy:")), utf8(tr("Proxy")));
    _cookies_choice = add_choice(page, column, utf8(tr("Cookies:")), labels_of(COOKIE_CHOICES),
                                 utf8(tr("Cookies")));
    _browser_choice = add_choice(page, column, utf8(tr("Browser:")), labels_of(BROWSER_CHOICES),
                                 utf8(tr("Cookie Browser")));
    _browser_profile = add_text(page, column, utf8(tr("Browser profile (optional):")),
                                utf8(tr("Browser Profile")));
    // This row is laid out by hand because add_folder_row has a fixed folder label, and the button
    // is kept as a member so that it can be enabled and disabled with the field.
    wxStaticText* label = add_label(page, column, utf8(tr("Cookies file:")));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    _cookies_file = new wxTextCtrl(page, wxID_ANY);
    a11y::set_accessible(_cookies_file, utf8(tr("Cookies File")), label);
    _browse_cookies = new wxButton(page, wxID_ANY, utf8(trc("Settings dialog", "Browse...")));
    a11y::set_accessible(_browse_cookies, utf8(tr("Browse Cookies File")));
    row->Add(_cookies_file, 1, wxALIGN_CENTER_VERTICAL);
    row->Add(_browse_cookies, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, DIALOG_GAP);
    column->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_GAP);
    // The event comes when the user picks an entry. SetSelection does not send it, so _show_form
    // has to call _update_cookie_controls itself.
    _cookies_choice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { _update_cookie_controls(); });
    _browse_cookies->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The patterns after each "|" are the dialog's, not words.
        const wxString wildcard =
            utf8(tr("Cookies files (*.txt)")) + "|*.txt|" + utf8(tr("All files")) + "|*";
        // The field's present text is offered as the file name to start from.
        wxFileDialog dialog(this, utf8(tr("Select Cookies File")), wxEmptyString,
                            _cookies_file->GetValue(), wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        // Cancelling leaves the field as it was.
        if (dialog.ShowModal() == wxID_OK) {
            _cookies_file->ChangeValue(dialog.GetPath());
        }
    });
    add_note(page, column,
             utf8(tr("The proxy is an address such as http://127.0.0.1:8080 or "
                     "socks5://proxy.example:1080. Cookie values are never written to the log.")),
             NOTE_MARGIN);
}

// Compares the table's value instead of the position, so the entries can be reordered without
// touching this method. "browser" enables the browser and its profile, "file" the path and its
// button, and any other value disables all four. A disabled field keeps its text, and form_state
// still reads it.
void SettingsDialog::_update_cookie_controls() {
    const std::string source = choice_value(COOKIE_CHOICES, _cookies_choice->GetSelection());
    _browser_choice->Enable(source == "browser");
    _browser_profile->Enable(source == "browser");
    _cookies_file->Enable(source == "file");
    _browse_cookies->Enable(source == "file");
}

void SettingsDialog::_build_sponsorblock_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "SponsorBlock"));
    wxSizer* column = page->GetSizer();
    _sponsorblock_choice = add_choice(page, column, utf8(tr("SponsorBlock:")),
                                      labels_of(SPONSORBLOCK_CHOICES), utf8(tr("SponsorBlock")));
    // TRANSLATORS: The kinds of segment SponsorBlock marks or removes.
    add_label(page, column, utf8(tr("Categories:")));
    // One box is added per table entry, in table order, so box i belongs to
    // SPONSORBLOCK_CATEGORY_CHOICES[i]. form_state and _show_form use the box's position to index
    // the table, so boxes must not be skipped or reordered, and this method must run once per
    // dialog.
    for (const OptionChoice& category : SPONSORBLOCK_CATEGORY_CHOICES) {
        const wxString text = utf8(tr(category.label));
        _sponsorblock_categories.push_back(add_check(page, column, text, text));
    }
}

void SettingsDialog::_build_engines_tab() {
    wxPanel* page = _add_page(trc("Settings dialog tab", "Engines"));
    wxSizer* column = page->GetSizer();
    column->Add(make_heading(page, utf8(tr("Installed Components:")), HEADING_POINTS), 0, wxALL,
                DIALOG_GAP);
    // Components passed to the constructor take precedence, so an owner that already knows them,
    // or wants fixed ones, avoids the query.
    const InstalledComponents installed = _components ? *_components : installed_components();
    for (const ComponentRow& component : component_rows(installed)) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        auto* label = new wxStaticText(page, wxID_ANY, utf8(component.name));
        row->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        // A read-only field rather than a static text: the keyboard can reach it, so a
        // screen-reader user tabs through the versions and paths and hears each by its name
        // (a page of static texts only was one nameless stop, "panel").
        auto* value = new wxTextCtrl(page, wxID_ANY, utf8(component.value), wxDefaultPosition,
                                     wxDefaultSize, wxTE_READONLY | wxBORDER_NONE);
        // With no border and the page's own colour, the field looks like plain text although it
        // can take the focus.
        value->SetBackgroundColour(page->GetBackgroundColour());
        a11y::set_accessible(value, row_name(component.name), label);
        row->Add(value, 1, wxLEFT | wxALIGN_CENTER_VERTICAL, NOTE_MARGIN);
        if (component.kind == ComponentRow::Kind::Path) {
            column->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, PATH_MARGIN);
        } else {
            column->Add(row, 0, wxEXPAND | wxALL, COMPONENT_MARGIN);
        }
    }
    _auto_update_ytdlp_cb = add_check(
        page, column, utf8(trc("Settings dialog", "Check for yt-dlp updates automatically")),
        utf8(tr("Automatic yt-dlp Updates")));
    _update_ytdlp_button =
        make_button(page, wxID_ANY, utf8(trc("Settings dialog", "Update yt-dlp now")));
    column->Add(_update_ytdlp_button, 0, wxALL, DIALOG_GAP);
    // The button stays disabled until set_ytdlp_updater supplies a function to run.
    _update_ytdlp_button->Disable();
    _update_ytdlp_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // Calling an empty std::function throws std::bad_function_call, so the handler checks even
        // though the button is disabled without an updater.
        if (_ytdlp_updater) {
            _ytdlp_updater();
        }
    });
    // The line break that sets the note apart is added outside tr, so the text to translate does
    // not contain it.
    add_note(page, column,
             "\n" + utf8(tr("FFmpeg is required for format conversion (MP3, WAV, FLAC, etc.).\n"
                            "FFprobe is used for reading media file information.\n"
                            "Both should be located next to the application executable.")),
             DIALOG_GAP);
}

// Cancel has no handler because wxDialog closes on wxID_CANCEL by itself. It does not do so for
// wxID_SAVE, which is why Save is bound to _on_save. The stretch spacer keeps Reset Defaults at
// the far side from the other two.
wxBoxSizer* SettingsDialog::_build_buttons() {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* reset = make_button(this, wxID_ANY, utf8(trc("Settings dialog", "Reset Defaults")));
    auto* cancel = make_button(this, wxID_CANCEL, utf8(trc("Settings dialog", "Cancel")));
    auto* save = make_button(this, wxID_SAVE, utf8(trc("Settings dialog", "Save")));
    row->Add(reset);
    row->AddStretchSpacer();
    row->Add(cancel);
    row->Add(save, 0, wxLEFT, DIALOG_GAP);
    reset->Bind(wxEVT_BUTTON, &SettingsDialog::_on_reset_defaults, this);
    save->Bind(wxEVT_BUTTON, &SettingsDialog::_on_save, this);
    return row;
}

// Passing an empty function takes the updater away and disables the button again.
void SettingsDialog::set_ytdlp_updater(std::function<void()> fn) {
    _ytdlp_updater = std::move(fn);
    _update_ytdlp_button->Enable(static_cast<bool>(_ytdlp_updater));
}

// Reads the controls into a new form and changes nothing. The values are not checked here; a
// choice with nothing selected gives wxNOT_FOUND, which is -1. A setting added to the dialog needs
// a line here and one in _show_form, or it is shown but not saved, or saved but not shown.
SettingsForm SettingsDialog::form_state() const {
    SettingsForm form;
    form.language = _language_choice->GetSelection();
    form.output_folder = utf8(_output_folder_ctrl->GetValue());
    form.duplicate = _duplicate_choice->GetSelection();
    form.check_updates = _check_updates_cb->GetValue();
    form.resume_on_start = _resume_on_start_cb->GetValue();
    form.auto_update_ytdlp = _auto_update_ytdlp_cb->GetValue();
    form.concurrent = _concurrent_choice->GetSelection();
    form.retry = _retry_choice->GetSelection();
    form.speed = _speed_choice->GetSelection();
    form.dup_detect = _dup_detect_choice->GetSelection();
    form.out_output_folder = utf8(_out_output_ctrl->GetValue());
    form.filename_template = _template_choice->GetSelection();
    form.custom_template = utf8(_custom_template->GetValue());
    form.organization = _org_choice->GetSelection();
    form.audio_format = _audio_format_choice->GetSelection();
    form.audio_quality = _audio_quality_choice->GetSelection();
    form.video_format = _video_format_choice->GetSelection();
    form.video_quality = _video_quality_choice->GetSelection();
    form.meta_edit = _meta_edit_checkbox->GetValue();
    form.default_artist = utf8(_default_artist->GetValue());
    form.default_album = utf8(_default_album->GetValue());
    form.default_genre = utf8(_default_genre->GetValue());
    form.norm_enabled = _norm_checkbox->GetValue();
    form.norm_mode = _norm_mode_choice->GetSelection();
    form.target_lufs = _target_lufs_choice->GetSelection();
    form.notif_enabled = _notif_enabled->GetValue();
    form.notif_started = _notif_started->GetValue();
    form.notif_completed = _notif_completed->GetValue();
    form.notif_failed = _notif_failed->GetValue();
    form.notif_cancelled = _notif_cancelled->GetValue();
    form.notif_playlist = _notif_playlist->GetValue();
    form.screen_reader = _sr_checkbox->GetValue();
    form.interval = _interval_choice->GetSelection();
    // From here on choices are stored as table values: the selected position is turned into the
    // value that stands at that place in the table.
    DownloadOptions& options = form.options;
    options.subtitles = choice_value(SUBTITLE_CHOICES, _subtitles_choice->GetSelection());
    options.subtitle_languages = utf8(_subtitle_languages->GetValue());
    options.automatic_subtitles = _automatic_subtitles->GetValue();
    options.subtitle_format =
        choice_value(SUBTITLE_FORMAT_CHOICES, _subtitle_format_choice->GetSelection());
    options.embed_chapters = _embed_chapters->GetValue();
    options.split_chapters = _split_chapters->GetValue();
    options.embed_metadata = _embed_metadata->GetValue();
    options.embed_cover = _embed_cover->GetValue();
    // Blanks around the address, easily picked up when pasting, are removed; the other text fields
    // are taken as typed.
    options.proxy = utf8(_proxy->GetValue().Strip(wxString::both));
    options.cookies = choice_value(COOKIE_CHOICES, _cookies_choice->GetSelection());
    options.cookies_browser = choice_value(BROWSER_CHOICES, _browser_choice->GetSelection());
    options.cookies_profile = utf8(_browser_profile->GetValue());
    options.cookies_file = utf8(_cookies_file->GetValue());
    options.sponsorblock = choice_value(SPONSORBLOCK_CHOICES, _sponsorblock_choice->GetSelection());
    // Cleared first so that the list holds the ticked boxes and nothing a new DownloadOptions
    // might start with.
    options.sponsorblock_categories.clear();
    // With the first and third boxes ticked, the list gets the values of table entries 0 and 2, in
    // that order.
    for (std::size_t i = 0; i < _sponsorblock_categories.size(); ++i) {
        if (_sponsorblock_categories[i]->GetValue()) {
            options.sponsorblock_categories.emplace_back(SPONSORBLOCK_CATEGORY_CHOICES[i].value);
        }
    }
    return form;
}

// The counterpart of form_state, used both when the dialog opens and when the defaults are
// restored. It overwrites whatever the controls held.
void SettingsDialog::_show_form(const SettingsForm& form) {
    // ChangeValue: filling a field is not the user typing into it.
    _language_choice->SetSelection(form.language);
    _output_folder_ctrl->ChangeValue(utf8(form.output_folder));
    _duplicate_choice->SetSelection(form.duplicate);
    _check_updates_cb->SetValue(form.check_updates);
    _resume_on_start_cb->SetValue(form.resume_on_start);
    _auto_update_ytdlp_cb->SetValue(form.auto_update_ytdlp);
    _concurrent_choice->SetSelection(form.concurrent);
    _retry_choice->SetSelection(form.retry);
    _speed_choice->SetSelection(form.speed);
    _dup_detect_choice->SetSelection(form.dup_detect);
    _out_output_ctrl->ChangeValue(utf8(form.out_output_folder));
    _template_choice->SetSelection(form.filename_template);
    _custom_template->ChangeValue(utf8(form.custom_template));
    _org_choice->SetSelection(form.organization);
    _audio_format_choice->SetSelection(form.audio_format);
    _audio_quality_choice->SetSelection(form.audio_quality);
    _video_format_choice->SetSelection(form.video_format);
    _video_quality_choice->SetSelection(form.video_quality);
    _meta_edit_checkbox->SetValue(form.meta_edit);
    _default_artist->ChangeValue(utf8(form.default_artist));
    _default_album->ChangeValue(utf8(form.default_album));
    _default_genre->ChangeValue(utf8(form.default_genre));
    _norm_checkbox->SetValue(form.norm_enabled);
    _norm_mode_choice->SetSelection(form.norm_mode);
    _target_lufs_choice->SetSelection(form.target_lufs);
    _notif_enabled->SetValue(form.notif_enabled);
    _notif_started->SetValue(form.notif_started);
    _notif_completed->SetValue(form.notif_completed);
    _notif_failed->SetValue(form.notif_failed);
    _notif_cancelled->SetValue(form.notif_cancelled);
    _notif_playlist->SetValue(form.notif_playlist);
    _sr_checkbox->SetValue(form.screen_reader);
    _interval_choice->SetSelection(form.interval);
    const DownloadOptions& options = form.options;
    // The reverse of choice_value in form_state: the stored value is looked up in the same table
    // to get the position to select.
    _subtitles_choice->SetSelection(choice_index(SUBTITLE_CHOICES, options.subtitles));
    _subtitle_languages->ChangeValue(utf8(options.subtitle_languages));
    _automatic_subtitles->SetValue(options.automatic_subtitles);
    _subtitle_format_choice->SetSelection(
        choice_index(SUBTITLE_FORMAT_CHOICES, options.subtitle_format));
    _embed_chapters->SetValue(options.embed_chapters);
    _split_chapters->SetValue(options.split_chapters);
    _embed_metadata->SetValue(options.embed_metadata);
    _embed_cover->SetValue(options.embed_cover);
    _proxy->ChangeValue(utf8(options.proxy));
    _cookies_choice->SetSelection(choice_index(COOKIE_CHOICES, options.cookies));
    _browser_choice->SetSelection(choice_index(BROWSER_CHOICES, options.cookies_browser));
    _browser_profile->ChangeValue(utf8(options.cookies_profile));
    _cookies_file->ChangeValue(utf8(options.cookies_file));
    // Must come after the cookie source is selected, because it reads the selection back from the
    // control. Without it the browser and file controls would keep the enabled state of the
    // earlier source.
    _update_cookie_controls();
    _sponsorblock_choice->SetSelection(choice_index(SPONSORBLOCK_CHOICES, options.sponsorblock));
    // Each box is set to true or false, so ticks from an earlier form do not linger. A stored
    // category without a box in the table is not shown, and so is missing from the next
    // form_state.
    for (std::size_t i = 0; i < _sponsorblock_categories.size(); ++i) {
        const std::string value(SPONSORBLOCK_CATEGORY_CHOICES[i].value);
        _sponsorblock_categories[i]->SetValue(std::find(options.sponsorblock_categories.begin(),
                                                        options.sponsorblock_categories.end(),
                                                        value) !=
                                              options.sponsorblock_categories.end());
    }
}

// Reads Settings through a form instead of filling controls directly, so loading and resetting
// share _show_form.
void SettingsDialog::_load_settings() {
    _show_form(load_settings_form(*_settings));
}

// Both Browse handlers lead to _browse_from and differ only in the field whose text is the
// starting folder.
void SettingsDialog::_on_browse_output(wxCommandEvent& /*event*/) {
    _browse_from(_output_folder_ctrl);
}

void SettingsDialog::_on_browse_output2(wxCommandEvent& /*event*/) {
    _browse_from(_out_output_ctrl);
}

// A _folder_chooser, when set, stands in for the real folder dialog; it takes the same starting
// path and likewise returns nothing for a cancelled pick, which leaves both fields alone.
void SettingsDialog::_browse_from(wxTextCtrl* field) {
    const wxString start = field->GetValue();
    const std::optional<wxString> chosen =
        _folder_chooser ? _folder_chooser(start) : choose_folder(this, start);
    if (!chosen) {
        return;
    }
    // Both fields take the folder whichever button was pressed, so the General and Output pages do
    // not disagree after a pick.
    _output_folder_ctrl->ChangeValue(*chosen);
    _out_output_ctrl->ChangeValue(*chosen);
}

// The dialog closes only after save_settings_form has returned without throwing, so wxID_SAVE
// tells the caller that the save went through.
void SettingsDialog::_on_save(wxCommandEvent& /*event*/) {
    try {
        save_settings_form(form_state(), *_settings);
    } catch (const std::exception& error) {
        // After a failure the message is shown and the dialog stays open with the user's edits
        // still in the controls, so Save can be tried again.
        show_message(_message_box, this,
                     utf8(tr_format("Failed to save settings: {reason}",
                                    fmt::arg("reason", std::string(error.what())))),
                     utf8(tr("Error")), wxOK | wxICON_ERROR);
        return;
    }
    // EndModal is valid only while ShowModal is running, hence the test.
    if (IsModal()) {
        EndModal(wxID_SAVE);
    } else {
        // Shown without a modal loop (as tests drive it): end the same way, without EndModal.
        SetReturnCode(wxID_SAVE);
        Hide();
    }
}

// Refills the controls and goes no further: the defaults are not saved until the user presses
// Save, and Cancel still drops them. The present form and the folders are passed in, so the new
// form is worked out from what the controls show now, unsaved edits included.
void SettingsDialog::_on_reset_defaults(wxCommandEvent& /*event*/) {
    _show_form(reset_settings_form(form_state(), _settings->folders()));
}

}  // namespace tavisk
