#include <wx/statbox.h>
#include <wx/statusbr.h>
#include <wx/window.h>

#include "app/gui/accessibility.h"

// The native controls report their names, labels and roles to UI Automation themselves: a
// window's name is its accessible name, a static text before a control is its label.
namespace tavisk::a11y {

void prepare_toolkit() {}

void set_accessible(wxWindow* control, const wxString& name, wxWindow* /*label*/) {
    control->SetName(name);
}

void set_group(wxStaticBox* /*box*/) {}

void set_status_bar_text(wxStatusBar* bar, const wxString& text) {
    bar->SetStatusText(text);
}

}  // namespace tavisk::a11y
