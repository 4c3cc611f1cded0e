/*
 * Moves text between the clipboard and UTF-8 strings; each call opens the clipboard through a
 * locker, which closes it again on every return path.
 */
#include "app/gui/desktop.h"

#include <wx/clipbrd.h>
#include <wx/notifmsg.h>

namespace tavisk {

// Defined here because deleting the held notification needs its complete type, which the header
// only forward-declares.
DesktopNotifier::~DesktopNotifier() = default;

std::string get_clipboard_text() {
    try {
        wxClipboardLocker locker(wxTheClipboard);
        if (!locker) {
            return {};
        }
        if (!wxTheClipboard->IsSupported(wxDF_UNICODETEXT) &&
            !wxTheClipboard->IsSupported(wxDF_TEXT)) {
            return {};
        }
        wxTextDataObject data;
        if (!wxTheClipboard->GetData(data)) {
            return {};
        }
        return data.GetText().utf8_string();
    } catch (...) {
        return {};
    }
}

bool set_clipboard_text(const std::string& text) {
    wxClipboardLocker locker(wxTheClipboard);
    if (!locker) {
        return false;
    }
    // The clipboard takes ownership of the data object, so it is not deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    wxTheClipboard->Flush();
    return true;
}

}  // namespace tavisk
