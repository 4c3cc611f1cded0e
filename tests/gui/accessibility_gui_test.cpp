/*
 * Builds a frame holding one control of each wrapped kind and checks what GTK and ATK report about
 * it to a screen reader. The fixture creates and labels the controls through a11y::set_accessible,
 * and each test then shows the frame, lets events run and reads the result back from the
 * accessible objects. Further tests cover text selection in unfocused fields, the status bar,
 * dialog roles and the keys a list must not consume. Focus and idle handling happen in the event
 * loop, so checks that depend on them pump events or wait first.
 */
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "app/gui/accessibility.h"
#include "app/gui/report_list.h"

#include "gui_test_support.h"

namespace tavisk {
namespace {

using test::accessible_name;
using test::relation_targets;

// One labelled control per kind of wrapping that wx does around its GTK widget.
struct Labelled {
    std::string name;
    wxWindow* control;
    // Null when the control has no visible label, which is the case for the button.
    wxWindow* label;
    GType (*focus_type)();  // the GTK widget class that must carry the name
};

class AccessibilityTest : public ::testing::Test {
  protected:
    AccessibilityTest() : frame_(new wxFrame(nullptr, wxID_ANY, "Accessibility")) {
        // The frame is the wx parent of the labels and controls made below, so they are destroyed
        // with it and the raw pointers in controls_ stay valid only as long as frame_ lives.
        wxWindow* parent = frame_.get();
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // The label comes first, as in our dialogs: wx links each label to the next control.
        auto add = [&](const char* name, const char* label_text,
                       const std::function<wxWindow*()>& make, GType (*focus_type)()) {
            wxStaticText* label = nullptr;
            // An empty label text leaves label null, so set_accessible gets only a name and no
            // link is expected later.
            if (*label_text != '\0') {
                label = new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(label_text));
                sizer->Add(label);
            }
            wxWindow* control = make();
            sizer->Add(control, 0, wxEXPAND);
            // Labelled before the window is shown, so before any widget is realized.
            a11y::set_accessible(control, wxString::FromUTF8(name), label);
            // Tests pick controls by position: index 0 is the URL field, index 4 the report list,
            // and the last one another single-line text field. A new control has to go in without
            // shifting these, or the static_casts in those tests would hit the wrong class.
            controls_.push_back({name, control, label, focus_type});
        };
        add(
            "Media URL", "URL:", [&] { return new wxTextCtrl(parent, wxID_ANY); },
            gtk_entry_get_type);
        add(
            "Description", "Notes:",
            [&] {
                return new wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxSize(200, 60),
                                      wxTE_MULTILINE);
            },
            gtk_text_view_get_type);
        add(
            "Audio Format", "Format:",
            [&] {
                const wxString formats[] = {"mp3", "flac"};
                auto* choice =
                    new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, formats);
                choice->SetSelection(0);
                return choice;
            },
            gtk_combo_box_get_type);
        // The visible text Go differs from the given name, so the check shows that the explicit
        // name wins over the one GTK would take from the button's text.
        add(
            "Start Download", "", [&] { return new wxButton(parent, wxID_ANY, "Go"); },
            gtk_button_get_type);
        add(
            "Download Queue", "Queue:",
            [&] {
                auto* list = new ReportList(parent, wxID_ANY, wxDefaultPosition, wxSize(300, 120));
                list->add_column("Title", 200);
                list->append_row({"First"}, 1);
                return list;
            },
            gtk_tree_view_get_type);
        add(
            "Playlist Items", "Items:",
            [&] {
                const wxString lines[] = {"1. One (0:10)"};
                return new wxCheckListBox(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 1,
                                          lines);
            },
            gtk_tree_view_get_type);
        add(
            "Range Start", "Start:", [&] { return new wxSpinCtrl(parent, wxID_ANY); },
            gtk_spin_button_get_type);
        // A name with an accented letter and a symbol shows that text outside ASCII survives the
        // way from UTF-8 through wxString to ATK.
        add(
            "Réglage ♫", "Réglage:", [&] { return new wxTextCtrl(parent, wxID_ANY); },
            gtk_entry_get_type);
        frame_->SetSizerAndFit(sizer);
    }

    test::Owned<wxFrame> frame_;
    std::vector<Labelled> controls_;
};

TEST_F(AccessibilityTest, NameAndLabelLinksLandOnTheWidgetThatTakesTheFocus) {
    frame_->Show();
    // wx does some of its own accessibility work at idle time; ours must survive it.
    test::pump_events(300);

    for (const Labelled& c : controls_) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.control->GetName(), wxString::FromUTF8(c.name));
        AtkObject* accessible = a11y::focus_accessible(c.control);
        ASSERT_NE(accessible, nullptr);
        GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
        // The check accepts subclasses too, so a widget derived from the expected GTK class
        // passes.
        EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(widget, c.focus_type()))
            << G_OBJECT_TYPE_NAME(widget);
        EXPECT_EQ(accessible_name(accessible), c.name);

        if (c.label == nullptr) {
            EXPECT_TRUE(relation_targets(accessible, ATK_RELATION_LABELLED_BY).empty());
            continue;
        }
        AtkObject* label = a11y::focus_accessible(c.label);
        // Comparing with a one-element vector also rules out a duplicate link or a leftover one to
        // another label. The link is then checked from the label's side, because ATK keeps the two
        // directions as separate relations.
        EXPECT_EQ(relation_targets(accessible, ATK_RELATION_LABELLED_BY),
                  std::vector<AtkObject*>{label});
        EXPECT_EQ(relation_targets(label, ATK_RELATION_LABEL_FOR),
                  std::vector<AtkObject*>{accessible});
        // Nor may the wrapper around the focus widget claim the label.
        AtkObject* outer = gtk_widget_get_accessible(c.control->GetHandle());
        // Where wx uses the focus widget itself as the control's handle, the two accessibles are
        // the same object and there is no wrapper to check.
        if (outer != accessible) {
            EXPECT_TRUE(relation_targets(outer, ATK_RELATION_LABELLED_BY).empty());
        }
    }
}

TEST_F(AccessibilityTest, FocusAccessibleIsWhatGtkReportsWhenTheControlHasTheFocus) {
    // Gets input focus into the frame once; after that SetFocus only has to move it between
    // controls of the same window.
    ASSERT_TRUE(test::focus_for_input(frame_.get(), controls_.front().control));
    for (const Labelled& c : controls_) {
        SCOPED_TRACE(c.name);
        c.control->SetFocus();
        AtkObject* expected = a11y::focus_accessible(c.control);
        // The focus change reaches GTK through events, so the result is polled rather than read
        // straight after SetFocus.
        EXPECT_TRUE(test::wait_until(
            [&] { return test::focused_accessible(c.control) == expected; }, 2000));
        EXPECT_EQ(accessible_name(test::focused_accessible(c.control)), c.name);
    }
}

TEST_F(AccessibilityTest, LabellingAgainReplacesTheOldLinks) {
    frame_->Show();
    test::pump_events(100);
    // The entry in controls_ is not updated by relabelling, so url.label still points to the first
    // label and can be used to check that its link is gone.
    const Labelled& url = controls_.front();
    auto* other_label = new wxStaticText(frame_.get(), wxID_ANY, "Address:");

    a11y::set_accessible(url.control, "Address", other_label);
    test::pump_events(100);

    AtkObject* accessible = a11y::focus_accessible(url.control);
    EXPECT_EQ(accessible_name(accessible), "Address");
    EXPECT_EQ(relation_targets(accessible, ATK_RELATION_LABELLED_BY),
              std::vector<AtkObject*>{a11y::focus_accessible(other_label)});
    EXPECT_TRUE(
        relation_targets(a11y::focus_accessible(url.label), ATK_RELATION_LABEL_FOR).empty());

    // Without a label argument the existing links go away on both sides. The accessible fetched
    // earlier is used again, so the control has to keep the same object through relabelling.
    a11y::set_accessible(url.control, "Address");
    EXPECT_TRUE(relation_targets(accessible, ATK_RELATION_LABELLED_BY).empty());
    EXPECT_TRUE(
        relation_targets(a11y::focus_accessible(other_label), ATK_RELATION_LABEL_FOR).empty());
}

TEST_F(AccessibilityTest, StatusBarIsAStatusBarNamedByItsText) {
    wxStatusBar* bar = frame_->CreateStatusBar(1);
    frame_->Show();
    AtkObject* accessible = gtk_widget_get_accessible(bar->GetHandle());

    // The empty text comes last, after a non-empty one, so a name left over from the previous text
    // would be caught.
    for (const std::string text : {"Ready", "Téléchargement 2 sur 5 ✓", ""}) {
        SCOPED_TRACE(text);
        a11y::set_status_bar_text(bar, wxString::FromUTF8(text));
        test::pump_events(20);
        EXPECT_EQ(bar->GetStatusText(), wxString::FromUTF8(text));
        EXPECT_EQ(test::accessible_role(accessible), ATK_ROLE_STATUSBAR);
        EXPECT_EQ(accessible_name(accessible), text);
    }
}

// What one field's selection is: [start, end), both the caret for none.
std::pair<int, int> selection_of(wxTextCtrl* field) {
    gint start = 0;
    gint end = 0;
    gtk_editable_get_selection_bounds(GTK_EDITABLE(field->GetHandle()), &start, &end);
    return {start, end};
}

// Orca takes the report of a field's text being selected as it gains the focus for the focus
// itself and then never says the field's label; a field that already holds its text selected
// sends no such report.
TEST_F(AccessibilityTest, FilledFieldsKeepTheirTextSelectedWhileTheyHaveNoFocus) {
    auto* url = static_cast<wxTextCtrl*>(controls_[0].control);
    auto* other = static_cast<wxTextCtrl*>(controls_.back().control);
    auto* read_only = new wxTextCtrl(frame_.get(), wxID_ANY, "fixed", wxDefaultPosition,
                                     wxDefaultSize, wxTE_READONLY);
    frame_->GetSizer()->Add(read_only);
    frame_->Show();
    test::pump_events(50);

    // ChangeValue sets the text without sending a text event, so the selection must not depend on
    // one. The text is 33 characters long, which gives the range [0, 33).
    url->ChangeValue("https://example.invalid/watch?v=1");
    test::pump_events(50);
    EXPECT_EQ(selection_of(url), std::make_pair(0, 33)) << "a value set by the program";
    EXPECT_EQ(selection_of(read_only), std::make_pair(0, 0)) << "a field the user cannot edit";
    url->ChangeValue("");
    test::pump_events(50);
    EXPECT_EQ(selection_of(url), std::make_pair(0, 0)) << "an empty field";

    // Typed into, then left: selected again once the focus is elsewhere.
    ASSERT_TRUE(test::focus_for_input(frame_.get(), url));
    // With five characters and the caret at the end, both bounds are 5: nothing is selected while
    // the user is in the field. Losing the focus then turns this into [0, 5).
    url->ChangeValue("typed");
    url->SetInsertionPointEnd();
    test::pump_events(50);
    EXPECT_EQ(selection_of(url), std::make_pair(5, 5)) << "the focused field is the user's";
    ASSERT_TRUE(test::focus_for_input(frame_.get(), other));
    test::pump_events(50);
    EXPECT_EQ(selection_of(url), std::make_pair(0, 5));
}

TEST_F(AccessibilityTest, DialogsAreDialogsAndMessageBoxesAreNamedByTheirTitle) {
    frame_->Show();
    test::Owned<wxDialog> dialog(new wxDialog(frame_.get(), wxID_ANY, "Settings"));
    dialog->Show();
    test::pump_events(50);
    EXPECT_EQ(test::accessible_role(gtk_widget_get_accessible(dialog->GetHandle())),
              ATK_ROLE_DIALOG);
    EXPECT_EQ(test::accessible_role(gtk_widget_get_accessible(frame_->GetHandle())),
              ATK_ROLE_FRAME);

    // The box runs its own loop: it is read, and answered, from inside that loop.
    std::string name;
    AtkRole role = ATK_ROLE_INVALID;
    // CallAfter only queues the lambda; it runs once ShowModal below starts handling events. It
    // captures locals by reference, which works because ShowModal does not return before the box
    // is answered.
    frame_->CallAfter([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* node = windows; node != nullptr; node = node->next) {
            if (GTK_IS_MESSAGE_DIALOG(node->data)) {
                AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(node->data));
                name = accessible_name(accessible);
                role = test::accessible_role(accessible);
                // Ends the box's modal loop; without a response ShowModal would wait forever and
                // the test would hang.
                gtk_dialog_response(GTK_DIALOG(node->data), GTK_RESPONSE_OK);
            }
        }
        // The caller owns the list returned by GTK but not the windows in it, so only the list
        // nodes are freed.
        g_list_free(windows);
    });
    wxMessageDialog box(frame_.get(), "Please enter a media URL.", "Input Required",
                        wxOK | wxICON_WARNING);
    box.ShowModal();
    EXPECT_EQ(name, "Input Required");
    EXPECT_EQ(role, ATK_ROLE_ALERT);
}

// wx gives the focused control a key before the menus' shortcuts.
TEST_F(AccessibilityTest, ListsLeaveCtrlNAndCtrlFToTheMenus) {
    auto* queue = static_cast<ReportList*>(controls_[4].control);
    // With two rows in the list, the Down key at the end of the test has somewhere to move.
    queue->append_row({"Second"}, 2);
    // The list acts on its keys only while it has the focus.
    ASSERT_TRUE(test::focus_for_input(frame_.get(), queue));
    // The null check comes before the cast, so a missing accessible ends in the assertion below
    // instead of a GTK call on null.
    GObject* tree =
        G_OBJECT(a11y::focus_accessible(queue) != nullptr
                     ? gtk_accessible_get_widget(GTK_ACCESSIBLE(a11y::focus_accessible(queue)))
                     : nullptr);
    ASSERT_NE(tree, nullptr);
    // A false result means that no key binding of the tree view took the key, which leaves it to
    // the menu shortcuts. Upper-case F is tried as well because Caps Lock changes the key value
    // that GDK delivers.
    for (const guint key : {GDK_KEY_n, GDK_KEY_f, GDK_KEY_F}) {
        EXPECT_FALSE(gtk_bindings_activate(tree, key, GDK_CONTROL_MASK)) << key;
    }
    // The list's other keys still work.
    EXPECT_TRUE(gtk_bindings_activate(tree, GDK_KEY_Down, static_cast<GdkModifierType>(0)));
}

}  // namespace
}  // namespace tavisk
