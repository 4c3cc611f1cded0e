#pragma once

#include <wx/dialog.h>

class wxTextCtrl;

namespace tavisk {

// The user manual in one read-only text field; ShowModal gives wxID_OK however it is closed.
class HelpDialog : public wxDialog {
  public:
    explicit HelpDialog(wxWindow* parent);

    wxTextCtrl* text_view() const { return text_; }

  private:
    wxTextCtrl* text_ = nullptr;
};

}  // namespace tavisk
