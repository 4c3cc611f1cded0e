/*
 * Checks PlaylistDialog against made-up playlists: ticking by range, by hand and all at once, the
 * count text, the entries returned, layout, tab order, late details and the ways the dialog
 * closes. The playlist() helper builds the data and the fixture keeps it in info_ while the dialog
 * is used. List lines count from 0 but playlist positions and the range spins count from 1, and
 * ticked() converts between them. Most steps call widgets directly; where focus or keys matter,
 * simulated input is sent and the event loop is pumped until it takes effect.
 */
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/core/media_info.h"
#include "app/core/queue_view.h"
#include "app/gui/playlist_dialog.h"

#include "gui_test_support.h"

namespace tavisk {
namespace {

// Entries are numbered from 1 and get distinct durations: playlist(3) has id1 to id3 lasting 60,
// 120 and 180 seconds. A count of 0 gives a playlist without entries.
MediaInfo playlist(int count, const std::string& title = "Road Trip") {
    MediaInfo info;
    info.is_playlist = true;
    info.playlist_title = title;
    info.playlist_count = count;
    for (int i = 1; i <= count; ++i) {
        PlaylistEntry entry;
        entry.index = i;
        entry.id = "id" + std::to_string(i);
        entry.title = "Track " + std::to_string(i);
        entry.url = "https://example.com/watch?v=" + entry.id;
        entry.duration = 60.0 * i;
        info.playlist_entries.push_back(entry);
    }
    return info;
}

class PlaylistDialogTest : public ::testing::Test {
  protected:
    // The dialog is built from the fixture's copy, not from the argument, which is often a
    // temporary. Another call overwrites info_, so a test that loops lets the earlier dialog go
    // out of scope first.
    std::unique_ptr<PlaylistDialog> open(const MediaInfo& info) {
        info_ = info;
        return std::make_unique<PlaylistDialog>(nullptr, info_, nullptr);
    }

    static std::vector<int> ticked(const PlaylistDialog& dialog) {
        std::vector<int> positions;
        for (unsigned line = 0; line < dialog.items_list()->GetCount(); ++line) {
            if (dialog.items_list()->IsChecked(line)) {
                positions.push_back(static_cast<int>(line) + 1);
            }
        }
        return positions;
    }

    static wxString count_text(const PlaylistDialog& dialog) {
        return dialog.count_text()->GetLabel();
    }

    MediaInfo info_;
};

TEST_F(PlaylistDialogTest, RangeSpinsFitThePlaylist) {
    struct Case {
        int entries;
        int end;
        int max;
    };
    // The end starts at 10 or at the number of entries if that is smaller, but not below 1: 25
    // gives 10, 3 gives 3, and 0 gives 1. The maximum is the number of entries, again at least 1.
    for (const Case c : {Case{25, 10, 25}, Case{10, 10, 10}, Case{3, 3, 3}, Case{0, 1, 1}}) {
        SCOPED_TRACE(c.entries);
        auto dialog = open(playlist(c.entries));
        EXPECT_EQ(dialog->range_start()->GetValue(), 1);
        EXPECT_EQ(dialog->range_end()->GetValue(), c.end);
        for (wxSpinCtrl* spin : {dialog->range_start(), dialog->range_end()}) {
            EXPECT_EQ(spin->GetMin(), 1);
            EXPECT_EQ(spin->GetMax(), c.max);
        }
        EXPECT_TRUE(test::has_static_text(dialog.get(), wxString::Format("(%d items)", c.entries)));
        // The text before any action is worded differently from the "item(s)" form that the
        // buttons produce.
        EXPECT_EQ(count_text(*dialog), "0 items selected");
        EXPECT_TRUE(dialog->get_selected_items().empty());
    }
}

TEST_F(PlaylistDialogTest, SelectRangeTicksExactlyThePositionsInRange) {
    auto dialog = open(playlist(25));
    test::click_button(dialog.get(), "Select Range");
    EXPECT_EQ(ticked(*dialog), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(count_text(*dialog), "10 item(s) selected");
    // The default range 1 to 10 includes both ends, which is the half-open iterator range from
    // begin to begin + 10.
    const std::vector<PlaylistEntry> expected(info_.playlist_entries.begin(),
                                              info_.playlist_entries.begin() + 10);
    EXPECT_EQ(dialog->get_selected_items(), expected);

    // Lines outside the range lose their ticks, lines inside keep or gain one.
    dialog->range_start()->SetValue(23);
    dialog->range_end()->SetValue(25);
    test::click_button(dialog.get(), "Select Range");
    EXPECT_EQ(ticked(*dialog), (std::vector<int>{23, 24, 25}));

    // With the start after the end, no position lies in the range, so the three earlier ticks go
    // and none is added. The spins are not swapped.
    dialog->range_start()->SetValue(5);
    dialog->range_end()->SetValue(3);
    test::click_button(dialog.get(), "Select Range");
    EXPECT_TRUE(ticked(*dialog).empty());
    EXPECT_EQ(count_text(*dialog), "0 item(s) selected");
}

TEST_F(PlaylistDialogTest, HandTicksThenARange) {
    auto dialog = open(playlist(6));
    ASSERT_TRUE(test::focus_for_input(dialog.get(), dialog->items_list()));
    // As a keyboard user does it: move to a line, Space ticks it.
    wxUIActionSimulator simulator;
    for (int key : {WXK_HOME, WXK_DOWN, WXK_SPACE, WXK_DOWN, WXK_DOWN, WXK_SPACE}) {
        simulator.Char(key);
        test::pump_events(30);
    }
    ASSERT_TRUE(test::wait_until([&] { return ticked(*dialog).size() == 2; }, 2000));
    EXPECT_EQ(ticked(*dialog), (std::vector<int>{2, 4}));
    EXPECT_EQ(count_text(*dialog), "2 item(s) selected");

    // The start is still 1, so the range becomes 1 to 3: position 2 keeps its tick, 1 and 3 gain
    // one, and 4 loses its own.
    dialog->range_end()->SetValue(3);
    test::click_button(dialog.get(), "Select Range");
    EXPECT_EQ(ticked(*dialog), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(count_text(*dialog), "3 item(s) selected");
}

TEST_F(PlaylistDialogTest, SelectAllAndDeselectAll) {
    // Zero entries is the edge case: the buttons must work on an empty list and still update the
    // count text.
    for (int entries : {4, 0}) {
        SCOPED_TRACE(entries);
        auto dialog = open(playlist(entries));
        test::click_button(dialog.get(), "Select All");
        EXPECT_EQ(count_text(*dialog), wxString::Format("%d item(s) selected", entries));
        EXPECT_EQ(dialog->get_selected_items(), info_.playlist_entries);
        test::click_button(dialog.get(), "Deselect All");
        EXPECT_TRUE(ticked(*dialog).empty());
        EXPECT_EQ(count_text(*dialog), "0 item(s) selected");
        test::click_button(dialog.get(), "Select Range");  // an empty list has nothing to tick
        // With 4 entries the default range ends at 4 and covers the whole list. With none the
        // range is 1 to 1, but there is no line to tick.
        EXPECT_EQ(ticked(*dialog).size(), static_cast<std::size_t>(entries));
    }
}

TEST_F(PlaylistDialogTest, TextsAreReadAsUtf8) {
    MediaInfo info = playlist(1, "Mélodies & Rock ♫");
    info.playlist_entries[0].title = "Café – “Live”";
    auto dialog = open(info);
    EXPECT_EQ(dialog->GetTitle(), wxString::FromUTF8("Playlist - Mélodies & Rock ♫"));
    // Searched for rather than compared, because the line may hold more than the title.
    EXPECT_NE(dialog->items_list()->GetString(0).Find(wxString::FromUTF8("Café – “Live”")),
              wxNOT_FOUND);
    EXPECT_TRUE(
        test::has_static_text(dialog.get(), wxString::FromUTF8("Playlist: Mélodies & Rock ♫")));
}

TEST_F(PlaylistDialogTest, SpareHeightGoesToTheList) {
    auto dialog = open(playlist(5));
    EXPECT_EQ(dialog->GetSize(), wxSize(720, 520));
    // The list has its final height only after the dialog is shown and pending events are handled,
    // so the first measurement waits for that.
    dialog->Show();
    test::pump_events(50);
    const int before = dialog->items_list()->GetSize().GetHeight();
    dialog->SetSize(wxSize(720, 620));
    dialog->Layout();
    test::pump_events(50);
    // The dialog grew by 100 pixels and the list by the same amount, so no other control took a
    // share of the height.
    EXPECT_EQ(dialog->items_list()->GetSize().GetHeight(), before + 100);
}

// Tab goes through the controls in reading order; each has the name a screen reader reads.
TEST_F(PlaylistDialogTest, TabOrder) {
    // These are window names, used both to find the controls and to report the focus, so a renamed
    // control fails at the lookup below.
    const std::vector<wxString> order = {"Select All",  "Deselect All",     "Playlist Items",
                                         "Range Start", "Range End",        "Select Range",
                                         "Cancel",      "Download Selected"};
    auto dialog = open(playlist(3));
    std::vector<wxWindow*> controls;
    for (const wxString& name : order) {
        controls.push_back(test::find_child<wxWindow>(dialog.get(), name));
        ASSERT_NE(controls.back(), nullptr) << name;
    }
    ASSERT_TRUE(test::focus_for_input(dialog.get(), controls.front()));

    // The focus may sit on an inner window of a compound control.
    const auto focused_name = [&]() -> wxString {
        wxWindow* focus = wxWindow::FindFocus();
        for (wxWindow* control : controls) {
            if (focus != nullptr && (focus == control || control->IsDescendant(focus))) {
                return control->GetName();
            }
        }
        // A focus outside the listed controls is reported by name, so that a failed comparison
        // shows where Tab went.
        return focus != nullptr ? "other: " + focus->GetName() : "nothing";
    };
    wxUIActionSimulator simulator;
    std::vector<wxString> visited = {focused_name()};
    while (visited.size() < order.size()) {
        const wxString was = visited.back();
        simulator.Char(WXK_TAB);
        // The result of the wait is not needed. If Tab does not move the focus, the same name is
        // recorded again after a second and the final comparison fails. One name is added per
        // round, so the loop ends regardless.
        test::wait_until([&] { return focused_name() != was; }, 1000);
        visited.push_back(focused_name());
    }
    EXPECT_EQ(visited, order);
}

// Details that arrive while the user chooses change the rows' texts in place: the ticks, the
// selection and the focus stay where the user left them, the entries queued are the detailed
// ones, and the line above the list follows the pass to its end.
TEST_F(PlaylistDialogTest, DetailsArriveInPlace) {
    MediaInfo flat = playlist(3);
    // A zero duration stands for an entry whose details have not arrived yet.
    for (auto& entry : flat.playlist_entries) {
        entry.duration = 0;
    }
    // Set up by hand because open() does not pass the fourth argument, which makes the dialog
    // expect details.
    info_ = flat;
    auto dialog = std::make_unique<PlaylistDialog>(nullptr, info_, nullptr, true);
    dialog->Show();
    EXPECT_EQ(dialog->details_text()->GetLabel(),
              wxString::FromUTF8("Loading details for 3 entries\u2026"));
    wxCheckListBox* list = dialog->items_list();
    ASSERT_TRUE(test::focus_for_input(dialog.get(), list));
    list->SetSelection(1);
    list->Check(1, true);
    list->Check(2, true);
    const wxString first = list->GetString(0);

    PlaylistEntry second = flat.playlist_entries[1];
    second.title = "Track 2 (live)";
    second.duration = 185;
    dialog->update_entry(second);
    PlaylistEntry third = flat.playlist_entries[2];
    third.duration = 61;
    dialog->update_entry(third);
    // Same id and address as the third entry but with index 9, which no row has. It must neither
    // add a row nor change row 3, so the index decides which row is updated.
    PlaylistEntry beyond = third;
    beyond.index = 9;
    dialog->update_entry(beyond);
    test::pump_events(50);

    EXPECT_EQ(list->GetString(0), first);
    EXPECT_EQ(list->GetString(1), wxString::FromUTF8(playlist_line_text(second)));
    // 185 seconds are 3 minutes and 5 seconds.
    EXPECT_NE(list->GetString(1).Find("3:05"), wxNOT_FOUND);
    EXPECT_EQ(list->GetCount(), 3u);
    EXPECT_EQ(ticked(*dialog), (std::vector<int>{2, 3}));
    EXPECT_EQ(list->GetSelection(), 1);
    EXPECT_TRUE(list == wxWindow::FindFocus() || list->IsDescendant(wxWindow::FindFocus()));
    const auto selected = dialog->get_selected_items();
    ASSERT_EQ(selected.size(), 2u);
    // The returned entries carry the new title and durations, so the updates reached the dialog's
    // data and not only its row texts.
    EXPECT_EQ(selected[0], second);
    EXPECT_EQ(selected[1], third);

    // Two updates matched a row, so 2 of 3 are counted and the one with index 9 is not. The
    // returned sentence is the same as the one shown above the list.
    EXPECT_EQ(dialog->details_ended(YtdlpEngine::DetailsEnd::TimedOut),
              "Details loaded for 2 of 3 entries; the others keep the names the playlist gave.");
    EXPECT_EQ(dialog->details_text()->GetLabel(),
              "Details loaded for 2 of 3 entries; the others keep the names the playlist gave.");
}

TEST_F(PlaylistDialogTest, HowTheDialogEnds) {
    struct Case {
        const char* how;
        std::function<void(PlaylistDialog&)> act;
        int result;
    };
    // Each case pairs an action with the code ShowModal must return. The actions get the dialog as
    // an argument because it is created later, inside the loop.
    const std::vector<Case> cases = {
        {"Escape",
         [](PlaylistDialog& dialog) {
             dialog.items_list()->SetFocus();
             wxUIActionSimulator().Char(WXK_ESCAPE);
         },
         wxID_CANCEL},
        {"close box", [](PlaylistDialog& dialog) { dialog.Close(); }, wxID_CANCEL},
        {"Cancel", [](PlaylistDialog& dialog) { test::click_button(&dialog, "Cancel"); },
         wxID_CANCEL},
        {"Download Selected",
         [](PlaylistDialog& dialog) { test::click_button(&dialog, "Download Selected"); }, wxID_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto dialog = open(playlist(3));
        dialog->Move(40, 40);
        // Acts once the modal loop runs; the timer ends a dialog that did not close.
        wxTimer act;
        act.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { c.act(*dialog); });
        act.StartOnce(300);
        wxTimer guard;
        // The code -1 equals neither expected result, so a dialog that stays open fails its case
        // after five seconds instead of hanging the run.
        guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dialog->EndModal(-1); });
        guard.StartOnce(5000);
        EXPECT_EQ(dialog->ShowModal(), c.result);
    }
}

}  // namespace
}  // namespace tavisk
