#include "app/gui/desktop.h"

#include <wx/clipbrd.h>
#include <wx/notifmsg.h>
#include <wx/utils.h>

#include "app/utils/logger.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace tavisk {

void DesktopNotifier::show(const std::string& title, const std::string& message,
                           NotificationIcon icon) {
    try {
        wxNotificationMessage notification(wxString::FromUTF8(title), wxString::FromUTF8(message),
                                           parent_);
        notification.SetFlags(icon == NotificationIcon::warning ? wxICON_WARNING
                                                                : wxICON_INFORMATION);
        notification.Show();
    } catch (...) {
        // Nothing to do: the status line has already said the same thing.
    }
}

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
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    wxTheClipboard->Flush();
    return true;
}

bool open_with_desktop(const std::filesystem::path& path) {
#ifdef __WXGTK__
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
    bool opened = false;
    if (uri != nullptr) {
        opened = gtk_show_uri_on_window(nullptr, uri, GDK_CURRENT_TIME, &error) != FALSE;
        g_free(uri);
    }
    if (!opened) {
        logger()->warn("Could not open {}: {}", path.string(),
                       error != nullptr ? error->message : "unknown error");
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    return opened;
#else
    return wxLaunchDefaultApplication(wxString::FromUTF8(path.u8string()));
#endif
}

}  // namespace tavisk
