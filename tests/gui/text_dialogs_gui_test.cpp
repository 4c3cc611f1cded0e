/*
 * Builds the real media information, help and about dialogs and reads their controls back. The
 * tests of help, about and a single media item pass title, size, headings and text through
 * expect_text_dialog, which compares the field with the string the matching text function returns.
 * A second test for each dialog shows it and closes it with a simulated Escape key through
 * expect_focus_then_escape, so it needs a desktop that delivers keyboard input. The dialogs have
 * no parent and are held by test::Owned.
 */
#include <gtest/gtest.h>
#include <string>

#include <wx/button.h>
#include <wx/fontenum.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/app_info.h"
#include "app/core/media_info.h"
#include "app/core/media_text.h"
#include "app/gui/about_dialog.h"
#include "app/gui/accessibility.h"
#include "app/gui/help_dialog.h"
#include "app/gui/media_info_dialog.h"
#include "app/help_content.h"

#include "gui_test_support.h"

namespace tavisk {
namespace {

// Looks at direct children only and returns the first match, or null if there is none. Mnemonic
// marks are taken out before comparing, so a label stored as "Rock && Roll" is found as "Rock &
// Roll".
wxStaticText* find_text(wxWindow* parent, const wxString& shown) {
    for (wxWindow* child : parent->GetChildren()) {
        auto* text = dynamic_cast<wxStaticText*>(child);
        if (text != nullptr && wxControl::RemoveMnemonics(text->GetLabel()) == shown) {
            return text;
        }
    }
    return nullptr;
}

struct Heading {
    wxString text;
    int points;
    bool bold;
};

// What every read-only text dialog shares: its title and size, its headings, the text field
// with its name, its content and its monospace font, and the close button.
void expect_text_dialog(wxDialog* dialog, wxTextCtrl* view, const wxString& title,
                        const wxSize& size, std::initializer_list<Heading> headings,
                        const std::string& accessible_name, const std::string& content) {
    EXPECT_EQ(dialog->GetTitle(), title);
    EXPECT_EQ(dialog->GetSize(), size);
    EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));
    for (const Heading& heading : headings) {
        SCOPED_TRACE(heading.text.utf8_string());
        wxStaticText* text = find_text(dialog, heading.text);
        // A failed ASSERT leaves just this helper. The test that called it carries on with its
        // next statement.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->GetFont().GetPointSize(), heading.points);
        EXPECT_EQ(text->GetFont().GetWeight() == wxFONTWEIGHT_BOLD, heading.bold);
    }

    ASSERT_NE(view, nullptr);
    // The name is read from the object that focus_accessible gives for the field, the same one the
    // focus test expects to find focused.
    EXPECT_EQ(test::accessible_name(a11y::focus_accessible(view)), accessible_name);
    EXPECT_EQ(view->GetValue().utf8_string(), content);
    EXPECT_FALSE(view->IsEditable());
    EXPECT_TRUE(view->IsMultiLine());
    const wxFont font = view->GetFont();
    EXPECT_EQ(font.GetPointSize(), 10);
    EXPECT_TRUE(font.IsFixedWidth()) << font.GetFaceName();
    // Where Consolas is not installed, the dialog must have chosen another face, and the check
    // above still demands that it is fixed width. Where it is installed, the face name is left
    // open.
    if (!wxFontEnumerator::IsValidFacename("Consolas")) {
        EXPECT_NE(font.GetFaceName(), "Consolas");
    }

    // The button is found by wxID_OK, not by its label, so a changed label fails the comparison
    // below instead of the search.
    auto* close = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->GetLabel(), "Close (Escape)");
}

// Shown, the dialog puts the focus in its text, and a real Escape key closes it.
void expect_focus_then_escape(wxDialog* dialog, wxTextCtrl* view) {
    dialog->Move(40, 40);
    dialog->Show();
    // Focus can arrive after Show returns, so the field must be on screen and the waiting events
    // handled before the focus is read.
    ASSERT_TRUE(test::wait_until([&] { return view->IsShownOnScreen(); }));
    test::pump_events(50);
    EXPECT_EQ(test::focused_accessible(dialog), a11y::focus_accessible(view));

    // This must stay below the focus check: it moves the focus itself and would hide a dialog that
    // had put it elsewhere. The simulated key goes to whatever window has the focus.
    ASSERT_TRUE(test::focus_for_input(dialog, view));
    wxUIActionSimulator().Char(WXK_ESCAPE);
    EXPECT_TRUE(test::wait_until([&] { return !dialog->IsShown(); }, 3000));
}

// The title holds an ampersand and a dash outside ASCII, so a lost "&" or a wrong UTF-8 conversion
// shows up in the window title or the text.
MediaInfo single_item() {
    MediaInfo info;
    info.title = "Rock & Roll – Live";
    info.original_url = "https://example.com/watch?v=1";
    info.uploader = "Band";
    info.duration = 185;
    info.width = 1920;
    info.height = 1080;
    info.ext = "mp4";
    FormatInfo format;
    format.format_id = "137";
    format.ext = "mp4";
    format.resolution = "1920x1080";
    format.vcodec = "avc1";
    format.acodec = "none";
    info.formats.push_back(format);
    return info;
}

TEST(MediaInfoDialogTest, ShowsTheItemsText) {
    const MediaInfo info = single_item();
    test::Owned<MediaInfoDialog> dialog(new MediaInfoDialog(nullptr, info));
    expect_text_dialog(dialog.get(), dialog->text_view(),
                       wxString::FromUTF8("Media Information - Rock & Roll – Live"),
                       wxSize(680, 580), {{"Media Information", 14, true}}, "Media Information",
                       media_info_text(info));
    const wxTextCtrl* view = dialog->text_view();
    EXPECT_EQ(view->GetLineText(0), wxString::FromUTF8("Title: Rock & Roll – Live"));
    // The last line is the format itself, so the text must not end in a line break, which would
    // leave an empty line here.
    EXPECT_EQ(view->GetLineText(view->GetNumberOfLines() - 1), "  137: MP4, 1920x1080, avc1, none");
}

TEST(MediaInfoDialogTest, ShowsAPlaylistCutAtFiftyEntries) {
    MediaInfo info;
    info.title = "Mix";
    info.is_playlist = true;
    info.playlist_title = "Road Trip";
    info.playlist_count = 60;
    // Sixty entries against a limit of fifty leave 60 - 50 = 10 for the closing line. No duration
    // is set, which is why entry 50 ends in "(Unknown)".
    for (int i = 1; i <= 60; ++i) {
        PlaylistEntry entry;
        entry.index = i;
        entry.title = "Track " + std::to_string(i);
        info.playlist_entries.push_back(entry);
    }
    test::Owned<MediaInfoDialog> dialog(new MediaInfoDialog(nullptr, info));
    const wxTextCtrl* view = dialog->text_view();
    EXPECT_EQ(view->GetValue().utf8_string(), media_info_text(info));
    // Lines are counted from one but addressed from zero.
    const int last = view->GetNumberOfLines() - 1;
    EXPECT_EQ(view->GetLineText(last), "  ... and 10 more items");
    EXPECT_EQ(view->GetLineText(last - 1), "  50. Track 50 (Unknown)");
}

TEST(MediaInfoDialogTest, FocusOnTheTextAndEscapeCloses) {
    test::Owned<MediaInfoDialog> dialog(new MediaInfoDialog(nullptr, single_item()));
    expect_focus_then_escape(dialog.get(), dialog->text_view());
}

TEST(HelpDialogTest, ShowsTheManual) {
    test::Owned<HelpDialog> dialog(new HelpDialog(nullptr));
    expect_text_dialog(dialog.get(), dialog->text_view(), wxString("Help - ") + APP_NAME,
                       wxSize(720, 620), {{wxString(APP_NAME) + " Help", 14, true}}, "Help Content",
                       help_content());
}

TEST(HelpDialogTest, FocusOnTheTextAndEscapeCloses) {
    test::Owned<HelpDialog> dialog(new HelpDialog(nullptr));
    expect_focus_then_escape(dialog.get(), dialog->text_view());
}

TEST(AboutDialogTest, ShowsNameVersionAndNotices) {
    test::Owned<AboutDialog> dialog(new AboutDialog(nullptr));
    expect_text_dialog(dialog.get(), dialog->text_view(), wxString("About ") + APP_NAME,
                       wxSize(640, 520),
                       {{APP_NAME, 16, true}, {wxString("Version ") + APP_VERSION, 11, false}},
                       "About Information", about_content());

    // Name, version and button sit in the middle of the dialog.
    dialog->Show();
    // Positions are read after the dialog is shown and its events are handled, so that the layout
    // has been done.
    test::pump_events(50);
    const int middle = dialog->GetClientSize().GetWidth() / 2;
    for (wxWindow* window : {static_cast<wxWindow*>(find_text(dialog.get(), APP_NAME)),
                             static_cast<wxWindow*>(dialog->FindWindow(wxID_OK))}) {
        ASSERT_NE(window, nullptr);
        const wxRect rect = window->GetRect();
        // Both halves are rounded down, hence the tolerance of two pixels. A control 101 wide
        // starting at 270 has its middle at 270 + 50 = 320, which matches a client width of 640 or
        // 641.
        EXPECT_NEAR(rect.GetLeft() + rect.GetWidth() / 2, middle, 2) << window->GetLabel();
    }
}

TEST(AboutDialogTest, FocusOnTheTextAndEscapeCloses) {
    test::Owned<AboutDialog> dialog(new AboutDialog(nullptr));
    expect_focus_then_escape(dialog.get(), dialog->text_view());
}

}  // namespace
}  // namespace tavisk
