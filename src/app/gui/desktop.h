#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <wx/toplevel.h>
#include <wx/window.h>

#include "app/utils/notifications.h"

class wxNotificationMessage;

namespace tavisk {

// Desktop notifications. On GTK they go straight to the desktop's notification service over
// D-Bus, without waiting for its answer: the toolkit's own notification call waits for the
// service, which costs tens of milliseconds per notification on the GUI thread (and a frozen
// window while a long playlist is queued). Elsewhere the toolkit's notification is used. A
// notification that cannot be shown is dropped without a word: it is never worth an error.
class DesktopNotifier : public Notifier {
  public:
    explicit DesktopNotifier(wxWindow* parent);
    ~DesktopNotifier() override;
    void show(const std::string& title, const std::string& message, NotificationIcon icon) override;

  private:
    wxWindow* parent_;
    std::unique_ptr<wxNotificationMessage> shown_;  // where a notification lives while shown
};

// The clipboard's text, or "" when it cannot be opened or holds no text (an image, files).
std::string get_clipboard_text();
// Puts text on the clipboard; false when the clipboard cannot be opened.
bool set_clipboard_text(const std::string& text);

// Gives the process the name its desktop entry is known by (the window class that the entry's
// StartupWMClass names, and the application id), so that the desktop shows the entry's name and
// icon for the window. Called once the toolkit has started, before the first window.
void set_desktop_identity();
// The same name as the class of a top-level window not yet shown.
void set_window_class(wxTopLevelWindow* window);

// Called as a top-level window closes for good: it leaves any keyboard menu mode it is in and
// enters none from then on. Windows' menu mode is a modal loop of the system's own, and one
// running on a window that is already hidden and waiting for deletion never ends, nor does the
// program: Wine enters it on the release of Alt after an Alt+F4 that the menu's accelerator
// took (Windows itself does not, since the F4 in between cancels it there).
void end_menu_mode(wxTopLevelWindow* closing);

// Hands a file to the desktop's default application for it, or a folder to its file manager.
// The opened program belongs to the desktop, not to us, so it is not one of our children and
// stays open when the application closes. False when the desktop refused.
bool open_with_desktop(const std::filesystem::path& path);

}  // namespace tavisk
