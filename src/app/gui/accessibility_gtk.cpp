#include <vector>

#include <atk/atk.h>
#include <gtk/gtk.h>
#include <wx/statbox.h>
#include <wx/statusbr.h>
#include <wx/window.h>

#include "app/gui/accessibility.h"

namespace tavisk::a11y {

namespace {

// The widget that takes the keyboard focus for widget, or null when none does.
GtkWidget* first_focusable(GtkWidget* widget) {
    if (GTK_IS_COMBO_BOX(widget)) {
        // Without an entry the focus sits on an inner toggle button, which GTK reports to
        // assistive technology as the combo box itself; with an entry the entry is reported.
        GtkComboBox* combo = GTK_COMBO_BOX(widget);
        if (gtk_combo_box_get_has_entry(combo)) {
            return gtk_bin_get_child(GTK_BIN(combo));
        }
        return widget;
    }
    // wx wraps text views, list boxes and data views in a scrolled window that can take the
    // focus itself but only passes it on; the view inside is what the user works in.
    if (GTK_IS_SCROLLED_WINDOW(widget) || GTK_IS_VIEWPORT(widget)) {
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) {
            if (GtkWidget* found = first_focusable(child)) {
                return found;
            }
        }
    }
    if (gtk_widget_get_can_focus(widget)) {
        return widget;
    }
    if (!GTK_IS_CONTAINER(widget)) {
        return nullptr;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
        found = first_focusable(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    return found;
}

GtkWidget* focus_widget(wxWindow* control) {
    GtkWidget* widget = control->GetHandle();
    if (widget == nullptr) {
        return nullptr;
    }
    GtkWidget* focusable = first_focusable(widget);
    return focusable != nullptr ? focusable : widget;
}

// wx points each label's mnemonic widget at the outer widget of the next focusable sibling
// whenever it redoes the tab order at idle time, and GTK derives label relations from that
// link, so a label of ours would also label a wrapper (or another control). Once a label has
// been given to set_accessible it keeps the widget chosen there, or none after it stops
// labelling that control. Held by weak reference, as either widget may be destroyed first.
constexpr const char* LABEL_TARGET_KEY = "tavisk-label-target";

void keep_mnemonic_target(GtkLabel* label) {
    auto* target_ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(label), LABEL_TARGET_KEY));
    if (target_ref == nullptr) {
        return;
    }
    auto* target = static_cast<GtkWidget*>(g_weak_ref_get(target_ref));
    if (gtk_label_get_mnemonic_widget(label) != target) {
        gtk_label_set_mnemonic_widget(label, target);
    }
    if (target != nullptr) {
        g_object_unref(target);
    }
}

void on_mnemonic_widget_changed(GObject* label, GParamSpec* /*property*/, gpointer /*data*/) {
    keep_mnemonic_target(GTK_LABEL(label));
}

void free_weak_ref(gpointer data) {
    auto* ref = static_cast<GWeakRef*>(data);
    g_weak_ref_clear(ref);
    delete ref;
}

// target may be null: the label then labels nothing through its mnemonic.
void pin_label(GtkWidget* label, GtkWidget* target) {
    if (!GTK_IS_LABEL(label)) {
        return;
    }
    const bool watched =
        g_signal_handler_find(label, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                              reinterpret_cast<gpointer>(on_mnemonic_widget_changed), nullptr) != 0;
    auto* ref = new GWeakRef;
    g_weak_ref_init(ref, target);
    g_object_set_data_full(G_OBJECT(label), LABEL_TARGET_KEY, ref, free_weak_ref);
    if (!watched) {
        g_signal_connect(label, "notify::mnemonic-widget", G_CALLBACK(on_mnemonic_widget_changed),
                         nullptr);
    }
    keep_mnemonic_target(GTK_LABEL(label));
}

// Removes every labelled-by link of accessible, and the label-for link back from each of its
// old labels, so that a control never carries two labels after being labelled again (and
// never keeps a link that something else made to the wrong inner widget).
void drop_labels(AtkObject* accessible) {
    AtkRelationSet* relations = atk_object_ref_relation_set(accessible);
    if (relations == nullptr) {
        return;
    }
    while (AtkRelation* relation =
               atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
        GPtrArray* targets = atk_relation_get_target(relation);
        std::vector<AtkObject*> labels;
        for (guint i = 0; i < targets->len; ++i) {
            labels.push_back(ATK_OBJECT(g_ptr_array_index(targets, i)));
        }
        atk_relation_set_remove(relations, relation);
        for (AtkObject* label : labels) {
            atk_object_remove_relationship(label, ATK_RELATION_LABEL_FOR, accessible);
            if (GTK_IS_ACCESSIBLE(label)) {
                pin_label(gtk_accessible_get_widget(GTK_ACCESSIBLE(label)), nullptr);
            }
        }
    }
    g_object_unref(relations);
}

// Tabbing into a text field that holds text, GTK reports the focus, then the whole text being
// selected and the caret moving to its end, then the focus a second time from an idle handler.
// Orca drops the first focus report as a duplicate of the second, and by the time it reads the
// caret report the field is focused, so that report makes the field its point of focus without
// a word: the user heard the text and "selected", never the field's label. So a field's text is
// kept selected while the field does not have the focus (GTK keeps the selection of a field the
// user has left anyway): GTK's select-on-focus then changes nothing, and the only reports are
// the focus, which Orca speaks as label, role and selected text.
void select_while_unfocused(GtkWidget* widget, bool leaving) {
    if (!GTK_IS_ENTRY(widget) || (!leaving && gtk_widget_is_focus(widget)) ||
        !gtk_editable_get_editable(GTK_EDITABLE(widget)) ||
        gtk_entry_get_text_length(GTK_ENTRY(widget)) == 0) {
        return;
    }
    gboolean select_on_focus = FALSE;
    g_object_get(gtk_widget_get_settings(widget), "gtk-entry-select-on-focus", &select_on_focus,
                 nullptr);
    if (select_on_focus) {
        gtk_editable_select_region(GTK_EDITABLE(widget), 0, -1);
    }
}

GtkWidget* widget_of(guint count, const GValue* values) {
    if (count == 0 || !G_VALUE_HOLDS_OBJECT(&values[0])) {
        return nullptr;
    }
    auto* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
    return GTK_IS_WIDGET(instance) ? GTK_WIDGET(instance) : nullptr;
}

gboolean select_when_idle(gpointer data) {
    auto* widget = static_cast<GtkWidget*>(data);
    if (!gtk_widget_in_destruction(widget)) {
        select_while_unfocused(widget, false);
    }
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
}

// A value set by the program (and a field's first value, which is set before it shows). wx
// puts the caret at the start after setting a value, so the selection waits for that. A field
// that is its window's focus is being typed into, even while the window is not the active one
// (a dialog the window manager has not activated yet): selecting its text then would have the
// next key replace everything typed so far.
gboolean on_text_changed(GSignalInvocationHint* /*hint*/, guint count, const GValue* values,
                         gpointer /*data*/) {
    GtkWidget* widget = widget_of(count, values);
    if (widget != nullptr && GTK_IS_ENTRY(widget) && !gtk_widget_is_focus(widget)) {
        g_idle_add(select_when_idle, g_object_ref(widget));
    }
    return TRUE;
}

gboolean on_focus_out(GSignalInvocationHint* /*hint*/, guint count, const GValue* values,
                      gpointer /*data*/) {
    if (GtkWidget* widget = widget_of(count, values)) {
        select_while_unfocused(widget, true);
    }
    return TRUE;
}

// Mends a window's accessible as it is realized, when its title and kind are set. GTK names a
// message box's accessible after its kind ("Information", "Question"), so a screen reader said
// that instead of the box's title. And wx makes every dialog a plain GTK window marked as a
// dialog only for the window manager, which a screen reader announced as a "frame".
gboolean on_realize(GSignalInvocationHint* /*hint*/, guint count, const GValue* values,
                    gpointer /*data*/) {
    GtkWidget* widget = widget_of(count, values);
    if (widget == nullptr || !GTK_IS_WINDOW(widget)) {
        return TRUE;
    }
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (GTK_IS_MESSAGE_DIALOG(widget)) {
        const gchar* title = gtk_window_get_title(GTK_WINDOW(widget));
        if (title != nullptr && *title != '\0') {
            atk_object_set_name(accessible, title);
        }
    } else if (gtk_window_get_type_hint(GTK_WINDOW(widget)) == GDK_WINDOW_TYPE_HINT_DIALOG &&
               atk_object_get_role(accessible) == ATK_ROLE_FRAME) {
        atk_object_set_role(accessible, ATK_ROLE_DIALOG);
    }
    return TRUE;
}

}  // namespace

AtkObject* focus_accessible(wxWindow* control) {
    GtkWidget* widget = focus_widget(control);
    return widget != nullptr ? gtk_widget_get_accessible(widget) : nullptr;
}

void prepare_toolkit() {
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    // An interface's signals exist once the interface has been initialised, which creating the
    // first field would do; the reference lasts as long as the process.
    g_type_default_interface_ref(GTK_TYPE_EDITABLE);
    g_signal_add_emission_hook(g_signal_lookup("changed", GTK_TYPE_EDITABLE), 0, on_text_changed,
                               nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("focus-out-event", GTK_TYPE_WIDGET), 0, on_focus_out,
                               nullptr, nullptr);
    // wx lets the focused control have a key before the menus' shortcuts, and a GTK list binds
    // Ctrl+N (move down) and Ctrl+F (start a search) for itself: with the focus in the queue
    // or the history, "Add Media URL" and "Format Explorer" did nothing. Typing still searches.
    GtkBindingSet* list_keys = gtk_binding_set_by_class(g_type_class_ref(GTK_TYPE_TREE_VIEW));
    for (const guint key : {GDK_KEY_n, GDK_KEY_f, GDK_KEY_F}) {
        gtk_binding_entry_remove(list_keys, key, GDK_CONTROL_MASK);
    }
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_realize, nullptr,
                               nullptr);
}

void set_accessible(wxWindow* control, const wxString& name, wxWindow* label) {
    control->SetName(name);
    GtkWidget* widget = focus_widget(control);
    if (widget == nullptr) {
        return;
    }
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    atk_object_set_name(accessible, name.utf8_str());
    drop_labels(accessible);
    if (label != nullptr && label->GetHandle() != nullptr) {
        GtkWidget* label_widget = focus_widget(label);
        AtkObject* label_accessible = gtk_widget_get_accessible(label_widget);
        atk_object_add_relationship(accessible, ATK_RELATION_LABELLED_BY, label_accessible);
        atk_object_add_relationship(label_accessible, ATK_RELATION_LABEL_FOR, accessible);
        pin_label(label_widget, widget);
    }
}

void set_group(wxStaticBox* box) {
    GtkWidget* frame = box->GetHandle();
    if (frame == nullptr || !GTK_IS_FRAME(frame)) {
        return;
    }
    AtkObject* accessible = gtk_widget_get_accessible(frame);
    atk_object_set_name(accessible, box->GetLabel().utf8_str());
    drop_labels(accessible);
    GtkWidget* caption = gtk_frame_get_label_widget(GTK_FRAME(frame));
    if (caption == nullptr) {
        return;
    }
    AtkObject* caption_accessible = gtk_widget_get_accessible(caption);
    atk_object_add_relationship(accessible, ATK_RELATION_LABELLED_BY, caption_accessible);
    atk_object_add_relationship(caption_accessible, ATK_RELATION_LABEL_FOR, accessible);
    pin_label(caption, frame);
}

void set_status_bar_text(wxStatusBar* bar, const wxString& text) {
    bar->SetStatusText(text);
    if (GtkWidget* widget = bar->GetHandle()) {
        AtkObject* accessible = gtk_widget_get_accessible(widget);
        atk_object_set_role(accessible, ATK_ROLE_STATUSBAR);
        atk_object_set_name(accessible, text.utf8_str());
    }
}

}  // namespace tavisk::a11y
