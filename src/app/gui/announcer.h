#pragma once

#include <memory>

#include <wx/string.h>

class wxWindow;

namespace tavisk {

// Has the screen reader speak a sentence as it appears, without moving the focus. Each platform
// has its half: on GTK an accessible of the notification role that shows with the text, which
// Orca speaks when it appears; on Windows a UI Automation notification.
class Announcer {
  public:
    virtual ~Announcer() = default;
    virtual void announce(const wxString& sentence) = 0;
};

// An announcer that lives in parent (a shown window of the frame) and goes with it.
std::unique_ptr<Announcer> make_announcer(wxWindow* parent);

}  // namespace tavisk
