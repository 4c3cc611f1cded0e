#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <wx/dialog.h>

#include "app/core/metadata.h"
#include "app/gui/dialog_support.h"

class wxButton;
class wxTextCtrl;

namespace tavisk {

// The form for the nine tags of an audio file, loaded from filepath when one is given, or blank.
// It never writes a file: the caller takes get_metadata() after wxID_SAVE. Cancel, Escape and
// the close box give wxID_CANCEL and leave the map as it was.
class MetadataDialog : public wxDialog {
  public:
    // message_box: empty shows real message boxes. editor: the one to read with; null takes the
    // process-wide metadata_editor(), which is only made when a file needs it.
    MetadataDialog(wxWindow* parent, std::optional<std::filesystem::path> filepath = std::nullopt,
                   MessageBoxFn message_box = {}, const MetadataEditor* editor = nullptr);

    const Metadata& get_metadata() const { return metadata_; }
    // Makes metadata the dialog's map and shows it; a missing key shows as an empty field.
    void set_metadata(const Metadata& metadata);

    // For tests and for the owner's own checks.
    wxTextCtrl* field(std::string_view key) const;
    wxButton* load_button() const { return load_button_; }

  private:
    void _build_fields(wxSizer* root);
    void _build_buttons(wxSizer* root);
    const MetadataEditor& _editor() const;
    void _load_from_file();
    void _on_save();
    void _end(int result);

    std::optional<std::filesystem::path> filepath_;
    MessageBoxFn message_box_;
    const MetadataEditor* editor_;
    Metadata metadata_;
    std::map<std::string, wxTextCtrl*, std::less<>> fields_;
    wxButton* load_button_ = nullptr;
};

}  // namespace tavisk
