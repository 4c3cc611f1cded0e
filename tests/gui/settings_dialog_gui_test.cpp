/*
 * These GoogleTest cases drive a real SettingsDialog through its own controls and check what
 * reaches the settings file, what a screen reader is told and how the dialog closes. A test may
 * first write JSON into a temporary folder; open() then builds Settings and a dialog on that
 * folder, and the test finds controls by window name, changes them and clicks buttons. The results
 * are read back from disk through stored(), while message boxes are caught in shown_ instead of
 * appearing. Seed the file before calling open(), and let one dialog go before opening the next,
 * because they share the fixture's settings_.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/config/settings.h"
#include "app/gui/accessibility.h"
#include "app/gui/settings_dialog.h"
#include "app/utils/file_utils.h"

#include "gui_test_support.h"
#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using test::accessible_name;
using test::relation_targets;

// One message box the dialog asked for, kept so that a test can check its text, its title and its
// wxOK or wxICON_* flags afterwards.
struct ShownMessage {
    wxString message;
    wxString caption;
    long style;
};

// Components where ffmpeg and ffprobe are bare command names and not full paths. The Engines tab
// is expected to show no path rows for them, which is what separates this value from the one built
// later with "/opt/t&k/ffmpeg". It is also the default for open(), so most tests run with it.
const InstalledComponents ON_THE_PATH{"2025.01.01",
                                      "ffmpeg version 7.1",
                                      "ffprobe version 7.1",
                                      "ffmpeg",
                                      "ffprobe",
                                      {},
                                      std::nullopt,
                                      "Installed (files are kept in the user's own folders)",
                                      "/home/u/.config/tavisk-media-downloader",
                                      "/home/u/.local/state/tavisk-media-downloader/tavisk.log"};

// Collects what the direct children of a page show, in child order; it does not descend into
// nested windows. Labels and read-out fields are both taken, because a page may put a value in
// either, and other kinds of control are passed over.
std::vector<wxString> texts_on(wxWindow* parent) {
    std::vector<wxString> texts;
    for (wxWindow* child : parent->GetChildren()) {
        if (dynamic_cast<wxStaticText*>(child) != nullptr) {
            // As shown: mnemonic escapes ("&&") resolved.
            texts.push_back(wxControl::RemoveMnemonics(child->GetLabel()));
        } else if (auto* field = dynamic_cast<wxTextCtrl*>(child)) {
            // A field's value is taken as it is: an "&" in a text control is plain text, so
            // removing mnemonics here would damage values such as "/opt/t&k/ffmpeg".
            texts.push_back(field->GetValue());
        }
    }
    return texts;
}

// Matches a whole text, not a part of one: "ffmpeg" is not found in a list that holds just "ffmpeg
// version 7.1". This is what lets a test assert that a row such as "FFmpeg path:" is absent.
bool contains(const std::vector<wxString>& texts, const wxString& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Gives each test its own temporary folder, so settings saved by one test cannot show up in
// another. GoogleTest builds a new fixture object per test, which also means shown_ starts empty
// each time.
class SettingsDialogTest : public ::testing::Test {
  protected:
    // This must stay the place where Settings looks when it is given the portable folder;
    // otherwise seeded values would not reach the dialog and the byte comparison in the cancel
    // test would look at the wrong file.
    fs::path settings_file() const { return portable_ / "config" / "settings.json"; }

    // Replaces the whole settings file with the given document. Call it before open(), since the
    // dialog is filled from the Settings object created there.
    void write_settings(const Json& document) {
        fs::create_directories(portable_ / "config");
        test::write_file(settings_file(), document.dump(2));
    }

    // Loads the settings from disk again and opens a dialog on them, without showing it. The
    // dialog gets a raw pointer to settings_, and a second call destroys the object behind that
    // pointer, so an earlier dialog must already be gone. That is why tests that reopen put the
    // first dialog in a block of its own.
    std::unique_ptr<SettingsDialog> open(const InstalledComponents& components = ON_THE_PATH) {
        settings_ = std::make_unique<Settings>(portable_.path());
        auto dialog = std::make_unique<SettingsDialog>(nullptr, settings_.get(), components);
        dialog->set_message_box(
            [this](const wxString& message, const wxString& caption, long style) {
                shown_.push_back({message, caption, style});
                return wxOK;
            });
        return dialog;
    }

    // Finds a control by its window name and type. A miss is recorded as a failure but null is
    // still returned, because GoogleTest's ASSERT macros cannot be used in a function that returns
    // a value. Tests that go on to inspect the pointer in a loop therefore assert on it
    // themselves.
    template <typename T>
    static T* control(wxWindow* dialog, const wxString& name) {
        T* found = test::find_child<T>(dialog, name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Reads through a new Settings object, so the answer is what was written to disk and not what
    // the open dialog's settings_ holds in memory.
    Json stored(const char* section, const char* key) const {
        return Settings(portable_.path()).get(section, key);
    }

    // Declared first and so destroyed last: the folder outlives settings_, which was created from
    // its path.
    test::TempDir portable_;
    std::unique_ptr<Settings> settings_;
    // Grows over the whole test, across several dialogs. After one expected failure, a later
    // successful save is checked by the size still being 1, and a second failure is found at index
    // 1.
    std::vector<ShownMessage> shown_;
};

TEST_F(SettingsDialogTest, SixteenTabsInOrder) {
    auto dialog = open();
    EXPECT_EQ(dialog->GetTitle(), "Settings");
    EXPECT_EQ(dialog->GetSize(), wxSize(660, 600));
    // Other tests rely on these positions: the Engines page is fetched as page 15, counting from
    // 0, and the translated tab title is read from page 1.
    const std::vector<wxString> titles = {
        "General", "Download", "Output",        "Filename",      "Organization",  "Audio",
        "Video",   "Metadata", "Normalization", "Notifications", "Accessibility", "Subtitles",
        "Tags",    "Network",  "SponsorBlock",  "Engines"};
    std::vector<wxString> pages;
    for (std::size_t i = 0; i < dialog->notebook()->GetPageCount(); ++i) {
        pages.push_back(dialog->notebook()->GetPageText(i));
    }
    EXPECT_EQ(pages, titles);
}

// What a screen reader announces for each control: its name and, where it has one, its label.
TEST_F(SettingsDialogTest, ControlsCarryTheirNamesAndLabels) {
    // One control by window name, with the label expected to be tied to it. Check boxes and
    // buttons carry their own text, so they are listed with an empty label.
    struct Case {
        const char* name;
        const char* label;  // "" for a control without a label of its own
    };
    const std::vector<Case> cases = {
        {"Default Output Folder", "Default Output Folder:"},
        {"Browse Output Folder", ""},
        {"Duplicate File Behavior", "Duplicate Files:"},
        {"Check for updates", ""},
        {"Resume unfinished downloads when the program starts", ""},
        {"Concurrent Downloads", "Concurrent Downloads:"},
        {"Duplicate Detection", "Previously Downloaded Media:"},
        {"Output Folder Path", "Default Output Folder:"},
        {"Browse Output", ""},
        {"Filename Template", "Filename Template:"},
        {"Custom Template", "Custom Template Pattern:"},
        {"Folder Organization", "Organize downloads into subfolders:"},
        {"Default Audio Quality", "Default Audio Quality:"},
        {"Default Video Format", "Default Video Format:"},
        {"Edit Metadata Before Download", ""},
        {"Default Genre", "Default Genre:"},
        {"Enable Normalization", ""},
        {"Target Loudness", "Target Loudness:"},
        {"Enable Notifications", ""},
        {"Notify Playlist", ""},
        {"Screen Reader Announcements", ""},
        {"Progress Announcement Interval", "Progress Announcement Interval (seconds):"},
        {"Subtitles", "Subtitles:"},
        {"Subtitle Languages", "Languages:"},
        {"Include automatic subtitles", ""},
        {"Subtitle Format", "Subtitle format:"},
        {"Embed chapters", ""},
        {"Split into one file per chapter", ""},
        {"Embed the site's title, artist and other tags", ""},
        {"Embed the cover picture", ""},
        {"Proxy", "Proxy:"},
        {"Cookies", "Cookies:"},
        {"Cookie Browser", "Browser:"},
        {"Browser Profile", "Browser profile (optional):"},
        {"Cookies File", "Cookies file:"},
        {"Browse Cookies File", ""},
        {"SponsorBlock", "SponsorBlock:"},
        {"Self-promotion", ""},
        {"Reset Defaults", ""},
        {"Cancel", ""},
        {"Save", ""},
    };
    auto dialog = open();
    dialog->Show();
    // wx redoes label links at idle time; ours must survive it.
    test::pump_events(300);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxWindow* window = control<wxWindow>(dialog.get(), c.name);
        ASSERT_NE(window, nullptr);
        // The object that takes the keyboard focus is the one a screen reader reads, and for a
        // wxChoice it is not the one wx treats as focused, so the name and relations are checked
        // on the former.
        AtkObject* accessible = a11y::focus_accessible(window);
        EXPECT_EQ(accessible_name(accessible), c.name);
        const auto labels = relation_targets(accessible, ATK_RELATION_LABELLED_BY);
        if (*c.label == '\0') {
            // A control that already announces its own text must have no label relation at all;
            // one here would give it a second description.
            EXPECT_TRUE(labels.empty());
            continue;
        }
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(accessible_name(labels[0]), c.label);
        // The link is checked in both directions, and the label must point to this control alone.
        // "Default Output Folder" and "Output Folder Path" both expect the text "Default Output
        // Folder:", so a single label shared by the two would fail here even though its text is
        // right.
        EXPECT_EQ(relation_targets(labels[0], ATK_RELATION_LABEL_FOR),
                  std::vector<AtkObject*>{accessible});
    }
}

// With 4 left out, an entry's position does not follow from its value: "5" is at index 4 in the
// retry list but at index 3 in the interval list. Code that maps between the two has to go through
// the entry's text or a table.
TEST_F(SettingsDialogTest, RetryAndIntervalOfferFiveEntriesWithoutFour) {
    auto dialog = open();
    struct Case {
        const char* name;
        std::vector<wxString> entries;
    };
    for (const Case& c : {Case{"Retry Count", {"0", "1", "2", "3", "5"}},
                          Case{"Progress Announcement Interval", {"1", "2", "3", "5", "10"}}}) {
        SCOPED_TRACE(c.name);
        auto* choice = control<wxChoice>(dialog.get(), c.name);
        ASSERT_NE(choice, nullptr);
        std::vector<wxString> entries;
        for (const wxString& entry : choice->GetStrings()) {
            entries.push_back(entry);
        }
        EXPECT_EQ(entries, c.entries);
    }
}

TEST_F(SettingsDialogTest, TabOrderOfAPageFollowsItsRows) {
    const std::vector<std::string> order = {"Default Output Folder", "Browse Output Folder",
                                            "Duplicate File Behavior", "Check for updates",
                                            "Resume unfinished downloads when the program starts"};
    auto dialog = open();
    std::vector<wxWindow*> controls;
    for (const std::string& name : order) {
        controls.push_back(control<wxWindow>(dialog.get(), name));
        ASSERT_NE(controls.back(), nullptr);
    }
    // Simulated keys go to whatever holds the real keyboard focus, so the rest of the test means
    // nothing unless the first control has it.
    ASSERT_TRUE(test::focus_for_input(dialog.get(), controls.front()));

    // Where the focus is as a screen reader hears it (wx does not see the focus inside a choice).
    const auto focused_name = [&]() -> std::string {
        AtkObject* focus = test::focused_accessible(dialog.get());
        for (wxWindow* window : controls) {
            if (focus != nullptr && focus == a11y::focus_accessible(window)) {
                return window->GetName().utf8_string();
            }
        }
        return focus != nullptr ? "other: " + accessible_name(focus) : "nothing";
    };
    wxUIActionSimulator simulator;
    std::vector<std::string> visited = {focused_name()};
    // Each round adds one name whether or not the focus moved, so the loop ends after four Tab
    // presses. If a press has no effect within the second allowed, the same name is added twice
    // and the final comparison fails instead of the test hanging.
    while (visited.size() < order.size()) {
        const std::string was = visited.back();
        simulator.Char(WXK_TAB);
        // The key press is handled later by the event loop, so the focus has to be waited for;
        // reading it straight after Char() could still give the old control.
        test::wait_until([&] { return focused_name() != was; }, 1000);
        visited.push_back(focused_name());
    }
    EXPECT_EQ(visited, order);
}

TEST_F(SettingsDialogTest, StoredValuesOutsideTheChoicesOpenAndFailTheSave) {
    // Each value is one its control cannot represent directly: an unlisted choice, a number where
    // text is expected, or an unknown mode. The dialog has to open in spite of them, and the
    // checks below show that they are not all treated alike.
    write_settings({
        {"general", {{"duplicate_file_behavior", "overwrite"}}},
        {"download", {{"concurrent_downloads", 8}}},
        {"metadata", {{"default_artist", 42}}},
        {"normalization", {{"target_lufs", -16}}},
        {"duplicate_detection", {{"mode", "sometimes"}}},
    });
    auto dialog = open();
    // 8 is not offered, so nothing is selected; that empty selection later produces the '' in the
    // error message. The numeric -16 selects nothing either, although the list has an entry "-16
    // LUFS (Podcasts)".
    EXPECT_EQ(control<wxChoice>(dialog.get(), "Concurrent Downloads")->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(control<wxChoice>(dialog.get(), "Target Loudness")->GetSelection(), wxNOT_FOUND);
    // An unknown mode falls back to asking, unlike the two choices above, which stay without a
    // selection. The fallback is then written by a successful save, which turns "sometimes" into
    // "ask".
    EXPECT_EQ(control<wxChoice>(dialog.get(), "Duplicate Detection")->GetStringSelection(),
              "Ask before downloading again");
    EXPECT_EQ(control<wxTextCtrl>(dialog.get(), "Default Artist")->GetValue(), "42");

    dialog->Show();
    control<wxChoice>(dialog.get(), "Duplicate File Behavior")->SetSelection(2);
    test::click_button(dialog.get(), "Save");

    ASSERT_EQ(shown_.size(), 1u);
    // The quotes are empty because the text of a choice without a selection is empty; the stored 8
    // is not what the message quotes.
    EXPECT_EQ(shown_[0].message, "Failed to save settings: '' is not a whole number");
    EXPECT_EQ(shown_[0].caption, "Error");
    EXPECT_EQ(shown_[0].style, wxOK | wxICON_ERROR);
    // A failed save must leave the dialog open with the user's entries, so that the one bad value
    // can be corrected and Save pressed again.
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_NE(dialog->GetReturnCode(), wxID_SAVE);
    // A failing save is not all or nothing. The duplicate behaviour chosen above is already on
    // disk when the number is refused, while concurrent_downloads keeps its old 8.
    EXPECT_EQ(stored("general", "duplicate_file_behavior"), "skip");
    EXPECT_EQ(stored("download", "concurrent_downloads"), 8);

    // Once the user picks a number, the same dialog saves.
    control<wxChoice>(dialog.get(), "Concurrent Downloads")->SetSelection(1);
    test::click_button(dialog.get(), "Save");
    // Still the one message from the first attempt, so the second save showed none.
    EXPECT_EQ(shown_.size(), 1u);
    EXPECT_EQ(dialog->GetReturnCode(), wxID_SAVE);
    // The list of concurrent downloads starts at 1, so index 1 stands for 2.
    EXPECT_EQ(stored("download", "concurrent_downloads"), 2);
    EXPECT_EQ(stored("duplicate_detection", "mode"), "ask");
    // The loudness choice still has no selection, and this does not stop the save: the stored
    // number is left as it was, whereas a missing selection for concurrent downloads is an error.
    EXPECT_EQ(stored("normalization", "target_lufs"), -16);
}

// A German catalogue for a few texts of each kind the dialog shows, with their contexts.
const test::ScopedCatalogue::Texts GERMAN_SETTINGS_DIALOG = {
    {"Settings dialog tab\004Download", "Herunterladen"},
    {"Rename", "Umbenennen"},
    {"Overwrite", "Überschreiben"},
    {"Skip", "Überspringen"},
    {"1 MB/s", "1 MB/s (de)"},
    {"Embed in the video", "In das Video einbetten"},
    {"Intro", "Einleitung"},
    {"FFmpeg:", "FFmpeg :"},
    {"Settings dialog\004Embed the cover picture", "Titelbild &einbetten"},
    {"Failed to save settings: {reason}", "Speichern fehlgeschlagen: {reason}"},
    {"'' is not a whole number", "'' ist keine ganze Zahl"},
    {"Error", "Fehler"},
};

TEST_F(SettingsDialogTest, ATranslatedDialogStillStoresAndSelectsTheValues) {
    // Must be in place before open(), since the dialog's texts are read right after it. It lasts
    // to the end of the test, so the reopened dialog is translated too.
    const test::ScopedCatalogue german(GERMAN_SETTINGS_DIALOG);
    // The 8 makes the first save fail, which gives the test a translated error message to check.
    write_settings({{"download", {{"concurrent_downloads", 8}}}});
    {
        auto dialog = open();
        // The catalogue key for this title is its context, the character \004 and then "Download",
        // which is how gettext joins them. The octal escape ends after three digits; a hexadecimal
        // one would take in the "D" that follows.
        EXPECT_EQ(dialog->notebook()->GetPageText(1), "Herunterladen");
        auto* duplicate = control<wxChoice>(dialog.get(), "Duplicate File Behavior");
        ASSERT_EQ(duplicate->GetCount(), 3u);
        EXPECT_EQ(duplicate->GetString(0), "Umbenennen");
        // wxString converts a plain narrow literal with the current locale's encoding, so a text
        // with umlauts is passed through FromUTF8 to give the same result under any locale.
        EXPECT_EQ(duplicate->GetString(1), wxString::FromUTF8("Überschreiben"));
        EXPECT_EQ(duplicate->GetString(2), wxString::FromUTF8("Überspringen"));
        // This translation differs from the English text on purpose of the check: reading the rate
        // back out of the displayed text would be caught by the stored number below.
        EXPECT_EQ(control<wxChoice>(dialog.get(), "Download Speed Limit")->GetString(2),
                  "1 MB/s (de)");
        EXPECT_EQ(control<wxChoice>(dialog.get(), "Subtitles")->GetString(2),
                  "In das Video einbetten");
        // A check box is named by its text without the accelerator's "&", and an Engines field
        // by its row's label without the colon, however the translation spaces it.
        EXPECT_EQ(control<wxCheckBox>(dialog.get(), "Titelbild einbetten")->GetLabel(),
                  "Titelbild &einbetten");
        EXPECT_EQ(control<wxTextCtrl>(dialog.get(), "FFmpeg")->GetValue(), "ffmpeg version 7.1");

        dialog->Show();
        duplicate->SetSelection(2);
        control<wxChoice>(dialog.get(), "Download Speed Limit")->SetSelection(2);
        control<wxChoice>(dialog.get(), "Default Video Format")->SetSelection(2);
        control<wxChoice>(dialog.get(), "Subtitles")->SetSelection(2);
        control<wxCheckBox>(dialog.get(), "Einleitung")->SetValue(true);
        control<wxCheckBox>(dialog.get(), "Titelbild einbetten")->SetValue(true);
        test::click_button(dialog.get(), "Save");
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].message, "Speichern fehlgeschlagen: '' ist keine ganze Zahl");
        EXPECT_EQ(shown_[0].caption, "Fehler");

        control<wxChoice>(dialog.get(), "Concurrent Downloads")->SetSelection(1);
        test::click_button(dialog.get(), "Save");
        EXPECT_EQ(dialog->GetReturnCode(), wxID_SAVE);
    }
    // What is stored must not depend on the language: "Überspringen" is written as "skip", and "1
    // MB/s (de)" as 1048576, which is 1024 * 1024 bytes.
    EXPECT_EQ(stored("general", "duplicate_file_behavior"), "skip");
    EXPECT_EQ(stored("download", "speed_limit"), 1048576);
    EXPECT_EQ(stored("download", "concurrent_downloads"), 2);
    EXPECT_EQ(stored("video", "default_format"), "webm");
    EXPECT_EQ(stored("subtitles", "default_subtitle_option"), "embed");
    // Just "intro" was ticked by the test; "sponsor" is there because its box is ticked by
    // default.
    EXPECT_EQ(stored("sponsorblock", "categories"), Json::array({"sponsor", "intro"}));
    EXPECT_EQ(stored("tags", "embed_cover"), true);

    // The way back is checked as well: the stored neutral values have to select the translated
    // entries again.
    auto reopened = open();
    EXPECT_EQ(control<wxChoice>(reopened.get(), "Duplicate File Behavior")->GetStringSelection(),
              wxString::FromUTF8("Überspringen"));
    EXPECT_EQ(control<wxChoice>(reopened.get(), "Download Speed Limit")->GetStringSelection(),
              "1 MB/s (de)");
    EXPECT_TRUE(control<wxCheckBox>(reopened.get(), "Einleitung")->GetValue());
}

TEST_F(SettingsDialogTest, SaveStoresTheControlsAndReopensWithThem) {
    // The accented folder name checks that a path survives the trip from field to JSON file and
    // back as UTF-8.
    const wxString folder = wxString::FromUTF8(path_to_utf8(portable_ / "Téléchargements"));
    {
        auto dialog = open();
        dialog->Show();
        control<wxTextCtrl>(dialog.get(), "Default Output Folder")->SetValue(folder);
        control<wxChoice>(dialog.get(), "Concurrent Downloads")->SetSelection(2);
        control<wxChoice>(dialog.get(), "Default Video Format")->SetSelection(2);
        control<wxTextCtrl>(dialog.get(), "Custom Template")->SetValue("  %(artist)s  ");
        control<wxTextCtrl>(dialog.get(), "Default Artist")->SetValue(wxString::FromUTF8("Zoé"));
        control<wxCheckBox>(dialog.get(), "Notify Failed")->SetValue(false);
        control<wxChoice>(dialog.get(), "Subtitles")->SetSelection(2);
        control<wxTextCtrl>(dialog.get(), "Subtitle Languages")->SetValue("de,fr");
        control<wxCheckBox>(dialog.get(), "Embed the cover picture")->SetValue(true);
        control<wxTextCtrl>(dialog.get(), "Proxy")->SetValue(" http://127.0.0.1:3128 ");
        control<wxChoice>(dialog.get(), "Cookies")->SetSelection(1);
        control<wxChoice>(dialog.get(), "Cookie Browser")->SetSelection(1);
        control<wxChoice>(dialog.get(), "SponsorBlock")->SetSelection(2);
        control<wxCheckBox>(dialog.get(), "Intro")->SetValue(true);
        test::click_button(dialog.get(), "Save");
        EXPECT_TRUE(shown_.empty());
        EXPECT_EQ(dialog->GetReturnCode(), wxID_SAVE);
        EXPECT_FALSE(dialog->IsShown());
    }
    EXPECT_EQ(stored("general", "default_output_folder"), folder.utf8_string());
    EXPECT_EQ(stored("download", "concurrent_downloads"), 3);
    EXPECT_EQ(stored("video", "default_format"), "webm");
    EXPECT_EQ(stored("filename", "template"), "%(artist)s");
    EXPECT_EQ(stored("metadata", "default_artist"), "Zoé");
    EXPECT_EQ(stored("notifications", "notify_failed"), false);
    EXPECT_EQ(stored("subtitles", "default_subtitle_option"), "embed");
    EXPECT_EQ(stored("subtitles", "languages"), "de,fr");
    EXPECT_EQ(stored("tags", "embed_cover"), true);
    EXPECT_EQ(stored("network", "proxy"), "http://127.0.0.1:3128");
    EXPECT_EQ(stored("network", "cookies"), "browser");
    EXPECT_EQ(stored("network", "cookies_browser"), "chromium");
    EXPECT_EQ(stored("sponsorblock", "mode"), "remove");
    EXPECT_EQ(stored("sponsorblock", "categories"), Json::array({"sponsor", "intro"}));

    auto reopened = open();
    // The folder was typed into the General page's field, and it is the Output page's field that
    // is read here: both show the one stored general.default_output_folder.
    EXPECT_EQ(control<wxTextCtrl>(reopened.get(), "Output Folder Path")->GetValue(), folder);
    EXPECT_EQ(control<wxChoice>(reopened.get(), "Concurrent Downloads")->GetStringSelection(), "3");
    EXPECT_EQ(control<wxChoice>(reopened.get(), "Default Video Format")->GetStringSelection(),
              "WEBM");
    EXPECT_EQ(control<wxTextCtrl>(reopened.get(), "Default Artist")->GetValue(),
              wxString::FromUTF8("Zoé"));
    EXPECT_FALSE(control<wxCheckBox>(reopened.get(), "Notify Failed")->GetValue());
    EXPECT_EQ(control<wxChoice>(reopened.get(), "Subtitles")->GetStringSelection(),
              "Embed in the video");
    EXPECT_EQ(control<wxChoice>(reopened.get(), "Cookie Browser")->GetStringSelection(),
              "Chromium");
    EXPECT_TRUE(control<wxCheckBox>(reopened.get(), "Intro")->GetValue());
    EXPECT_FALSE(control<wxCheckBox>(reopened.get(), "Outro and credits")->GetValue());

    // A proxy that cannot be used is said in one sentence and stores nothing.
    control<wxTextCtrl>(reopened.get(), "Proxy")->SetValue("proxy:8080");
    test::click_button(reopened.get(), "Save");
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].message,
              "Failed to save settings: The proxy must be an address such as "
              "http://127.0.0.1:8080 or socks5://proxy.example:1080 (http, https or socks5).");
    // The address from the first save is still on disk, so the refused one did not replace it.
    EXPECT_EQ(stored("network", "proxy"), "http://127.0.0.1:3128");

    // So is a filename template that would lead out of the output folder.
    control<wxTextCtrl>(reopened.get(), "Proxy")->SetValue("http://127.0.0.1:3128");
    // With the valid proxy back in its field, the template is the value left to refuse. Otherwise
    // the proxy message could come up again and hide this check.
    control<wxTextCtrl>(reopened.get(), "Custom Template")->SetValue("../%(title)s");
    test::click_button(reopened.get(), "Save");
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[1].message,
              "Failed to save settings: The filename template must be a file name such as "
              "%(artist)s - %(title)s: it cannot hold /, \\ or .., which would lead out of the "
              "output folder.");
    EXPECT_EQ(stored("filename", "template"), "%(artist)s");
}

// Only the controls of the chosen source of cookies take the focus; the others are skipped.
TEST_F(SettingsDialogTest, TheCookieSourceDecidesWhichOfItsControlsCanBeReached) {
    write_settings({{"network", {{"cookies", "file"}, {"cookies_file", "/srv/cookies.txt"}}}});
    auto dialog = open();
    // Lists which of the four dependent controls are enabled at the moment of the call. A disabled
    // control is skipped by Tab, so being enabled stands for being reachable.
    const auto reachable = [&] {
        std::vector<std::string> names;
        for (const char* name :
             {"Cookie Browser", "Browser Profile", "Cookies File", "Browse Cookies File"}) {
            if (control<wxWindow>(dialog.get(), name)->IsEnabled()) {
                names.emplace_back(name);
            }
        }
        return names;
    };
    // Checked before any choice event, so the stored "file" must already have been applied while
    // the dialog was being set up.
    EXPECT_EQ(reachable(), (std::vector<std::string>{"Cookies File", "Browse Cookies File"}));
    auto* cookies = control<wxChoice>(dialog.get(), "Cookies");
    const struct {
        int selection;
        std::vector<std::string> reachable;
    } cases[] = {{1, {"Cookie Browser", "Browser Profile"}},
                 {0, {}},
                 {2, {"Cookies File", "Browse Cookies File"}}};
    // Index 1 is the browser, 0 is no cookies and 2 is the file. The last case leaves the file
    // controls enabled, so the reset after the loop has something to disable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        cookies->SetSelection(c.selection);
        // SetSelection() sends no event in wxWidgets, so the choice event a user would cause is
        // built and processed by hand; without it the dialog would not react to the new selection.
        wxCommandEvent chosen(wxEVT_CHOICE, cookies->GetId());
        chosen.SetEventObject(cookies);
        chosen.SetInt(c.selection);
        cookies->GetEventHandler()->ProcessEvent(chosen);
        EXPECT_EQ(reachable(), c.reachable);
    }
    test::click_button(dialog.get(), "Reset Defaults");
    EXPECT_EQ(reachable(), std::vector<std::string>{});
}

TEST_F(SettingsDialogTest, ResetThenCancelStoresNothing) {
    write_settings({
        {"general", {{"default_output_folder", "/srv/media"}, {"duplicate_file_behavior", "skip"}}},
        {"download", {{"concurrent_downloads", 4}, {"retry_count", 0}}},
        {"metadata", {{"default_artist", "Kept"}, {"edit_before_download", true}}},
        {"notifications", {{"notify_started", false}}},
        {"accessibility", {{"progress_announce_interval", 10}}},
    });
    // The raw bytes are kept instead of parsed values, so even a rewrite with the same content in
    // another layout would count as a change.
    const std::string bytes = test::read_file(settings_file());
    auto dialog = open();
    dialog->Move(40, 40);

    // ShowModal() does not return until the dialog ends, so the steps run from a timer that fires
    // inside its event loop. The timers are declared after the dialog and so are destroyed, and
    // thereby stopped, before it.
    wxTimer act;
    act.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        test::click_button(dialog.get(), "Reset Defaults");
        const wxString media = wxString::FromUTF8(path_to_utf8(portable_ / "media"));
        // The reset puts the default folder, "media" inside the portable folder, into both folder
        // fields, not just the one on the General page.
        EXPECT_EQ(control<wxTextCtrl>(dialog.get(), "Default Output Folder")->GetValue(), media);
        EXPECT_EQ(control<wxTextCtrl>(dialog.get(), "Output Folder Path")->GetValue(), media);
        EXPECT_EQ(control<wxChoice>(dialog.get(), "Concurrent Downloads")->GetSelection(), 0);
        // The file holds 0 retries and an interval of 10, so "3" here and "5" below can only come
        // from the reset.
        EXPECT_EQ(control<wxChoice>(dialog.get(), "Retry Count")->GetStringSelection(), "3");
        EXPECT_EQ(
            control<wxChoice>(dialog.get(), "Progress Announcement Interval")->GetStringSelection(),
            "5");
        EXPECT_EQ(control<wxChoice>(dialog.get(), "Target Loudness")->GetStringSelection(),
                  "-16 LUFS (Podcasts)");
        EXPECT_TRUE(control<wxCheckBox>(dialog.get(), "Notify Started")->GetValue());
        // Left as they were.
        EXPECT_EQ(control<wxChoice>(dialog.get(), "Duplicate File Behavior")->GetStringSelection(),
                  "Skip");
        EXPECT_EQ(control<wxTextCtrl>(dialog.get(), "Default Artist")->GetValue(), "Kept");
        EXPECT_TRUE(control<wxCheckBox>(dialog.get(), "Edit Metadata Before Download")->GetValue());
        test::click_button(dialog.get(), "Cancel");
    });
    act.StartOnce(300);
    wxTimer guard;
    // If the steps never reach Cancel, this ends the dialog after five seconds with -1. That is
    // not wxID_CANCEL, so a hang turns into an ordinary failure.
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dialog->EndModal(-1); });
    guard.StartOnce(5000);

    EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
    EXPECT_EQ(test::read_file(settings_file()), bytes);
}

TEST_F(SettingsDialogTest, BrowseFillsBothFolderFields) {
    auto dialog = open();
    auto* general = control<wxTextCtrl>(dialog.get(), "Default Output Folder");
    auto* output = control<wxTextCtrl>(dialog.get(), "Output Folder Path");
    std::vector<wxString> starts;
    std::optional<wxString> answer;
    // Stands in for the system's folder window. It returns the current content of answer, which
    // the test changes between clicks, and notes the folder it was asked to start from.
    dialog->set_folder_chooser([&](const wxString& start) {
        starts.push_back(start);
        return answer;
    });

    general->SetValue("/start/general");
    output->SetValue("/start/output");
    answer = wxString::FromUTF8("/chosen/Musique & Co");
    test::click_button(dialog.get(), "Browse Output Folder");
    EXPECT_EQ(general->GetValue(), *answer);
    EXPECT_EQ(output->GetValue(), *answer);

    // The two fields are made to differ again, to show that each Browse button starts from the
    // field beside it.
    output->SetValue("/typed/output");
    answer = "/chosen/second";
    test::click_button(dialog.get(), "Browse Output");
    EXPECT_EQ(general->GetValue(), "/chosen/second");
    EXPECT_EQ(output->GetValue(), "/chosen/second");

    answer.reset();  // the user cancelled the chooser
    test::click_button(dialog.get(), "Browse Output Folder");
    EXPECT_EQ(general->GetValue(), "/chosen/second");
    EXPECT_EQ(output->GetValue(), "/chosen/second");

    // One start per click: the General field's text, then the text typed into the Output field,
    // then the folder chosen last, which the cancelled third call leaves in place.
    EXPECT_EQ(starts, (std::vector<wxString>{"/start/general", "/typed/output", "/chosen/second"}));
}

TEST_F(SettingsDialogTest, EnginesTabShowsPathsOnlyForToolsBesideTheProgram) {
    {
        auto dialog = open(ON_THE_PATH);
        const auto texts = texts_on(dialog->notebook()->GetPage(15));
        for (const char* text :
             {"Installed Components:", "yt-dlp:", "2025.01.01", "FFmpeg:", "ffmpeg version 7.1",
              "FFprobe:", "ffprobe version 7.1",
              "Layout:", "Installed (files are kept in the user's own folders)",
              "Settings folder:", "/home/u/.config/tavisk-media-downloader",
              "Log file:", "/home/u/.local/state/tavisk-media-downloader/tavisk.log"}) {
            EXPECT_TRUE(contains(texts, text)) << text;
        }
        EXPECT_FALSE(contains(texts, "FFmpeg path:"));
        EXPECT_FALSE(contains(texts, "FFprobe path:"));
    }
    {
        // Here ffmpeg has a full path and ffprobe none, so exactly one of the two path rows is
        // expected. The "&" in the version and in the path must be shown as a character and not be
        // taken as an accelerator mark.
        const InstalledComponents beside{"Not installed",
                                         "ffmpeg version 7.1 R&D build",
                                         "FFprobe not found",
                                         "/opt/t&k/ffmpeg",
                                         std::nullopt,
                                         {},
                                         std::nullopt,
                                         {},
                                         {},
                                         {}};
        auto dialog = open(beside);
        const auto texts = texts_on(dialog->notebook()->GetPage(15));
        for (const char* text : {"Not installed", "ffmpeg version 7.1 R&D build",
                                 "FFprobe not found", "FFmpeg path:", "/opt/t&k/ffmpeg"}) {
            EXPECT_TRUE(contains(texts, text)) << text;
        }
        EXPECT_FALSE(contains(texts, "FFprobe path:"));
    }
}

TEST_F(SettingsDialogTest, EnginesTabKeepsYtdlpCurrentOnRequest) {
    {
        auto dialog = open();
        auto* automatic = control<wxCheckBox>(dialog.get(), "Automatic yt-dlp Updates");
        auto* now = control<wxButton>(dialog.get(), "Update yt-dlp now");
        ASSERT_TRUE(automatic && now);
        EXPECT_TRUE(automatic->GetValue()) << "on by default";
        // Without an updater the button would have nothing to call, so it stays disabled until
        // set_ytdlp_updater() is given one, which enables it at once.
        EXPECT_FALSE(now->IsEnabled()) << "nothing to run it";
        int runs = 0;
        dialog->set_ytdlp_updater([&] { ++runs; });
        EXPECT_TRUE(now->IsEnabled());
        test::click_button(dialog.get(), "Update yt-dlp now");
        EXPECT_EQ(runs, 1);

        // Saved untouched, the settings file gains no section for it.
        test::click_button(dialog.get(), "Save");
        // A null Json is what Settings gives for a key that has neither a stored value nor a
        // default. The ticked box is therefore the dialog's reading of "not set", and saving it
        // unchanged keeps it unset.
        EXPECT_EQ(stored("tools", "auto_update_ytdlp"), Json());
    }
    {
        auto dialog = open();
        auto* automatic = control<wxCheckBox>(dialog.get(), "Automatic yt-dlp Updates");
        automatic->SetValue(false);
        test::click_button(dialog.get(), "Save");
        // Switching it off has to be written out as false, because a missing value reads as on.
        EXPECT_EQ(stored("tools", "auto_update_ytdlp"), Json(false));
    }
    auto dialog = open();
    EXPECT_FALSE(control<wxCheckBox>(dialog.get(), "Automatic yt-dlp Updates")->GetValue());
}

TEST_F(SettingsDialogTest, HowTheDialogEnds) {
    // One way of ending the dialog, the action that does it and the code ShowModal() must then
    // return.
    struct Case {
        const char* how;
        std::function<void(SettingsDialog&)> act;
        int result;
    };
    const std::vector<Case> cases = {
        {"Escape",
         [](SettingsDialog& dialog) {
             auto* field = test::find_child<wxTextCtrl>(&dialog, "Default Output Folder");
             // ASSERT returns from this lambda alone, not from the test. If the focus cannot be
             // set, Escape is not sent, and the guard timer below ends the dialog with -1.
             ASSERT_TRUE(test::focus_for_input(&dialog, field));
             wxUIActionSimulator().Char(WXK_ESCAPE);
         },
         wxID_CANCEL},
        {"close box", [](SettingsDialog& dialog) { dialog.Close(); }, wxID_CANCEL},
        {"Cancel", [](SettingsDialog& dialog) { test::click_button(&dialog, "Cancel"); },
         wxID_CANCEL},
        {"Save", [](SettingsDialog& dialog) { test::click_button(&dialog, "Save"); }, wxID_SAVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A new dialog for each case, since the previous one has ended; it is destroyed at the end
        // of its round, before the next open() replaces settings_.
        auto dialog = open();
        dialog->Move(40, 40);
        wxTimer act;
        act.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { c.act(*dialog); });
        act.StartOnce(300);
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dialog->EndModal(-1); });
        guard.StartOnce(5000);
        EXPECT_EQ(dialog->ShowModal(), c.result);
    }
    // None of the four ways may bring up a message, and that includes Save with untouched default
    // values.
    EXPECT_TRUE(shown_.empty());
}

}  // namespace
}  // namespace tavisk
