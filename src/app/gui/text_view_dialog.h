#pragma once

class wxButton;
class wxDialog;
class wxSizer;
class wxWindow;

// Pieces shared by the dialogs that show one read-only text (media information, help, about).
namespace tavisk {

// Creates the "Close (Escape)" button with wxID_OK and adds it to sizer with align (wxALIGN_RIGHT
// or wxALIGN_CENTER_HORIZONTAL). Escape and the close box press it, so every way out ends the
// dialog the same way.
wxButton* add_close_button(wxDialog* dialog, wxSizer* sizer, int align);

// Puts the keyboard focus on view whenever dialog is shown: a screen reader then starts reading
// the text instead of announcing the button.
void focus_when_shown(wxDialog* dialog, wxWindow* view);

}  // namespace tavisk
