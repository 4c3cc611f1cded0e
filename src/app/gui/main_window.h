#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

class wxProgressDialog;

#include "app/config/settings.h"
#include "app/core/address_intake.h"
#include "app/core/announcements.h"
#include "app/core/audio_language.h"
#include "app/core/deno_update.h"
#include "app/core/downloader.h"
#include "app/core/history.h"
#include "app/core/js_runtime.h"
#include "app/core/normalization.h"
#include "app/core/queue_store.h"
#include "app/core/queue_view.h"
#include "app/core/update_view.h"
#include "app/core/ytdlp_update.h"
#include "app/gui/events.h"
#include "app/utils/instance_channel.h"
#include "app/utils/notifications.h"

class wxButton;
class wxChoice;
class wxDialog;
class wxMenu;
class wxSizer;
class wxStaticText;
class wxTextCtrl;

namespace tavisk {

class Announcer;
class PlaylistDialog;
class ReportList;
class Updater;

// What start-up hands the window. The engine may still be probing for the tool while the
// toolkit starts; the window waits for it only when it makes its manager.
struct MainWindowOptions {
    AppFolders folders = app_folders();  // where settings, history and the queue are kept
    std::shared_future<std::shared_ptr<YtdlpEngine>> engine;  // not valid: locate the tool here
    std::shared_future<std::string> ready_status;             // not valid: ask FFmpeg here
    bool start_timers = true;                                 // tests drive the timers by hand
    // Where yt-dlp's releases come from and whose signature they need; tests give their own.
    ytdlp_update::Options ytdlp_update;
    // Where Deno's releases come from, and how a runtime is looked up on the search path.
    deno_update::Options deno_update;
    js_runtime::Finder js_finder;
    // What the program was started with, taken once the window is up.
    intake::HandOver start_addresses;
    // The running window's channel, through which later starts hand over their addresses; none
    // when it could not be made (the window then works alone).
    std::shared_ptr<InstanceChannel> instance_channel;
};

// The application's only frame: every control, menu and command, and the handlers of the
// events that workers post. Runs on the GUI thread only.
class MainWindow : public wxFrame {
  public:
    enum Id {
        ID_ADD_MEDIA_URL = wxID_HIGHEST + 100,
        ID_ADD_PLAYLIST_URL,
        ID_IMPORT_URL_LIST,
        ID_EXPORT_URL_LIST,
        ID_PASTE_URL,
        ID_PASTE_AND_ANALYZE,
        ID_OPEN_OUTPUT_FOLDER,
        ID_ANALYZE,
        ID_START_DOWNLOAD,
        ID_STOP_CANCEL,
        ID_RETRY,
        ID_RESUME_ALL,
        ID_CLEAR_COMPLETED,
        ID_MEDIA_INFORMATION,
        ID_FORMAT_EXPLORER,
        ID_METADATA_EDITOR,
        ID_SELECT_ALL,
        ID_DESELECT_ALL,
        ID_DOWNLOAD_HISTORY,
        ID_CHECK_CLIPBOARD,
        ID_UPDATE_YTDLP,
        ID_GENERAL_SETTINGS,
        ID_CHECK_UPDATES,
        ID_EXTRACT_BUTTON,
        ID_BROWSE_BUTTON,
        ID_DOWNLOAD_BUTTON,
        ID_CANCEL_SELECTED_BUTTON,
        ID_STOP_BUTTON,
        ID_CLEAR_BUTTON,
        ID_HELP_BUTTON,
        ID_SETTINGS_BUTTON,
        ID_MOVE_UP_BUTTON,
        ID_MOVE_DOWN_BUTTON,
        ID_OPEN_FOLDER_BUTTON,
        ID_QUEUE_LIST,
        ID_CONTEXT_PAUSE,
        ID_CONTEXT_RESUME,
        ID_CONTEXT_CANCEL,
        ID_CONTEXT_RETRY,
        ID_CONTEXT_REMOVE,
        ID_CONTEXT_OPEN_FILE,
        ID_CONTEXT_OPEN_FOLDER,
        ID_CONTEXT_COPY_URL,
        ID_CONTEXT_VIEW_ERROR,
        ID_CONTEXT_DOWNLOAD_AGAIN,
        ID_CLIPBOARD_TIMER,
        ID_UPDATE_TIMER,
        ID_MANAGER_TIMER,
        ID_YTDLP_TIMER,
        ID_RUNTIME_TIMER,
        ID_RECEIVED_TIMER,
    };

    explicit MainWindow(MainWindowOptions options = {});

    // The daily automatic check of yt-dlp, when it is switched on and due; started by a timer
    // after the program's own update check.
    void check_ytdlp_automatically();
    // With no yt-dlp found at all, fetches the publisher's at once when the automatic check is
    // on, saying so; with it off, says how to get one. With a yt-dlp, looks for its JavaScript
    // runtime a moment later. Run once the engine has been located.
    void fetch_ytdlp_if_missing();
    // Looks for a JavaScript runtime for yt-dlp off the GUI thread and hands it to the engine;
    // when yt-dlp can use one and there is none, fetches the program's own Deno (the automatic
    // check on). Run once the window is shown and the engine located.
    void probe_js_runtime();
    ~MainWindow() override;

    // The one status writer: the status box and the status bar say the same sentence.
    void _set_status(const std::string& message);
    // Speaks the running downloads' progress when an announcement interval has passed.
    void _announce_progress();
    std::string status_text() const;

    // Addresses from outside the window: one is analysed as Analyze URL does, several are queued
    // as Start Download queues, with the window's current choices; refused arguments are said.
    // From a second start, the window also comes to the front and says what it received.
    enum class AddressOrigin { CommandLine, SecondStart };
    void receive_addresses(const intake::HandOver& hand_over, AddressOrigin origin);
    // The File menu's URL lists, once a file has been chosen.
    void import_url_list(const std::filesystem::path& file);
    void export_url_list(const std::filesystem::path& file);

    // Row key of an item id, recorded so that the row can be traced back to its item.
    long _row_key(const std::string& item_id) { return row_keys_.key(item_id); }
    // The cells of the queue's row behind key, from the queue's record of its item.
    std::vector<wxString> _queue_cells(long key);
    std::string _item_id_at(long row) const;
    void _refresh_queue();
    void _check_clipboard();

    // Waits for the start-up probe of the tool when the manager is not made yet.
    DownloadManager& manager();
    DownloadHistory& history() { return history_; }
    Settings& settings() { return settings_; }
    ReportList& queue_list() { return *queue_list_; }
    std::size_t normalizations_pending() const;

    // Seams for tests: the questions a message box would ask, the playlist dialog, and where
    // notifications go. The defaults show the real dialogs and desktop notifications.
    using MessageBoxFn =
        std::function<int(const wxString& message, const wxString& caption, long style)>;
    using PlaylistChooser =
        std::function<std::optional<std::vector<PlaylistEntry>>(const MediaInfo& info)>;
    void set_message_box(MessageBoxFn fn) { message_box_ = std::move(fn); }
    void set_playlist_chooser(PlaylistChooser fn) { playlist_chooser_ = std::move(fn); }
    void set_notifier(std::unique_ptr<Notifier> notifier);
    // How the window's own dialogs are shown; the default is ShowModal. Tests look at the
    // dialog and answer with the identifier it would have ended with.
    using DialogRunner = std::function<int(wxDialog& dialog)>;
    void set_dialog_runner(DialogRunner fn) { dialog_runner_ = std::move(fn); }
    // Asks for the file of a URL list (save: a new one to write); nothing when the user cancels.
    // The default shows the system's file dialog.
    enum class FileQuestion { Import, Export };
    using FileChooser = std::function<std::optional<std::filesystem::path>(FileQuestion question)>;
    void set_file_chooser(FileChooser fn) { file_chooser_ = std::move(fn); }
    // Receives the queue's context menu instead of popping it up.
    using MenuPresenter = std::function<void(wxMenu& menu)>;
    void set_menu_presenter(MenuPresenter fn) { menu_presenter_ = std::move(fn); }

  private:
    void _build_menu_bar();
    void _build_controls();
    void _ensure_manager();
    void _setup_callbacks();
    void _bind_events();
    int _ask(const wxString& message, const wxString& caption, long style);
    int _run_dialog(wxDialog& dialog);

    // Commands.
    void _on_add_media_url();
    void _on_add_playlist_url();
    void _on_paste();
    void _on_paste_and_analyze();
    void _on_import_url_list();
    void _on_export_url_list();
    std::optional<std::filesystem::path> _choose_file(FileQuestion question);
    // The output folder, made when missing, once the stored options and the tool have been
    // checked; nothing when something stops a download (and has been said or asked).
    std::optional<std::string> _ready_output_folder();
    // Queues each address with the window's current choices; nothing when something stopped
    // them all, which has been said.
    std::optional<std::size_t> _queue_addresses(const std::vector<std::string>& addresses);
    // A window brought to the front has its focus presented again by a screen reader as it
    // becomes active, which cuts off a sentence spoken just before: the sentence waits until the
    // window is active, or a moment when the window manager keeps it in the background.
    void _say_once_active(const std::string& sentence);
    void _say_waiting_sentence();
    void _on_extract();
    void _on_browse();
    void _on_download();
    void _on_mode_changed();
    void _on_type_changed();
    void _on_media_information();
    void _on_format_explorer();
    void _on_metadata_editor();
    void _on_select_all();
    void _on_deselect_all();
    void _on_check_clipboard_on_demand();
    // Installs the publisher's latest yt-dlp in tools/ off the GUI thread; the engine runs it
    // from the next operation on.
    void _on_update_ytdlp() { _update_ytdlp(YtdlpUpdateKind::Manual); }
    // Automatic: the daily check, which says only an installation and logs anything else.
    // FirstFetch: no copy was found; every step is said, without a dialog. RuntimeFetch: yt-dlp
    // stays as it is, and the program's own Deno is fetched, said as the first fetch is.
    // Every kind but RuntimeFetch updates yt-dlp first; every kind then looks for a runtime again
    // and fetches Deno or brings the program's copy current.
    enum class YtdlpUpdateKind { Manual, Automatic, FirstFetch, RuntimeFetch };
    void _update_ytdlp(YtdlpUpdateKind kind);
    // When there is no yt-dlp, says so (and why) and gives true: the command stops there.
    bool _ytdlp_missing();
    // On the GUI thread: the download's progress in a cancellable dialog, a sentence at each
    // quarter; then the end of the update and its sentence (none: say nothing).
    // tool: "yt-dlp" or "Deno", whichever is being downloaded.
    void _on_ytdlp_progress(const std::string& tool, std::uint64_t done, std::uint64_t total);
    static std::string _tool_percent_sentence(const std::string& tool, int percent);
    void _on_ytdlp_finished(const std::string& sentence,
                            const std::optional<js_runtime::Setup>& setup);
    void _on_js_setup(const js_runtime::Setup& setup);
    // Hands setup to the engine for every run from now on, and logs it.
    void _use_js_setup(const js_runtime::Setup& setup);
    void _on_settings();
    void _on_help();
    void _on_about();
    void _show_history();
    void _on_cancel_selected();
    void _on_stop_download();
    void _on_retry();
    void _on_resume_all();
    void _on_clear_completed();
    void _on_move_up();
    void _on_move_down();
    void _on_open_output_folder();
    void _on_queue_key(wxKeyEvent& event);
    void _on_queue_context_menu(const wxPoint& screen_pos);
    void _show_queue_context_menu();
    void _on_close(wxCloseEvent& event);
    // Puts back the queue the last session saved, and from then on keeps its file current.
    void _restore_queue();
    // The final write of the queue file; nothing changes it afterwards.
    void _close_queue_file();

    // The "Audio language:" label and choice after the quality, hidden until an analysis finds
    // two languages or more.
    void _build_audio_language_choice(wxWindow* parent, wxSizer* row);
    // Lists languages, the first chosen, or hides the choice when there is nothing to choose.
    void _show_audio_languages(std::vector<AudioLanguage> languages);
    // The code of the chosen language; empty while the choice is hidden.
    std::string _chosen_audio_language() const;

    // Event handlers.
    void _on_status_event(StatusEvent& event);
    void _on_info_ready(InfoReadyEvent& event);
    void _on_playlist_detected(PlaylistDetectedEvent& event);
    // An entry's details or the end of the details pass, on the GUI thread; pass tells them
    // from those of an earlier playlist.
    void _on_playlist_entry_details(std::uint64_t pass, const PlaylistEntry& entry);
    void _on_playlist_details_end(std::uint64_t pass, YtdlpEngine::DetailsEnd end);
    void _on_item_added(ItemAddedEvent& event);
    void _on_item_updated(ItemUpdatedEvent& event);
    void _on_item_removed(ItemRemovedEvent& event);
    void _on_download_complete(DownloadCompleteEvent& event);
    void _on_queue_complete(QueueCompleteEvent& event);

    void _post_download_processing(const DownloadItem& item);
    // Hands the saved concurrency, retry count and duplicate-file rule to the queue.
    void _apply_queue_settings();
    void _append_row(const DownloadItem& item);
    long _find_row(long key) const;
    void _forget_rows();
    std::string _selected_item_id() const;
    // The values of the chosen entries, read by position from their tables: what a choice
    // shows may be translated.
    std::string _quality_value() const;
    std::string _media_type_value() const;
    std::string _format_value() const;

    MainWindowOptions options_;
    AppFolders folders_;
    Settings settings_;
    std::shared_ptr<DownloadManager> manager_;
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<NotificationHelper> notifications_;
    DownloadHistory history_;
    std::unique_ptr<Updater> updater_;
    std::shared_ptr<EventTarget> event_target_;
    std::unique_ptr<NormalizationWorker> normalizer_;
    std::unique_ptr<QueueSaver> queue_saver_;
    // What start-up found in the saved queue, said once the window has given its first status.
    std::string restored_status_;
    bool constructed_ = false;

    RowKeyMap row_keys_;
    // First row of each row key, so an update finds its row without scanning the list.
    std::unordered_map<long, long> row_of_key_;
    FinishTracker finished_;
    BatchOutcome batch_;
    AnnouncementFilter announcements_;
    ProgressSummary progress_summary_;
    std::unique_ptr<Announcer> announcer_;
    // Set when closing begins: from then on, events still in the queue change nothing.
    bool closing_ = false;
    bool updating_ytdlp_ = false;
    YtdlpUpdateKind ytdlp_update_kind_ = YtdlpUpdateKind::Manual;
    YtdlpFetch ytdlp_fetch_ = YtdlpFetch::NotAsked;
    wxProgressDialog* ytdlp_progress_ = nullptr;
    bool ytdlp_progress_updating_ = false;
    int ytdlp_step_ = 0;
    std::string ytdlp_progress_tool_;
    bool probing_js_runtime_ = false;
    std::uint64_t updates_started_ = 0;
    // The user asked for an update while one ran unasked.
    bool manual_update_pending_ = false;
    std::shared_ptr<std::atomic<bool>> ytdlp_cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<MediaInfo> current_info_;
    std::optional<MediaInfo> current_playlist_;
    // The playlist dialog while it is open, and the number of the latest details pass.
    PlaylistDialog* playlist_dialog_ = nullptr;
    std::uint64_t playlist_details_pass_ = 0;
    std::string last_clipboard_url_;

    wxTimer clipboard_timer_;
    wxTimer update_timer_;
    wxTimer manager_timer_;
    wxTimer ytdlp_timer_;
    wxTimer runtime_timer_;
    wxTimer received_timer_;
    std::string waiting_sentence_;
    MessageBoxFn message_box_;
    PlaylistChooser playlist_chooser_;
    DialogRunner dialog_runner_;
    FileChooser file_chooser_;
    MenuPresenter menu_presenter_;

    wxTextCtrl* url_field_ = nullptr;
    wxButton* extract_button_ = nullptr;
    wxChoice* mode_choice_ = nullptr;
    wxChoice* type_choice_ = nullptr;
    wxChoice* format_choice_ = nullptr;
    wxChoice* quality_choice_ = nullptr;
    wxStaticText* audio_language_label_ = nullptr;
    wxChoice* audio_language_choice_ = nullptr;
    std::vector<AudioLanguage> audio_languages_;  // as the choice lists them
    wxTextCtrl* output_field_ = nullptr;
    wxTextCtrl* clip_start_field_ = nullptr;
    wxTextCtrl* clip_end_field_ = nullptr;
    ReportList* queue_list_ = nullptr;
    wxTextCtrl* status_box_ = nullptr;
};

}  // namespace tavisk
