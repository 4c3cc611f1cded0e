#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/timer.h>

#include "app/core/updater.h"
#include "app/gui/dialog_support.h"

class wxProgressDialog;

namespace tavisk {

class EventTarget;
class MainWindow;

// The update functions the Updater calls, and what it knows about the build it runs in. The
// defaults are the real ones; tests put their own in place to stay off the network.
struct UpdateService {
    std::function<std::optional<update::Json>(const std::string& manifest_url,
                                              const std::string& current_version)>
        check;
    std::function<std::filesystem::path(const update::Json& info, const update::ProgressFn&,
                                        const update::CancelledFn&)>
        download;
    std::function<void(const std::filesystem::path& zip_path, const std::string& exe_name,
                       const std::vector<std::string>& keep)>
        install;
    bool distributed_build = false;
    bool can_verify = false;  // a manifest signing key is built in
    // The program lives in an installed layout whose files belong to the system's package
    // manager (or to whoever installed them), never to a self-update. The Windows setup's
    // per-user install is not such a copy: its user owns its files.
    bool installed = false;
};

UpdateService real_update_service();

// The window's side of the self-update: checks on a worker thread, asks once whether to
// install, shows the download's progress and closes the window so that the install script can
// replace the program. Every step is said on the window's status line for screen readers.
class Updater {
  public:
    explicit Updater(MainWindow* window, UpdateService service = real_update_service());
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    void check(bool manual);
    // The window is closing: results still on their way are dropped, a download stops, and
    // nothing is asked or said any more.
    void stop();
    // Tests answer the prompt here; the default shows a real message box.
    void set_message_box(MessageBoxFn fn) { _message_box = std::move(fn); }

    // The steps the worker threads queue to the GUI thread; public so that tests can drive
    // them in order.
    void _say(const std::string& text);
    void _on_checked(const std::optional<update::Json>& info, const std::string& error,
                     bool manual);
    void _download(const update::Json& info);
    void _on_progress(std::uint64_t done, std::uint64_t total);
    void _on_downloaded(const std::optional<std::filesystem::path>& path, const std::string& error);

    bool busy() const { return _busy; }
    bool cancel_requested() const { return *_cancel; }
    wxProgressDialog* progress_dialog() const { return _progress; }

  private:
    void _install(const std::filesystem::path& path);

    MainWindow* _window;
    UpdateService _service;
    MessageBoxFn _message_box;
    bool _busy = false;
    bool _stopped = false;
    // Shared with the download thread, which may outlive this object when the window closes.
    std::shared_ptr<std::atomic<bool>> _cancel;
    wxProgressDialog* _progress = nullptr;
    int _last_step = -1;
    // Inside the progress dialog's Update, which lets events through; the download's end must
    // not destroy the dialog under it.
    bool _updating_progress = false;
    // Where the threads queue their results; detached when the window goes.
    std::shared_ptr<EventTarget> _target;
    wxTimer _close_timer;
};

}  // namespace tavisk
