#pragma once

#include <functional>
#include <string_view>

#include <wx/defs.h>
#include <wx/font.h>
#include <wx/string.h>

class wxButton;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

// Pieces every dialog shares: the message-box seam, headings and the read-only text views
// that a screen reader reads line by line.
namespace tavisk {

// Our texts are UTF-8, the toolkit's wide: every text shown crosses here.
inline wxString u(std::string_view text) {
    return wxString::FromUTF8(text.data(), text.size());
}

// Every dialog's spacing: around its contents, and between a label and its control.
constexpr int DIALOG_MARGIN = 10;
constexpr int DIALOG_GAP = 5;

// Shows a message box and gives the button pressed (wxYES, wxNO, wxOK...). Tests put their own
// in its place to answer questions without a modal loop.
using MessageBoxFn =
    std::function<int(const wxString& message, const wxString& caption, long style)>;

// fn when set, else a real message box parented to parent.
int show_message(const MessageBoxFn& fn, wxWindow* parent, const wxString& message,
                 const wxString& caption, long style);

// A button whose accessible name is its label.
wxButton* make_button(wxWindow* parent, wxWindowID id, const wxString& label);

// A static text in the dialog's font at points, bold when asked. "&" in text is shown as is.
wxStaticText* make_heading(wxWindow* parent, const wxString& text, int points, bool bold = true);

// "Consolas" at points where the system has it (Windows); elsewhere the system's monospace
// face at the same size, so columns of text still line up.
wxFont text_view_font(int points);

// A multi-line, read-only, non-wrapping rich text field holding text in text_view_font(10),
// with its accessible name set.
wxTextCtrl* make_text_view(wxWindow* parent, const wxString& text, const wxString& accessible_name);

}  // namespace tavisk
