/*
 * Builds a resizable window around one read-only text field that holds the whole manual, with a
 * heading above it and a Close button below.
 */
#include "app/gui/help_dialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/app_info.h"
#include "app/core/translation.h"
#include "app/gui/dialog_support.h"
#include "app/gui/text_view_dialog.h"
#include "app/help_content.h"

namespace tavisk {

HelpDialog::HelpDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY,
               wxString::FromUTF8(tr_format("Help - {app_name}", fmt::arg("app_name", APP_NAME))),
               wxDefaultPosition, wxSize(720, 620), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    root->Add(
        make_heading(
            this, wxString::FromUTF8(tr_format("{app_name} Help", fmt::arg("app_name", APP_NAME))),
            14),
        0, wxALL, 10);
    // Kept in a member because focus_when_shown needs it below and text_view() hands it out; the
    // dialog, as its wx parent, destroys it.
    text_ = make_text_view(this, wxString::FromUTF8(help_content()),
                           wxString::FromUTF8(tr("Help Content")));
    root->Add(text_, 1, wxEXPAND | wxALL, 5);
    add_close_button(this, root, wxALIGN_RIGHT);
    SetSizer(root);
    CentreOnParent();
    focus_when_shown(this, text_);
}

}  // namespace tavisk
