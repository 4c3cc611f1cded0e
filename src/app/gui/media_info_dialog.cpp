/*
 * Builds, in its constructor, a resizable dialog that shows one text made from the analysed item
 * under a heading, and gives that text the focus once shown.
 */
#include "app/gui/media_info_dialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/core/media_text.h"
#include "app/core/translation.h"
#include "app/gui/dialog_support.h"
#include "app/gui/text_view_dialog.h"

namespace tavisk {

MediaInfoDialog::MediaInfoDialog(wxWindow* parent, const MediaInfo& info)
    : wxDialog(parent, wxID_ANY,
               wxString::FromUTF8(
                   tr_format("Media Information - {title}", fmt::arg("title", info.title))),
               wxDefaultPosition, wxSize(680, 580), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    const wxString heading = wxString::FromUTF8(tr("Media Information"));
    root->Add(make_heading(this, heading, 14), 0, wxALL, 10);
    text_ = make_text_view(this, wxString::FromUTF8(media_info_text(info)), heading);
    // Proportion 1 hands the text all the height gained when the dialog is enlarged; heading and
    // button keep theirs.
    root->Add(text_, 1, wxEXPAND | wxALL, 5);
    add_close_button(this, root, wxALIGN_RIGHT);
    SetSizer(root);
    CentreOnParent();
    focus_when_shown(this, text_);
}

}  // namespace tavisk
