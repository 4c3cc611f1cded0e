#pragma once

#include <wx/dialog.h>

class wxTextCtrl;

namespace tavisk {

// Name, version and the notices, the notices in a read-only text field so that a screen reader
// can read them line by line. ShowModal gives wxID_OK however it is closed.
class AboutDialog : public wxDialog {
  public:
    explicit AboutDialog(wxWindow* parent);

    wxTextCtrl* text_view() const { return text_; }

  private:
    wxTextCtrl* text_ = nullptr;
};

}  // namespace tavisk
