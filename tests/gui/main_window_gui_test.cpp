/*
 * Drives a real MainWindow with the events that its menus, buttons, fields and worker threads
 * send, then reads back the status sentence, queue rows, manager's items, history and files on
 * disk. The fixtures give a window a temporary portable folder and leave its timers off;
 * MainWindowTest also replaces message boxes and notifications with recorders. Results of
 * background work arrive as queued events, so a test must pump events or wait for a sentence
 * before it checks them. Derived fixtures add translated labels, or local services that publish
 * yt-dlp and Deno releases.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/app_info.h"
#include "app/constants.h"
#include "app/core/queue_store.h"
#include "app/gui/about_dialog.h"
#include "app/gui/accessibility.h"
#include "app/gui/desktop.h"
#include "app/gui/events.h"
#include "app/gui/format_explorer_dialog.h"
#include "app/gui/help_dialog.h"
#include "app/gui/history_dialog.h"
#include "app/gui/main_window.h"
#include "app/gui/media_info_dialog.h"
#include "app/gui/metadata_dialog.h"
#include "app/gui/report_list.h"
#include "app/gui/settings_dialog.h"
#include "app/utils/file_utils.h"
#include "app/utils/process_runner.h"

#include "deno_release_fixture.h"
#include "fixture_site.h"
#include "gui_test_support.h"
#include "test_support.h"
#include "ytdlp_release_fixture.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;

// One recorded notification. RecordingNotifier::show fills it from a braced list, so the order of
// these members matters.
struct Shown {
    std::string title;
    std::string message;
    NotificationIcon icon;
};

// Appends to a vector it does not own. The window takes the notifier over through a unique_ptr, so
// a test reads the vector instead, where the entries stand in the order of the calls.
class RecordingNotifier : public Notifier {
  public:
    explicit RecordingNotifier(std::vector<Shown>* shown) : shown_(shown) {}
    void show(const std::string& title, const std::string& message,
              NotificationIcon icon) override {
        shown_->push_back({title, message, icon});
    }

  private:
    std::vector<Shown>* shown_;
};

// The integrated loudness of a file in LUFS, as ffmpeg's loudnorm measures it.
double integrated_loudness(const fs::path& file) {
    // The null output makes ffmpeg decode the whole file and write nothing. The filter's JSON
    // report goes to standard error with the rest of the log, which is why std_err is parsed
    // below.
    const auto result = run_process({"ffmpeg", "-hide_banner", "-i", file.string(), "-af",
                                     "loudnorm=print_format=json", "-f", "null", "-"},
                                    std::chrono::seconds(60));
    const std::string& text = result.std_err;
    // The report comes at the end of the log, so the search runs from the back and takes the last
    // "input_i".
    const auto key = text.rfind("\"input_i\"");
    if (key == std::string::npos) {
        // No report means that ffmpeg failed or did not get as far as measuring. The log becomes
        // the failure message, and the 0 returned is also far outside the range the caller
        // accepts.
        ADD_FAILURE() << text;
        return 0;
    }
    // The value is itself a quoted string. For "input_i" : "-23.04" the search goes from the key
    // to the colon and then to the quote that opens the value; stod reads from the next character
    // and stops at the closing quote, giving -23.04.
    const auto quote = text.find('"', text.find(':', key) + 1);
    return std::stod(text.substr(quote + 1));
}

// One recorded message box. The style keeps the wx flags as they were passed, so a test can check
// the buttons and icon that were asked for.
struct Question {
    std::string message;
    std::string caption;
    long style;
};

// One window in a portable folder of its own, with message boxes and notifications recorded
// instead of shown.
class MainWindowTest : public ::testing::Test {
  protected:
    // Builds the window, then installs the recorders before Show and the first event pump, so that
    // events handled from here on meet the recorders instead of a modal box that would wait for a
    // person.
    void SetUp() override {
        MainWindowOptions options;
        options.folders = portable_.path();
        options.start_timers = false;
        window_ = std::make_unique<test::Owned<MainWindow>>(new MainWindow(options));
        win()->set_notifier(std::make_unique<RecordingNotifier>(&shown_));
        // answer_ is read when the box is asked for, not when this lambda is installed, so a test
        // can change the reply between two commands. The lambda holds this, which is why the
        // window must not outlive the fixture.
        win()->set_message_box(
            [this](const wxString& message, const wxString& caption, long style) {
                questions_.push_back({message.utf8_string(), caption.utf8_string(), style});
                return answer_;
            });
        win()->Show();
        test::pump_events(50);
    }

    MainWindow* win() { return window_->get(); }
    // Finds a control by type and wx name, not by its visible label. It uses EXPECT because ASSERT
    // cannot be used in a function that returns a value; after the recorded failure the null
    // pointer still goes back to the caller.
    template <typename T>
    T* control(const char* name) {
        T* found = test::find_child<T>(win(), name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    wxTextCtrl* url_field() { return control<wxTextCtrl>("Media URL"); }
    wxTextCtrl* output_field() { return control<wxTextCtrl>("Output Folder"); }
    ReportList& rows() { return win()->queue_list(); }

    // Delivers the menu event straight to the window's handler and returns when the handler has
    // run, so whatever the handler sets itself can be checked on the next line. Work it hands to a
    // thread still has to be waited for.
    void command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        win()->GetEventHandler()->ProcessEvent(event);
    }
    // Picks an entry by the label shown now. The text must therefore be in the list as it stands
    // after earlier choices, and the translated tests use choose_at with a position instead.
    void choose(const char* name, const wxString& text) {
        choose_at(name, control<wxChoice>(name)->FindString(text));
    }
    // SetSelection changes the control without sending wxEVT_CHOICE, so the event is built by hand
    // with the index and text that a user's pick would carry. Without it the window would not
    // learn of the change. The index must exist, since GetString reads the label there.
    void choose_at(const char* name, int index) {
        auto* choice = control<wxChoice>(name);
        choice->SetSelection(index);
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        event.SetInt(index);
        event.SetString(choice->GetString(static_cast<unsigned>(index)));
        choice->GetEventHandler()->ProcessEvent(event);
    }
    // Waits for the exact sentence. A sentence that is replaced while events are being pumped can
    // be missed between two looks, so this suits texts that stay until the test acts again.
    bool status_becomes(const std::string& text, int timeout_ms = 60000) {
        return test::wait_until([&] { return win()->status_text() == text; }, timeout_ms);
    }
    // rfind with position 0 can match only at the very start, which makes this a prefix test that
    // does not search the rest of the text.
    bool status_starts(const std::string& prefix, int timeout_ms = 60000) {
        return test::wait_until([&] { return win()->status_text().rfind(prefix, 0) == 0; },
                                timeout_ms);
    }
    // Analyses url through the menu command and waits for the answer.
    void analyse(const std::string& url, const std::string& expected_status) {
        // ChangeValue sets the text without sending a text event. A failed ASSERT below leaves
        // this helper only, not the test that called it.
        url_field()->ChangeValue(wxString::FromUTF8(url));
        command(MainWindow::ID_ANALYZE);
        ASSERT_TRUE(status_becomes(expected_status)) << win()->status_text();
        // The sentence alone does not end an analysis. The button must be enabled again too, so
        // that the next command does not meet a window that is still busy.
        ASSERT_TRUE(
            test::wait_until([&] { return control<wxButton>("Extract Info")->IsEnabled(); }));
    }

    // Declared before window_, so it is destroyed after it: members go in reverse order, and a
    // closing window still writes its queue file into this folder.
    test::TempDir portable_;
    // What the window records into outlives it: its destruction still handles the events of
    // downloads queued during the test, which may notify or ask.
    std::vector<Shown> shown_;
    std::vector<Question> questions_;
    // Yes is the default reply, so a test that expects a refusal must set wxNO or wxCANCEL before
    // it sends the command.
    int answer_ = wxYES;
    std::unique_ptr<test::Owned<MainWindow>> window_;
};

// Reads one window in three ways: names and relations through ATK, the order in which children
// were created, and the start status in the places that show it.
TEST_F(MainWindowTest, ControlsCarryTheirNamesAndLabelsInTabOrder) {
    EXPECT_EQ(win()->GetTitle(), "Tavisk Media Downloader Version 1.002");
    EXPECT_EQ(win()->GetSize(), wxSize(960, 780));

    // Every labelled input: its accessible name and a labelled-by link to the label before it.
    const std::vector<std::pair<const char*, const char*>> labelled = {
        {"Media URL", "Media URL:"},
        {"Download Mode", "Download Mode:"},
        {"Media Type", "Media Type:"},
        {"Format", "Format:"},
        {"Quality", "Quality:"},
        {"Output Folder", "Output Folder:"},
        {"Download only from", "Download only from:"},
        {"Download only to", "Download only to:"},
    };
    // The search is by name alone, because the controls are of different classes and wxWindow
    // matches them all. The accessible's name must equal the wx name, and its labelled-by relation
    // must lead to the visible label text.
    for (const auto& [name, label] : labelled) {
        wxWindow* found = test::find_child<wxWindow>(win(), name);
        ASSERT_NE(found, nullptr) << name;
        AtkObject* accessible = a11y::focus_accessible(found);
        EXPECT_EQ(test::accessible_name(accessible), name);
        const auto targets = test::relation_targets(accessible, ATK_RELATION_LABELLED_BY);
        // An ASSERT, because targets[0] is read next and an input without a relation yields an
        // empty vector.
        ASSERT_EQ(targets.size(), 1u) << name;
        EXPECT_EQ(test::accessible_name(targets[0]), label);
    }
    // These controls need a name of their own but are not checked for a label relation.
    for (const char* name : {"Extract Info", "Browse", "Download", "Cancel Selected",
                             "Stop Download", "Clear Completed", "Help", "Settings", "Move Up",
                             "Move Down", "Open Folder", "Download Queue", "Download Status"}) {
        wxWindow* found = test::find_child<wxWindow>(win(), name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(test::accessible_name(a11y::focus_accessible(found)), name);
    }

    // Creation order is tab order: each label comes just before its control.
    std::vector<std::string> order;
    // A std::function, because the lambda calls itself. It records a window before its children,
    // so the children of a panel appear in the list at the place where the panel stands.
    std::function<void(wxWindow*)> walk = [&](wxWindow* parent) {
        for (wxWindow* child : parent->GetChildren()) {
            // An open dialog is a wx child of the window but has a tab order of its own, so it and
            // its contents are left out.
            if (child->IsTopLevel()) {
                continue;
            }
            const std::string label = child->GetLabel().utf8_string();
            // Static texts share one default name, so they are listed by label with a prefix. That
            // keeps "label Media URL:" apart from the field "Media URL". Group boxes and panels
            // add no entry, yet the walk still goes into them.
            if (child->GetName() == "staticText") {
                order.push_back("label " + label);
            } else if (child->GetName() != "groupBox" && child->GetName() != "panel") {
                order.push_back(child->GetName().utf8_string());
            }
            walk(child);
        }
    };
    walk(win());
    // Gives the position of an entry, or order.size() when it is absent. If a label and its
    // control were both missing from a list of 40, the neighbour check would compare 41 with 40
    // and fail.
    const auto at = [&](const std::string& entry) {
        return std::find(order.begin(), order.end(), entry) - order.begin();
    };
    EXPECT_EQ(at("label Media URL:") + 1, at("Media URL"));
    EXPECT_EQ(at("label Download Mode:") + 1, at("Download Mode"));
    EXPECT_EQ(at("label Quality:") + 1, at("Quality"));
    EXPECT_EQ(at("label Output Folder:") + 1, at("Output Folder"));
    EXPECT_EQ(at("label Download only to:") + 1, at("Download only to"));
    EXPECT_LT(at("Quality"), at("Download only from"));
    // Hidden until an analysis offers two audio languages, then right after the quality.
    EXPECT_EQ(at("label Audio language:") + 1, at("Audio language"));
    EXPECT_LT(at("Quality"), at("label Audio language:"));
    EXPECT_LT(at("Audio language"), at("Download only from"));
    EXPECT_LT(at("Download only to"), at("Output Folder"));
    EXPECT_LT(at("Media URL"), at("Extract Info"));
    EXPECT_LT(at("Extract Info"), at("Download Mode"));
    EXPECT_LT(at("Browse"), at("Download"));
    EXPECT_LT(at("Settings"), at("Download Queue"));
    EXPECT_LT(at("Open Folder"), at("Download Status"));

    // Start status, in the box and the bar alike.
    const std::string status = win()->status_text();
    // Only the fixed beginning and the FFprobe part are compared; what follows "FFmpeg: " is left
    // open.
    EXPECT_EQ(status.rfind("Ready | FFmpeg: ", 0), 0u) << status;
    EXPECT_NE(status.find(" | FFprobe: Available"), std::string::npos) << status;
    EXPECT_EQ(win()->GetStatusBar()->GetStatusText().utf8_string(), status);
    // The accessible is taken from the GTK widget of the status bar itself. Its name has to be the
    // current status text, since that is what a screen reader reads out for it.
    AtkObject* bar = gtk_widget_get_accessible(GTK_WIDGET(win()->GetStatusBar()->GetHandle()));
    EXPECT_EQ(test::accessible_role(bar), ATK_ROLE_STATUSBAR);
    EXPECT_EQ(test::accessible_name(bar), status);
    // A portable window proposes the media folder inside its own folder before the user has chosen
    // anything.
    EXPECT_EQ(control<wxTextCtrl>("Output Folder")->GetValue().utf8_string(),
              (portable_.path() / "media").string());
}

// The icon the window manager and the task switcher show: every size they draw, and none larger,
// since each is held decoded while the window lives.
TEST_F(MainWindowTest, TheWindowCarriesTheApplicationIconAtEverySize) {
    // Icons are read by position, so the final comparison covers the order of the bundle as well
    // as its sizes: a missing, repeated, additional or misplaced size fails.
    const wxIconBundle& icons = win()->GetIcons();
    std::vector<int> sizes;
    for (size_t i = 0; i < icons.GetIconCount(); ++i) {
        const wxIcon icon = icons.GetIconByIndex(i);
        EXPECT_EQ(icon.GetWidth(), icon.GetHeight());
        sizes.push_back(icon.GetWidth());
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128}));
}

// Compares the menu titles in order, then looks up the items by id and compares label, shortcut
// and help text.
TEST_F(MainWindowTest, MenusCarryTheirShortcutsAndHelp) {
    wxMenuBar* bar = win()->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    const std::vector<std::string> titles = {"&File",    "&Download", "&Media",    "Pla&ylist",
                                             "&History", "&Tools",    "Settin&gs", "&Help"};
    // An ASSERT, because the loop below indexes both the bar and the list by the same number.
    ASSERT_EQ(bar->GetMenuCount(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(bar->GetMenuLabel(i).utf8_string(), titles[i]);
    }
    struct Entry {
        int id;
        const char* label;
        const char* help;
    };
    // The part after the tab is what wx turns into the keyboard shortcut. GetItemLabel keeps it,
    // so changing a shortcut fails here just as changing a word does.
    const std::vector<Entry> entries = {
        {MainWindow::ID_ADD_MEDIA_URL, "Add Media URL\tCtrl+N", "Add a new media URL"},
        {MainWindow::ID_ADD_PLAYLIST_URL, "Add Playlist URL\tCtrl+Shift+N", "Add a playlist URL"},
        {MainWindow::ID_IMPORT_URL_LIST, "Import URL List...\tCtrl+Shift+O",
         "Queue every address of a text file"},
        {MainWindow::ID_EXPORT_URL_LIST, "Export URL List...\tCtrl+Shift+S",
         "Save the addresses of unfinished downloads to a text file"},
        {MainWindow::ID_PASTE_URL, "Paste URL\tCtrl+V", "Paste URL from clipboard"},
        {MainWindow::ID_PASTE_AND_ANALYZE, "Paste and Analyze\tCtrl+Shift+V",
         "Paste URL and extract info"},
        {MainWindow::ID_OPEN_OUTPUT_FOLDER, "Open Output Folder\tCtrl+O", "Open the output folder"},
        {wxID_EXIT, "Exit\tAlt+F4", "Exit the application"},
        {MainWindow::ID_ANALYZE, "Analyze URL\tCtrl+E", "Extract media information"},
        {MainWindow::ID_START_DOWNLOAD, "Start Download\tCtrl+D", "Start downloading"},
        {MainWindow::ID_STOP_CANCEL, "Stop/Cancel\tEscape", "Stop the selected download"},
        {MainWindow::ID_RETRY, "Retry\tCtrl+R", "Retry the selected download"},
        {MainWindow::ID_RESUME_ALL, "Resume All\tCtrl+Shift+R",
         "Resume every paused or waiting download"},
        {MainWindow::ID_CLEAR_COMPLETED, "Clear Completed\tCtrl+Delete",
         "Clear completed downloads"},
        {MainWindow::ID_MEDIA_INFORMATION, "Media Information\tCtrl+I", "View media information"},
        {MainWindow::ID_FORMAT_EXPLORER, "Format Explorer\tCtrl+F", "Explore available formats"},
        {MainWindow::ID_METADATA_EDITOR, "Metadata Editor\tCtrl+M", "Edit audio metadata"},
        {MainWindow::ID_SELECT_ALL, "Select All\tCtrl+A", "Select all items"},
        {MainWindow::ID_DESELECT_ALL, "Deselect All\tCtrl+Shift+A", "Deselect all items"},
        {MainWindow::ID_DOWNLOAD_HISTORY, "Download History\tCtrl+H", "View download history"},
        {MainWindow::ID_CHECK_CLIPBOARD, "Check Clipboard URL\tCtrl+Shift+C",
         "Check clipboard for media URL"},
        {MainWindow::ID_UPDATE_YTDLP, "Update yt-dlp\tCtrl+Shift+Y",
         "Install the newest yt-dlp and its JavaScript runtime"},
        {MainWindow::ID_GENERAL_SETTINGS, "General Settings\tCtrl+,", "Open settings"},
        {wxID_HELP, "User Manual\tF1", "Open help manual"},
        {MainWindow::ID_CHECK_UPDATES, "Check for &Updates...",
         "Check tavisk.org for a new version"},
        {wxID_ABOUT, "About", "About this application"},
    };
    for (const auto& entry : entries) {
        // FindItem searches all menus of the bar, so this proves that the command exists but not
        // which menu holds it.
        wxMenuItem* item = bar->FindItem(entry.id);
        ASSERT_NE(item, nullptr) << entry.label;
        EXPECT_EQ(item->GetItemLabel().utf8_string(), entry.label);
        EXPECT_EQ(item->GetHelp().utf8_string(), entry.help);
    }
}

// Follows one audio download from the analysis to the file and compares every place that reports
// it: row, manager, history and notifications.
TEST_F(MainWindowTest, AnalyseAndDownloadAudioEndToEnd) {
    auto& site = test::FixtureSite::shared();
    const std::string url = site.url("/page/audio.html");
    // Choosing the type refills the other two lists. The next two checks read the selection that
    // the refill leaves, before anything else is chosen.
    choose("Media Type", "Audio");
    EXPECT_EQ(control<wxChoice>("Format")->GetStringSelection(), "MP3");
    EXPECT_EQ(control<wxChoice>("Quality")->GetStringSelection(), "Best Available");

    analyse(url, "Media found: Sine Tone Sketch");
    command(MainWindow::ID_START_DOWNLOAD);
    ASSERT_TRUE(status_becomes("All downloads completed.", 120000)) << win()->status_text();

    // The ASSERT on the count protects the cell reads that follow it.
    ASSERT_EQ(rows().row_count(), 1);
    EXPECT_EQ(rows().cell(0, 0).utf8_string(), "Sine Tone Sketch");
    EXPECT_EQ(rows().cell(0, 1).utf8_string(), "Completed");
    EXPECT_EQ(rows().cell(0, 2).utf8_string(), "100%");

    const auto items = win()->manager().get_queue_items();
    ASSERT_EQ(items.size(), 1u);
    // The queue item must name the finished MP3, not the file the site delivered, and that file
    // must exist with content in the default folder.
    EXPECT_EQ(fs::path(items[0].filename).extension(), ".mp3");
    EXPECT_GT(fs::file_size(items[0].filename), 0u);
    EXPECT_EQ(fs::path(items[0].filename).parent_path(), portable_.path() / "media");

    // History is checked in memory and then on disk, where the file must already exist while the
    // window is still open.
    const auto history = win()->history().entries();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]->status, "Completed");
    EXPECT_EQ(history[0]->url, url);
    EXPECT_EQ(history[0]->output_path, items[0].filename);
    EXPECT_TRUE(fs::exists(portable_.path() / "config" / "history.json"));

    // Exactly two notifications: one at the start and one at the end. The second names the same
    // path as the queue item, on a line of its own.
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[0].title, APP_NAME);
    EXPECT_EQ(shown_[0].message, "Download started: Sine Tone Sketch");
    EXPECT_EQ(shown_[1].message,
              "Download completed: Sine Tone Sketch\nSaved to " + items[0].filename);
    EXPECT_TRUE(questions_.empty());
}

// Runs one analysed address through the modes skip, ask and always, with a history entry that
// matches it by title.
TEST_F(MainWindowTest, DuplicateCheckFollowsItsMode) {
    auto& site = test::FixtureSite::shared();
    const std::string url = site.url("/page/ascii.html");
    analyse(url, "Media found: Morning Walk in the Park");
    // A download of the same title, under another address, finished earlier.
    win()->history().add("MORNING WALK IN THE PARK", "https://elsewhere.example/x", "", "", "",
                         "mp4", "Completed");
    // Cancelled right away so that no test waits for these downloads.
    const auto queued = [&] { return rows().row_count(); };

    // The stored title is in capitals and has another address, so being skipped here shows that
    // titles are compared without regard to case.
    win()->settings().set("duplicate_detection", "mode", "skip");
    command(MainWindow::ID_START_DOWNLOAD);
    EXPECT_EQ(win()->status_text(), "Previously downloaded: Morning Walk in the Park. Skipped.");
    EXPECT_TRUE(questions_.empty());

    win()->settings().set("duplicate_detection", "mode", "ask");
    // A marker sentence. If No or Cancel made the window write a status of its own, the marker
    // would be gone.
    win()->_set_status("before");
    for (const int answer : {wxNO, wxCANCEL}) {
        answer_ = answer;
        command(MainWindow::ID_START_DOWNLOAD);
        // Gives an item that was queued in spite of the answer time to reach the list, so that the
        // zero below means something.
        test::pump_events(100);
        EXPECT_EQ(win()->status_text(), "before");
        EXPECT_EQ(queued(), 0);
    }
    ASSERT_EQ(questions_.size(), 2u);
    EXPECT_EQ(questions_[0].caption, "Previously Downloaded");
    EXPECT_EQ(questions_[0].message,
              "This media was previously downloaded:\n\nMorning Walk in the Park\n\nDo you want "
              "to download it again?");
    // Comparing the whole style shows that Cancel is offered beside Yes and No.
    EXPECT_EQ(questions_[0].style, wxYES_NO | wxCANCEL | wxICON_QUESTION);

    answer_ = wxYES;
    command(MainWindow::ID_START_DOWNLOAD);
    ASSERT_TRUE(test::wait_until([&] { return queued() == 1; }));

    win()->settings().set("duplicate_detection", "mode", "always");
    command(MainWindow::ID_START_DOWNLOAD);
    ASSERT_TRUE(test::wait_until([&] { return queued() == 2; }));
    // No, Cancel and Yes make three questions; the mode "always" queued the second row without a
    // fourth.
    EXPECT_EQ(questions_.size(), 3u);
    // Both downloads run to their end here, so none is still active when the window is destroyed.
    ASSERT_TRUE(status_becomes("All downloads completed.", 120000)) << win()->status_text();
}

// Uses three failed items for the rest of the test: moving rows, the context menu, the refusal to
// cancel, and clearing.
TEST_F(MainWindowTest, RowsMoveAndFinishedItemsClear) {
    auto& site = test::FixtureSite::shared();
    // Three downloads that fail at once, so that every row reaches a final state quickly.
    for (const char* code : {"403", "404", "500"}) {
        // Goes to the manager directly, without an analysis, so the titles are the ones given here
        // and the order is 403, 404, 500.
        win()->manager().download_single(site.url(std::string("/broken/") + code + ".html"),
                                         std::string("item ") + code, "video", "mp4", "best",
                                         (portable_.path() / "media").string());
    }
    // The batch's last sentence counts the failures; it never calls them completions.
    ASSERT_TRUE(status_becomes("Downloads finished: 0 completed, 3 failed.", 120000))
        << win()->status_text();
    ASSERT_EQ(rows().row_count(), 3);
    for (long row = 0; row < 3; ++row) {
        EXPECT_EQ(rows().cell(row, 1), "Failed");
    }
    // Failures are recorded in the history just as completions are.
    EXPECT_EQ(win()->history().count(), 3u);

    // Moving acts on the selected row. The press is sent by button id to the window, as the
    // button's event would arrive there.
    rows().select_row(0);
    wxCommandEvent press(wxEVT_BUTTON, MainWindow::ID_MOVE_DOWN_BUTTON);
    win()->GetEventHandler()->ProcessEvent(press);
    std::vector<std::string> titles;
    for (const auto& item : win()->manager().get_queue_items()) {
        titles.push_back(item.title);
    }
    // Moving row 0 down swaps the first two: 403, 404, 500 becomes 404, 403, 500. The loop below
    // then checks that the visible rows follow the manager's order.
    EXPECT_EQ(titles, (std::vector<std::string>{"item 404", "item 403", "item 500"}));
    for (long row = 0; row < 3; ++row) {
        EXPECT_EQ(rows().cell(row, 0).utf8_string(), titles[row]);
        EXPECT_EQ(rows().cell(row, 2), "");
    }
    // The selection travels with the moved item, from row 0 to row 1, so a repeated press goes on
    // moving the same item.
    EXPECT_EQ(rows().selected_row(), 1);

    // Move Up on the first row changes nothing.
    rows().select_row(0);
    wxCommandEvent up(wxEVT_BUTTON, MainWindow::ID_MOVE_UP_BUTTON);
    win()->GetEventHandler()->ProcessEvent(up);
    EXPECT_EQ(win()->manager().get_queue_items()[0].title, "item 404");

    // The Menu key and Shift+F10 each open the selected item's menu, once.
    std::vector<std::vector<std::pair<std::string, bool>>> menus;
    // Replaces the popup, which would wait for a choice. It records the item texts without their
    // mnemonics or shortcuts and whether each is enabled; separators are skipped so that they do
    // not shift the comparison.
    win()->set_menu_presenter([&](wxMenu& menu) {
        std::vector<std::pair<std::string, bool>> entries;
        for (const wxMenuItem* item : menu.GetMenuItems()) {
            if (!item->IsSeparator()) {
                entries.emplace_back(item->GetItemLabelText().utf8_string(), item->IsEnabled());
            }
        }
        menus.push_back(entries);
    });
    // The simulator below sends real key presses to whatever holds the keyboard focus, so the list
    // has to have it first.
    ASSERT_TRUE(test::focus_for_input(win(), rows().focus_window()));
    rows().select_row(0);
    wxUIActionSimulator keys;
    // The modifier selects the key: none stands for the Menu key, Shift for F10.
    for (const int modifiers : {wxMOD_NONE, wxMOD_SHIFT}) {
        const std::size_t before = menus.size();
        keys.Char(modifiers == wxMOD_NONE ? WXK_MENU : WXK_F10, modifiers);
        ASSERT_TRUE(test::wait_until([&] { return menus.size() > before; }, 2000));
        // After the first menu has been seen, events are pumped a little longer. A second opening
        // from the same key press would arrive here and break the count of before + 1.
        test::pump_events(100);
        ASSERT_EQ(menus.size(), before + 1);
        const std::vector<std::pair<std::string, bool>> failed_item = {
            {"Pause", false},
            {"Resume", false},
            {"Cancel/Stop", false},
            {"Retry", true},
            {"Remove", true},
            {"Open File", false},
            {"Open Output Folder", false},
            {"Copy URL", true},
            {"View Error", true},
            {"Download Again", true}};
        EXPECT_EQ(menus.back(), failed_item);
    }

    // A failed item cannot be cancelled: the window says so and notifies nobody.
    const std::size_t notified = shown_.size();
    // The button and the menu command treat the same failed item differently: the button names its
    // state, and the command says that it is not running.
    wxCommandEvent cancel(wxEVT_BUTTON, MainWindow::ID_CANCEL_SELECTED_BUTTON);
    win()->GetEventHandler()->ProcessEvent(cancel);
    EXPECT_EQ(win()->status_text(), "The selected item is Failed and cannot be cancelled.");
    EXPECT_EQ(shown_.size(), notified);
    command(MainWindow::ID_STOP_CANCEL);
    EXPECT_EQ(win()->status_text(), "Selected item is not currently running.");

    // Failed items count among the "completed" ones that this command clears, so three failures
    // give "Removed 3".
    command(MainWindow::ID_CLEAR_COMPLETED);
    EXPECT_EQ(win()->status_text(), "Removed 3 completed items from queue.");
    ASSERT_TRUE(test::wait_until([&] { return rows().row_count() == 0; }));
    command(MainWindow::ID_CLEAR_COMPLETED);
    EXPECT_EQ(win()->status_text(), "No completed items to remove.");
}

// Posts item events by hand, as a manager would, and counts how many finishes the window makes of
// them.
TEST_F(MainWindowTest, FinishActionsRunOncePerFinish) {
    DownloadItem item = make_download_item({});
    item.url = "https://example.invalid/a";
    item.title = "A";
    item.state = std::string(ITEM_QUEUED);
    // wxQueueEvent takes ownership of the event and leaves it waiting. The same item is changed
    // between posts, so the test depends on each event carrying a copy of its own.
    wxQueueEvent(win(), new ItemAddedEvent(EVT_ITEM_ADDED, item));
    item.state = std::string(ITEM_FAILED);
    item.error_message = "HTTP Error 404";
    // Several updates of one failure still waiting when the first is handled.
    for (int i = 0; i < 3; ++i) {
        wxQueueEvent(win(), new ItemUpdatedEvent(EVT_ITEM_UPDATED, item));
    }
    // Going back to queued ends the first failure. The sequence is three times failed, queued,
    // twice failed, which has to count as two finishes, not five.
    item.state = std::string(ITEM_QUEUED);  // retried
    wxQueueEvent(win(), new ItemUpdatedEvent(EVT_ITEM_UPDATED, item));
    item.state = std::string(ITEM_FAILED);
    wxQueueEvent(win(), new ItemUpdatedEvent(EVT_ITEM_UPDATED, item));
    wxQueueEvent(win(), new ItemUpdatedEvent(EVT_ITEM_UPDATED, item));
    test::pump_events(200);

    EXPECT_EQ(win()->history().count(), 2u);
    std::vector<std::string> failures;
    for (const auto& shown : shown_) {
        // Only warnings are compared, so a notification of another kind, such as one for a start,
        // does not disturb the count.
        if (shown.icon == NotificationIcon::warning) {
            failures.push_back(shown.message);
        }
    }
    EXPECT_EQ(failures, std::vector<std::string>(2, "Download failed: A\nHTTP Error 404"));
    // One row for the item; its cells are read from the queue's record, which these events
    // made up without one.
    ASSERT_EQ(rows().row_count(), 1);
}

// A download that ends, a playlist found and a batch finished while the window is closing have
// their events already queued when the close begins: none of them may start a normalisation,
// notify, write history or ask a question on the way out.
TEST(MainWindowClosingTest, EventsQueuedBeforeTheCloseChangeNothing) {
    // The folder and the recorders are locals of the test because the window closes inside the
    // test body and the results are read afterwards.
    test::TempDir portable;
    MainWindowOptions options;
    options.folders = portable.path();
    options.start_timers = false;
    // A bare pointer, not Owned: Close(true) below makes the window destroy itself, and Owned
    // would call Destroy on it again at the end of the test.
    auto* window = new MainWindow(options);
    std::vector<Shown> shown;
    window->set_notifier(std::make_unique<RecordingNotifier>(&shown));
    int questions = 0;
    window->set_message_box([&](const wxString&, const wxString&, long) {
        ++questions;
        return wxNO;
    });
    // The chooser returns an empty optional, which stands for no selection; the flag shows whether
    // it was reached at all.
    bool chooser_asked = false;
    window->set_playlist_chooser([&](const MediaInfo&) {
        chooser_asked = true;
        return std::optional<std::vector<PlaylistEntry>>();
    });
    // Switched on so that handling the completed audio item would have something to do: it would
    // start a pass over done.wav.
    window->settings().set("normalization", "enabled", true);
    window->Show();
    test::pump_events(50);

    const fs::path file = portable.path() / "media" / "done.wav";
    fs::create_directories(file.parent_path());
    // Four known bytes under the name the item carries. Reading them back unchanged at the end
    // shows that no pass replaced the file.
    test::write_file(file, "RIFF");
    DownloadItem item = make_download_item({});
    item.url = "https://example.invalid/done";
    item.title = "Done";
    item.media_type = "audio";
    item.format_name = "wav";
    item.filename = file.string();
    item.state = std::string(ITEM_COMPLETED);
    MediaInfo playlist;
    playlist.is_playlist = true;
    playlist.playlist_title = "List";
    playlist.playlist_count = 1;
    // The four events are only put in the queue here. No event loop runs between these lines and
    // Close, so the close begins first and the events are met afterwards.
    wxQueueEvent(window, new ItemUpdatedEvent(EVT_ITEM_UPDATED, item));
    wxQueueEvent(window, new DownloadCompleteEvent(EVT_DOWNLOAD_COMPLETE, item));
    wxQueueEvent(window, new PlaylistDetectedEvent(EVT_PLAYLIST_DETECTED, playlist));
    wxQueueEvent(window, new QueueCompleteEvent(EVT_QUEUE_COMPLETE));
    // The argument true means the close cannot be refused. The pump that follows handles the
    // waiting events and deletes the window, so the pointer must not be used after it.
    window->Close(true);
    test::pump_events(300);

    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(shown.empty()) << shown.front().message;
    EXPECT_EQ(questions, 0);
    EXPECT_FALSE(chooser_asked);
    // A new history object reads the folder again, so this checks what was written to disk, not
    // what a window held in memory.
    EXPECT_EQ(DownloadHistory(portable.path()).count(), 0u);
    EXPECT_EQ(test::read_file(file), "RIFF");
}

// The queue of the last session, as a crash left it: rows, their states, the sentence, no repeated
// history or notifications, Resume All, and the file as the window leaves it.
TEST(MainWindowRestartTest, TheLastSessionsQueueComesBackAndWaitsForResume) {
    // Writes a queue file first and starts a window on it. The folder must outlive the window,
    // because the file is read once more after the close.
    test::TempDir portable;
    auto& site = test::FixtureSite::shared();
    const std::string media = path_to_utf8(portable.path() / "media");
    fs::create_directories(portable.path() / "media");
    // Builds a saved item at 100 percent when completed and 40 otherwise. The address answers with
    // an error, so resuming ends quickly and needs no media.
    auto saved = [&](const std::string& id, const std::string& title, std::string_view state) {
        DownloadItem item;
        item.id = id;
        item.url = site.url("/broken/404.html");
        item.title = title;
        item.output_folder = media;
        item.state = std::string(state);
        item.progress = state == ITEM_COMPLETED ? 100 : 40;
        return item;
    };
    test::write_file(
        queue_file_path(portable.path()),
        queue_file_text({saved("0a", "Lecture", ITEM_DOWNLOADING), saved("0b", "Next", ITEM_QUEUED),
                         saved("0c", "Done", ITEM_COMPLETED),
                         saved("0d", "Gone", ITEM_CANCELLED)}));
    // The options are made after the queue file, since the window finds the file in this folder
    // when it starts.
    MainWindowOptions options;
    options.folders = portable.path();
    options.start_timers = false;
    auto* window = new MainWindow(options);
    std::vector<Shown> shown;
    window->set_notifier(std::make_unique<RecordingNotifier>(&shown));
    window->Show();
    test::pump_events(200);

    // Three of the four count as unfinished: the interrupted, the waiting and the cancelled one.
    // Resume All below takes up two, because the cancelled one stays as it is.
    EXPECT_EQ(window->status_text(), "3 unfinished downloads restored.");
    // In the expected rows the item saved as downloading comes back paused, while the queued one
    // stays queued but waits. Both keep the 40 percent they had reached.
    ReportList& rows = window->queue_list();
    const std::vector<std::vector<std::string>> expected = {
        {"Lecture", "Paused: Interrupted — press Resume to continue.", "40%"},
        {"Next", "Queued: Waiting — press Resume to start.", "40%"},
        {"Done", "Completed", "100%"},
        {"Gone", "Cancelled", "40%"},
    };
    ASSERT_EQ(rows.row_count(), 4);
    for (long row = 0; row < 4; ++row) {
        for (int column = 0; column < 3; ++column) {
            EXPECT_EQ(rows.cell(row, column).utf8_string(), expected[row][column]);
        }
    }
    // Nothing runs, and nothing finished is announced or recorded again.
    test::pump_events(300);
    // The further pump above gives a wrongly started download or a late notification time to show
    // itself before these zeros are checked.
    EXPECT_EQ(window->manager().queue().active_count(), 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(window->history().count(), 0u);

    wxCommandEvent resume(wxEVT_MENU, MainWindow::ID_RESUME_ALL);
    window->GetEventHandler()->ProcessEvent(resume);
    EXPECT_EQ(window->status_text(), "Resumed 2 downloads.");
    // Both fail against the broken page: the batch ends on the count, and only they are recorded.
    ASSERT_TRUE(test::wait_until(
        [&] { return window->status_text() == "Downloads finished: 0 completed, 2 failed."; },
        120000))
        << window->status_text();
    // Two entries for four rows: the items restored as completed and cancelled add nothing, even
    // after the batch has run.
    EXPECT_EQ(window->history().count(), 2u);
    // The same event object is sent again. Both items have failed by now, so there is nothing left
    // that is paused or waiting.
    window->ProcessWindowEvent(resume);
    EXPECT_EQ(window->status_text(), "No paused or waiting downloads to resume.");

    window->Close(true);
    test::pump_events(300);
    // The file is read after the window has gone. The order of the rows is kept, and the resumed
    // items carry their new state.
    const RestoredQueue after =
        parse_queue_file(test::read_file(queue_file_path(portable.path())), false);
    std::vector<std::string> states;
    for (const auto& item : after.items) {
        states.push_back(item.state);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"Failed", "Failed", "Completed", "Cancelled"}));
}

// The part of the media to download: checked on Download, where a time that is not one starts
// nothing, and carried by the item that is queued.
TEST_F(MainWindowTest, ClipTimesAreCheckedAndGoWithTheDownload) {
    // The address leads to an error reply, so the one download that is accepted later needs no
    // media file.
    auto& site = test::FixtureSite::shared();
    url_field()->ChangeValue(wxString::FromUTF8(site.url("/status/404/clip.mp4")));
    auto* from = control<wxTextCtrl>("Download only from");
    auto* to = control<wxTextCtrl>("Download only to");
    // The pairs and the sentences belong together by index. "0:02" and "0:01" are quoted back in
    // full form, as 0:00:02 and 0:00:01, whereas text that is not a time is quoted as typed.
    const std::pair<const char*, const char*> refused[] = {{"0:02", "0:01"}, {"a minute", ""}};
    const char* sentences[] = {
        "The end time 0:00:01 is not after the start time 0:00:02.",
        "The start time \"a minute\" is not a time: write it as hours:minutes:seconds, for "
        "example 1:05:30."};
    for (std::size_t i = 0; i < 2; ++i) {
        from->ChangeValue(refused[i].first);
        to->ChangeValue(refused[i].second);
        command(MainWindow::ID_START_DOWNLOAD);
        EXPECT_EQ(win()->status_text(), sentences[i]);
        // The refusal must come before anything is queued, so the manager is asked directly and
        // the test does not rely on the visible rows.
        EXPECT_TRUE(win()->manager().get_queue_items().empty());
    }
    // Spaces around the time are ignored, and 1:30 means 1 * 60 + 30 = 90 seconds. An empty end
    // field leaves range_end unset, so there is a start without an end.
    from->ChangeValue(" 1:30 ");
    to->ChangeValue("");
    command(MainWindow::ID_START_DOWNLOAD);
    const auto items = win()->manager().get_queue_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].options.range_start, 90);
    EXPECT_FALSE(items[0].options.range_end);
}

// The choice appears only for media with audio in two languages or more, the original first,
// and the language chosen goes with the download; another address or an analysis with one
// language hides it again.
TEST_F(MainWindowTest, AudioLanguageChoiceFollowsTheAnalysedMedia) {
    // Feeds invented analyses to the window instead of running any, so the number of languages and
    // their preferences can be set freely.
    auto& site = test::FixtureSite::shared();
    const std::string url = site.url("/status/404/dubbed.mp4");
    // Makes one video-only format and one audio-only format per pair. Both codes and preferences
    // come from the argument, and an empty list gives media with no audio format.
    const auto info_with = [&](const std::vector<std::pair<const char*, int>>& languages) {
        MediaInfo info;
        info.title = "Dubbed";
        info.url = info.original_url = info.webpage_url = url;
        FormatInfo video;
        video.format_id = "v";
        video.vcodec = "avc1";
        video.acodec = "none";
        info.formats.push_back(video);
        for (const auto& [code, preference] : languages) {
            FormatInfo audio;
            audio.format_id = code;
            audio.vcodec = "none";
            audio.acodec = "mp4a.40.2";
            audio.language = code;
            audio.language_preference = preference;
            info.formats.push_back(audio);
        }
        return info;
    };
    // As the manager's thread hands an analysis over, handled at once: the sentence is read
    // before any download's report can follow it.
    const auto analysed = [&](const MediaInfo& info) {
        // ProcessEvent handles the event before it returns, and the event can live on the stack
        // because it is never queued.
        InfoReadyEvent event(EVT_INFO_READY, info);
        win()->GetEventHandler()->ProcessEvent(event);
    };
    // Static texts share the name "staticText", so this one is found by its text. The search goes
    // depth first and returns null when nothing matches.
    std::function<wxWindow*(wxWindow*)> find_label = [&](wxWindow* parent) -> wxWindow* {
        for (wxWindow* child : parent->GetChildren()) {
            if (child->GetName() == "staticText" && child->GetLabel() == "Audio language:") {
                return child;
            }
            if (wxWindow* found = find_label(child)) {
                return found;
            }
        }
        return nullptr;
    };
    wxWindow* label = find_label(win());
    auto* choice = control<wxChoice>("Audio language");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(choice, nullptr);
    // Reads the list afresh on each call, because every analysis may refill it.
    const auto entries = [&] {
        std::vector<std::string> texts;
        for (unsigned i = 0; i < choice->GetCount(); ++i) {
            texts.push_back(choice->GetString(i).utf8_string());
        }
        return texts;
    };
    // Label and choice appear and go together.
    const auto shown = [&] {
        EXPECT_EQ(label->IsShown(), choice->IsShown());
        return choice->IsShown();
    };
    // Before any analysis there is no language to choose from.
    EXPECT_FALSE(shown());

    // The address in the field has to be the one the analysis is about; a different one hides the
    // choice, as a later step shows.
    url_field()->ChangeValue(wxString::FromUTF8(url));
    analysed(info_with({{"es", -1}, {"en", 10}, {"de", -1}}));
    EXPECT_EQ(win()->status_text(), "Media found: Dubbed. Audio in 3 languages.");
    EXPECT_TRUE(shown());
    // English has the highest preference, 10, so it comes first and is marked. The other two share
    // -1 and come out in the reverse of the order given: es, de becomes German, Spanish.
    EXPECT_EQ(entries(), (std::vector<std::string>{"English (original)", "German", "Spanish"}));
    EXPECT_EQ(choice->GetSelection(), 0);
    AtkObject* accessible = a11y::focus_accessible(choice);
    EXPECT_EQ(test::accessible_name(accessible), "Audio language");
    const auto targets = test::relation_targets(accessible, ATK_RELATION_LABELLED_BY);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(test::accessible_name(targets[0]), "Audio language:");

    // The label is chosen, but the queued item has to carry the code "de", not the word shown.
    choose("Audio language", "German");
    command(MainWindow::ID_START_DOWNLOAD);
    auto items = win()->manager().get_queue_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].options.audio_language, "de");

    // Untouched, the first entry: the original.
    analysed(info_with({{"fr", -1}, {"it", -1}}));
    EXPECT_EQ(win()->status_text(), "Media found: Dubbed. Audio in 2 languages.");
    // With equal preferences no entry is marked, and the later format again comes first: fr, it
    // becomes Italian, French. The command then queues "it" without a choice having been made.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Italian", "French"}));
    command(MainWindow::ID_START_DOWNLOAD);
    items = win()->manager().get_queue_items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].options.audio_language, "it");

    // Another address, typed or put there by a command: the analysis says nothing of it.
    for (const bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "typed" : "put there");
        url_field()->ChangeValue(wxString::FromUTF8(url));
        analysed(info_with({{"en", 10}, {"de", -1}}));
        test::pump_events(50);
        EXPECT_TRUE(shown());
        const wxString other = wxString::FromUTF8(site.url("/status/404/other.mp4"));
        typed ? url_field()->SetValue(other) : url_field()->ChangeValue(other);
        test::pump_events(50);
        EXPECT_FALSE(shown());
    }
    // With the choice hidden, the language must be empty; otherwise the preselected English of the
    // last analysis would go along with an unrelated address.
    command(MainWindow::ID_START_DOWNLOAD);
    items = win()->manager().get_queue_items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].options.audio_language, "");

    // One language, or none: the window is as it always was.
    url_field()->ChangeValue(wxString::FromUTF8(url));
    // One language and none are treated alike. Each pass first shows the choice with two
    // languages, so the check proves that it is hidden again and not merely that it never
    // appeared.
    for (const auto& languages : {std::vector<std::pair<const char*, int>>{{"en", 10}},
                                  std::vector<std::pair<const char*, int>>{}}) {
        analysed(info_with({{"en", 10}, {"de", -1}}));
        EXPECT_TRUE(shown());
        analysed(info_with(languages));
        EXPECT_EQ(win()->status_text(), "Media found: Dubbed");
        EXPECT_FALSE(shown());
    }
    command(MainWindow::ID_START_DOWNLOAD);
    // Four items in total, one per Start Download above. The last must not keep a language from
    // the analyses that came before it.
    items = win()->manager().get_queue_items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3].options.audio_language, "");
}

// Sends unusable input to the commands and checks which of them answer with a message box and
// which with the status line.
TEST_F(MainWindowTest, BadInputIsAnsweredPlainly) {
    // Blanks count as no address. Both commands ask the same question, hence two identical
    // records.
    url_field()->ChangeValue("   ");
    command(MainWindow::ID_ANALYZE);
    command(MainWindow::ID_START_DOWNLOAD);
    ASSERT_EQ(questions_.size(), 2u);
    for (const auto& question : questions_) {
        EXPECT_EQ(question.message, "Please enter a media URL.");
        EXPECT_EQ(question.caption, "Input Required");
        EXPECT_EQ(question.style, wxOK | wxICON_WARNING);
    }

    // An address of the wrong kind is answered on the status line, not in a box. The button must
    // become usable again after the failure, not only after a success.
    url_field()->ChangeValue("ftp://127.0.0.1/file.mp3");
    command(MainWindow::ID_ANALYZE);
    ASSERT_TRUE(status_starts("Invalid URL")) << win()->status_text();
    EXPECT_TRUE(test::wait_until([&] { return control<wxButton>("Extract Info")->IsEnabled(); }));

    // A regular file stands where a parent folder would be needed, so creating "sub" below it
    // fails whatever rights the test runs with.
    test::write_file(portable_.path() / "blocker", "a file, not a folder");
    const std::string folder = (portable_.path() / "blocker" / "sub").string();
    output_field()->ChangeValue(wxString::FromUTF8(folder));
    // The field still holds the ftp address, yet the folder is what gets reported, and no row may
    // appear.
    command(MainWindow::ID_START_DOWNLOAD);
    ASSERT_EQ(questions_.size(), 3u);
    EXPECT_EQ(questions_[2].message, "Cannot create output directory:\n" + folder);
    EXPECT_EQ(questions_[2].caption, "Error");
    EXPECT_EQ(rows().row_count(), 0);

    output_field()->ChangeValue(" ");
    // A blank folder adds a fourth question, which is why the last record is read here.
    command(MainWindow::ID_START_DOWNLOAD);
    EXPECT_EQ(questions_.back().message, "Please select an output folder.");

    // With no successful analysis and no selected row, these commands say on the status line what
    // is missing.
    command(MainWindow::ID_MEDIA_INFORMATION);
    EXPECT_EQ(win()->status_text(), "No media information available. Extract info first.");
    command(MainWindow::ID_FORMAT_EXPLORER);
    EXPECT_EQ(win()->status_text(), "No format information available. Extract info first.");
    wxCommandEvent cancel(wxEVT_BUTTON, MainWindow::ID_CANCEL_SELECTED_BUTTON);
    win()->GetEventHandler()->ProcessEvent(cancel);
    EXPECT_EQ(win()->status_text(), "No item selected to cancel.");
    command(MainWindow::ID_STOP_CANCEL);
    EXPECT_EQ(win()->status_text(), "No item selected to stop.");
}

// Addresses from a second start or a list go into the queue with the window's choices; what is
// not an address goes nowhere. Port 9 of this machine refuses them, so that the items fail and
// stay unfinished for the export.
TEST_F(MainWindowTest, AddressesFromOutsideAreQueuedOrAnalysedAndListsGoBothWays) {
    // Two addresses on a closed port: each gets as far as the queue and then fails without any
    // site behind it.
    const std::string dead1 = "http://127.0.0.1:9/one", dead2 = "http://127.0.0.1:9/two";
    const fs::path victim = portable_.path() / "victim.txt";
    // The refused texts below name this file. If one of them were carried out as an option or
    // opened as an address, its content could change.
    test::write_file(victim, "untouched");
    // Chosen first, because received addresses are queued with the choices the window shows at
    // that moment.
    choose("Media Type", "Audio");
    // The first list holds addresses, the second what was already refused. A text that looks like
    // a command-line option may only be quoted in the sentence.
    win()->receive_addresses({{dead1, dead2}, {"--exec=rm " + victim.string()}},
                             MainWindow::AddressOrigin::SecondStart);
    EXPECT_EQ(win()->status_text(), "2 addresses received. \"--exec=rm " + victim.string() +
                                        "\" is not a web address and was not queued.");
    ASSERT_TRUE(test::wait_until([&] { return rows().row_count() == 2; }));
    for (const DownloadItem& item : win()->manager().get_queue_items()) {
        EXPECT_EQ(item.media_type, "audio");
        EXPECT_EQ(item.format_name, "mp3");
    }
    EXPECT_EQ(test::read_file(victim), "untouched");

    // A list: its good lines queued, its bad ones counted, a file outside it never read.
    const fs::path list = portable_.path() / "list.txt";
    test::write_file(list, "\xEF\xBB\xBF# two more\n" + dead1 + "/again\nfile://" +
                               victim.string() + "\n\n-o" + victim.string() + "\n" + dead2 +
                               "/again\n");
    win()->import_url_list(list);
    EXPECT_EQ(win()->status_text(),
              "2 addresses queued from list.txt; 2 lines were not addresses (lines 3 and 5).");
    EXPECT_TRUE(test::wait_until([&] { return rows().row_count() == 4; }));
    fs::create_directory(portable_.path() / "folder.txt");
    // The name looks like a list, but it is a folder. The sentence must say so, and the queue must
    // keep its four rows.
    win()->import_url_list(portable_.path() / "folder.txt");
    EXPECT_EQ(win()->status_text(), "folder.txt is a folder, not a list of addresses.");
    EXPECT_EQ(rows().row_count(), 4);

    // The menu command through its file dialog, the failed items being unfinished ones.
    ASSERT_TRUE(test::wait_until(
        [&] {
            // Waits until no item is running or queued, so that the export meets four settled
            // failures and not items in transit.
            const auto items = win()->manager().get_queue_items();
            return std::all_of(items.begin(), items.end(), [](const DownloadItem& item) {
                return !is_running_state(item.state) && item.state != ITEM_QUEUED;
            });
        },
        120000))
        << win()->status_text();
    const fs::path exported = portable_.path() / "out" / "urls.txt";
    fs::create_directory(exported.parent_path());
    std::vector<MainWindow::FileQuestion> asked;
    // Stands in for the file dialog: it notes which question was asked and returns a path, as if
    // the user had picked it.
    win()->set_file_chooser([&](MainWindow::FileQuestion question) {
        asked.push_back(question);
        return std::optional<fs::path>(exported);
    });
    command(MainWindow::ID_EXPORT_URL_LIST);
    // Comparing the whole vector shows that the dialog was asked for once and for the right
    // purpose.
    EXPECT_EQ(asked, std::vector<MainWindow::FileQuestion>{MainWindow::FileQuestion::Export});
    EXPECT_EQ(win()->status_text(), "4 addresses exported to urls.txt.");
    // One address per line in queue order with a final line break, so the file has the form the
    // import above accepts.
    EXPECT_EQ(test::read_file(exported),
              dead1 + "\n" + dead2 + "\n" + dead1 + "/again\n" + dead2 + "/again\n");

    // One address is analysed as the command would.
    auto& site = test::FixtureSite::shared();
    // A single address goes into the URL field and is analysed instead of being queued, so the row
    // count stays at four.
    win()->receive_addresses({{site.url("/page/audio.html")}, {}},
                             MainWindow::AddressOrigin::CommandLine);
    EXPECT_EQ(url_field()->GetValue().utf8_string(), site.url("/page/audio.html"));
    EXPECT_TRUE(status_becomes("Media found: Sine Tone Sketch")) << win()->status_text();
    EXPECT_EQ(rows().row_count(), 4);
}

// The choices' labels as a catalogue would give them; the names the tests find the controls by
// stay English.
class MainWindowTranslatedTest : public MainWindowTest {
  protected:
    // The catalogue must be in place before the base class creates the window, since the choices
    // take their labels while they are being built.
    void SetUp() override {
        labels_.emplace(test::ScopedCatalogue::Texts{
            {"Single Media", "Einzelnes Medium"},
            {"Playlist", "Wiedergabeliste"},
            {"Video", "Film"},
            {"Audio", "Ton"},
            {"Best Available", "Beste verf\u00fcgbare"},
            {"320 kbps", "320 kbit/s"},
        });
        MainWindowTest::SetUp();
    }
    // Ends the window before the catalogue. Left to the destructors, labels_ would go first,
    // because members of the derived class are destroyed before those of the base.
    void TearDown() override {
        window_.reset();
        labels_.reset();
    }

  private:
    // Optional, so that SetUp and TearDown decide when the catalogue begins and ends.
    std::optional<test::ScopedCatalogue> labels_;
};

// A translated label is only shown: what the window says and queues is read from the tables by
// the chosen position, whatever the label reads.
TEST_F(MainWindowTranslatedTest, ChoicesShowTheirTranslationsAndQueueTheirValues) {
    // Checks by position that the translations really are on display; otherwise the rest of the
    // test would pass without testing them.
    EXPECT_EQ(control<wxChoice>("Download Mode")->GetString(1).utf8_string(), "Wiedergabeliste");
    EXPECT_EQ(control<wxChoice>("Media Type")->GetString(1).utf8_string(), "Ton");
    EXPECT_EQ(control<wxChoice>("Quality")->GetString(0).utf8_string(), "Beste verf\u00fcgbare");

    // Playlist comes first, so that going back to position 0 is a real change as well.
    const struct {
        int mode;
        const char* status;
    } modes[] = {
        {1, "Playlist mode selected. Enter a playlist URL and extract info."},
        {0, "Single media mode selected."},
    };
    for (const auto& [mode, status] : modes) {
        choose_at("Download Mode", mode);
        EXPECT_EQ(win()->status_text(), status) << mode;
    }

    const struct {
        int type, format, quality;
        const char* first_format;
        const char* shown_quality;
        const char* media_type;
        const char* format_name;
        const char* quality_value;
    } cases[] = {
        {1, 0, 1, "MP3", "320 kbit/s", "audio", "mp3", "320"},
        {1, 2, 0, "MP3", "Beste verf\u00fcgbare", "audio", "flac", "best"},
        {0, 1, 3, "MP4", "1080p", "video", "mkv", "1080"},
    };
    int queued = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.media_type) + " " + c.format_name);
        // The type goes first, because it decides what the format and quality lists contain. The
        // check on the first format confirms that the refill has happened.
        choose_at("Media Type", c.type);
        EXPECT_EQ(control<wxChoice>("Format")->GetString(0).utf8_string(), c.first_format);
        choose_at("Format", c.format);
        choose_at("Quality", c.quality);
        EXPECT_EQ(control<wxChoice>("Quality")->GetStringSelection().utf8_string(),
                  c.shown_quality);
        const std::string url =
            "http://127.0.0.1:9/" + std::string(c.format_name) + "/" + c.quality_value;
        // Two addresses, because a single one would be analysed and not queued.
        win()->receive_addresses({{url + "/one", url + "/two"}, {}},
                                 MainWindow::AddressOrigin::CommandLine);
        queued += 2;
        ASSERT_TRUE(test::wait_until([&] { return rows().row_count() == queued; }));
        int found = 0;
        for (const DownloadItem& item : win()->manager().get_queue_items()) {
            // A prefix test at position 0, with the slash added so that the end of the quality
            // value has to match too.
            if (item.url.rfind(url + "/", 0) == 0) {
                ++found;
                EXPECT_EQ(item.media_type, c.media_type);
                EXPECT_EQ(item.format_name, c.format_name);
                EXPECT_EQ(item.quality, c.quality_value);
            }
        }
        // Without this count the checks in the loop would also pass if no item had matched.
        EXPECT_EQ(found, 2);
    }
}

// Opens the dialogs through their menu commands with a runner in place of the modal loop, then
// checks what the window does with each answer from the settings.
TEST_F(MainWindowTest, EveryDialogOpensFromItsCommand) {
    auto& site = test::FixtureSite::shared();
    // Split streams, so that the format explorer has formats to show.
    analyse(site.url("/page/dash.html"), "Media found: Split Streams Demo");

    std::vector<std::string> titles;
    // The runner below holds this variable by reference, so assigning a new function changes the
    // answer without installing another runner.
    std::function<int(wxDialog&)> answer = [](wxDialog&) { return wxID_CANCEL; };
    win()->set_dialog_runner([&](wxDialog& dialog) {
        titles.push_back(dialog.GetTitle().utf8_string());
        EXPECT_EQ(dialog.GetParent(), win());
        return answer(dialog);
    });
    // The kind is tested with a dynamic_cast, since a title alone would not show that the right
    // class was opened.
    struct Case {
        int id;
        std::string title;
        std::function<bool(wxDialog&)> is_kind;
    };
    const std::vector<Case> cases = {
        {MainWindow::ID_MEDIA_INFORMATION, "Media Information - Split Streams Demo",
         [](wxDialog& d) { return dynamic_cast<MediaInfoDialog*>(&d) != nullptr; }},
        {MainWindow::ID_FORMAT_EXPLORER, "Format Explorer - Split Streams Demo",
         [](wxDialog& d) { return dynamic_cast<FormatExplorerDialog*>(&d) != nullptr; }},
        {MainWindow::ID_METADATA_EDITOR, "Metadata Editor",
         [](wxDialog& d) { return dynamic_cast<MetadataDialog*>(&d) != nullptr; }},
        {MainWindow::ID_DOWNLOAD_HISTORY, "Download History",
         [](wxDialog& d) { return dynamic_cast<HistoryDialog*>(&d) != nullptr; }},
        {MainWindow::ID_GENERAL_SETTINGS, "Settings",
         [](wxDialog& d) { return dynamic_cast<SettingsDialog*>(&d) != nullptr; }},
        {wxID_HELP, "Help - Tavisk Media Downloader",
         [](wxDialog& d) { return dynamic_cast<HelpDialog*>(&d) != nullptr; }},
        {wxID_ABOUT, "About Tavisk Media Downloader",
         [](wxDialog& d) { return dynamic_cast<AboutDialog*>(&d) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        bool kind_ok = false;
        // Records the kind while the dialog exists, because it may be gone once the command
        // returns.
        answer = [&](wxDialog& dialog) {
            kind_ok = c.is_kind(dialog);
            return wxID_CANCEL;
        };
        // Emptied before each command, so the comparison proves that exactly one dialog was opened
        // by it.
        titles.clear();
        command(c.id);
        ASSERT_EQ(titles, std::vector<std::string>{c.title});
        EXPECT_TRUE(kind_ok);
    }

    // Cancelling the settings leaves the window alone; saving hands it the folder and the
    // concurrency limit.
    answer = [](wxDialog&) { return wxID_CANCEL; };
    // Holds the status before the command. Together with the odd text in the folder field it shows
    // that Cancel overwrites neither.
    const std::string typed = win()->status_text();
    output_field()->ChangeValue("typed by the user");
    command(MainWindow::ID_GENERAL_SETTINGS);
    EXPECT_EQ(output_field()->GetValue(), "typed by the user");
    EXPECT_EQ(win()->status_text(), typed);

    const fs::path chosen = portable_.path() / "chosen";
    fs::create_directories(chosen);
    // Does what saving in the dialog would do: changes the settings and returns wxID_SAVE. The
    // window then has to read them again and pass the limit of 4 to the running queue.
    answer = [&](wxDialog&) {
        win()->settings().set("general", "default_output_folder", chosen.string());
        win()->settings().set("download", "concurrent_downloads", 4);
        return wxID_SAVE;
    };
    command(MainWindow::ID_GENERAL_SETTINGS);
    EXPECT_EQ(output_field()->GetValue().utf8_string(), chosen.string());
    EXPECT_EQ(win()->manager().queue().concurrent_downloads(), 4);
    EXPECT_EQ(win()->status_text(), "Settings saved.");
}

// Calls the clipboard check directly, since the fixture starts no timers, and counts the questions
// to see what was offered.
TEST_F(MainWindowTest, ClipboardOffersEachMediaUrlOnce) {
    const std::string media = "https://www.youtube.com/watch?v=abc";
    ASSERT_TRUE(set_clipboard_text("  " + media + "\n"));
    win()->_check_clipboard();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].caption, "Clipboard URL Detected");
    EXPECT_EQ(questions_[0].message, "Media URL detected in clipboard:\n" + media +
                                         "\n\nDo you want to paste it into the URL field?");
    // The default answer is Yes, so the trimmed address is pasted without any further step.
    EXPECT_EQ(url_field()->GetValue().utf8_string(), media);
    EXPECT_EQ(win()->status_text(), "URL pasted from clipboard.");

    // Offered once; a look-alike host is no media site; declining leaves the field alone.
    win()->_check_clipboard();
    // This host ends in the letters "x.com" without being that host, so it tells a comparison of
    // host names from a comparison of text endings.
    ASSERT_TRUE(set_clipboard_text("https://www.netflix.com/title/1"));
    win()->_check_clipboard();
    EXPECT_EQ(questions_.size(), 1u);
    // From here on the answer is No, so the address from the first offer has to stay in the field.
    answer_ = wxNO;
    ASSERT_TRUE(set_clipboard_text("https://vimeo.com/2"));
    win()->_check_clipboard();
    EXPECT_EQ(questions_.size(), 2u);
    EXPECT_EQ(url_field()->GetValue().utf8_string(), media);

    // Paste takes any text, trimmed, and it is not offered afterwards.
    ASSERT_TRUE(set_clipboard_text(" https://youtu.be/xyz "));
    command(MainWindow::ID_PASTE_URL);
    EXPECT_EQ(url_field()->GetValue(), "https://youtu.be/xyz");
    EXPECT_EQ(win()->status_text(), "URL pasted from clipboard.");
    // The pasted address counts as already seen, so the number of questions stays at two.
    win()->_check_clipboard();
    EXPECT_EQ(questions_.size(), 2u);

    // The on-demand check says what the clipboard holds, also when it holds no text at all.
    ASSERT_TRUE(set_clipboard_text("plain words"));
    command(MainWindow::ID_CHECK_CLIPBOARD);
    EXPECT_EQ(win()->status_text(), "Clipboard contains text that is not a URL.");
    {
        // The locker opens the clipboard and closes it at the end of this block, before the next
        // command needs it. SetData takes ownership of the object.
        wxClipboardLocker locker;
        ASSERT_FALSE(!locker);
        wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(4, 4)));
    }
    // The clipboard now holds a picture and no text, which both commands report as empty.
    command(MainWindow::ID_CHECK_CLIPBOARD);
    EXPECT_EQ(win()->status_text(), "Clipboard is empty.");
    command(MainWindow::ID_PASTE_URL);
    EXPECT_EQ(win()->status_text(), "Clipboard is empty.");
    EXPECT_EQ(questions_.size(), 2u);
}

// Analyses a feed of three entries and lets the chooser pick two of them, which are then queued
// and downloaded.
TEST_F(MainWindowTest, PlaylistSelectionQueuesTheTickedEntries) {
    auto& site = test::FixtureSite::shared();
    std::vector<PlaylistEntry> offered;
    // Keeps what was offered and returns entries 0 and 2. Leaving out the middle one shows that
    // the selection is followed and not just its length. at() throws if the feed is shorter than
    // expected.
    win()->set_playlist_chooser([&](const MediaInfo& info) {
        offered = info.playlist_entries;
        return std::optional<std::vector<PlaylistEntry>>(
            std::vector<PlaylistEntry>{info.playlist_entries.at(0), info.playlist_entries.at(2)});
    });
    choose("Media Type", "Audio");
    url_field()->ChangeValue(wxString::FromUTF8(site.url("/feed/podcast.xml")));
    command(MainWindow::ID_ANALYZE);
    // No further command is sent: the rows must come from the chooser's answer alone.
    ASSERT_TRUE(test::wait_until([&] { return rows().row_count() == 2; }, 60000));
    EXPECT_EQ(offered.size(), 3u);
    const auto items = win()->manager().get_queue_items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, offered[0].title);
    EXPECT_EQ(items[1].title, offered[2].title);
    EXPECT_EQ(items[0].media_type, "audio");
    EXPECT_EQ(items[0].format_name, "mp3");
    ASSERT_TRUE(status_becomes("All downloads completed.", 120000)) << win()->status_text();
}

// Downloads a short sound with normalisation on and measures the result.
TEST_F(MainWindowTest, NormalisationReplacesTheFileOffTheGuiThread) {
    auto& site = test::FixtureSite::shared();
    // The settings are changed before the download starts, so they are in force when it completes.
    win()->settings().set("normalization", "enabled", true);
    win()->settings().set("normalization", "target_lufs", "-23");
    choose("Media Type", "Audio");
    choose("Format", "FLAC");
    url_field()->ChangeValue(wxString::FromUTF8(site.url("/media/chime.m4a")));
    command(MainWindow::ID_START_DOWNLOAD);
    ASSERT_TRUE(status_becomes("All downloads completed.", 120000)) << win()->status_text();
    const auto items = win()->manager().get_queue_items();
    ASSERT_EQ(items.size(), 1u);
    const fs::path file = items[0].filename;
    ASSERT_EQ(file.extension(), ".flac");
    // Normalising is counted apart from the queue, so "All downloads completed." may appear while
    // a pass is still running. The file is examined only when none is pending.
    ASSERT_TRUE(test::wait_until([&] { return win()->normalizations_pending() == 0; }, 60000));

    // The pass ran and replaced the download under its own name, still FLAC.
    EXPECT_TRUE(fs::exists(file));
    // For x.flac the name checked is x_normalized.flac; a file left there would mean that the
    // result had not taken the place of the download.
    EXPECT_FALSE(
        fs::exists(fs::path(file).replace_filename(file.stem().string() + "_normalized.flac")));
    // A FLAC stream begins with these four bytes, so this checks the content and not only the
    // extension.
    EXPECT_EQ(test::read_file(file).substr(0, 4), "fLaC");
    // Accepts -24.5 to -21.5 LUFS, which leaves room for the measurement and for the shortness of
    // the sound.
    EXPECT_NEAR(integrated_loudness(file), -23.0, 1.5);
}

// A window in a portable folder of its own whose yt-dlp releases come from a local service
// that offers 2099.01.02.
class MainWindowYtdlpUpdateTest : public ::testing::Test {
  protected:
    // The GUI tests send HTTPS to a closed port; the local service must be reached directly.
    void SetUp() override {
        // The value is copied into a string at once, because the pointer from getenv may no longer
        // be valid after setenv.
        if (const char* old = std::getenv("no_proxy")) {
            kept_no_proxy_ = old;
        }
        setenv("no_proxy", "127.0.0.1", 1);
        // A release is published before any window exists, so the first check already finds one.
        service.publish("2099.01.02", test::zip_application("2099.01.02"));
        options.folders = portable.path();
        options.start_timers = false;
        options.ytdlp_update = service.options();
    }
    void TearDown() override {
        // An unset variable and an empty one are different things, so a variable that was not
        // there before is removed, not set to nothing.
        if (kept_no_proxy_) {
            setenv("no_proxy", kept_no_proxy_->c_str(), 1);
        } else {
            unsetenv("no_proxy");
        }
    }

    // These members are protected, not private, because the tests change the options and publish
    // further releases themselves.
    const test::ReleaseService service;
    const test::TempDir portable;
    MainWindowOptions options;

  private:
    std::optional<std::string> kept_no_proxy_;
};

// The Tools menu's "Update yt-dlp" against a local release service: each step is one sentence
// on the status line, and the engine runs the installed copy from then on.
TEST_F(MainWindowYtdlpUpdateTest, TheMenuCommandInstallsTheReleaseAndSaysSo) {
    // Owned destroys the window however the test ends, also when an ASSERT returns early.
    test::Owned<MainWindow> window(new MainWindow(options));
    window->Show();
    test::pump_events(50);
    const auto command = [&] {
        wxCommandEvent event(wxEVT_MENU, MainWindow::ID_UPDATE_YTDLP);
        window->GetEventHandler()->ProcessEvent(event);
    };

    command();
    EXPECT_EQ(window->status_text(), "Checking for a newer yt-dlp...");
    // No events are pumped between the two commands, so the first update cannot have been reported
    // as finished and the second must be refused.
    command();
    EXPECT_EQ(window->status_text(), "yt-dlp is already being updated.");
    EXPECT_TRUE(test::wait_until(
        [&] { return window->status_text() == "yt-dlp 2099.01.02 is installed and in use."; },
        120000))
        << window->status_text();
    // Three views of the installation: the file in the tools folder, the version the engine
    // reports, and the path it will run.
    EXPECT_TRUE(fs::is_regular_file(portable / "tools" / "yt-dlp"));
    EXPECT_EQ(window->manager().engine().version(), "2099.01.02");
    // The next analysis runs the new copy.
    EXPECT_EQ(window->manager().engine().location().program,
              fs::absolute(portable / "tools" / "yt-dlp").string());
    auto* url = test::find_child<wxTextCtrl>(window.get(), "Media URL");
    ASSERT_NE(url, nullptr);
    // A site of its own: a window closed by an earlier test ends every child of this process,
    // the shared site among them.
    const test::FixtureSite site;
    url->ChangeValue(wxString::FromUTF8(site.url("/page/ascii.html")));
    wxCommandEvent analyse(wxEVT_MENU, MainWindow::ID_ANALYZE);
    window->GetEventHandler()->ProcessEvent(analyse);
    EXPECT_TRUE(test::wait_until(
        [&] { return window->status_text() == "Media found: Morning Walk in the Park"; }, 60000))
        << window->status_text();

    // Nothing newer has been published, so the same command now ends with the version already in
    // use.
    command();
    EXPECT_TRUE(test::wait_until(
        [&] { return window->status_text() == "yt-dlp is up to date (2099.01.02)."; }, 60000))
        << window->status_text();

    // A slow download shows its progress in a dialog whose Cancel stops it.
    service.publish("2099.02.03", test::zip_application("2099.02.03"), "/throttled/yt-dlp");
    command();
    wxWindow* progress = nullptr;
    ASSERT_TRUE(test::wait_until(
        [&] {
            // The dialog belongs to the window and the test has no pointer to it, so it is looked
            // for by title among the top-level windows. It appears only after some events, hence
            // the wait.
            for (wxWindow* top : wxTopLevelWindows) {
                if (top->IsShown() && top->GetLabel() == "Updating yt-dlp") {
                    progress = top;
                }
            }
            return progress != nullptr;
        },
        60000));
    // The Cancel button is found by its standard id and its event is sent directly, so the pointer
    // and the focus do not matter.
    auto* cancel = dynamic_cast<wxButton*>(progress->FindWindow(wxID_CANCEL));
    ASSERT_NE(cancel, nullptr);
    wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
    press.SetEventObject(cancel);
    cancel->ProcessWindowEvent(press);
    EXPECT_TRUE(test::wait_until(
        [&] { return window->status_text() == "The yt-dlp update was cancelled."; }, 60000))
        << window->status_text();
    // A cancelled download must leave the installed copy in use.
    EXPECT_EQ(window->manager().engine().version(), "2099.01.02");

    // A release that is not signed by the publisher changes nothing and says why.
    service.publish("2099.03.04", test::zip_application("2099.03.04"));
    // The release is published whole, then its signature file alone is replaced, so that the
    // signature is the thing found wrong.
    service.server().serve("SHA2-256SUMS.sig", "not a signature");
    command();
    // Waits for the beginning of the sentence and compares the whole afterwards, so a different
    // reason shows up at once as a text difference and not as a timeout.
    EXPECT_TRUE(test::wait_until(
        [&] { return window->status_text().starts_with("yt-dlp could not be updated: "); }, 60000));
    EXPECT_EQ(window->status_text(),
              "yt-dlp could not be updated: The release's checksum list does not carry a good "
              "signature of the yt-dlp release key.");
    EXPECT_EQ(window->manager().engine().version(), "2099.01.02");
}

// With no yt-dlp anywhere, the window fetches one at once, saying so, and Analyze says the
// fetch rather than a tool error meanwhile and after a failure; switched off, it fetches
// nothing and says how to get one.
TEST_F(MainWindowYtdlpUpdateTest, AFirstStartWithoutYtdlpFetchesItOrSaysHowToGetIt) {
    // Gives the options an engine without a location through an already fulfilled future. It is
    // called before each window, so that a copy installed through the previous window's engine is
    // not carried over.
    const auto without_ytdlp = [this] {
        std::promise<std::shared_ptr<YtdlpEngine>> located;
        located.set_value(std::make_shared<YtdlpEngine>(EngineLocation{}));
        options.engine = located.get_future().share();
    };
    // Uses a fixed address, since the answers checked below concern the missing tool and not the
    // page.
    const auto analyse = [](MainWindow& window) {
        auto* url = test::find_child<wxTextCtrl>(&window, "Media URL");
        url->ChangeValue("https://site.test/watch");
        wxCommandEvent event(wxEVT_MENU, MainWindow::ID_ANALYZE);
        window.GetEventHandler()->ProcessEvent(event);
    };
    const fs::path managed = portable / "tools" / "yt-dlp";

    without_ytdlp();
    {
        test::Owned<MainWindow> window(new MainWindow(options));
        window->Show();
        test::pump_events(50);
        // No events are pumped from here until the wait, so the fetch cannot have been reported as
        // finished when the two sentences are read.
        window->fetch_ytdlp_if_missing();
        EXPECT_EQ(window->status_text(),
                  "Fetching yt-dlp, which the program needs to read media pages\u2026");
        analyse(*window.get());
        EXPECT_EQ(window->status_text(),
                  "yt-dlp is still being fetched; media pages can be read once it is installed.");
        EXPECT_TRUE(test::wait_until(
            [&] { return window->status_text() == "yt-dlp 2099.01.02 is installed and in use."; },
            120000))
            << window->status_text();
        EXPECT_EQ(window->manager().engine().version(), "2099.01.02");
    }
    // Runs the installed file itself, after the window has gone, to show that it is complete and
    // executable.
    EXPECT_EQ(test::run_checked({managed.string(), "--version"}).std_out, "2099.01.02\n");
    // The fetch was the day's check.
    EXPECT_TRUE(Settings(portable.path()).get("tools", "last_ytdlp_check").is_number());

    // A release without the publisher's signature is not installed, and Analyze says so.
    fs::remove(managed);
    // The release is newer and correct but for the signature file replaced in the next line.
    service.publish("2099.03.04", test::zip_application("2099.03.04"));
    service.server().serve("SHA2-256SUMS.sig", "not a signature");
    without_ytdlp();
    {
        test::Owned<MainWindow> window(new MainWindow(options));
        window->Show();
        test::pump_events(50);
        window->fetch_ytdlp_if_missing();
        EXPECT_TRUE(test::wait_until(
            [&] { return window->status_text().starts_with("yt-dlp could not be fetched: "); },
            60000))
            << window->status_text();
        EXPECT_EQ(window->status_text(),
                  "yt-dlp could not be fetched: The release's checksum list does not carry a good "
                  "signature of the yt-dlp release key. Once the computer is online, choose Tools "
                  "> Update yt-dlp; without a network, put " +
                      platform::executable_name("yt-dlp") +
                      " beside the program and start it again.");
        // Analyze must now speak of the failed fetch, in other words than while the fetch was
        // under way.
        analyse(*window.get());
        EXPECT_EQ(window->status_text(),
                  "yt-dlp could not be fetched, so media pages cannot be read. Choose Tools > "
                  "Update yt-dlp to try again, or put " +
                      platform::executable_name("yt-dlp") + " beside the program.");
    }
    // A rejected download must leave no file under the name from which a later start would run it.
    EXPECT_FALSE(fs::exists(managed));

    // Switched off: nothing is fetched unasked.
    Settings(portable.path()).set("tools", "auto_update_ytdlp", false);
    // A fresh engine without a location again, now with the automatic update switched off in the
    // saved settings.
    without_ytdlp();
    {
        test::Owned<MainWindow> window(new MainWindow(options));
        window->Show();
        test::pump_events(50);
        window->fetch_ytdlp_if_missing();
        // The same sentence is expected three times: at once, after Analyze, and after two seconds
        // of events, in which a fetch started by mistake would have changed it.
        const std::string how =
            "yt-dlp is not installed, so media pages cannot be read. Choose Tools > Update "
            "yt-dlp to fetch it, or put " +
            platform::executable_name("yt-dlp") + " beside the program.";
        EXPECT_EQ(window->status_text(), how);
        analyse(*window.get());
        EXPECT_EQ(window->status_text(), how);
        test::pump_events(2000);
        EXPECT_EQ(window->status_text(), how);
    }
    EXPECT_FALSE(fs::exists(managed));
}

// The daily check: on by default, it installs without asking and says only that; it is not
// repeated within the day, and switched off it does nothing.
TEST_F(MainWindowYtdlpUpdateTest, TheDailyCheckInstallsQuietlyOnceADay) {
    {
        // The window lives in a block of its own, so it is closed before the settings are read
        // from disk below.
        test::Owned<MainWindow> window(new MainWindow(options));
        window->Show();
        test::pump_events(50);
        const std::string before = window->status_text();
        window->check_ytdlp_automatically();
        EXPECT_EQ(window->status_text(), before) << "the check itself is silent";
        EXPECT_TRUE(test::wait_until(
            [&] { return window->status_text() == "yt-dlp 2099.01.02 is installed and in use."; },
            120000))
            << window->status_text();

        // Within the day nothing is asked, even with a newer release out.
        service.publish("2099.05.06", test::zip_application("2099.05.06"));
        // A newer release is out now, so an unchanged version after three seconds shows that the
        // day's limit held and not that there was nothing to install.
        window->check_ytdlp_automatically();
        test::pump_events(3000);
        EXPECT_EQ(window->manager().engine().version(), "2099.01.02");
    }
    // Reads the saved file through a new object, to prove that the time of the check reached the
    // disk.
    const Settings saved(portable.path());
    const Json last = saved.get("tools", "last_ytdlp_check");
    ASSERT_TRUE(last.is_number()) << last.dump();
    // 1.7e9 seconds after the Unix epoch falls in November 2023. The bound tells a real time in
    // seconds from a zero or a small counter.
    EXPECT_GT(last.get<double>(), 1.7e9);

    // Due again, but switched off: nothing changes.
    {
        // The zero makes the check overdue, which leaves the switch as the only thing that can
        // hold it back. The block ends before the window loads these settings.
        Settings settings(portable.path());
        settings.set("tools", "last_ytdlp_check", 0);
        settings.set("tools", "auto_update_ytdlp", false);
    }
    {
        test::Owned<MainWindow> window(new MainWindow(options));
        window->check_ytdlp_automatically();
        test::pump_events(3000);
    }
    // Any check would have replaced the zero by the current time, so finding it unchanged shows
    // that none was made.
    EXPECT_EQ(Settings(portable.path()).get("tools", "last_ytdlp_check"), Json(0));
    EXPECT_EQ(test::run_checked({(portable / "tools" / "yt-dlp").string(), "--version"}).std_out,
              "2099.01.02\n");
}

// A window whose yt-dlp (a stand-in of 2025.12.08 with its solver scripts) can use a runtime,
// on a machine with none on its search path; Deno's and yt-dlp's releases come from local
// services.
class MainWindowJsRuntimeTest : public MainWindowYtdlpUpdateTest {
  protected:
    // The base comes first: it sets up the proxy exception and fills the options that are added to
    // below.
    void SetUp() override {
        MainWindowYtdlpUpdateTest::SetUp();
        // The service offers the same version that the script below reports, so updates in these
        // tests find yt-dlp current and the sentences turn on Deno.
        service.publish("2025.12.08", test::zip_application("2025.12.08"));
        const fs::path ytdlp = tool.path() / "yt-dlp";
        test::write_file(tool / "header.txt",
                         test::ytdlp_verbose_header("certifi-2025.10.05, yt_dlp_ejs-0.3.1"));
        // The script answers two calls: --version prints the version and succeeds; -v writes the
        // prepared header to standard error and exits with 2. Anything else exits with 1, so no
        // page can be read with it.
        test::write_file(ytdlp,
                         "#!/bin/sh\n"
                         "if [ \"$1\" = --version ]; then echo 2025.12.08; exit 0; fi\n"
                         "if [ \"$1\" = -v ]; then cat '" +
                             (tool / "header.txt").string() +
                             "' >&2; exit 2; fi\n"
                             "exit 1\n");
        // The file is written as plain text, so it needs execute permission before the engine can
        // start it.
        fs::permissions(ytdlp, fs::perms::owner_all);
        std::promise<std::shared_ptr<YtdlpEngine>> located;
        located.set_value(std::make_shared<YtdlpEngine>(
            EngineLocation{EngineLocation::Kind::Program, ytdlp.string()}));
        options.engine = located.get_future().share();
        // Finds nothing whatever name it is asked for, so a runtime installed on the test machine
        // cannot change the result.
        options.js_finder = [](const std::string&) { return std::optional<fs::path>(); };
        options.deno_update = deno.options();
    }

    // Without a line break find_first_of returns npos, and substr then gives the whole text.
    static std::string first_line(const std::string& text) {
        return text.substr(0, text.find_first_of("\r\n"));
    }
    // Returns the version only when the engine has its setup, the setup has a runtime, and that
    // runtime is the managed one. An empty result therefore means that no managed copy is in use.
    std::string runtime_version(MainWindow& window) const {
        const auto setup = window.manager().engine().js_setup();
        return setup && setup->runtime && setup->runtime->managed ? setup->runtime->version : "";
    }
    void update_command(MainWindow& window) const {
        wxCommandEvent event(wxEVT_MENU, MainWindow::ID_UPDATE_YTDLP);
        window.GetEventHandler()->ProcessEvent(event);
    }
    // Waits for the exact sentence. It records a failure but does not end the test, so later
    // checks still report what state the window was in.
    bool says(MainWindow& window, const std::string& sentence) const {
        const bool said =
            test::wait_until([&] { return window.status_text() == sentence; }, 120000);
        EXPECT_TRUE(said) << window.status_text();
        return said;
    }

    // Holds the script and its header outside the portable folder, so that they do not look like a
    // managed installation.
    const test::TempDir tool;
    const test::DenoReleaseService deno;
    // Where a fetched Deno is expected. It is built from portable, which belongs to the base class
    // and so already exists at this point.
    const fs::path managed = portable / "tools" / platform::executable_name("deno");
};

// Found nowhere, Deno is fetched unasked and said; Tools > Update yt-dlp then brings it current
// with yt-dlp on one status line, and a release whose checksum is not its own changes nothing.
TEST_F(MainWindowJsRuntimeTest, DenoIsFetchedWhenNoRuntimeIsFoundAndKeptCurrentWithYtdlp) {
    // Packs a script that prints the given version line as Deno would, so that installed copies
    // can be told apart by running them.
    const auto stand_in = [](const std::string& version) {
        return test::release_zip(test::deno_stand_in(test::deno_version_line(version)));
    };
    deno.publish("v2.6.0", stand_in("2.6.0"));
    test::Owned<MainWindow> window(new MainWindow(options));
    window->Show();
    test::pump_events(50);

    // Looks for a runtime. The finder has none to offer, so this leads to the fetch.
    window->probe_js_runtime();
    // Either sentence will do, because a small file from a local service may be installed before
    // the first sentence is ever seen.
    EXPECT_TRUE(test::wait_until(
        [&] {
            return window->status_text() ==
                       "Downloading Deno, the JavaScript runtime yt-dlp needs for YouTube." ||
                   window->status_text() == "Deno 2.6.0 is installed and in use.";
        },
        60000))
        << window->status_text();
    // The wait above may have ended on the sentence about downloading, so this one waits for the
    // installation itself.
    says(*window.get(), "Deno 2.6.0 is installed and in use.");
    EXPECT_EQ(runtime_version(*window.get()), "2.6.0");
    EXPECT_EQ(first_line(test::run_checked({managed.string(), "--version"}).std_out),
              test::deno_version_line("2.6.0"));
    // The runtime has to be passed to yt-dlp by its absolute path, after the option that names it.
    EXPECT_EQ(
        js_runtime::runtime_args(*window->manager().engine().js_setup()),
        (std::vector<std::string>{"--js-runtimes", "deno:" + fs::absolute(managed).string()}));

    deno.publish("v2.7.0", stand_in("2.7.0"));
    // The command checks yt-dlp first and Deno after it. The final sentence joins both results, so
    // the wait ends only when both are done.
    update_command(*window.get());
    EXPECT_EQ(window->status_text(), "Checking for a newer yt-dlp...");
    says(*window.get(), "yt-dlp is up to date (2025.12.08). Deno 2.7.0 is installed and in use.");
    EXPECT_EQ(runtime_version(*window.get()), "2.7.0");

    update_command(*window.get());
    says(*window.get(), "yt-dlp is up to date (2025.12.08). Deno is up to date (2.7.0).");

    // The last argument replaces the checksum line: right in form and file name, but its digits
    // are not the checksum of this zip.
    deno.publish("v2.8.0", stand_in("2.8.0"),
                 std::string(64, '0') + "  " + deno_update::asset_name() + "\n");
    update_command(*window.get());
    says(*window.get(),
         "yt-dlp is up to date (2025.12.08). Deno could not be updated: The downloaded Deno is "
         "damaged (its checksum is not the release's).");
    // The engine's record and the file on disk must both still be 2.7.0, so a rejected download
    // may neither replace the copy nor be counted as in use.
    EXPECT_EQ(runtime_version(*window.get()), "2.7.0");
    EXPECT_EQ(first_line(test::run_checked({managed.string(), "--version"}).std_out),
              test::deno_version_line("2.7.0"));
}

// Tools > Update yt-dlp while Deno is being fetched unasked: the user's update is not refused
// but follows the fetch, and says its every step.
TEST_F(MainWindowJsRuntimeTest, AnUpdateAskedForDuringTheUnaskedFetchFollowsIt) {
    // Some hundreds of kilobytes that do not compress, so that the throttled route takes a
    // few seconds to send the zip.
    std::string padding = "# ";
    // A fixed seed gives the same padding in every run. Bits 16 to 19 of the state choose a hex
    // digit, because the lowest bits of such a generator repeat quickly. With 4 random bits in
    // each of 1,200,000 characters, about 600,000 bytes remain after compression. The leading "# "
    // turns the padding into a script comment.
    unsigned state = 12345;
    for (int i = 0; i < 1200000; ++i) {
        state = state * 1103515245u + 12345u;
        padding += "0123456789abcdef"[(state >> 16) & 15];
    }
    deno.publish("v2.6.0",
                 test::release_zip(test::deno_stand_in(test::deno_version_line("2.6.0")) + "\n" +
                                   padding + "\n"),
                 {}, "/throttled/");
    test::Owned<MainWindow> window(new MainWindow(options));
    window->Show();
    test::pump_events(50);
    window->probe_js_runtime();
    // The sentence shows that the fetch has begun. Without it the update could run before the
    // fetch and the test would not cover the overlap.
    ASSERT_TRUE(test::wait_until(
        [&] {
            return window->status_text() ==
                   "Downloading Deno, the JavaScript runtime yt-dlp needs for YouTube.";
        },
        60000))
        << window->status_text();
    update_command(*window.get());
    // The user's command takes over the status line at once, although the fetch is still running.
    EXPECT_EQ(window->status_text(), "Checking for a newer yt-dlp...");
    // "Up to date" and not "installed" for Deno: the fetch was allowed to finish first, and the
    // update then found its version in place.
    says(*window.get(), "yt-dlp is up to date (2025.12.08). Deno is up to date (2.6.0).");
    EXPECT_EQ(runtime_version(*window.get()), "2.6.0");
}

// With the automatic check off nothing is fetched unasked, and the engine is still told that
// there is no runtime.
TEST_F(MainWindowJsRuntimeTest, NothingIsFetchedWithTheAutomaticCheckOff) {
    Settings(portable.path()).set("tools", "auto_update_ytdlp", false);
    deno.publish("v2.6.0",
                 test::release_zip(test::deno_stand_in(test::deno_version_line("2.6.0"))));
    test::Owned<MainWindow> window(new MainWindow(options));
    window->Show();
    test::pump_events(50);
    // Kept for comparison, since the probe must not say anything in this case.
    const std::string before = window->status_text();
    window->probe_js_runtime();
    // A setup that exists but names no runtime is the sign that the probe has ended. Without this
    // wait the checks below could pass before it had done anything.
    ASSERT_TRUE(
        test::wait_until([&] { return window->manager().engine().js_setup().has_value(); }, 30000));
    // One more second of events, in which a fetch started by mistake would show on the status
    // line.
    test::pump_events(1000);
    EXPECT_EQ(window->status_text(), before);
    EXPECT_EQ(js_runtime::describe(*window->manager().engine().js_setup()),
              "None: YouTube may miss formats");
    EXPECT_FALSE(fs::exists(managed));
}

}  // namespace
}  // namespace tavisk
