#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <atk/atk.h>
#include <gtk/gtk.h>
#endif

namespace tavisk {
class ReportList;
}

namespace tavisk::test {

// Runs wx's event handling (GTK events, pending wx events, then idle events) for about ms
// milliseconds. Tests use it where wx does its work later, at idle time or on the next event.
void pump_events(int ms = 50);

// Pumps events until predicate holds or timeout_ms pass; returns whether it held.
bool wait_until(const std::function<bool()>& predicate, int timeout_ms = 5000);

// Shows top at a fixed place, gives window the keyboard focus and moves the pointer over it
// (without a window manager the X focus follows the pointer); false when the focus did not
// arrive in time.
bool focus_for_input(wxWindow* top, wxWindow* window);

// The first descendant of parent (depth first, parent excluded) of type T named name.
template <typename T>
T* find_child(wxWindow* parent, const wxString& name) {
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* match = dynamic_cast<T*>(child); match != nullptr && child->GetName() == name) {
            return match;
        }
        if (T* match = find_child<T>(child, name)) {
            return match;
        }
    }
    return nullptr;
}

// Whether a static text below parent shows text (mnemonic escapes such as "&&" resolved).
bool has_static_text(wxWindow* parent, const wxString& text);

// Sends a click of the button named name below dialog, as a press would.
void click_button(wxWindow* dialog, const wxString& name);

// Destroys a top-level window when a test ends, however it ends.
template <typename T>
class Owned {
  public:
    explicit Owned(T* window) : window_(window) {}
    ~Owned() {
        window_->Destroy();
        pump_events(0);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* operator->() const { return window_; }
    T* get() const { return window_; }

  private:
    T* window_;
};

#ifdef __WXGTK__
// Screen position of the middle of a row's first cell, found through GTK rather than through
// wx, which ReportList itself relies on.
wxPoint row_centre_on_screen(ReportList* list, int row);

// "" when the accessible has no name.
std::string accessible_name(AtkObject* accessible);
AtkRole accessible_role(AtkObject* accessible);
// The targets of the accessible's relation of that type; empty when it has none.
std::vector<AtkObject*> relation_targets(AtkObject* accessible, AtkRelationType type);
// The accessible of the widget GTK has given the focus in window's top-level window, as GTK
// reports it to assistive technology (a combo box for its inner button).
AtkObject* focused_accessible(wxWindow* window);
#endif

}  // namespace tavisk::test
