#pragma once

#include <wx/string.h>

class wxStaticBox;
class wxStatusBar;
class wxWindow;
#ifdef __WXGTK__
// The same declaration as ATK's own, so that this header does not pull in ATK.
typedef struct _AtkObject AtkObject;
#endif

// Names and label links that a screen reader can use. On GTK a wx window name never reaches the
// accessible object, so a text field would be announced without a name and a choice by its
// selected item; these helpers set the ATK side explicitly.
namespace tavisk::a11y {

// Mends, once for the whole process, what the toolkit does wrongly for keyboard and
// screen-reader users in every window (what a screen reader is told, keys a list keeps from
// the menus): call it before the first window is made.
void prepare_toolkit();

// Gives control the accessible name and, when label is not null, links the two both ways
// (labelled-by on the control's focus accessible, label-for on the label's). Calling it again
// with another label replaces the old links. Also sets the wx window name to name. Safe before
// the widget is realized: the accessible objects exist from creation on.
void set_accessible(wxWindow* control, const wxString& name, wxWindow* label = nullptr);

// A framed group: its caption names it and labels it, and nothing else. wx would otherwise
// point the caption at whichever control follows the box.
void set_group(wxStaticBox* box);

// Shows text in the first field of bar and makes it the bar's accessible name, with the status
// bar role, so that a screen reader can read the current status. Call it on every change.
void set_status_bar_text(wxStatusBar* bar, const wxString& text);

#ifdef __WXGTK__
// The accessible a screen reader lands on when control has the focus: the GtkTextView of a
// multi-line text, the GtkTreeView of a data view or list box, the GtkComboBox of a choice (GTK
// reports focus on the combo's inner button as the combo itself), otherwise the first widget
// that can take the focus, or the control's own widget when none can. Not owned by the caller.
AtkObject* focus_accessible(wxWindow* control);
#endif

}  // namespace tavisk::a11y
