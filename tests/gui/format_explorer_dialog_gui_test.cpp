/*
 * Drives the format explorer dialog with hand-made media data and compares what it shows with
 * exact texts. One shared sample, concert(), feeds most tests: its formats are split over a video
 * and an audio list, and the selected row is described in a details field. Helpers turn lists,
 * headings and details into plain strings for comparison. Selection is tested both with simulated
 * keys, which need focus and waiting, and with hand-built events that are handled at once.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/core/media_info.h"
#include "app/gui/accessibility.h"
#include "app/gui/format_explorer_dialog.h"
#include "app/gui/report_list.h"

#include "gui_test_support.h"

namespace tavisk {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Fills only the four fields that the tests always need; the others keep their defaults and stand
// for values the source did not report.
FormatInfo format(std::string id, std::string ext, std::string vcodec, std::string acodec) {
    FormatInfo f;
    f.format_id = std::move(id);
    f.ext = std::move(ext);
    f.vcodec = std::move(vcodec);
    f.acodec = std::move(acodec);
    return f;
}

// Formats in the tool's order, the two kinds interleaved.
MediaInfo concert() {
    // The dialog is expected to sort these five into video rows 137, 18 and audio rows sb0, 140,
    // 251, each list keeping the order given here.
    MediaInfo info;
    info.title = "Rock & Roll Live";
    info.formats.push_back(format("sb0", "mhtml", "none", "none"));
    FormatInfo m4a = format("140", "m4a", "none", "mp4a.40.2");
    // The list rounds this to 130 kbps. The size below, 3 * 1024 * 1024 bytes, shows as 3.0 MB, so
    // sizes are counted in units of 1024.
    m4a.abr = 129.5;
    m4a.filesize = 3 * 1024 * 1024;
    info.formats.push_back(m4a);
    FormatInfo hd = format("137", "mp4", "avc1.640028", "none");
    hd.resolution = "1920x1080";
    hd.width = 1920;
    hd.height = 1080;
    // Shown in two ways: rounded to 30 in the list's FPS column, but as 29.97 in the details.
    hd.fps = 29.97;
    hd.vbr = 4400;
    hd.filesize = 50LL * 1024 * 1024;
    info.formats.push_back(hd);
    FormatInfo sd = format("18", "mp4", "avc1.42001E", "mp4a.40.2");
    // Has a resolution text but no width, height, frame rate or size. The list fills the gaps with
    // a dash or Unknown, while the details leave those lines out, as SD_DETAILS shows.
    sd.resolution = "640x360";
    sd.note = "360p";
    info.formats.push_back(sd);
    FormatInfo opus = format("251", "webm", "none", "opus");
    opus.abr = 160;
    info.formats.push_back(opus);
    return info;
}

// Expected details text, compared as a whole, so line order, line breaks and the absence of a
// trailing newline all matter.
const char* const HD_DETAILS =
    "Format ID: 137\nExtension: MP4\nResolution: 1920x1080\nDimensions: 1920x1080\nFPS: 29.97\n"
    "Video Codec: avc1.640028\nAudio Codec: none\nVideo Bitrate: 4400 kbps\nFile Size: 50.0 MB";
const char* const SD_DETAILS =
    "Format ID: 18\nExtension: MP4\nResolution: 640x360\nVideo Codec: avc1.42001E\n"
    "Audio Codec: mp4a.40.2\nNote: 360p";
const char* const OPUS_DETAILS =
    "Format ID: 251\nExtension: WEBM\nAudio Codec: opus\nAudio Bitrate: 160 kbps";

// Reads the first columns cells of each row from top to bottom. The count has to match the list
// under test: 7 for video, 5 for audio.
Rows rows(ReportList* list, int columns) {
    Rows result;
    for (long row = 0; row < list->row_count(); ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < columns; ++column) {
            cells.push_back(list->cell(row, column).utf8_string());
        }
        result.push_back(cells);
    }
    return result;
}

std::vector<std::string> headings(ReportList* list) {
    std::vector<std::string> result;
    for (unsigned column = 0; column < list->GetColumnCount(); ++column) {
        result.push_back(list->GetColumn(column)->GetTitle().utf8_string());
    }
    return result;
}

std::string details(const FormatExplorerDialog& dialog) {
    return dialog.details()->GetValue().utf8_string();
}

TEST(FormatExplorerDialogTest, ListsSplitTheFormatsInTheirOrder) {
    test::Owned<FormatExplorerDialog> dialog(new FormatExplorerDialog(nullptr, concert()));
    // In a wx label a single ampersand marks a shortcut letter and is not drawn. The title
    // contains one so that this check and the next would notice if it got lost or doubled.
    EXPECT_EQ(dialog->GetTitle(), "Format Explorer - Rock & Roll Live");
    EXPECT_TRUE(test::has_static_text(dialog.get(), "Available Formats: Rock & Roll Live"));
    EXPECT_TRUE(test::has_static_text(dialog.get(),
                                      "Double-click a format to view details. Select a format to "
                                      "use for download."));
    ASSERT_EQ(dialog->pages()->GetPageCount(), 2u);
    EXPECT_EQ(dialog->pages()->GetPageText(0), "Video");
    EXPECT_EQ(dialog->pages()->GetPageText(1), "Audio");
    EXPECT_EQ(details(*dialog.get()), "Select a format to see details.");

    EXPECT_EQ(headings(dialog->video_list()),
              (std::vector<std::string>{"ID", "Extension", "Resolution", "Video Codec",
                                        "Audio Codec", "FPS", "Size"}));
    // Format 18 has both codecs and belongs here: a video codec other than none is enough.
    EXPECT_EQ(rows(dialog->video_list(), 7),
              (Rows{{"137", "MP4", "1920x1080", "avc1.640028", "none", "30", "50.0 MB"},
                    {"18", "MP4", "640x360", "avc1.42001E", "mp4a.40.2", "-", "Unknown"}}));
    EXPECT_EQ(headings(dialog->audio_list()),
              (std::vector<std::string>{"ID", "Extension", "Audio Codec", "Bitrate", "Size"}));
    // Format sb0 has neither codec and still lands in the audio list, so what decides is the
    // missing video codec, not the presence of an audio one.
    EXPECT_EQ(rows(dialog->audio_list(), 5),
              (Rows{{"sb0", "MHTML", "none", "Unknown", "Unknown"},
                    {"140", "M4A", "mp4a.40.2", "130 kbps", "3.0 MB"},
                    {"251", "WEBM", "opus", "160 kbps", "Unknown"}}));
}

TEST(FormatExplorerDialogTest, ASourceWithOneKindLeavesTheOtherPageEmpty) {
    const struct {
        const char* name;
        std::vector<FormatInfo> formats;
        long video_rows;
        long audio_rows;
    } cases[] = {
        {"combined only",
         {format("18", "mp4", "avc1", "mp4a"), format("22", "mp4", "avc1", "mp4a")},
         2,
         0},
        {"audio only", {format("140", "m4a", "none", "mp4a")}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaInfo info;
        info.title = c.name;
        info.formats = c.formats;
        test::Owned<FormatExplorerDialog> dialog(new FormatExplorerDialog(nullptr, info));
        EXPECT_EQ(dialog->video_list()->row_count(), c.video_rows);
        EXPECT_EQ(dialog->audio_list()->row_count(), c.audio_rows);
    }
}

TEST(FormatExplorerDialogTest, ScreenReaderReadsTheNames) {
    test::Owned<FormatExplorerDialog> dialog(new FormatExplorerDialog(nullptr, concert()));
    dialog->Show();
    // The table cells are read from a list that is really on screen, so the test stops here if the
    // dialog never appears.
    ASSERT_TRUE(test::wait_until([&] { return dialog->video_list()->IsShownOnScreen(); }));
    const struct {
        wxWindow* control;
        const char* name;
    } cases[] = {{dialog->video_list(), "Video Formats"},
                 {dialog->audio_list(), "Audio Formats"},
                 {dialog->details(), "Format Details"},
                 {test::find_child<wxButton>(dialog.get(), "Close"), "Close"}};
    for (const auto& c : cases) {
        ASSERT_NE(c.control, nullptr) << c.name;
        EXPECT_EQ(test::accessible_name(a11y::focus_accessible(c.control)), c.name);
    }
    AtkObject* table = a11y::focus_accessible(dialog->video_list());
    ASSERT_TRUE(ATK_IS_TABLE(table));
    // Row 0, column 5 is the FPS cell of format 137. The call returns a new reference, which is
    // released at the end of the test.
    AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), 0, 5);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(test::accessible_name(cell), "30");
    g_object_unref(cell);
}

// Real keys, so that the selection events come from the list as a user's would.
TEST(FormatExplorerDialogTest, DetailsFollowTheLastSelectedRowOfEitherList) {
    test::Owned<FormatExplorerDialog> dialog(new FormatExplorerDialog(nullptr, concert()));
    wxUIActionSimulator simulator;
    const auto press_in = [&](ReportList* list, int key, const std::string& expected) {
        // The assertion leaves only the lambda, not the test, so after a failed focus the
        // remaining steps still run. Keys go to whatever has the focus, which is why it is set
        // before each one.
        ASSERT_TRUE(test::focus_for_input(dialog.get(), list->focus_window()));
        simulator.Char(key);
        EXPECT_TRUE(test::wait_until([&] { return details(*dialog.get()) == expected; }, 2000))
            << details(*dialog.get());
    };

    // End selects the last row, format 18, and Home then goes back to the first, format 137, so
    // each key changes the selection and thus the details.
    press_in(dialog->video_list(), WXK_END, SD_DETAILS);
    simulator.Char(WXK_HOME);
    EXPECT_TRUE(test::wait_until([&] { return details(*dialog.get()) == HD_DETAILS; }, 2000));

    // The audio page has to be in front before its list can take the focus.
    dialog->pages()->SetSelection(1);
    press_in(dialog->audio_list(), WXK_END, OPUS_DETAILS);

    // Back on the first page its row is still selected; choosing it again shows it again.
    dialog->pages()->SetSelection(0);
    press_in(dialog->video_list(), WXK_END, SD_DETAILS);

    // Enter on a row shows its details too, even with the row already selected.
    dialog->details()->ChangeValue("");
    // Clearing the details did not move the focus, so Enter still goes to the video list. The
    // selection does not change, so the text can only return through row activation.
    simulator.Char(WXK_RETURN);
    EXPECT_TRUE(test::wait_until([&] { return details(*dialog.get()) == SD_DETAILS; }, 2000));
}

TEST(FormatExplorerDialogTest, SelectionWithoutAValidRowChangesNothing) {
    test::Owned<FormatExplorerDialog> dialog(new FormatExplorerDialog(nullptr, concert()));
    ReportList* list = dialog->video_list();
    // Passes a selection event straight to the list's handlers. They run before the call returns,
    // so the details can be compared without waiting.
    const auto send_selection = [&](const wxDataViewItem& item) {
        wxDataViewEvent event(wxEVT_DATAVIEW_SELECTION_CHANGED, list, item);
        list->ProcessWindowEvent(event);
    };
    // Puts a known text in the details first; otherwise the later checks could not tell unchanged
    // from never set.
    send_selection(list->item_of(0));
    ASSERT_EQ(details(*dialog.get()), HD_DETAILS);

    send_selection(wxDataViewItem());  // the selection was cleared
    EXPECT_EQ(details(*dialog.get()), HD_DETAILS);
    const long stray = list->append_row({"x"}, 2);  // data past the two video formats
    send_selection(list->item_of(stray));
    EXPECT_EQ(details(*dialog.get()), HD_DETAILS);
}

TEST(FormatExplorerDialogTest, EscapeClosesTheDialog) {
    test::Owned<FormatExplorerDialog> dialog(new FormatExplorerDialog(nullptr, concert()));
    int cancels = 0;
    dialog->Bind(
        wxEVT_BUTTON,
        [&](wxCommandEvent& event) {
            ++cancels;
            // A handler bound later runs before the dialog's own. Skip passes the event on to it;
            // without that the dialog would stay open and the wait below would fail.
            event.Skip();
        },
        wxID_CANCEL);
    ASSERT_TRUE(test::focus_for_input(dialog.get(), dialog->video_list()->focus_window()));
    wxUIActionSimulator simulator;
    simulator.Char(WXK_ESCAPE);
    // A dialog shown without its modal loop is hidden, with no return code, by its cancel button.
    EXPECT_TRUE(test::wait_until([&] { return !dialog->IsShown(); }, 3000));
    // One key press must count as exactly one cancel, not one from the list and another from the
    // dialog.
    EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace tavisk
