#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "app/app_info.h"
#include "app/config/languages.h"
#include "app/config/settings.h"
#include "app/core/address_intake.h"
#include "app/core/engine.h"
#include "app/core/ffmpeg.h"
#include "app/core/queue_view.h"
#include "app/gui/accessibility.h"
#include "app/gui/desktop.h"
#include "app/gui/main_window.h"
#include "app/gui/translations.h"
#include "app/startup.h"
#include "app/utils/app_folders.h"
#include "app/utils/instance_channel.h"
#include "app/utils/logger.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"

namespace {

using namespace tavisk;

// Set by a failure inside the toolkit's start, shown once the toolkit has been shut down.
std::string g_failure;

class TaviskApp : public wxApp {
  public:
    TaviskApp(std::shared_future<std::shared_ptr<YtdlpEngine>> engine,
              std::shared_future<std::string> ready_status, intake::HandOver start_addresses,
              std::shared_ptr<InstanceChannel> channel)
        : engine_(std::move(engine)),
          ready_status_(std::move(ready_status)),
          start_addresses_(std::move(start_addresses)),
          channel_(std::move(channel)) {}

    bool OnInit() override {
        // wx's own debug messages (a notification the desktop has no service for, say) are not
        // for the user; our log says what matters.
        wxLog::SetLogLevel(wxLOG_Info);
        a11y::prepare_toolkit();
        set_desktop_identity();
        try {
            const std::string language = use_language(
                language_to_use(Settings(app_folders()).language(), platform::user_languages()),
                app_folders().program);
            logger()->info("Language: {}.", language);
            MainWindowOptions options;
            options.engine = engine_;
            options.ready_status = ready_status_;
            options.start_addresses = std::move(start_addresses_);
            options.instance_channel = std::move(channel_);
            auto* window = new MainWindow(std::move(options));
            // The program ends with its main window. The toolkit would wait for every top-level
            // window to go, and on Windows a notification leaves a hidden one of its own behind
            // (its tray icon's), which kept the program running with no window to close.
            window->Bind(wxEVT_DESTROY, [this, window](wxWindowDestroyEvent& event) {
                if (event.GetEventObject() == window) {
                    ExitMainLoop();
                }
                event.Skip();
            });
            window->Show();
            return true;
        } catch (...) {
            g_failure = startup_failure_message(std::current_exception());
            return false;
        }
    }

    // Failures in event handlers end up here; the log names them before the process goes.
    bool OnExceptionInMainLoop() override {
        try {
            throw;
        } catch (const std::exception& e) {
            logger()->error("Unhandled error: {}", e.what());
        } catch (...) {
            logger()->error("Unhandled error of unknown kind");
        }
        return false;
    }

  private:
    std::shared_future<std::shared_ptr<YtdlpEngine>> engine_;
    std::shared_future<std::string> ready_status_;
    intake::HandOver start_addresses_;
    std::shared_ptr<InstanceChannel> channel_;
};

// A toolkit assertion is a bug of ours or of the toolkit's, not something the user can act on:
// it goes to the log instead of a modal box in the middle of the user's work.
void log_assertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
    logger()->warn("Toolkit assertion failed in {} ({}:{}): {} {}", func.utf8_string(),
                   file.utf8_string(), line, cond.utf8_string(), msg.utf8_string());
}

// A fresh toolkit application just for the error box; without a toolkit the message goes to
// standard error instead.
void show_startup_error(int argc, char** argv, const std::string& message) {
    logger()->error("{}", message);
    wxApp::SetInstance(new wxApp());
    if (wxEntryStart(argc, argv)) {
        wxMessageBox(wxString::FromUTF8(message),
                     wxString::FromUTF8(std::string(APP_NAME) + " - Error"), wxOK | wxICON_ERROR);
        wxEntryCleanup();
    } else {
        std::cerr << message << std::endl;
    }
}

// --help and --version answer on the console and end the program.
bool answered_on_console(const intake::CommandLine& line, const char* program) {
    if (!line.help && !line.version) {
        return false;
    }
    platform::use_parent_console();
    const std::string name =
        std::filesystem::path(program ? program : APP_NAME).filename().string();
    std::fputs((line.help ? intake::usage_text(name) : intake::version_text()).c_str(), stdout);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    platform::keep_heap_small();
    const intake::CommandLine line =
        intake::parse_command_line(platform::command_line_arguments(argc, argv));
    if (answered_on_console(line, argc > 0 ? argv[0] : nullptr)) {
        return 0;
    }
    int status = 0;
    try {
        // The first line of each run says where this copy keeps its files.
        logger()->info("{} {} started. {}", APP_NAME, APP_VERSION, layout_sentence(app_folders()));
        if (app_folders().updates_itself) {
            platform::refresh_install_entry(app_folders().program, APP_ID, APP_VERSION);
        }
        // A second start of this copy hands what it was given to the running window and ends.
        platform::allow_other_window_forward();
        InstanceStart instance = start_instance(
            app_folders().config, intake::encode_hand_over({line.addresses, line.refused}));
        if (instance.handed_over) {
            logger()->info(
                "Another start of this copy is running; it took this start's {} "
                "address(es).",
                line.addresses.size());
            logger()->flush();
            return 0;
        }
        if (!instance.problem.empty()) {
            logger()->warn("Starting without the running window's channel: {}", instance.problem);
        }
        // Locating FFmpeg and FFprobe gives the version text of the first status, which the
        // window waits for; the tool's probe (a Python start) is needed only by the first
        // command, so it follows them instead of competing with them and the toolkit for the
        // processor.
        std::shared_future<std::string> ready =
            std::async(std::launch::async, [] { return ready_status(ffmpeg_processor()); }).share();
        std::shared_future<std::shared_ptr<YtdlpEngine>> engine =
            std::async(std::launch::async, [ready] {
                ready.wait();
                return std::make_shared<YtdlpEngine>();
            }).share();
        default_settings(app_folders());

        wxSetAssertHandler(log_assertion);
        wxApp::SetInstance(new TaviskApp(engine, ready, {line.addresses, line.refused},
                                         std::move(instance.channel)));
        if (!wxEntryStart(argc, argv)) {
            throw ToolkitLoadError("the GUI toolkit could not be initialised");
        }
        if (wxTheApp->CallOnInit()) {
            status = wxTheApp->OnRun();
        } else if (g_failure.empty()) {
            g_failure = "Unexpected error: the main window could not be created";
        }
        wxTheApp->OnExit();
        wxEntryCleanup();
    } catch (...) {
        g_failure = startup_failure_message(std::current_exception());
    }

    // Whatever a download or conversion started ends with us.
    terminate_all_children();
    if (!g_failure.empty()) {
        show_startup_error(argc, argv, g_failure);
        status = 1;
    }
    logger()->flush();
    std::fflush(nullptr);
    // Detached analysis and download threads may still be finishing; the process ends without
    // running destructors they could still be using.
    std::_Exit(status);
}
