#include <wx/access.h>
#include <wx/statbox.h>
#include <wx/statusbr.h>
#include <wx/window.h>

#include "app/gui/accessibility.h"

// The native controls report their roles to UI Automation and MSAA themselves, and a control
// takes its name from the static text just before it. A control with no such label (a list, a
// read-only text in a framed group) gets its name from an accessible object of ours; everything
// else about it stays the system's.
namespace tavisk::a11y {

namespace {

class NamedAccessible : public wxAccessible {
  public:
    NamedAccessible(wxWindow* window, const wxString& name) : wxAccessible(window), name_(name) {}

    wxAccStatus GetName(int child_id, wxString* name) override {
        if (child_id != wxACC_SELF) {
            return wxACC_NOT_IMPLEMENTED;
        }
        *name = name_;
        return wxACC_OK;
    }

  private:
    wxString name_;
};

}  // namespace

void prepare_toolkit() {}

void set_accessible(wxWindow* control, const wxString& name, wxWindow* label) {
    control->SetName(name);
    if (label == nullptr) {
        control->SetAccessible(new NamedAccessible(control, name));
    }
}

void set_group(wxStaticBox* /*box*/) {}

void set_status_bar_text(wxStatusBar* bar, const wxString& text) {
    bar->SetStatusText(text);
}

}  // namespace tavisk::a11y
