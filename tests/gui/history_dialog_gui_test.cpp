/*
 * Tests the history dialog against a real history file in a temporary folder. The fixture fills
 * four records and builds a dialog whose message box, opener, clipboard and context menu are
 * replaced by recorders, so each action ends as an entry in a vector that the test compares.
 * Buttons are clicked by sent events, which are handled before the call returns; keys and mouse
 * presses are simulated input, so those tests first take the focus and then wait for the effect.
 * To check what was saved, a test loads a second DownloadHistory from the same folder.
 */
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "app/core/history.h"
#include "app/gui/accessibility.h"
#include "app/gui/history_dialog.h"
#include "app/gui/report_list.h"
#include "app/utils/file_utils.h"

#include "gui_test_support.h"
#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;

// One message box as the dialog asked for it. The defaulted equality lets a test compare a whole
// vector, and so the number and order of boxes as well as their text.
struct Message {
    std::string text;
    std::string caption;
    long style;
    bool operator==(const Message&) const = default;
};

// One line of a context menu, reduced to what a user can tell about it: its text and whether it
// can be chosen.
struct MenuEntry {
    std::string label;  // "-" for a separator
    bool enabled;
    bool operator==(const MenuEntry&) const = default;
};

// GoogleTest finds PrintTo through the argument's namespace and uses it in failure messages;
// without it a Message would be printed as raw bytes.
void PrintTo(const Message& m, std::ostream* os) {
    *os << "{" << testing::PrintToString(m.text) << ", " << m.caption << ", " << m.style << "}";
}

void PrintTo(const MenuEntry& e, std::ostream* os) {
    *os << e.label << (e.enabled ? "" : " (disabled)");
}

// The rows, newest first, of the history the fixture fills.
enum Row { CANCELLED, MOVED, FAILED, COMPLETED };

// The context menu expected for a record. Only the two open entries depend on the record; the
// other three lines are enabled even where there is no URL to copy.
const std::vector<MenuEntry> menu_with(bool open_file, bool open_folder) {
    return {{"Open File", open_file},
            {"Open Folder", open_folder},
            {"Copy URL", true},
            {"-", true},
            {"Remove From History", true}};
}

class HistoryDialogTest : public ::testing::Test {
  protected:
    HistoryDialogTest() : history_(dir_.path()) {}

    // Four records, oldest first: a completed download whose file is there, a failed one, a
    // completed one whose folder has since gone, and a cancelled one without a URL.
    void populate() {
        // Only the media folder is made. The folder in moved_path() is not, and that is what makes
        // the third record one whose folder has gone.
        fs::create_directories(media_dir());
        test::write_file(video_path(), "not really a video");
        history_.add("Sunrise & Sea", "https://example.com/sunrise", "", "sunrise.mp4",
                     path_to_utf8(video_path()), "mp4", "Completed");
        next_id();
        // The empty title is deliberate: the list has to show "Unknown" in its place.
        history_.add("", "https://example.com/broken", "", "", "", "", "Failed");
        next_id();
        history_.add("Moved Clip", "https://example.com/moved", "", "clip.webm",
                     path_to_utf8(moved_path()), "webm", "Completed");
        next_id();
        // With neither a URL nor a path, this record has nothing to copy or open.
        history_.add("Half Way", "", "", "", "", "mp3", "Cancelled");
    }

    // Record ids are the time in milliseconds: records made within one share their id.
    static void next_id() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

    fs::path media_dir() const { return dir_ / "media"; }
    fs::path video_path() const { return media_dir() / "sunrise.mp4"; }
    fs::path moved_path() const { return dir_ / "gone" / "clip.webm"; }

    // Builds a dialog wired to the fixture's recorders. The caller owns it and hands it to Owned,
    // whose scope ends inside the test body, before the fixture members that the callbacks use
    // through this are destroyed.
    HistoryDialog* make_dialog() {
        auto* dialog = new HistoryDialog(nullptr, &history_);
        dialog->set_message_box([this](const wxString& text, const wxString& caption, long style) {
            messages_.push_back({text.utf8_string(), caption.utf8_string(), style});
            // Read at the moment of the call, so a test can change answer_ between two clicks on
            // the same dialog.
            return answer_;
        });
        // Reports success without opening anything; a test sees the path in opened_ instead.
        dialog->set_opener([this](const fs::path& path) {
            opened_.push_back(path);
            return true;
        });
        dialog->set_clipboard([this](const std::string& text) {
            copied_.push_back(text);
            return true;
        });
        // Stands in for the popup menu, which would otherwise wait for a user. It records the
        // entries first and then, if choose_ is set, picks one.
        dialog->set_menu_presenter([this](wxMenu& menu) {
            std::vector<MenuEntry> entries;
            for (const wxMenuItem* item : menu.GetMenuItems()) {
                entries.push_back(
                    {item->IsSeparator() ? "-" : item->GetItemLabelText().utf8_string(),
                     item->IsEnabled()});
            }
            menus_.push_back(entries);
            if (!choose_.empty()) {
                // Looks the entry up by its visible text, so choose_ must match the label without
                // its mnemonic marks.
                const int id = menu.FindItem(choose_);
                // Inside the callback this leaves only the callback; the test is marked as failed
                // and goes on.
                ASSERT_NE(id, wxNOT_FOUND) << choose_;
                wxCommandEvent event(wxEVT_MENU, id);
                event.SetEventObject(&menu);
                // The choice is handled before the presenter returns, so once a menu has been
                // recorded and control is back in the test, its action has run too.
                menu.ProcessEvent(event);
            }
        });
        return dialog;
    }

    // Reads the list back cell by cell through ReportList, in the column order Title, Status,
    // Format, Date, URL.
    static std::vector<std::vector<std::string>> rows(const HistoryDialog& dialog) {
        std::vector<std::vector<std::string>> result;
        ReportList* list = dialog.history_list();
        for (long row = 0; row < list->row_count(); ++row) {
            std::vector<std::string> cells;
            for (int column = 0; column < 5; ++column) {
                cells.push_back(list->cell(row, column).utf8_string());
            }
            result.push_back(cells);
        }
        return result;
    }

    static std::vector<std::string> titles(const HistoryDialog& dialog) {
        std::vector<std::string> result;
        for (const auto& row : rows(dialog)) {
            result.push_back(row[0]);
        }
        return result;
    }

    // Declared before history_, because members are built in order and the history needs the
    // folder's path; for the same reason the folder outlives the history.
    test::TempDir dir_;
    DownloadHistory history_;
    std::vector<Message> messages_;
    // No by default, so a confirmation removes nothing unless the test first sets wxYES.
    int answer_ = wxNO;
    std::vector<fs::path> opened_;
    std::vector<std::string> copied_;
    std::vector<std::vector<MenuEntry>> menus_;
    wxString choose_;  // the context-menu entry the "user" picks, if any
};

// Checks the text of the whole list and the link from each row to its record.
TEST_F(HistoryDialogTest, RowsShowTheRecordsNewestFirst) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    EXPECT_EQ(dialog->GetTitle(), "Download History");
    EXPECT_EQ(dialog->stats_text()->GetLabel(),
              "Total: 4 | Completed: 2 | Failed: 1 | Cancelled: 1");

    const auto records = history_.entries();
    ASSERT_EQ(records.size(), 4u);
    // The dates come from the records themselves, as the time at which populate ran is not known
    // beforehand. Formats are stored in lower case and shown in capitals: "webm" becomes "WEBM".
    const std::vector<std::vector<std::string>> expected = {
        {"Half Way", "Cancelled", "MP3", records[0]->date_time, ""},
        {"Moved Clip", "Completed", "WEBM", records[1]->date_time, "https://example.com/moved"},
        {"Unknown", "Failed", "", records[2]->date_time, "https://example.com/broken"},
        {"Sunrise & Sea", "Completed", "MP4", records[3]->date_time, "https://example.com/sunrise"},
    };
    EXPECT_EQ(rows(*dialog.get()), expected);
    // Guards the comparison above, which would also pass if both the record and the cell had an
    // empty date.
    EXPECT_FALSE(records[3]->date_time.empty());

    // Each row stands for its own record.
    EXPECT_EQ(dialog->selected_entry(), nullptr);
    for (long row = 0; row < 4; ++row) {
        dialog->history_list()->select_row(row);
        ASSERT_NE(dialog->selected_entry(), nullptr);
        // Compares ids rather than titles, which works only because populate keeps the ids apart
        // with next_id.
        EXPECT_EQ(dialog->selected_entry()->id, records[row]->id);
    }
}

// Asks the accessibility objects, not wx, for the names of the list, its headings, its cells and
// the buttons.
TEST_F(HistoryDialogTest, ScreenReaderReadsTheNamesAndCells) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    dialog->Show();
    ASSERT_TRUE(test::wait_until([&] { return dialog->history_list()->IsShownOnScreen(); }));
    test::pump_events(100);

    AtkObject* table = a11y::focus_accessible(dialog->history_list());
    EXPECT_EQ(test::accessible_name(table), "Download History");
    // Must hold before the ATK_TABLE casts below are of any use, so the test stops here if it does
    // not.
    ASSERT_TRUE(ATK_IS_TABLE(table));
    const std::vector<std::string> headings = {"Title", "Status", "Format", "Date", "URL"};
    for (int column = 0; column < 5; ++column) {
        const char* heading = atk_table_get_column_description(ATK_TABLE(table), column);
        EXPECT_EQ(heading != nullptr ? std::string(heading) : "", headings[column]);
    }
    const auto cells = rows(*dialog.get());
    // The first and the last row: row 0 has an empty URL cell, while row 3 has all five cells
    // filled and an ampersand in its title, which must come through unchanged.
    for (int row : {0, 3}) {
        for (int column = 0; column < 5; ++column) {
            AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), row, column);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(test::accessible_name(cell), cells[row][column]) << row << "," << column;
            // atk_table_ref_at returns a reference that belongs to the caller, so each cell is
            // released after its check.
            g_object_unref(cell);
        }
    }

    for (const char* name : {"Open File", "Open Folder", "Copy URL", "Remove Selected",
                             "Clear All History", "Close"}) {
        auto* button = test::find_child<wxButton>(dialog.get(), name);
        ASSERT_NE(button, nullptr) << name;
        // The window name used for the lookup and the name a screen reader gets must be the same
        // words.
        EXPECT_EQ(test::accessible_name(a11y::focus_accessible(button)), name);
    }
}

// Covers the three outcomes of the button: the file is there, no path was recorded, or the
// recorded path leads nowhere. The last two share a caption and differ in the text.
TEST_F(HistoryDialogTest, OpenFileOpensAnExistingFileOrNamesTheMissingOne) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    const long warning = wxOK | wxICON_WARNING;
    const struct {
        Row row;
        std::vector<fs::path> opened;
        std::vector<Message> messages;
    } cases[] = {
        {COMPLETED, {video_path()}, {}},
        {FAILED, {}, {{"File not found:\nNo path recorded", "File Not Found", warning}}},
        {MOVED,
         {},
         {{"File not found:\n" + path_to_utf8(moved_path()), "File Not Found", warning}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Both recorders are emptied for each case, so that the comparison also proves that a
        // warning opens nothing and an opened file brings no warning.
        opened_.clear();
        messages_.clear();
        dialog->history_list()->select_row(c.row);
        test::click_button(dialog.get(), "Open File");
        EXPECT_EQ(opened_, c.opened);
        EXPECT_EQ(messages_, c.messages);
    }

    // A file deleted while the dialog is open is found missing when asked for.
    fs::remove(video_path());
    // The last case of the loop left its warning behind; without this the comparison below would
    // see two.
    messages_.clear();
    dialog->history_list()->select_row(COMPLETED);
    test::click_button(dialog.get(), "Open File");
    EXPECT_EQ(messages_, (std::vector<Message>{{"File not found:\n" + path_to_utf8(video_path()),
                                                "File Not Found", warning}}));
}

// Sends a real Return key instead of a click, so it depends on the list having the keyboard focus.
TEST_F(HistoryDialogTest, EnterOnARowOpensItsFile) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    ReportList* list = dialog->history_list();
    ASSERT_TRUE(test::focus_for_input(dialog.get(), list->focus_window()));
    // Selected after the focus has been taken, because taking it makes the tree view select its
    // cursor row.
    list->select_row(COMPLETED);
    test::pump_events(50);
    wxUIActionSimulator simulator;
    simulator.Char(WXK_RETURN);
    // The key travels through the window system and arrives later, hence a wait instead of a
    // direct check.
    EXPECT_TRUE(test::wait_until([&] { return !opened_.empty(); }, 3000));
    EXPECT_EQ(opened_, std::vector<fs::path>{video_path()});
    EXPECT_TRUE(dialog->IsShown());  // Enter on the list is not the dialog's default button
}

// For the completed record the opener gets the parent folder, not the file. A missing folder and a
// record without a path give the same warning.
TEST_F(HistoryDialogTest, OpenFolderOpensAnExistingFolderOnly) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    const Message not_found{"Folder not found.", "Folder Not Found", wxOK | wxICON_WARNING};
    const struct {
        Row row;
        std::vector<fs::path> opened;
        std::vector<Message> messages;
    } cases[] = {
        {COMPLETED, {media_dir()}, {}},
        {MOVED, {}, {not_found}},
        {FAILED, {}, {not_found}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        opened_.clear();
        messages_.clear();
        dialog->history_list()->select_row(c.row);
        test::click_button(dialog.get(), "Open Folder");
        EXPECT_EQ(opened_, c.opened);
        EXPECT_EQ(messages_, c.messages);
    }
}

TEST_F(HistoryDialogTest, CopyUrlCopiesANonEmptyUrlSilently) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    dialog->history_list()->select_row(MOVED);
    test::click_button(dialog.get(), "Copy URL");
    // The second click must leave no trace: copied_ keeps its single entry and no message appears.
    dialog->history_list()->select_row(CANCELLED);  // no URL
    test::click_button(dialog.get(), "Copy URL");
    EXPECT_EQ(copied_, std::vector<std::string>{"https://example.com/moved"});
    EXPECT_TRUE(messages_.empty());
}

TEST_F(HistoryDialogTest, RecordActionsNeedASelectedRow) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    // With yes as the answer, a removal that went ahead without a selection would really take a
    // record away, and the count at the end would show it.
    answer_ = wxYES;
    for (const char* name : {"Open File", "Open Folder", "Copy URL", "Remove Selected"}) {
        test::click_button(dialog.get(), name);
    }
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(copied_.empty());
    EXPECT_EQ(history_.count(), 4u);
}

TEST_F(HistoryDialogTest, RemoveAsksThenDropsTheRecordFromTheFile) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    // The id is copied out now, since the record itself will be gone when it is looked up at the
    // end.
    const std::string moved_id = history_.entries()[MOVED]->id;
    const Message question{
        "Remove 'Moved Clip' from history?\nThis will not delete the actual downloaded file.",
        "Confirm Remove", wxYES_NO | wxICON_QUESTION};

    dialog->history_list()->select_row(MOVED);
    test::click_button(dialog.get(), "Remove Selected");
    EXPECT_EQ(messages_, std::vector<Message>{question});
    EXPECT_EQ(dialog->history_list()->row_count(), 4);
    // Loads the file afresh: after the answer no, the record must still be on disk and not just in
    // the dialog's own history.
    EXPECT_NE(DownloadHistory(dir_.path()).get_entry(moved_id), nullptr);

    answer_ = wxYES;
    // The row is not selected again, so this also shows that declining keeps the selection;
    // without it no second question would come.
    test::click_button(dialog.get(), "Remove Selected");
    EXPECT_EQ(messages_, (std::vector<Message>{question, question}));
    EXPECT_EQ(titles(*dialog.get()),
              (std::vector<std::string>{"Half Way", "Unknown", "Sunrise & Sea"}));
    const DownloadHistory reloaded(dir_.path());
    EXPECT_EQ(reloaded.get_entry(moved_id), nullptr);
    EXPECT_EQ(reloaded.count(), 3u);
    // The line keeps the counts from when the dialog opened.
    EXPECT_EQ(dialog->stats_text()->GetLabel(),
              "Total: 4 | Completed: 2 | Failed: 1 | Cancelled: 1");
    // Rows are still bound to their own records after the refill.
    dialog->history_list()->select_row(2);
    // Row 2 was "Unknown" before the removal; "Sunrise & Sea" has moved up from row 3.
    EXPECT_EQ(dialog->selected_entry()->title, "Sunrise & Sea");
}

// Runs the same steps on a full and on an empty history, with the question expected both times.
TEST_F(HistoryDialogTest, ClearAllAlwaysAsks) {
    const Message question{
        "Are you sure you want to delete all download history?\n\nThis will "
        "NOT delete the actual downloaded files.\nOnly the history records "
        "will be removed.",
        "Clear All History", wxYES_NO | wxICON_WARNING};
    // The order matters: the rounds share one history, and the second finds it empty because the
    // first ended by clearing it.
    for (bool filled : {true, false}) {
        SCOPED_TRACE(filled);
        if (filled) {
            populate();
        }
        const long rows_before = filled ? 4 : 0;
        test::Owned<HistoryDialog> dialog(make_dialog());
        if (!filled) {
            EXPECT_EQ(dialog->stats_text()->GetLabel(),
                      "Total: 0 | Completed: 0 | Failed: 0 | Cancelled: 0");
        }
        messages_.clear();
        answer_ = wxNO;
        test::click_button(dialog.get(), "Clear All History");
        EXPECT_EQ(messages_, std::vector<Message>{question});
        EXPECT_EQ(dialog->history_list()->row_count(), rows_before);
        EXPECT_EQ(DownloadHistory(dir_.path()).count(), static_cast<std::size_t>(rows_before));

        answer_ = wxYES;
        test::click_button(dialog.get(), "Clear All History");
        // One question for the no and one for the yes, also in the round where there was nothing
        // to clear.
        EXPECT_EQ(messages_.size(), 2u);
        EXPECT_EQ(dialog->history_list()->row_count(), 0);
        EXPECT_EQ(DownloadHistory(dir_.path()).count(), 0u);
    }
}

// Checks when the keyboard opens the context menu and which entries it enables for each kind of
// record.
TEST_F(HistoryDialogTest, MenuKeyOpensTheMenuOfTheSelectedRecord) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    ReportList* list = dialog->history_list();
    ASSERT_TRUE(test::focus_for_input(dialog.get(), list->focus_window()));
    wxUIActionSimulator simulator;

    // No selected row, no menu. (The tree view selects its cursor row when it takes the focus.)
    list->deselect_all();
    test::pump_events(30);
    ASSERT_EQ(list->selected_row(), -1);
    simulator.Char(WXK_MENU);
    // Time for a menu that must not come; there is no event to wait for, so a fixed pause has to
    // do.
    test::pump_events(100);
    EXPECT_TRUE(menus_.empty());

    const struct {
        Row row;
        std::vector<MenuEntry> entries;
    } cases[] = {
        {COMPLETED, menu_with(true, true)},
        // The folder's existence is checked only when the entry is chosen.
        {MOVED, menu_with(false, true)},
        {FAILED, menu_with(false, false)},
        {CANCELLED, menu_with(false, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        list->select_row(c.row);
        test::pump_events(30);
        // menus_ grows through the whole test, so each key press is judged by whether it adds an
        // entry, not by the vector being non-empty.
        const std::size_t before = menus_.size();
        simulator.Char(WXK_MENU);
        ASSERT_TRUE(test::wait_until([&] { return menus_.size() > before; }, 2000));
        EXPECT_EQ(menus_.back(), c.entries);
    }

    // Shift+F10 does the same, once.
    list->select_row(COMPLETED);
    test::pump_events(30);
    const std::size_t before = menus_.size();
    simulator.Char(WXK_F10, wxMOD_SHIFT);
    ASSERT_TRUE(test::wait_until([&] { return menus_.size() > before; }, 2000));
    test::pump_events(100);
    // The extra pumping before this gives a second menu time to show up: a key handled twice would
    // make it before + 2.
    EXPECT_EQ(menus_.size(), before + 1);
    EXPECT_EQ(menus_.back(), menu_with(true, true));

    // Other keys still reach the list.
    simulator.Char(WXK_HOME);
    EXPECT_TRUE(test::wait_until([&] { return list->selected_row() == 0; }, 2000));
}

// Goes through the whole chain: key press, menu, chosen entry, action.
TEST_F(HistoryDialogTest, MenuEntriesRunTheirActions) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    ReportList* list = dialog->history_list();
    ASSERT_TRUE(test::focus_for_input(dialog.get(), list->focus_window()));
    wxUIActionSimulator simulator;
    // Sets the entry to pick before the key is sent, because the presenter reads choose_ while the
    // menu is being shown. A failed wait leaves this lambda only.
    const auto choose = [&](Row row, const char* entry) {
        choose_ = entry;
        list->select_row(row);
        test::pump_events(30);
        const std::size_t before = menus_.size();
        simulator.Char(WXK_MENU);
        ASSERT_TRUE(test::wait_until([&] { return menus_.size() > before; }, 2000));
    };

    choose(COMPLETED, "Open File");
    choose(COMPLETED, "Open Folder");
    EXPECT_EQ(opened_, (std::vector<fs::path>{video_path(), media_dir()}));
    choose(FAILED, "Copy URL");
    EXPECT_EQ(copied_, std::vector<std::string>{"https://example.com/broken"});

    // Set only now: removing is the one choice here that asks, and the default no would keep the
    // record.
    answer_ = wxYES;
    choose(FAILED, "Remove From History");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "Confirm Remove");
    EXPECT_EQ(titles(*dialog.get()),
              (std::vector<std::string>{"Half Way", "Moved Clip", "Sunrise & Sea"}));
    EXPECT_EQ(DownloadHistory(dir_.path()).count(), 3u);
}

TEST_F(HistoryDialogTest, RightPressOpensTheMenuOnlyOverARow) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    ReportList* list = dialog->history_list();
    ASSERT_TRUE(test::focus_for_input(dialog.get(), list->focus_window()));
    list->select_row(COMPLETED);
    test::pump_events(50);
    wxUIActionSimulator simulator;

    // COMPLETED is the last row, so 100 pixels below its middle lies past the rows.
    const wxPoint empty_space = test::row_centre_on_screen(list, COMPLETED) + wxPoint(0, 100);
    // Outside the list the press would open no menu either, and the check below would prove
    // nothing.
    ASSERT_TRUE(list->GetScreenRect().Contains(empty_space));
    simulator.MouseMove(empty_space);
    test::pump_events(50);
    simulator.MouseClick(wxMOUSE_BTN_RIGHT);
    test::pump_events(200);
    EXPECT_TRUE(menus_.empty());

    simulator.MouseMove(test::row_centre_on_screen(list, FAILED));
    test::pump_events(50);
    simulator.MouseClick(wxMOUSE_BTN_RIGHT);
    ASSERT_TRUE(test::wait_until([&] { return !menus_.empty(); }, 3000));
    // COMPLETED was selected before, so the right press has moved the selection to the row under
    // the pointer before the menu was built.
    EXPECT_EQ(list->selected_row(), FAILED);
    EXPECT_EQ(menus_.back(), menu_with(false, false));
}

TEST_F(HistoryDialogTest, EscapeClosesTheDialog) {
    populate();
    test::Owned<HistoryDialog> dialog(make_dialog());
    int cancels = 0;
    dialog->Bind(
        wxEVT_BUTTON,
        [&](wxCommandEvent& event) {
            ++cancels;
            // Lets the event go on to the dialog's own handling, which does the hiding; the
            // counter only watches.
            event.Skip();
        },
        wxID_CANCEL);
    ASSERT_TRUE(test::focus_for_input(dialog.get(), dialog->history_list()->focus_window()));
    wxUIActionSimulator simulator;
    simulator.Char(WXK_ESCAPE);
    // A dialog shown without its modal loop is hidden, with no return code, by its cancel button.
    EXPECT_TRUE(test::wait_until([&] { return !dialog->IsShown(); }, 3000));
    // One press of Escape must arrive as one cancel, not as one from the list and another from the
    // dialog.
    EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace tavisk
