#pragma once

#include <wx/dialog.h>

#include "app/core/media_info.h"

class wxTextCtrl;

namespace tavisk {

// Everything known about the analysed item as one read-only text, read line by line. Changes
// nothing; ShowModal gives wxID_OK however it is closed.
class MediaInfoDialog : public wxDialog {
  public:
    MediaInfoDialog(wxWindow* parent, const MediaInfo& info);

    wxTextCtrl* text_view() const { return text_; }

  private:
    wxTextCtrl* text_ = nullptr;
};

}  // namespace tavisk
