/*
 * Runs the wx event loop by hand so that a GUI test can act, wait and look within one function.
 * pump_events is the base: wait_until calls it in 10 ms slices between checks of a condition, and
 * focus_for_input waits that way for a window to be shown and then focused. The lookups walk child
 * windows by label or name. Under GTK, further helpers read row positions and accessibility data
 * from the toolkit itself.
 */
#include "gui_test_support.h"

#include <chrono>
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "app/gui/report_list.h"

namespace tavisk::test {

void pump_events(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The body runs once even for ms = 0, which is how Owned's destructor gives a destroyed window
    // the pass in which wx deletes it.
    do {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        // ProcessIdle returns true while a handler wants more idle time, so the loop drains idle
        // work before the clock is looked at.
        while (wxTheApp->ProcessIdle()) {
        }
        if (ms > 0) {
            wxMilliSleep(5);
        }
    } while (std::chrono::steady_clock::now() < deadline);
}

bool wait_until(const std::function<bool()>& predicate, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The predicate is tested before the clock: a condition that already holds costs no pumping,
    // and one met during the last slice still counts.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pump_events(10);
    }
    return true;
}

bool focus_for_input(wxWindow* top, wxWindow* window) {
    top->Move(40, 40);
    top->Show();
    top->Raise();
    if (!wait_until([window] { return window->IsShownOnScreen(); })) {
        return false;
    }
    wxUIActionSimulator simulator;
    const wxRect rect = window->GetScreenRect();
    simulator.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + 2);
    window->SetFocus();
    return wait_until([window] {
        wxWindow* focus = wxWindow::FindFocus();
        // Composite controls hand the focus to an inner child, so a descendant counts as well.
        return focus != nullptr && (focus == window || window->IsDescendant(focus));
    });
}

bool has_static_text(wxWindow* parent, const wxString& text) {
    for (wxWindow* child : parent->GetChildren()) {
        if ((dynamic_cast<wxStaticText*>(child) != nullptr &&
             wxControl::RemoveMnemonics(child->GetLabel()) == text) ||
            has_static_text(child, text)) {
            return true;
        }
    }
    return false;
}

void click_button(wxWindow* dialog, const wxString& name) {
    auto* button = find_child<wxButton>(dialog, name);
    // A missing button fails the test but returns only from this helper; the caller's next line
    // still runs.
    ASSERT_NE(button, nullptr) << name;
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

#ifdef __WXGTK__
wxPoint row_centre_on_screen(ReportList* list, int row) {
    GtkTreeView* view = GTK_TREE_VIEW(list->GtkGetTreeView());
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle cell{};
    // Without a column GTK fills in only y and height, so x stays 0 and the point lies 20 pixels
    // in: y 48 and height 24 give (20, 60), still relative to the area below the headings.
    gtk_tree_view_get_cell_area(view, path, nullptr, &cell);
    gtk_tree_path_free(path);
    int x = 0;
    int y = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(view, cell.x + 20, cell.y + cell.height / 2,
                                                      &x, &y);
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &origin_x, &origin_y);
    // A widget without a window of its own reports its parent's, so its offset inside that parent
    // has to be added.
    if (!gtk_widget_get_has_window(GTK_WIDGET(view))) {
        origin_x += allocation.x;
        origin_y += allocation.y;
    }
    return {origin_x + x, origin_y + y};
}

std::string accessible_name(AtkObject* accessible) {
    const char* name = atk_object_get_name(accessible);
    return name != nullptr ? name : "";
}

AtkRole accessible_role(AtkObject* accessible) {
    return atk_object_get_role(accessible);
}

std::vector<AtkObject*> relation_targets(AtkObject* accessible, AtkRelationType type) {
    std::vector<AtkObject*> targets;
    AtkRelationSet* relations = atk_object_ref_relation_set(accessible);
    if (relations == nullptr) {
        return targets;
    }
    if (AtkRelation* relation = atk_relation_set_get_relation_by_type(relations, type)) {
        GPtrArray* array = atk_relation_get_target(relation);
        for (guint i = 0; i < array->len; ++i) {
            // The pointers carry no reference for the caller; they are good only while the widgets
            // behind them live.
            targets.push_back(ATK_OBJECT(g_ptr_array_index(array, i)));
        }
    }
    g_object_unref(relations);
    return targets;
}

AtkObject* focused_accessible(wxWindow* window) {
    GtkWidget* top = gtk_widget_get_toplevel(window->GetHandle());
    GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
    if (focus == nullptr) {
        return nullptr;
    }
    if (GtkWidget* combo = gtk_widget_get_ancestor(focus, GTK_TYPE_COMBO_BOX);
        combo != nullptr && !gtk_combo_box_get_has_entry(GTK_COMBO_BOX(combo))) {
        focus = combo;
    }
    return gtk_widget_get_accessible(focus);
}
#endif

}  // namespace tavisk::test
