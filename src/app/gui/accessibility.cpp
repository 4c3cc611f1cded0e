#include "app/gui/accessibility.h"

#include <vector>

#include <wx/statbox.h>
#include <wx/statusbr.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <atk/atk.h>
#include <gtk/gtk.h>
#endif

namespace tavisk::a11y {

#ifdef __WXGTK__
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

}  // namespace

AtkObject* focus_accessible(wxWindow* control) {
    GtkWidget* widget = focus_widget(control);
    return widget != nullptr ? gtk_widget_get_accessible(widget) : nullptr;
}
#endif

void set_accessible(wxWindow* control, const wxString& name, wxWindow* label) {
    control->SetName(name);
#ifdef __WXGTK__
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
#else
    (void)label;
#endif
}

void set_group(wxStaticBox* box) {
#ifdef __WXGTK__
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
#else
    (void)box;
#endif
}

void set_status_bar_text(wxStatusBar* bar, const wxString& text) {
    bar->SetStatusText(text);
#ifdef __WXGTK__
    if (GtkWidget* widget = bar->GetHandle()) {
        AtkObject* accessible = gtk_widget_get_accessible(widget);
        atk_object_set_role(accessible, ATK_ROLE_STATUSBAR);
        atk_object_set_name(accessible, text.utf8_str());
    }
#endif
}

}  // namespace tavisk::a11y
