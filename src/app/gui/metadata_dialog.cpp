/*
 * Shows a form of metadata fields, fills it from a media file when a path is given, and hands the
 * edited values back to the caller. The constructor builds one text box per entry of
 * METADATA_FIELDS, then the buttons, then loads the file. Loading copies metadata into the boxes;
 * saving gathers the boxes into metadata_ and closes with wxID_SAVE. The file itself is not
 * written here.
 */
#include "app/gui/metadata_dialog.h"

#include <utility>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/core/metadata_form.h"
#include "app/core/translation.h"
#include "app/gui/accessibility.h"
#include "app/gui/dialog_support.h"
#include "app/utils/file_utils.h"

namespace tavisk {

namespace {

// A string_view need not end in a null character, so the length is passed along with the pointer.
wxString from_utf8(std::string_view text) {
    return wxString::FromUTF8(text.data(), text.size());
}

}  // namespace

MetadataDialog::MetadataDialog(wxWindow* parent, std::optional<std::filesystem::path> filepath,
                               MessageBoxFn message_box, const MetadataEditor* editor)
    : wxDialog(parent, wxID_ANY, from_utf8(tr("Metadata Editor")), wxDefaultPosition,
               wxSize(520, 480), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      filepath_(std::move(filepath)),
      message_box_(std::move(message_box)),
      editor_(editor) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    root->Add(make_heading(this, from_utf8(tr("Audio Metadata Editor")), 12), 0, wxALL,
              DIALOG_MARGIN);
    if (filepath_) {
        // A file name such as "Rock & Roll.mp3" must not lose its "&" to a mnemonic.
        const wxString name = from_utf8(path_to_utf8(filepath_->filename()));
        root->Add(new wxStaticText(this, wxID_ANY,
                                   wxControl::EscapeMnemonics(from_utf8(tr_format(
                                       "File: {name}", fmt::arg("name", name.utf8_string()))))),
                  0, wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);
    }
    // The boxes must exist before the load below, because set_metadata writes only to those
    // already in fields_.
    _build_fields(root);
    _build_buttons(root);
    SetSizer(root);
    CentreOnParent();

    if (filepath_) {
        _load_from_file();
    }
}

void MetadataDialog::_build_fields(wxSizer* root) {
    for (const MetadataField& entry : METADATA_FIELDS) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        const std::string shown = tr(entry.label);
        // TRANSLATORS: a field's label: {field} is its name ("Album Artist").
        auto* label = new wxStaticText(this, wxID_ANY,
                                       from_utf8(tr_format("{field}:", fmt::arg("field", shown))));
        auto* text = new wxTextCtrl(this, wxID_ANY);
        a11y::set_accessible(text, from_utf8(shown), label);
        row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, DIALOG_GAP);
        row->Add(text, 1, wxALIGN_CENTER_VERTICAL);
        root->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);
        // Keyed by the untranslated key, so lookups work the same in every interface language.
        fields_.emplace(std::string(entry.key), text);
    }
}

void MetadataDialog::_build_buttons(wxSizer* root) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // Without a path there is nothing to load, and without an available editor loading would only
    // warn, so the button is left out in both cases.
    if (filepath_ && _editor().is_available()) {
        load_button_ =
            new wxButton(this, wxID_ANY, from_utf8(trc("Metadata dialog", "Load from File")));
        a11y::set_accessible(load_button_, from_utf8(tr("Load Metadata")));
        load_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _load_from_file(); });
        row->Add(load_button_);
    }
    row->AddStretchSpacer();
    const wxString cancel_text = from_utf8(trc("Metadata dialog", "Cancel"));
    auto* cancel = new wxButton(this, wxID_CANCEL, cancel_text);
    a11y::set_accessible(cancel, cancel_text);
    // Handled here so that Cancel, like Save, ends through _end, which also works without a modal
    // loop.
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _end(wxID_CANCEL); });
    const wxString save_text = from_utf8(trc("Metadata dialog", "Save"));
    auto* save = new wxButton(this, wxID_SAVE, save_text);
    a11y::set_accessible(save, save_text);
    save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _on_save(); });
    row->Add(cancel);
    row->Add(save, 0, wxLEFT, DIALOG_GAP);
    root->Add(row, 0, wxEXPAND | wxALL, DIALOG_MARGIN);
    // Escape then acts as the Cancel button does.
    SetEscapeId(wxID_CANCEL);
}

// Gives nullptr for a key that has no text box.
wxTextCtrl* MetadataDialog::field(std::string_view key) const {
    const auto found = fields_.find(key);
    return found != fields_.end() ? found->second : nullptr;
}

// Replaces the contents of every box, including what the user has typed. ChangeValue, unlike
// SetValue, sends no text event.
void MetadataDialog::set_metadata(const Metadata& metadata) {
    metadata_ = metadata;
    for (const auto& [key, text] : fields_) {
        text->ChangeValue(wxString::FromUTF8(metadata_field_text(metadata_, key)));
    }
}

// An editor given to the constructor takes precedence over the shared one. It is held by plain
// pointer, so it must outlive the dialog's use of it.
const MetadataEditor& MetadataDialog::_editor() const {
    return editor_ != nullptr ? *editor_ : metadata_editor();
}

// Needs filepath_ to be set; both callers see to that. Availability is checked again because the
// constructor calls this even when no Load button was made. When reading fails, the boxes keep
// their contents.
void MetadataDialog::_load_from_file() {
    if (!_editor().is_available()) {
        show_message(message_box_, this, from_utf8(tr("FFmpeg is required to read metadata.")),
                     from_utf8(tr("FFmpeg Not Available")), wxOK | wxICON_WARNING);
        return;
    }
    if (const auto read = _editor().read_metadata(*filepath_)) {
        set_metadata(*read);
    } else {
        show_message(message_box_, this, from_utf8(tr("Could not read metadata from this file.")),
                     from_utf8(tr("Metadata")), wxOK | wxICON_WARNING);
    }
}

void MetadataDialog::_on_save() {
    // The lambda dereferences what field() returns, so each key requested must have a box made by
    // _build_fields.
    metadata_ = metadata_from_fields(
        [this](std::string_view key) { return field(key)->GetValue().utf8_string(); });
    _end(wxID_SAVE);
}

void MetadataDialog::_end(int result) {
    // EndModal is valid only while ShowModal is running, hence the separate path.
    if (IsModal()) {
        EndModal(result);
    } else {
        // Shown without a modal loop (as tests do): the result still reads as ShowModal's.
        SetReturnCode(result);
        // Hiding leaves the dialog alive, so the caller can still read the return code and
        // metadata.
        Hide();
    }
}

}  // namespace tavisk
