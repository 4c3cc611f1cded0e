/*
 * Helpers for dialogs that show one text: one builds the closing button and wires Enter, Escape
 * and the close box to it, the other moves the first focus to the text.
 */
#include "app/gui/text_view_dialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

#include "app/core/translation.h"
#include "app/gui/accessibility.h"
#include "app/gui/dialog_support.h"

namespace tavisk {

namespace {}  // namespace

wxButton* add_close_button(wxDialog* dialog, wxSizer* sizer, int align) {
    // One button for the Help, About and Media Information dialogs.
    const wxString text = wxString::FromUTF8(trc("Text view dialog", "Close (Escape)"));
    auto* close = new wxButton(dialog, wxID_OK, text);
    a11y::set_accessible(close, text);
    sizer->Add(close, 0, align | wxALL, DIALOG_MARGIN);
    dialog->SetAffirmativeId(wxID_OK);
    dialog->SetEscapeId(wxID_OK);
    return close;
}

void focus_when_shown(wxDialog* dialog, wxWindow* view) {
    dialog->Bind(wxEVT_INIT_DIALOG, [view](wxInitDialogEvent& event) {
        view->SetFocus();
        // Skip lets the toolkit's own handling of the event, which fills the controls with their
        // data, run as well.
        event.Skip();
    });
}

}  // namespace tavisk
