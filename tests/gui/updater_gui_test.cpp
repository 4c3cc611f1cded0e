#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <thread>
#include <vector>

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/progdlg.h>
#include <wx/weakref.h>

#include "app/gui/main_window.h"
#include "app/gui/update_ui.h"
#include "app/utils/logger.h"

#include "gui_test_support.h"
#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using update::Json;

// This is both the default answer of the check and the value the download must receive unchanged.
// The notes carry blanks and a line break at their ends so that the prompt test can see them
// trimmed to "Faster start.".
const Json MANIFEST = {
    {"version", "2.0"}, {"url", "https://127.0.0.1/update.zip"}, {"notes", "  Faster start.\n"}};

// What the stand-in update functions do; shared with their threads, which may outlive a test.
struct Remote {
    // An empty optional is the answer for no newer version.
    std::optional<Json> manifest = MANIFEST;
    // Text in here makes the check throw an UpdateError with it. An empty string lets the check
    // answer with the manifest.
    std::string check_error;
    // True lets a check run straight through. A test that wants to hold the check sets it to false
    // before starting and to true when it has seen enough.
    std::atomic<bool> check_released{true};
    std::atomic<int> checks{0};
    // Not atomic, like the manifest and the error texts, so it must be filled before the step that
    // reads it starts.
    std::vector<std::uint64_t> progress_done;  // reported against a total of 100
    std::atomic<bool> download_released{true};
    std::atomic<int> downloads{0};
    std::string install_error;
    std::function<void()> on_install;  // runs on the GUI thread, as install itself does
    std::vector<fs::path> installed;
};

// Polls every 5 ms and returns true once the flag is set, or false if stop asks for an end first.
// The flag is tested before stop, so a step that is already released goes ahead even when a cancel
// is pending.
bool wait_for(const std::atomic<bool>& flag, const std::function<bool()>& stop) {
    while (!flag) {
        if (stop()) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

UpdateService service_for(const std::shared_ptr<Remote>& remote) {
    UpdateService service;
    // Each function captures the shared pointer by value, so the Remote lives as long as a copy of
    // the service does, even after the test object is gone.
    service.check = [remote](const std::string& url, const std::string& version) {
        EXPECT_EQ(url, update::MANIFEST_URL);
        EXPECT_EQ(version, "1.002");
        // Counted before the wait, so a check that is being held is already in the number.
        ++remote->checks;
        // The stop function is constantly false: a held check ends only when check_released is
        // set, which TearDown does for tests that left it held.
        wait_for(remote->check_released, [] { return false; });
        if (!remote->check_error.empty()) {
            throw update::UpdateError(remote->check_error);
        }
        return remote->manifest;
    };
    service.download = [remote](const Json& info, const update::ProgressFn& progress,
                                const update::CancelledFn& cancelled) {
        EXPECT_EQ(info, MANIFEST);
        ++remote->downloads;
        // Unlike the check, a held download also listens to the cancel request. It then throws the
        // same error type as a failed download, and the message reaches the status line and the
        // log.
        if (!wait_for(remote->download_released, cancelled)) {
            throw update::UpdateError("Update cancelled.");
        }
        for (const std::uint64_t done : remote->progress_done) {
            progress(done, 100);
        }
        // No file is created at this path. The value is there to be recognised when it arrives at
        // install.
        return fs::path("/tmp/tavisk-update-test/update.zip");
    };
    service.install = [remote](const fs::path& zip, const std::string& exe,
                               const std::vector<std::string>& keep) {
        // The program name and the names to keep are compared whole, and the list in this order,
        // so a change to what the Updater passes must be made here too.
        EXPECT_EQ(exe, update::EXE_NAME);
        EXPECT_EQ(keep, (std::vector<std::string>{"config", "media", "tavisk.log",
                                                  "Tavisk-Media-Downloader.installed"}));
        // The hook runs before the error is thrown and before the path is recorded, so it sees the
        // window as it is when the install begins.
        if (remote->on_install) {
            remote->on_install();
        }
        if (!remote->install_error.empty()) {
            throw update::UpdateError(remote->install_error);
        }
        remote->installed.push_back(zip);
    };
    // Both set describes a copy that may update itself. The refusal test switches them off in
    // turn.
    service.distributed_build = true;
    service.can_verify = true;
    return service;
}

struct Prompt {
    std::string message;
    std::string caption;
    long style;
    std::string status;  // the status line while the prompt is up
};

// A real window with an Updater of its own whose update functions are stand-ins, whose
// prompts are answered by the test and whose log lines are kept.
class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application's main loop runs whenever the Updater does; without one, the
        // progress dialog would bring a loop of its own and take it away when destroyed.
        active_loop_ = std::make_unique<wxEventLoopActivator>(&loop_);
        MainWindowOptions options;
        options.folders = portable_.path();
        options.start_timers = false;
        window_ = new MainWindow(options);
        window_->Show();
        test::pump_events(50);
        make_updater();
        // Attached after the window is up, so lines logged while it was being built are not in the
        // buffer.
        logger()->sinks().push_back(log_);
    }
    // The order matters. The sink goes first because the logger outlives the test. A held check is
    // released before the Updater is destroyed, and the Updater goes before the window it points
    // to. The window may already have closed itself, so the weak reference is tested. Destroy can
    // put off the deletion of a top-level window, so events are handled once more while the loop
    // is still active.
    void TearDown() override {
        auto& sinks = logger()->sinks();
        sinks.erase(std::find(sinks.begin(), sinks.end(), log_));
        remote_->check_released = true;
        updater_.reset();
        if (window_) {
            window_->Destroy();
        }
        test::pump_events(0);
        active_loop_.reset();
    }

    void make_updater() {
        // Each call starts with a fresh Updater on the same window, Remote and prompt list. The
        // old one is destroyed after the new one has been built.
        updater_ = std::make_unique<Updater>(window_, service_for(remote_));
        updater_->set_message_box(
            [this](const wxString& message, const wxString& caption, long style) {
                // The status line is copied while the question is open, which lets a test prove
                // that the announcement came before the question.
                prompts_.push_back(
                    {message.utf8_string(), caption.utf8_string(), style, window_->status_text()});
                return answer_;
            });
    }
    std::string status() const { return window_->status_text(); }
    bool status_becomes(const std::string& text) {
        return test::wait_until([&] { return status() == text; });
    }
    bool idle() {
        return test::wait_until([&] { return !updater_->busy(); });
    }
    // How many lines the log received at level ending in text.
    int logged(spdlog::level::level_enum level, const std::string& text) {
        // For warnings the tag is "[warning] ", the level in brackets as the sink's default format
        // writes it.
        const std::string tag = "[" + fmt::to_string(spdlog::level::to_string_view(level)) + "] ";
        int count = 0;
        for (const auto& raw : log_->last_formatted()) {
            // Cuts the line ending off. For a line of nothing but line breaks the search gives
            // npos, and npos + 1 wraps to 0, which leaves an empty string.
            const std::string line = raw.substr(0, raw.find_last_not_of("\r\n") + 1);
            // The length is tested before the subtraction below, which would wrap round for a line
            // shorter than text.
            if (line.find(tag) != std::string::npos && line.size() >= text.size() &&
                line.compare(line.size() - text.size(), text.size(), text) == 0) {
                ++count;
            }
        }
        return count;
    }
    wxProgressDialog* progress() { return updater_->progress_dialog(); }
    // Sends the button's event straight to its handler, without mouse or focus. The progress
    // dialog must be open, because progress() is used without a null test.
    void press_cancel() {
        wxWindow* button = progress()->FindWindow(wxID_CANCEL);
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, wxID_CANCEL);
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }

    wxGUIEventLoop loop_;
    // Declared after loop_, so it is destroyed before the loop it refers to.
    std::unique_ptr<wxEventLoopActivator> active_loop_;
    test::TempDir portable_;
    // Turns null when the window is destroyed, which is how the tests notice that it has closed.
    wxWeakRef<MainWindow> window_;
    std::shared_ptr<Remote> remote_ = std::make_shared<Remote>();
    std::unique_ptr<Updater> updater_;
    std::vector<Prompt> prompts_;
    // The default answer declines the update, so a test that lets a check find one ends at "Update
    // postponed." unless it sets wxYES.
    int answer_ = wxNO;
    // Keeps the last 64 lines. Older ones drop out and are no longer counted by logged.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

TEST_F(UpdaterTest, CheckWithoutUpdateOrWithFailureSpeaksOnlyWhenAskedTo) {
    const struct {
        bool manual;
        const char* error;
        const char* status;
    } cases[] = {
        {false, "", "Ready."},
        {false, "Could not resolve host", "Ready."},
        {true, "", "Tavisk Media Downloader 1.002 is the latest version."},
        {true, "Could not resolve host", "Could not check for updates: Could not resolve host"},
    };
    // With no manifest a check without an error means the program is up to date, so the four cases
    // differ only in who asked and whether it failed.
    remote_->manifest.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.manual ? "manual" : "automatic") + " '" + c.error + "'");
        const std::string warning = std::string("Update check failed: ") + c.error;
        // The buffer is shared by all four cases, so the count is compared with the one before.
        // The failure text is there 0 times before the second case and once before the fourth, and
        // each adds one more.
        const int warned = logged(spdlog::level::warn, warning);
        make_updater();
        remote_->check_error = c.error;
        window_->_set_status("Ready.");
        updater_->check(c.manual);
        ASSERT_TRUE(idle());
        EXPECT_EQ(status(), c.status);
        EXPECT_TRUE(prompts_.empty());
        EXPECT_EQ(logged(spdlog::level::warn, warning), warned + (*c.error != '\0' ? 1 : 0));
    }
    EXPECT_EQ(remote_->checks, 4);
}

TEST_F(UpdaterTest, AutomaticCheckAnnouncesTheUpdateAndAsksOnce) {
    updater_->check(false);
    ASSERT_TRUE(status_becomes("Update postponed."));
    ASSERT_EQ(prompts_.size(), 1u);
    // Read from the moment the question was open: the user has been told of the new version before
    // being asked about it.
    EXPECT_EQ(prompts_[0].status, "Tavisk Media Downloader 2.0 is available.");
    EXPECT_EQ(prompts_[0].message,
              "Tavisk Media Downloader 2.0 is available. You have version 1.002.\n\n"
              "What is new:\nFaster start.\n\n"
              "Download and install it now? Tavisk Media Downloader will close and open again.");
    EXPECT_EQ(prompts_[0].caption, "Update available");
    EXPECT_EQ(prompts_[0].style, wxYES_NO | wxICON_INFORMATION);
    EXPECT_FALSE(updater_->busy());
    EXPECT_EQ(remote_->downloads, 0);
}

TEST_F(UpdaterTest, SecondCheckWhileOneRunsIsRefused) {
    remote_->check_released = false;
    window_->_set_status("Ready.");
    updater_->check(false);
    // An automatic check leaves the status line alone while it runs.
    EXPECT_EQ(status(), "Ready.");
    // Both further calls come while the first check is held. The refusal is announced for the
    // manual one, and the count below shows that neither reached the service.
    updater_->check(false);
    updater_->check(true);
    EXPECT_EQ(status(), "An update check is already running.");
    remote_->check_released = true;
    ASSERT_TRUE(status_becomes("Update postponed."));
    EXPECT_EQ(remote_->checks, 1);
    EXPECT_EQ(prompts_.size(), 1u);

    // A download running counts as busy too.
    remote_->download_released = false;
    // Held by the cleared flag, the download keeps the Updater busy while the next check is tried.
    updater_->_download(MANIFEST);
    updater_->check(true);
    EXPECT_EQ(status(), "An update check is already running.");
    EXPECT_EQ(remote_->checks, 1);
}

TEST_F(UpdaterTest, YesInACopyThatCannotInstallStopsBeforeDownloading) {
    const struct {
        bool distributed;
        bool can_verify;
        const char* status;
    } cases[] = {
        {false, true,
         "Updates install only in the compiled program. Download it from the website."},
        {false, false,
         "Updates install only in the compiled program. Download it from the website."},
        {true, false,
         "This copy of Tavisk Media Downloader cannot verify updates. Download the new version "
         "from the website."},
    };
    // The result of a check is handed in directly and the question is answered with yes, so the
    // refusal comes from the two flags alone. In the second case both are off and the message is
    // the one for a copy that is not distributed, so that reason takes precedence.
    for (const auto& c : cases) {
        UpdateService service = service_for(remote_);
        service.distributed_build = c.distributed;
        service.can_verify = c.can_verify;
        updater_ = std::make_unique<Updater>(window_, service);
        updater_->set_message_box([](const wxString&, const wxString&, long) { return wxYES; });
        updater_->_on_checked(MANIFEST, "", true);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(progress(), nullptr);
        EXPECT_FALSE(updater_->busy());
    }
    // Gives a download that was started by mistake time to begin before the count is read.
    test::pump_events(50);
    EXPECT_EQ(remote_->downloads, 0);
}

TEST_F(UpdaterTest, AnInstalledCopyIsToldOfTheUpdateButNeverAskedOrReplaced) {
    UpdateService service = service_for(remote_);
    // The other flags still allow an update, so this one alone must prevent both the question and
    // the download.
    service.installed = true;
    updater_ = std::make_unique<Updater>(window_, service);
    int asked = 0;
    updater_->set_message_box([&asked](const wxString&, const wxString&, long) {
        ++asked;
        return wxYES;
    });
    for (const bool manual : {true, false}) {
        updater_->_on_checked(MANIFEST, "", manual);
        EXPECT_EQ(status(),
                  "Tavisk Media Downloader 2.0 is available. This copy was installed by the "
                  "system's package manager. Update it there.");
    }
    test::pump_events(50);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(progress(), nullptr);
    EXPECT_EQ(remote_->downloads, 0);
    EXPECT_TRUE(remote_->installed.empty());
}

TEST_F(UpdaterTest, ProgressAnnouncesEachQuarterOnceAndStaysBelowTheEnd) {
    // With a total of 100 the amounts are percentages. 10 is below the first quarter, 30 announces
    // 25, the second 30 is silent, 60 announces 50 and 99 announces 75. A jump from 10 to 80 names
    // just the highest quarter passed. 100 and 250 are held at 99, so 75 is said once and the end
    // is not.
    const struct {
        std::vector<std::uint64_t> done;
        std::vector<std::string> said;
    } cases[] = {
        {{10, 30, 30, 60, 99},
         {"Update 25 percent downloaded.", "Update 50 percent downloaded.",
          "Update 75 percent downloaded."}},
        {{10, 80}, {"Update 75 percent downloaded."}},
        {{100, 250}, {"Update 75 percent downloaded."}},
    };
    remote_->download_released = false;
    for (const auto& c : cases) {
        make_updater();
        updater_->_download(MANIFEST);
        ASSERT_NE(progress(), nullptr);
        EXPECT_EQ(progress()->GetTitle(), "Updating Tavisk Media Downloader");
        EXPECT_EQ(progress()->GetMessage(), "Downloading the update...");
        EXPECT_EQ(status(), "Downloading the update.");
        std::vector<std::string> said;
        int last_percent = 0;
        for (const std::uint64_t done : c.done) {
            // Emptied before each call so that a text found afterwards must come from that call.
            // Otherwise a quarter announced earlier would be counted again.
            window_->_set_status("");
            updater_->_on_progress(done, 100);
            if (!status().empty()) {
                said.push_back(status());
            }
            last_percent = progress()->GetValue();
            // A wxProgressDialog that reaches its maximum ends its run, so the value has to stop
            // short of it while the install is still to come.
            EXPECT_LE(last_percent, 99);
        }
        EXPECT_EQ(said, c.said);
        EXPECT_TRUE(progress()->IsShown());
        EXPECT_EQ(progress()->GetMessage(),
                  "Downloading the update... " + std::to_string(last_percent) + " percent");

        // An unknown total changes nothing.
        window_->_set_status("");
        // A total of zero gives no percentage and must not be divided by.
        updater_->_on_progress(50, 0);
        EXPECT_EQ(progress()->GetValue(), last_percent);
        EXPECT_EQ(status(), "");
    }
}

TEST_F(UpdaterTest, CancelStopsTheDownloadAndLeavesTheProgramAsItWas) {
    remote_->download_released = false;
    updater_->_download(MANIFEST);
    ASSERT_NE(progress(), nullptr);
    updater_->_on_progress(10, 100);
    // No further progress arrives: the press alone must stop the download.
    press_cancel();
    // The request is visible at once. The download thread notices it at its next poll, so the
    // outcome has to be waited for.
    EXPECT_TRUE(updater_->cancel_requested());
    ASSERT_TRUE(status_becomes("The update was not installed: Update cancelled."));
    EXPECT_EQ(progress(), nullptr);
    // A modal progress dialog disables its parent while it is open, and closing it has to undo
    // that.
    EXPECT_TRUE(window_->IsEnabled()) << "the progress dialog left the window disabled";
    EXPECT_FALSE(updater_->busy());
    EXPECT_TRUE(remote_->installed.empty());
    EXPECT_EQ(logged(spdlog::level::warn, "Update download failed: Update cancelled."), 1);

    // Idle again: the next check starts at once.
    updater_->check(true);
    EXPECT_EQ(status(), "Checking for updates...");
    ASSERT_TRUE(idle());
}

TEST_F(UpdaterTest, FailedInstallKeepsTheWindowOpen) {
    remote_->install_error = "The update does not contain Tavisk-Media-Downloader.";
    updater_->_download(MANIFEST);
    ASSERT_TRUE(
        status_becomes("The update could not be installed: The update does not contain "
                       "Tavisk-Media-Downloader."));
    EXPECT_EQ(progress(), nullptr);
    EXPECT_FALSE(updater_->busy());
    EXPECT_EQ(logged(spdlog::level::err,
                     "Update install failed: The update does not contain "
                     "Tavisk-Media-Downloader."),
              1);
    // A successful run closes the window after a delay of at least 700 ms. Waiting 1200 ms would
    // let a closing that was wrongly scheduled take place.
    test::pump_events(1200);
    ASSERT_TRUE(window_);
    EXPECT_TRUE(window_->IsShown());
}

TEST_F(UpdaterTest, ManualRunSaysEveryStepInOrderAndClosesTheWindow) {
    answer_ = wxYES;
    remote_->check_released = false;
    remote_->download_released = false;
    remote_->progress_done = {30, 60, 99};
    std::vector<std::string> said;
    // The hook refers to variables of this test, so the install must run before the test returns.
    // It notes the status line at the start of the install, when the progress dialog must already
    // be gone.
    remote_->on_install = [&] {
        said.push_back(status());
        EXPECT_EQ(progress(), nullptr);
    };

    updater_->check(true);
    // The check is still held, so this is the text shown while it runs.
    said.push_back(status());
    remote_->check_released = true;
    ASSERT_TRUE(status_becomes("Downloading the update."));
    ASSERT_EQ(prompts_.size(), 1u);
    // The first text was stored when the question was asked. The second is current, because the
    // download is held at its start.
    said.insert(said.end(), {prompts_[0].status, status()});
    remote_->download_released = true;
    ASSERT_TRUE(status_becomes(
        "The update is ready. Tavisk Media Downloader closes now and opens again in a moment."));
    const auto ready = std::chrono::steady_clock::now();
    said.push_back(status());

    // The amounts 30, 60 and 99 come one after the other, and the status line is read again only
    // when the install begins. That is why 75 percent is the one quarter in this list.
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Checking for updates...",
                        "Tavisk Media Downloader 2.0 is available.",
                        "Downloading the update.",
                        "Update 75 percent downloaded.",
                        "The update is ready. Tavisk Media Downloader closes now and opens "
                        "again in a moment.",
                    }));
    EXPECT_EQ(remote_->installed, (std::vector<fs::path>{"/tmp/tavisk-update-test/update.zip"}));

    // After the last message the window must still be there for 500 ms. It then has another 3000
    // ms to go, and the total must be at least 700 ms.
    test::pump_events(500);
    EXPECT_TRUE(window_) << "closed too early";
    ASSERT_TRUE(test::wait_until([&] { return !window_; }, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - ready, 700ms);
}

}  // namespace
}  // namespace tavisk
