#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/core/metadata.h"
#include "app/gui/accessibility.h"
#include "app/gui/metadata_dialog.h"
#include "app/utils/process_runner.h"

#include "gui_test_support.h"
#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One intercepted message box call. The style is kept whole, so a test compares buttons and icon
// together, as in wxOK | wxICON_WARNING.
struct AskedMessage {
    std::string text;
    std::string caption;
    long style;
};

class MetadataDialogTest : public ::testing::Test {
  protected:
    // Returns at once instead of opening a modal box, which would block the test waiting for a
    // user. The callback captures the fixture, so a dialog holding it must not outlive the test
    // body.
    MessageBoxFn recorder() {
        return [this](const wxString& message, const wxString& caption, long style) {
            messages_.push_back({message.utf8_string(), caption.utf8_string(), style});
            return wxOK;
        };
    }

    // A one-second tone into which the real ffmpeg wrote tags.
    fs::path tagged_file(const std::string& name, const std::vector<std::string>& tags) {
        const fs::path file = dir_ / name;
        std::vector<std::string> command = {
            "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
        // Every tag becomes one argument after its own -metadata, so the spaces, quotes and
        // further equals signs in a value like title=Say "hello" = 'bye' stay in one piece.
        for (const std::string& tag : tags) {
            command.insert(command.end(), {"-metadata", tag});
        }
        command.push_back(file.string());
        const auto result = run_process(command, 60s);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failure the path is still returned and the test goes on.
        EXPECT_EQ(result.exit_code, 0) << result.std_err;
        return file;
    }

    // Reads the controls, not the stored map. The result follows the order of METADATA_FIELDS, so
    // expected lists are positional: title comes first and genre is at index 7.
    static std::vector<std::string> field_texts(const MetadataDialog& dialog) {
        std::vector<std::string> texts;
        for (const MetadataField& entry : METADATA_FIELDS) {
            texts.push_back(dialog.field(entry.key)->GetValue().utf8_string());
        }
        return texts;
    }

    // Handles the event synchronously, so the button's handler has finished when this returns. A
    // failed ASSERT leaves only this helper, and the calling test continues.
    static void click(MetadataDialog& dialog, wxWindowID id) {
        auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(id));
        ASSERT_NE(button, nullptr) << id;
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    // Looks at direct children only and matches just the prefix, so the file name and any escaping
    // in it do not matter here.
    static bool has_file_line(wxWindow* dialog) {
        for (wxWindow* child : dialog->GetChildren()) {
            auto* text = dynamic_cast<wxStaticText*>(child);
            if (text != nullptr && text->GetLabel().StartsWith("File:")) {
                return true;
            }
        }
        return false;
    }

    test::TempDir dir_;
    // Filled by the recorder callback. GoogleTest builds a new fixture for each test, so counts
    // start at zero.
    std::vector<AskedMessage> messages_;
};

TEST_F(MetadataDialogTest, BlankFormWithoutAFile) {
    test::Owned<MetadataDialog> dialog(new MetadataDialog(nullptr, std::nullopt, recorder()));
    EXPECT_EQ(dialog->GetTitle(), "Metadata Editor");
    EXPECT_EQ(dialog->GetSize(), wxSize(520, 480));
    EXPECT_FALSE(has_file_line(dialog.get()));
    EXPECT_EQ(dialog->load_button(), nullptr);
    EXPECT_EQ(test::find_child<wxButton>(dialog.get(), "Load Metadata"), nullptr);
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(dialog->get_metadata().empty());

    // Each field is named after its label, and the label before it is linked to it.
    for (const MetadataField& entry : METADATA_FIELDS) {
        const std::string label(entry.label);
        SCOPED_TRACE(label);
        wxTextCtrl* field = dialog->field(entry.key);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->GetValue(), "");
        AtkObject* accessible = a11y::focus_accessible(field);
        EXPECT_EQ(test::accessible_name(accessible), label);
        const auto labels = test::relation_targets(accessible, ATK_RELATION_LABELLED_BY);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(test::accessible_name(labels[0]), label + ":");
    }
}

// Six tags are written, and the three fields without a tag must show as empty. The map still has
// nine entries, since a successful load stores the empty ones too.
TEST_F(MetadataDialogTest, LoadsTheTagsOfAFile) {
    const fs::path file = tagged_file(
        "tone & more.mp3", {"title=Say \"hello\" = 'bye'", "artist=Björk & Sigur Rós",
                            "album=Ünïcödé ☕", "track=3/12", "date=2026", "genre=Post-rock"});
    test::Owned<MetadataDialog> dialog(new MetadataDialog(nullptr, file, recorder()));
    EXPECT_TRUE(messages_.empty());
    const std::vector<std::string> shown = {"Say \"hello\" = 'bye'",
                                            "Björk & Sigur Rós",
                                            "Ünïcödé ☕",
                                            "",
                                            "3/12",
                                            "",
                                            "2026",
                                            "Post-rock",
                                            ""};
    EXPECT_EQ(field_texts(*dialog.get()), shown);
    EXPECT_EQ(dialog->get_metadata().size(), 9u);
    EXPECT_EQ(dialog->get_metadata().at("artist"), "Björk & Sigur Rós");

    bool file_line = false;
    for (wxWindow* child : dialog->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
            // An ampersand in a label marks a mnemonic, so a literal one has to be doubled.
            // RemoveMnemonics turns "tone && more.mp3" back into "tone & more.mp3"; a single
            // ampersand would be dropped and the comparison would fail.
            file_line |= wxControl::RemoveMnemonics(text->GetLabel()) == "File: tone & more.mp3";
        }
    }
    EXPECT_TRUE(file_line);

    // Loading again throws away what was typed since.
    ASSERT_NE(dialog->load_button(), nullptr);
    EXPECT_EQ(dialog->load_button()->GetLabel(), "Load from File");
    // The accessible name deliberately differs from the visible label checked above.
    EXPECT_EQ(test::accessible_name(a11y::focus_accessible(dialog->load_button())),
              "Load Metadata");
    dialog->field("title")->ChangeValue("typed");
    click(*dialog.get(), dialog->load_button()->GetId());
    EXPECT_EQ(field_texts(*dialog.get()), shown);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MetadataDialogTest, WithoutFfmpegWarnsAndStaysEmpty) {
    const fs::path file = tagged_file("tone.mp3", {"title=Present"});
    MetadataEditor editor;
    // Makes the editor act as if ffmpeg were absent, although the real one has just produced the
    // file. The editor is declared before the dialog that receives its address, so it is destroyed
    // after it.
    editor.set_ffmpeg(std::nullopt);
    test::Owned<MetadataDialog> dialog(new MetadataDialog(nullptr, file, recorder(), &editor));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "FFmpeg is required to read metadata.");
    EXPECT_EQ(messages_[0].caption, "FFmpeg Not Available");
    EXPECT_EQ(messages_[0].style, wxOK | wxICON_WARNING);
    EXPECT_EQ(field_texts(*dialog.get()), std::vector<std::string>(9, ""));
    EXPECT_TRUE(dialog->get_metadata().empty());
    // Without ffmpeg the load button is left out even though a file was given, while the file line
    // stays.
    EXPECT_EQ(dialog->load_button(), nullptr);
    EXPECT_TRUE(has_file_line(dialog.get()));
}

TEST_F(MetadataDialogTest, UnreadableFileWarnsAndKeepsTheFields) {
    const fs::path file = dir_ / "notes.mp3";
    std::ofstream(file) << "not audio";
    test::Owned<MetadataDialog> dialog(new MetadataDialog(nullptr, file, recorder()));
    // The first warning comes from the constructor, which already tries to load the file. The
    // click below adds the second.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Could not read metadata from this file.");
    EXPECT_EQ(messages_[0].caption, "Metadata");
    EXPECT_EQ(messages_[0].style, wxOK | wxICON_WARNING);

    dialog->set_metadata({{"title", "Kept"}, {"genre", "Jazz"}});
    ASSERT_NE(dialog->load_button(), nullptr);
    click(*dialog.get(), dialog->load_button()->GetId());
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_EQ(field_texts(*dialog.get()),
              (std::vector<std::string>{"Kept", "", "", "", "", "", "", "Jazz", ""}));
    // The map keeps only the two keys it was given; a failed load does not pad it to nine.
    EXPECT_EQ(dialog->get_metadata(), (Metadata{{"title", "Kept"}, {"genre", "Jazz"}}));
}

// Trimming removes spaces and tabs at both ends but leaves inner ones, so " Rock  Pop " becomes
// "Rock  Pop" and a value of only spaces becomes empty. The blank case shows that empty fields are
// saved as keys too.
TEST_F(MetadataDialogTest, SaveKeepsAllNineKeysTrimmed) {
    struct Case {
        const char* name;
        std::vector<std::string> typed;
        std::vector<std::string> saved;
    };
    const std::vector<Case> cases = {
        {"blank", std::vector<std::string>(9, ""), std::vector<std::string>(9, "")},
        {"spaces",
         {"  Song  ", "\tArtist", "Album ", "   ", "1", "", "2026\t", " Rock  Pop ", " ü "},
         {"Song", "Artist", "Album", "", "1", "", "2026", "Rock  Pop", "ü"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Owned<MetadataDialog> dialog(new MetadataDialog(nullptr));
        // Shown first so that the later IsShown check proves that Save closed the dialog.
        dialog->Show();
        for (std::size_t i = 0; i < METADATA_FIELDS.size(); ++i) {
            // The lists are indexed in step with METADATA_FIELDS and without bounds checks, so a
            // new field needs a new entry in every case. FromUTF8 keeps "ü" independent of the
            // locale.
            dialog->field(METADATA_FIELDS[i].key)->ChangeValue(wxString::FromUTF8(c.typed[i]));
        }
        click(*dialog.get(), wxID_SAVE);
        EXPECT_EQ(dialog->GetReturnCode(), wxID_SAVE);
        EXPECT_FALSE(dialog->IsShown());
        Metadata expected;
        for (std::size_t i = 0; i < METADATA_FIELDS.size(); ++i) {
            expected[std::string(METADATA_FIELDS[i].key)] = c.saved[i];
        }
        EXPECT_EQ(dialog->get_metadata(), expected);
    }
}

// Edits live only in the text controls until Save, so leaving either way must return the map as it
// was set, with "Original" and not "Edited".
TEST_F(MetadataDialogTest, CancelAndEscapeLeaveTheMap) {
    const Metadata loaded = {{"title", "Original"}};
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        test::Owned<MetadataDialog> dialog(new MetadataDialog(nullptr));
        dialog->set_metadata(loaded);
        dialog->field("title")->ChangeValue("Edited");
        if (escape) {
            // The simulated key goes to whichever window has the focus, so a field of this dialog
            // must hold it first.
            ASSERT_TRUE(test::focus_for_input(dialog.get(), dialog->field("artist")));
            wxUIActionSimulator().Char(WXK_ESCAPE);
            // The key press arrives through the event loop, unlike the direct click below, so
            // closing has to be waited for.
            ASSERT_TRUE(test::wait_until([&] { return !dialog->IsShown(); }, 3000));
        } else {
            dialog->Show();
            click(*dialog.get(), wxID_CANCEL);
            EXPECT_FALSE(dialog->IsShown());
        }
        EXPECT_EQ(dialog->GetReturnCode(), wxID_CANCEL);
        EXPECT_EQ(dialog->get_metadata(), loaded);
    }
}

}  // namespace
}  // namespace tavisk
