/*
 * Stacks the program's name, its version, the notices and a close button in one resizable column,
 * and hands the notices' text field to the focus helper last, once the layout is set.
 */
#include "app/gui/about_dialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/app_info.h"
#include "app/core/translation.h"
#include "app/gui/dialog_support.h"
#include "app/gui/text_view_dialog.h"
#include "app/help_content.h"

namespace tavisk {

AboutDialog::AboutDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY,
               wxString::FromUTF8(tr_format("About {app_name}", fmt::arg("app_name", APP_NAME))),
               wxDefaultPosition, wxSize(640, 520), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    root->Add(make_heading(this, APP_NAME, 16), 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 15);
    root->Add(make_heading(this,
                           wxString::FromUTF8(
                               tr_format("Version {version}", fmt::arg("version", APP_VERSION))),
                           11, false),
              0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 5);
    text_ = make_text_view(this, wxString::FromUTF8(about_content()),
                           wxString::FromUTF8(tr("About Information")));
    // Proportion 1, against 0 for both headings, gives the text the height left over, so enlarging
    // the dialog shows more lines of it.
    root->Add(text_, 1, wxEXPAND | wxALL, 10);
    add_close_button(this, root, wxALIGN_CENTER_HORIZONTAL);
    // The dialog owns root from here on and deletes it with itself.
    SetSizer(root);
    CentreOnParent();
    focus_when_shown(this, text_);
}

}  // namespace tavisk
