/*
 * Exercises ReportList, a table whose rows carry a number as key beside their cell texts, inside a
 * real frame. The first tests change cells, rows and selection through its methods and check that
 * texts, keys and selection move together when row numbers shift. One test swaps stored texts for
 * a callback and watches the GTK model and the accessibility objects for updates. The last ones
 * show the frame and send real keys and mouse clicks, so they wait for the event loop before
 * checking.
 */
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "app/gui/accessibility.h"
#include "app/gui/report_list.h"

#include "gui_test_support.h"

namespace tavisk {
namespace {

// The frame owns the list as its child window, so list_ is a plain pointer that is valid only
// while frame_ exists.
class ReportListTest : public ::testing::Test {
  protected:
    ReportListTest()
        : frame_(
              new wxFrame(nullptr, wxID_ANY, "Report list", wxDefaultPosition, wxSize(600, 400))) {
        list_ = new ReportList(frame_.get());
        list_->add_column("Title", 250);
        list_->add_column("Status", 120);
        list_->add_column("Progress", 100);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(list_, 1, wxEXPAND);
        frame_->SetSizer(sizer);
    }

    // Expects an empty list, since append_row must return the row number counted from 0. Keys
    // start at 100, so that a key is not mistaken for a row number: row 2 has key 102.
    void fill(int rows) {
        for (int row = 0; row < rows; ++row) {
            const wxString title = wxString::Format("Title %d", row);
            EXPECT_EQ(list_->append_row({title, "Queued", "0%"}, 100 + row), row);
        }
    }

    test::Owned<wxFrame> frame_;
    ReportList* list_ = nullptr;
};

TEST_F(ReportListTest, CellsAndKeysStayWithTheirRows) {
    fill(4);
    list_->set_cell(2, 1, "Downloading");
    list_->set_cell(2, 2, "42%");
    EXPECT_EQ(list_->cell(2, 0), "Title 2");
    EXPECT_EQ(list_->cell(2, 1), "Downloading");
    EXPECT_EQ(list_->cell(3, 1), "Queued");

    // Removing row 1 shifts the later rows up: keys 100, 102 and 103 remain, and the "42%" set on
    // row 2 is now read from row 1.
    list_->delete_row(1);
    ASSERT_EQ(list_->row_count(), 3);
    const std::vector<std::pair<long, wxString>> expected = {
        {100, "Title 0"}, {102, "Title 2"}, {103, "Title 3"}};
    for (long row = 0; row < 3; ++row) {
        EXPECT_EQ(list_->row_data(row), expected[row].first);
        EXPECT_EQ(list_->cell(row, 0), expected[row].second);
    }
    EXPECT_EQ(list_->cell(1, 2), "42%");

    // After a deletion the store's own positions no longer match its item ids.
    list_->set_cell(2, 1, "Completed");
    EXPECT_EQ(list_->cell(2, 1), "Completed");
    EXPECT_EQ(list_->cell(1, 1), "Downloading");

    list_->delete_all_rows();
    EXPECT_EQ(list_->row_count(), 0);
    EXPECT_EQ(list_->append_row({"Again"}, 7), 0);
    EXPECT_EQ(list_->row_data(0), 7);
    EXPECT_EQ(list_->cell(0, 0), "Again");
    EXPECT_EQ(list_->cell(0, 2), "");  // missing cells are empty
}

// With a text source the list keeps no texts: cells are read from the owner's records by key.
// A row whose record changed is refreshed once, for the tree view and a screen reader that read
// it before; a refresh of a row that reads as it did tells nobody.
TEST_F(ReportListTest, RowsFromATextSourceFollowTheirRecords) {
    // The records outlive the frame: the list may still read a cell while it is destroyed.
    std::map<long, std::vector<std::string>> records = {{7, {"Talk", "Queued"}},
                                                        {9, {"Walk", "Queued"}}};
    test::Owned<wxFrame> frame(
        new wxFrame(nullptr, wxID_ANY, "Source", wxDefaultPosition, wxSize(600, 400)));
    auto* list = new ReportList(frame.get());
    list->add_column("Title", 250);
    list->add_column("Status", 120);
    // records.at throws for an unknown key, so the list may ask only for keys of rows it holds,
    // here 7 and 9.
    list->set_text_source([&](long key) {
        std::vector<wxString> cells;
        for (const std::string& text : records.at(key)) {
            cells.push_back(wxString::FromUTF8(text));
        }
        return cells;
    });
    EXPECT_EQ(list->append_row({}, 7), 0);
    // The text passed in must not appear: with a source set, the first cell reads "Walk" from
    // record 9.
    EXPECT_EQ(list->append_row({"ignored"}, 9), 1);
    frame->Show();
    test::pump_events(100);

    AtkObject* table = a11y::focus_accessible(list);
    ASSERT_TRUE(ATK_IS_TABLE(table));
    // atk_table_ref_at hands over a reference that the caller must release, so the name is copied
    // into a string before the unref.
    const auto spoken = [&](int row, int column) {
        AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), row, column);
        const std::string name = cell != nullptr ? test::accessible_name(cell) : "(none)";
        if (cell != nullptr) {
            g_object_unref(cell);
        }
        return name;
    };
    // Read before the record changes, so that the later check shows an accessible cell that was
    // already read also gets the new text.
    EXPECT_EQ(spoken(1, 0), "Walk");
    EXPECT_EQ(spoken(1, 1), "Queued");
    EXPECT_EQ(list->cell(1, 1), "Queued");

    // Taken from the widget behind the accessible table, which gives the tree view's own model and
    // so the signals that the view itself receives.
    GtkTreeModel* model =
        gtk_tree_view_get_model(GTK_TREE_VIEW(gtk_accessible_get_widget(GTK_ACCESSIBLE(table))));
    int changes = 0;
    // The unary plus turns the lambda into the plain function pointer GTK needs. It cannot
    // capture, so the counter's address travels as the user data.
    const gulong handler =
        g_signal_connect(model, "row-changed",
                         G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer count) {
                             ++*static_cast<int*>(count);
                         }),
                         &changes);
    list->refresh_row(1);
    EXPECT_EQ(changes, 0);
    // The new text can be read through cell() at once, as it comes from the record. The tree view
    // learns of it only through refresh_row.
    records[9][1] = "Downloading";
    EXPECT_EQ(list->cell(1, 1), "Downloading");
    list->refresh_row(1);
    list->refresh_row(1);
    test::pump_events(50);
    // The number of signals for one changed row is left open. What counts is that there is at
    // least one and that a further refresh adds none.
    EXPECT_GE(changes, 1);
    const int after_one = changes;
    list->refresh_row(1);
    EXPECT_EQ(changes, after_one);
    EXPECT_EQ(spoken(1, 1), "Downloading");
    EXPECT_EQ(spoken(0, 0), "Talk");
    // The handler writes to a local variable, so it is removed before that goes out of scope and
    // before the deletion below alters the model.
    g_signal_handler_disconnect(model, handler);

    list->delete_row(0);
    EXPECT_EQ(list->row_data(0), 9);
    EXPECT_EQ(list->cell(0, 0), "Walk");
}

TEST_F(ReportListTest, OneSelectedRowThatFollowsItsRow) {
    fill(5);
    EXPECT_EQ(list_->selected_row(), -1);

    list_->select_row(3);
    EXPECT_EQ(list_->selected_row(), 3);
    list_->select_row(1);
    EXPECT_EQ(list_->selected_row(), 1);

    list_->select_row(3);
    // The selected row has key 103. Deleting row 0 moves it from 3 to 2, and the selection moves
    // with it.
    list_->delete_row(0);
    EXPECT_EQ(list_->selected_row(), 2);
    EXPECT_EQ(list_->row_data(list_->selected_row()), 103);

    list_->deselect_row(2);
    EXPECT_EQ(list_->selected_row(), -1);
    list_->select_row(0);
    list_->deselect_all();
    EXPECT_EQ(list_->selected_row(), -1);
}

TEST_F(ReportListTest, RowAtFindsTheRowUnderAScreenPoint) {
    fill(3);
    frame_->Show();
    // Rows have screen positions only once the list is visible and laid out.
    ASSERT_TRUE(test::wait_until([&] { return list_->IsShownOnScreen(); }));
    test::pump_events(100);

    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(list_->row_at(test::row_centre_on_screen(list_, row)), row);
    }
    const wxPoint below_last = test::row_centre_on_screen(list_, 2) + wxPoint(0, 100);
    // Makes sure the point lies inside the list, so that the -1 means empty space under the last
    // row. The next check covers a point outside the list.
    ASSERT_TRUE(list_->GetScreenRect().Contains(below_last));
    EXPECT_EQ(list_->row_at(below_last), -1);
    EXPECT_EQ(list_->row_at(list_->GetScreenRect().GetTopLeft() - wxPoint(5, 5)), -1);
}

// Real key presses through the X server, so that this shows which window wx delivers them to.
TEST_F(ReportListTest, KeyHandlerSeesKeysBeforeTheListAndSkipLetsThemThrough) {
    fill(5);
    std::vector<int> keys;
    int menus = 0;
    // End and Menu are consumed by leaving out Skip; other keys are recorded and passed on to the
    // list.
    list_->bind_key_down([&](wxKeyEvent& event) {
        keys.push_back(event.GetKeyCode());
        if (event.GetKeyCode() != WXK_END && event.GetKeyCode() != WXK_MENU) {
            event.Skip();
        }
    });
    list_->bind_right_click([&](const wxPoint&) { ++menus; });
    // Both ways in which a menu could open add to the same counter, so zero at the end rules out
    // either one.
    list_->focus_window()->Bind(wxEVT_CONTEXT_MENU, [&](wxContextMenuEvent&) { ++menus; });
    ASSERT_TRUE(test::focus_for_input(frame_.get(), list_->focus_window()));
    list_->select_row(1);
    test::pump_events(50);

    wxUIActionSimulator simulator;
    // Returns once the handler has seen the key, which is before the list acts on it. That is why
    // the effect of Down is waited for separately.
    const auto press = [&](int key) {
        const std::size_t before = keys.size();
        simulator.Char(key);
        return test::wait_until([&] { return keys.size() > before; }, 2000);
    };
    ASSERT_TRUE(press(WXK_DELETE));
    EXPECT_EQ(keys.back(), WXK_DELETE);
    ASSERT_TRUE(press(WXK_DOWN));
    EXPECT_TRUE(test::wait_until([&] { return list_->selected_row() == 2; }, 2000));
    ASSERT_TRUE(press(WXK_END));  // consumed by the handler
    // Unhandled, End would move the selection from row 2 to row 4. The pause gives such a move
    // time to happen before the check.
    test::pump_events(100);
    EXPECT_EQ(list_->selected_row(), 2);
    // A consumed Menu key opens no second menu through the other paths.
    ASSERT_TRUE(press(WXK_MENU));
    EXPECT_EQ(keys.back(), WXK_MENU);
    test::pump_events(100);
    EXPECT_EQ(menus, 0);
}

TEST_F(ReportListTest, RightClickSelectsTheRowUnderThePointer) {
    fill(4);
    std::vector<wxPoint> clicks;
    list_->bind_right_click([&](const wxPoint& where) {
        clicks.push_back(where);
        // The row is selected before the handler runs, so a menu can act on it.
        EXPECT_EQ(list_->selected_row(), list_->row_at(where));
    });
    ASSERT_TRUE(test::focus_for_input(frame_.get(), list_->focus_window()));
    // Starts on another row, so that finding row 2 selected at the end proves the click did it.
    list_->select_row(0);

    wxUIActionSimulator simulator;
    const wxPoint target = test::row_centre_on_screen(list_, 2);
    simulator.MouseMove(target);
    test::pump_events(50);
    simulator.MouseClick(wxMOUSE_BTN_RIGHT);
    ASSERT_TRUE(test::wait_until([&] { return !clicks.empty(); }, 3000));
    // The reported point may differ from the target by up to two pixels in each direction.
    EXPECT_LE(std::abs(clicks.front().x - target.x), 2);
    EXPECT_LE(std::abs(clicks.front().y - target.y), 2);
    EXPECT_EQ(list_->selected_row(), 2);
}

}  // namespace
}  // namespace tavisk
