#include <windows.h>

#include <shellapi.h>

#include <wx/app.h>
#include <wx/notifmsg.h>

#include "app/gui/desktop.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"

namespace tavisk {

namespace {

// Refuses the menu mode to every window whose top-level window is closing: taken as handled,
// the command never reaches the system's default handling, which would start the loop.
bool refuse_menu_mode_while_closing(wxWindowMSW* window, WXUINT, WXWPARAM command, WXLPARAM) {
    if ((command & 0xFFF0) != SC_KEYMENU) {
        return false;
    }
    wxWindow* top = wxGetTopLevelParent(window);
    return top != nullptr && (top->IsBeingDeleted() || wxPendingDelete.Member(top));
}

}  // namespace

void end_menu_mode(wxTopLevelWindow* /*closing*/) {
    static const bool registered =
        wxWindow::MSWRegisterMessageHandler(WM_SYSCOMMAND, &refuse_menu_mode_while_closing);
    (void)registered;
    // The close may itself come from inside the loop (a timer's handler): end it too.
    ::EndMenu();
}

// Toasts where Windows has them, as the toolkit advises before the first notification; a
// notification icon's balloon where it has not.
DesktopNotifier::DesktopNotifier(wxWindow* parent) : parent_(parent) {
    static const bool toasts = wxNotificationMessage::MSWUseToasts("TaviskMediaDownloader");
    (void)toasts;
}

// The message object owns the icon, so the latest one is kept until the next replaces it.
void DesktopNotifier::show(const std::string& title, const std::string& message,
                           NotificationIcon icon) {
    try {
        auto notification = std::make_unique<wxNotificationMessage>(
            wxString::FromUTF8(title), wxString::FromUTF8(message), parent_);
        notification->SetFlags(icon == NotificationIcon::warning ? wxICON_WARNING
                                                                 : wxICON_INFORMATION);
        if (notification->Show()) {
            shown_ = std::move(notification);
        }
    } catch (...) {
        // Nothing to do: the status line has already said the same thing.
    }
}

bool open_with_desktop(const std::filesystem::path& path) {
    const std::wstring target = std::filesystem::absolute(path).wstring();
    // Values above 32 mean success; the handle is only there for old programs' sake.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        logger()->warn("Could not open {}: error {}", path_to_utf8(path), result);
        return false;
    }
    return true;
}

void set_desktop_identity() {
    // Windows finds the program's icon and name in its own resources.
}

void set_window_class(wxTopLevelWindow*) {}

}  // namespace tavisk
