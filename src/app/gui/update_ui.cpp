/*
 * Runs the self-update from the first check to the closing of the window. The check and the
 * download each run on a detached worker thread, which queues its result through the shared
 * EventTarget, so window, dialog and state flags are touched only by the queued steps on the GUI
 * thread. A found update passes through the prompt and the build checks before the download, and a
 * finished download leads to the install. _busy keeps a second check from starting beside a
 * running one, while the shared cancel flag carries a stop to the download thread.
 */
#include "app/gui/update_ui.h"

#include <exception>
#include <fmt/format.h>
#include <thread>
#include <utility>

#include <wx/progdlg.h>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

#include "app/app_info.h"
#include "app/core/translation.h"
#include "app/core/update_view.h"
#include "app/gui/events.h"
#include "app/gui/main_window.h"
#include "app/utils/app_folders.h"
#include "app/utils/logger.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

// Leaves time for the closing message to be read out before the window goes.
constexpr int CLOSE_DELAY_MS = 800;

// Named so that a thread list or a crash report shows what the thread was doing.
void name_this_thread(const char* name) {
#if defined(__linux__)
    // Linux takes at most 15 characters here and refuses a longer name. "update-download" is
    // exactly 15, so there is no room to lengthen it.
    pthread_setname_np(pthread_self(), name);
#elif defined(__APPLE__)
    pthread_setname_np(name);
#else
    static_cast<void>(name);
#endif
}

// Turns a caught exception into text for the status line. The text must not be empty, because
// _on_checked and _on_downloaded take an empty error to mean that nothing was thrown; hence the
// replacement when what() is empty.
std::string error_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return *e.what() != '\0' ? e.what() : tr("Unknown error.");
    } catch (...) {
        return tr("Unknown error.");
    }
}

// Gives a null value for a missing key, since operator[] on a const object must not be used with a
// key that is absent.
update::Json field(const update::Json& info, const char* key) {
    const auto it = info.find(key);
    return it != info.end() ? *it : update::Json();
}

}  // namespace

UpdateService real_update_service() {
    UpdateService service;
    service.check = [](const std::string& manifest_url, const std::string& current_version) {
        return update::check(manifest_url, current_version);
    };
    service.download = [](const update::Json& info, const update::ProgressFn& progress,
                          const update::CancelledFn& cancelled) {
        return update::download(info, progress, cancelled);
    };
    service.install = [](const fs::path& zip_path, const std::string& exe_name,
                         const std::vector<std::string>& keep) {
        update::install(zip_path, exe_name, keep);
    };
    service.distributed_build = update::is_distributed_build();
    service.can_verify = !update::built_in_public_key().empty();
    service.installed =
        app_folders().layout == FolderLayout::Installed && !app_folders().updates_itself;
    return service;
}

Updater::Updater(MainWindow* window, UpdateService service)
    : _window(window),
      _service(std::move(service)),
      _cancel(std::make_shared<std::atomic<bool>>(false)),
      _target(std::make_shared<EventTarget>(window)) {
    // Close(true) forces the close: the window's close handler cannot veto it, so the waiting
    // install script gets its turn.
    _close_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { _window->Close(true); });
}

Updater::~Updater() {
    _target->detach();
    _close_timer.Stop();
    if (_progress != nullptr) {
        // The window is going: a download still running must not go on for nothing.
        _cancel->store(true);
        delete _progress;
    }
}

// Unlike the destructor, this leaves the progress dialog alone; _stopped makes the later steps
// return early until the object is destroyed.
void Updater::stop() {
    _stopped = true;
    _target->detach();
    _cancel->store(true);
}

void Updater::_say(const std::string& text) {
    _window->_set_status(text);
}

void Updater::check(bool manual) {
    if (_stopped) {
        return;
    }
    // A check asked for by the user gets an answer even when refused; an automatic one stays
    // silent. A running download counts as busy too.
    if (_busy) {
        if (manual) {
            _say(tr("An update check is already running."));
        }
        return;
    }
    _busy = true;
    if (manual) {
        _say(tr("Checking for updates..."));
    }
    // The thread gets its own copies of the target and the check function, because it is detached
    // and may outlive this object. It captures this only to pass it on to the queued call and must
    // not use it itself.
    std::thread([this, manual, target = _target, check = _service.check] {
        name_this_thread("update-check");
        std::optional<update::Json> info;
        std::string error;
        try {
            info = check(std::string(update::MANIFEST_URL), APP_VERSION);
        } catch (...) {
            error = error_text(std::current_exception());
        }
        target->call_after([this, info = std::move(info), error = std::move(error), manual] {
            _on_checked(info, error, manual);
        });
    }).detach();
}

void Updater::_on_checked(const std::optional<update::Json>& info, const std::string& error,
                          bool manual) {
    // Cleared before any of the returns below, or one failed check would block all later ones.
    _busy = false;
    if (_stopped) {
        return;
    }
    if (!error.empty()) {
        logger()->warn("Update check failed: {}", error);
        if (manual) {
            _say(tr_format("Could not check for updates: {reason}", fmt::arg("reason", error)));
        }
        return;
    }
    if (!info) {
        if (manual) {
            _say(tr_format("{app_name} {version} is the latest version.",
                           fmt::arg("app_name", APP_NAME), fmt::arg("version", APP_VERSION)));
        }
        return;
    }
    const std::string new_version = json_text(field(*info, "version"));
    // Said after automatic checks too, since the user has to act elsewhere.
    if (_service.installed) {
        // Asking whether to install an update that must be refused would only waste a step.
        _say(
            tr_format("{app_name} {version} is available. This copy was installed by the "
                      "system's package manager. Update it there.",
                      fmt::arg("app_name", APP_NAME), fmt::arg("version", new_version)));
        return;
    }
    _say(tr_format("{app_name} {version} is available.", fmt::arg("app_name", APP_NAME),
                   fmt::arg("version", new_version)));
    const std::string prompt = update_prompt_text(new_version, field(*info, "notes"));
    const int answer =
        show_message(_message_box, _window, wxString::FromUTF8(prompt),
                     wxString::FromUTF8(tr(UPDATE_PROMPT_CAPTION)), wxYES_NO | wxICON_INFORMATION);
    if (answer != wxYES) {
        _say(tr("Update postponed."));
        return;
    }
    // These two refusals come after the prompt, so the user has already learned that a new version
    // exists and what its notes say.
    if (!_service.distributed_build) {
        _say(tr("Updates install only in the compiled program. Download it from the website."));
        return;
    }
    if (!_service.can_verify) {
        _say(
            tr_format("This copy of {app_name} cannot verify updates. Download the new version "
                      "from the website.",
                      fmt::arg("app_name", APP_NAME)));
        return;
    }
    _download(*info);
}

// Opens the progress dialog and starts the worker. The flag and the step counter are reset first,
// because the same Updater may have cancelled an earlier download, and a flag left set would end
// this one at once.
void Updater::_download(const update::Json& info) {
    _busy = true;
    _cancel->store(false);
    _last_step = -1;
    // With auto-hide the dialog goes away by itself at 100; without it, it would wait there for
    // the user to dismiss it.
    _progress = new wxProgressDialog(
        wxString::FromUTF8(tr_format("Updating {app_name}", fmt::arg("app_name", APP_NAME))),
        wxString::FromUTF8(tr("Downloading the update...")), 100, _window,
        wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_AUTO_HIDE);
    // The dialog itself reports a cancel only at its next update, which a stalled download
    // never sends; the thread must hear of it at once.
    _progress->Bind(
        wxEVT_BUTTON,
        [cancel = _cancel](wxCommandEvent& event) {
            cancel->store(true);
            // The dialog needs the event as well, to note the cancel for its next update.
            event.Skip();
        },
        wxID_CANCEL);
    _say(tr("Downloading the update."));
    std::thread([this, info, target = _target, cancel = _cancel, download = _service.download] {
        name_this_thread("update-download");
        // Called on the download thread, so it only queues the numbers; the dialog is updated in
        // _on_progress.
        const update::ProgressFn progress = [this, target](std::uint64_t done,
                                                           std::uint64_t total) {
            target->call_after([this, done, total] { _on_progress(done, total); });
        };
        const update::CancelledFn cancelled = [cancel] { return cancel->load(); };
        std::optional<fs::path> path;
        std::string error;
        try {
            path = download(info, progress, cancelled);
        } catch (...) {
            error = error_text(std::current_exception());
        }
        target->call_after([this, path = std::move(path), error = std::move(error)] {
            _on_downloaded(path, error);
        });
    }).detach();
}

void Updater::_on_progress(std::uint64_t done, std::uint64_t total) {
    const std::optional<int> percent = download_percent(done, total);
    // Reports can still arrive after the dialog was deleted or the window began to close, and some
    // give no percentage at all.
    if (_stopped || _progress == nullptr || !percent) {
        return;
    }
    _updating_progress = true;
    const bool go_on = _progress->Update(
        *percent, wxString::FromUTF8(tr_format("Downloading the update... {percent} percent",
                                               fmt::arg("percent", *percent))));
    _updating_progress = false;
    if (!go_on) {
        _cancel->store(true);
    }
    // Speaks at quarters only, so a screen reader is not flooded. 30 percent gives step 1 and says
    // 25; 49 is still step 1 and stays silent; 50 gives step 2. A jump from 20 to 80 says just 75,
    // and step 0 is never said.
    const int step = *percent / 25;
    if (step != _last_step && step > 0) {
        _last_step = step;
        _say(tr_format("Update {percent} percent downloaded.", fmt::arg("percent", step * 25)));
    }
}

void Updater::_on_downloaded(const std::optional<fs::path>& path, const std::string& error) {
    if (_stopped) {
        return;
    }
    if (_updating_progress) {
        // Update lets queued calls through while it redraws; finish once it has returned.
        _target->call_after([this, path, error] { _on_downloaded(path, error); });
        return;
    }
    _busy = false;
    if (_progress != nullptr) {
        delete _progress;
        _progress = nullptr;
    }
    // Reached with _busy cleared and the dialog gone, so after a failure the user can simply check
    // again.
    if (!error.empty() || !path) {
        const std::string reason = error.empty() ? tr("Unknown error.") : error;
        logger()->warn("Update download failed: {}", reason);
        _say(tr_format("The update was not installed: {reason}", fmt::arg("reason", reason)));
        return;
    }
    _install(*path);
}

// Hands the downloaded file to the install function and, if that does not throw, starts the timer
// that closes the window. After a failure the program stays open and usable.
void Updater::_install(const fs::path& path) {
    try {
        _service.install(path, std::string(update::EXE_NAME), update::KEEP);
    } catch (...) {
        const std::string error = error_text(std::current_exception());
        logger()->error("Update install failed: {}", error);
        _say(tr_format("The update could not be installed: {reason}", fmt::arg("reason", error)));
        return;
    }
    _say(tr_format("The update is ready. {app_name} closes now and opens again in a moment.",
                   fmt::arg("app_name", APP_NAME)));

    // The install script waits for this process to end before it replaces the program.
    _close_timer.StartOnce(CLOSE_DELAY_MS);
}

}  // namespace tavisk
