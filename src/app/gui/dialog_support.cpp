/*
 * Builds the small controls that dialogs are put together from, and lets a caller answer message
 * boxes with a function of its own. Each maker creates its control as a child of the parent it is
 * given, so the parent destroys it and the caller only places it in a sizer.
 */
#include "app/gui/dialog_support.h"

#include <wx/button.h>
#include <wx/fontenum.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/gui/accessibility.h"

namespace tavisk {

int show_message(const MessageBoxFn& fn, wxWindow* parent, const wxString& message,
                 const wxString& caption, long style) {
    // A replacement gets the message, caption and style but not the parent; its result is returned
    // unchanged.
    if (fn) {
        return fn(message, caption, style);
    }
    return wxMessageBox(message, caption, style, parent);
}

wxButton* make_button(wxWindow* parent, wxWindowID id, const wxString& label) {
    auto* button = new wxButton(parent, id, label);
    // A translation may give the label a mnemonic; the name a screen reader speaks has none.
    a11y::set_accessible(button, wxControl::RemoveMnemonics(label));
    return button;
}

wxStaticText* make_heading(wxWindow* parent, const wxString& text, int points, bool bold) {
    // The escape doubles each ampersand, so "R&B" is stored as "R&&B" and drawn as "R&B" instead
    // of underlining the B.
    auto* heading = new wxStaticText(parent, wxID_ANY, wxControl::EscapeMnemonics(text));
    wxFont font = heading->GetFont();
    font.SetPointSize(points);
    if (bold) {
        font.SetWeight(wxFONTWEIGHT_BOLD);
    }
    heading->SetFont(font);
    return heading;
}

wxFont text_view_font(int points) {
    // Asked once, on the first call, and remembered for the rest of the run.
    static const bool has_consolas = wxFontEnumerator::IsValidFacename("Consolas");
    if (has_consolas) {
        return wxFont(wxFontInfo(points).FaceName("Consolas"));
    }
    // The teletype family is the desktop's configured monospace face ("monospace" on GTK).
    return wxFont(wxFontInfo(points).Family(wxFONTFAMILY_TELETYPE));
}

wxTextCtrl* make_text_view(wxWindow* parent, const wxString& text,
                           const wxString& accessible_name) {
    auto* view = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxTE_RICH2);
    view->SetFont(text_view_font(10));
    view->SetValue(text);
    // Puts the caret at the top, so that reading starts from the first line.
    view->SetInsertionPoint(0);
    a11y::set_accessible(view, accessible_name);
    return view;
}

}  // namespace tavisk
