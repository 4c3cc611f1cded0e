#pragma once

#include <wx/dialog.h>

#include "app/core/format_view.h"
#include "app/core/media_info.h"

class wxNotebook;
class wxTextCtrl;

namespace tavisk {

class ReportList;

// A read-only look at every format the source offers for one item: formats with video on one
// page, the rest on another, and the details of the last selected format below them. Nothing
// is chosen here; ShowModal gives wxID_CANCEL for Close, Escape and the close box.
class FormatExplorerDialog : public wxDialog {
  public:
    FormatExplorerDialog(wxWindow* parent, const MediaInfo& info);

    // For tests.
    wxNotebook* pages() const { return pages_; }
    ReportList* video_list() const { return video_list_; }
    ReportList* audio_list() const { return audio_list_; }
    wxTextCtrl* details() const { return details_; }

  private:
    ReportList* _add_page(const wxString& title, const wxString& accessible_name);
    void _show_details(FormatListKind kind, long row);

    FormatLists formats_;
    wxNotebook* pages_ = nullptr;
    ReportList* video_list_ = nullptr;
    ReportList* audio_list_ = nullptr;
    wxTextCtrl* details_ = nullptr;
};

}  // namespace tavisk
