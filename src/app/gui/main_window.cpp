/*
 * Builds the main frame and turns its commands into calls on the download manager, settings,
 * history and updaters. The manager may be made after the window, once the tool's probe has
 * answered; manager() makes it earlier if a command needs it. Slow work runs on other threads,
 * which hold event_target_ and post their results back to the GUI thread. Queue rows store no
 * texts: a row carries a key, row_keys_ turns it into an item id, and the cells are read from the
 * queue. Closing detaches the target and closes the queue file before it stops the manager.
 */
#include "app/gui/main_window.h"

#include <chrono>
#include <fmt/format.h>
#include <thread>
#include <utility>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "app/app_info.h"
#include "app/constants.h"
#include "app/core/audio_language.h"
#include "app/core/download_options.h"
#include "app/core/ffmpeg.h"
#include "app/core/filename_templates.h"
#include "app/core/folder_organization.h"
#include "app/core/translation.h"
#include "app/core/update_view.h"
#include "app/gui/about_dialog.h"
#include "app/gui/accessibility.h"
#include "app/gui/announcer.h"
#include "app/gui/app_icon.h"
#include "app/gui/desktop.h"
#include "app/gui/dialog_support.h"
#include "app/gui/format_explorer_dialog.h"
#include "app/gui/help_dialog.h"
#include "app/gui/history_dialog.h"
#include "app/gui/media_info_dialog.h"
#include "app/gui/metadata_dialog.h"
#include "app/gui/playlist_dialog.h"
#include "app/gui/report_list.h"
#include "app/gui/settings_dialog.h"
#include "app/gui/update_ui.h"
#include "app/utils/clipboard.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/process_runner.h"
#include "app/utils/url_utils.h"

namespace tavisk {

namespace {

namespace fs = std::filesystem;

constexpr int CLIPBOARD_INTERVAL_MS = 3000;
constexpr int UPDATE_CHECK_DELAY_MS = 5000;
// After the program's own check, so that the two never ask the network at the same moment.
constexpr int YTDLP_CHECK_DELAY_MS = 15000;
// How often start-up looks whether the tool's probe has answered.
constexpr int MANAGER_POLL_MS = 20;
// The runtime probe starts a Python and a runtime or two: not while the window is still being
// drawn for the first time.
constexpr int RUNTIME_PROBE_DELAY_MS = 1500;
// How long a sentence for a window brought to the front waits for the window to become active.
constexpr int RECEIVED_SENTENCE_DELAY_MS = 1000;
// How long closing waits for a normalisation to notice that its ffmpeg was stopped.
constexpr auto NORMALIZER_STOP_WAIT = std::chrono::seconds(2);

std::string to_utf8(const wxString& text) {
    return text.utf8_string();
}

// Used for the output folder and the clip times as well as for addresses, so a change to
// normalize_url reaches all of them.
std::string trimmed(const wxString& text) {
    return normalize_url(to_utf8(text));
}

// A format's name is its file extension, shown in capitals and never translated.
template <std::size_t N>
wxArrayString format_choices(const std::array<std::string_view, N>& formats) {
    wxArrayString result;
    for (const auto format : formats) {
        result.Add(u(format).Upper());
    }
    return result;
}

// What a choice shows; what it stands for is read by position from its table, never from this.
template <std::size_t N>
wxArrayString translated_choices(const std::array<std::string_view, N>& labels) {
    wxArrayString result;
    for (const auto label : labels) {
        result.Add(u(tr(label)));
    }
    return result;
}

// The entry of a table at a choice's position; the first while nothing is chosen.
template <typename T, std::size_t N>
const T& entry_at(const std::array<T, N>& entries, const wxChoice* choice) {
    // GetSelection gives -1 while nothing is chosen, and the sign is tested first because -1 cast
    // to size_t would be a huge number. With three entries, selections 0 to 2 pick their own
    // entry, while -1 or 3 picks entry 0.
    const int selection = choice->GetSelection();
    return entries[selection >= 0 && static_cast<std::size_t>(selection) < N
                       ? static_cast<std::size_t>(selection)
                       : 0];
}

// Positions in DOWNLOAD_MODES.
constexpr int SINGLE_MEDIA_MODE = 0;
constexpr int PLAYLIST_MODE = 1;

bool is_state(const DownloadItem& item, std::string_view state) {
    return item.state == state;
}

// A label followed by its control, in the order a screen reader reads them.
wxStaticText* add_inline_label(wxWindow* parent, wxSizer* sizer, const wxString& text) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    sizer->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return label;
}

}  // namespace

// The order matters. The controls exist before the manager, because restoring the queue appends
// rows to the list, and the events are bound before it too, because its callbacks post them. The
// ready sentence comes after both. Addresses from the command line are handled last, through
// CallAfter, when the event loop runs.
MainWindow::MainWindow(MainWindowOptions options)
    : wxFrame(nullptr, wxID_ANY, u(app_title()), wxDefaultPosition, wxSize(960, 780)),
      options_(std::move(options)),
      folders_(options_.folders),
      settings_(folders_),
      history_(folders_),
      event_target_(std::make_shared<EventTarget>(this)),
      clipboard_timer_(this, ID_CLIPBOARD_TIMER),
      update_timer_(this, ID_UPDATE_TIMER),
      manager_timer_(this, ID_MANAGER_TIMER),
      ytdlp_timer_(this, ID_YTDLP_TIMER),
      runtime_timer_(this, ID_RUNTIME_TIMER),
      received_timer_(this, ID_RECEIVED_TIMER) {
    Centre();
    SetIcons(app_icons());
    set_window_class(this);

    // The helper is given a plain pointer to the notifier, so the notifier is made first and
    // notifier_ keeps owning it.
    notifier_ = std::make_unique<DesktopNotifier>(this);
    notifications_ = std::make_unique<NotificationHelper>(notifier_.get(), &settings_);

    // The worker gets a way to make a normaliser, not a finished one, so that nothing has to be
    // looked up for normalisation while the window is being built.
    normalizer_ = std::make_unique<NormalizationWorker>(
        [] { return AudioNormalizer(platform::executable_dir()); });

    // A timer with an owner sends its events to the owner, not to itself: they are bound on
    // the frame, told apart by the timer's id.
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { _check_clipboard(); }, ID_CLIPBOARD_TIMER);
    // With start_timers off, the clipboard, update and yt-dlp timers stay silent, and so does the
    // automatic fetch of a missing tool; their handlers are bound all the same.
    if (options_.start_timers) {
        clipboard_timer_.Start(CLIPBOARD_INTERVAL_MS);
    }

    _build_menu_bar();
    _build_controls();
    _bind_events();
    // At start-up the tool is still being probed (a Python start, a few hundred milliseconds).
    // Nothing the window shows depends on it, so the window comes up meanwhile and the manager
    // follows as soon as the probe has answered; a command given before then waits for it.
    if (options_.engine.valid() &&
        options_.engine.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        Bind(
            wxEVT_TIMER,
            [this](wxTimerEvent&) {
                // A wait of zero seconds only asks whether the answer is there and returns at
                // once, so the GUI thread is not held. A command may have made the manager in the
                // meantime; _ensure_manager() then returns without doing anything.
                if (options_.engine.wait_for(std::chrono::seconds(0)) ==
                    std::future_status::ready) {
                    manager_timer_.Stop();
                    _ensure_manager();
                    if (options_.start_timers) {
                        fetch_ytdlp_if_missing();
                    }
                }
            },
            ID_MANAGER_TIMER);
        // Started whatever start_timers says, because without it the queue would not be restored
        // until some command asked for the manager.
        manager_timer_.Start(MANAGER_POLL_MS);
    } else {
        // Reached when there is no probe to wait for or when it has already answered, so making
        // the manager does not block here.
        _ensure_manager();
        if (options_.start_timers) {
            // After the ready sentence below, which would otherwise cover what this says.
            CallAfter([this] { fetch_ytdlp_if_missing(); });
        }
    }

    updater_ = std::make_unique<Updater>(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { updater_->check(false); }, ID_UPDATE_TIMER);
    // StartOnce makes this a single check for each start of the program. The value is compared
    // with true, so a stored value of another kind does not turn the check on.
    if (options_.start_timers && settings_.get("general", "check_updates", true) == true) {
        update_timer_.StartOnce(UPDATE_CHECK_DELAY_MS);
    }
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { check_ytdlp_automatically(); }, ID_YTDLP_TIMER);
    if (options_.start_timers) {
        ytdlp_timer_.StartOnce(YTDLP_CHECK_DELAY_MS);
    }
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { probe_js_runtime(); }, ID_RUNTIME_TIMER);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { _say_waiting_sentence(); }, ID_RECEIVED_TIMER);
    // After the activation's own focus reports, which the screen reader presents first.
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        // Skipped first so that the frame still does its own handling of activation, such as
        // giving the focus back to the control that had it.
        event.Skip();
        if (event.GetActive() && !waiting_sentence_.empty()) {
            CallAfter([this] { _say_waiting_sentence(); });
        }
    });

    // A ready_status that was worked out elsewhere is taken with get(), which waits if it is not
    // there yet. Without one the sentence is made here, on the GUI thread.
    _set_status(options_.ready_status.valid() ? options_.ready_status.get()
                                              : ready_status(ffmpeg_processor()));
    // Tells _restore_queue() who speaks. Until this is set, its sentence is parked in
    // restored_status_, since the ready sentence just above would replace it; from here on a late
    // restore says its sentence itself. If the restore has already happened, the parked sentence
    // is said now, after the ready one.
    constructed_ = true;
    if (!restored_status_.empty()) {
        _set_status(restored_status_);
    }
    url_field_->SetFocus();
    Bind(wxEVT_CLOSE_WINDOW, &MainWindow::_on_close, this);

    if (!options_.start_addresses.addresses.empty() || !options_.start_addresses.refused.empty()) {
        // Once the window is up and has said it is ready.
        CallAfter(
            [this] { receive_addresses(options_.start_addresses, AddressOrigin::CommandLine); });
    }
    if (options_.instance_channel) {
        // The channel's thread decodes; only a well-formed message reaches the window.
        options_.instance_channel->listen(
            [target = event_target_, window = this](std::string message) {
                // This runs on the channel's thread, so the window pointer is only passed along
                // and first used inside call_after, on the GUI thread. A malformed message is
                // logged by its size alone, without its content.
                auto hand_over = intake::decode_hand_over(message);
                if (!hand_over) {
                    logger()->warn(
                        "A message from another start of the program was malformed ({} bytes) and "
                        "was dropped.",
                        message.size());
                    return;
                }
                target->call_after([window, received = std::move(*hand_over)] {
                    window->receive_addresses(received, AddressOrigin::SecondStart);
                });
            });
    }
}

MainWindow::~MainWindow() {
    // Comes first so that calls still posted by worker threads find no window from here on. Those
    // threads hold the target by shared_ptr, so the target itself may live longer than the frame.
    event_target_->detach();
    // Its thread ends here, before anything it could reach goes.
    options_.instance_channel.reset();
    // Does nothing if _on_close already closed the file. It is needed here for a window destroyed
    // without a close event, as the observer in the queue points at the saver.
    _close_queue_file();
    // The list outlives this object's members while the frame destroys its children, and may
    // still be asked for a cell then.
    if (queue_list_ != nullptr) {
        queue_list_->set_text_source({});
    }
}

// ---------------------------------------------------------------- building

void MainWindow::_build_menu_bar() {
    // An item's shortcut stays outside its translation: wx reads the English key names.
    auto* file_menu = new wxMenu();
    file_menu->Append(ID_ADD_MEDIA_URL, u(trc("File menu", "Add Media URL")) + "\tCtrl+N",
                      u(tr("Add a new media URL")));
    file_menu->Append(ID_ADD_PLAYLIST_URL,
                      u(trc("File menu", "Add Playlist URL")) + "\tCtrl+Shift+N",
                      u(tr("Add a playlist URL")));
    file_menu->Append(ID_IMPORT_URL_LIST,
                      u(trc("File menu", "Import URL List...")) + "\tCtrl+Shift+O",
                      u(tr("Queue every address of a text file")));
    file_menu->Append(ID_EXPORT_URL_LIST,
                      u(trc("File menu", "Export URL List...")) + "\tCtrl+Shift+S",
                      u(tr("Save the addresses of unfinished downloads to a text file")));
    file_menu->AppendSeparator();
    file_menu->Append(ID_PASTE_URL, u(trc("File menu", "Paste URL")) + "\tCtrl+V",
                      u(tr("Paste URL from clipboard")));
    file_menu->Append(ID_PASTE_AND_ANALYZE,
                      u(trc("File menu", "Paste and Analyze")) + "\tCtrl+Shift+V",
                      u(tr("Paste URL and extract info")));
    file_menu->AppendSeparator();
    file_menu->Append(ID_OPEN_OUTPUT_FOLDER, u(trc("File menu", "Open Output Folder")) + "\tCtrl+O",
                      u(tr("Open the output folder")));
    file_menu->AppendSeparator();
    file_menu->Append(wxID_EXIT, u(trc("File menu", "Exit")) + "\tAlt+F4",
                      u(tr("Exit the application")));

    auto* download_menu = new wxMenu();
    download_menu->Append(ID_ANALYZE, u(trc("Download menu", "Analyze URL")) + "\tCtrl+E",
                          u(tr("Extract media information")));
    download_menu->Append(ID_START_DOWNLOAD, u(trc("Download menu", "Start Download")) + "\tCtrl+D",
                          u(tr("Start downloading")));
    download_menu->AppendSeparator();
    download_menu->Append(ID_STOP_CANCEL, u(trc("Download menu", "Stop/Cancel")) + "\tEscape",
                          u(tr("Stop the selected download")));
    download_menu->Append(ID_RETRY, u(trc("Download menu", "Retry")) + "\tCtrl+R",
                          u(tr("Retry the selected download")));
    download_menu->Append(ID_RESUME_ALL, u(trc("Download menu", "Resume All")) + "\tCtrl+Shift+R",
                          u(tr("Resume every paused or waiting download")));
    download_menu->AppendSeparator();
    download_menu->Append(ID_CLEAR_COMPLETED,
                          u(trc("Download menu", "Clear Completed")) + "\tCtrl+Delete",
                          u(tr("Clear completed downloads")));

    auto* media_menu = new wxMenu();
    media_menu->Append(ID_MEDIA_INFORMATION, u(trc("Media menu", "Media Information")) + "\tCtrl+I",
                       u(tr("View media information")));
    media_menu->Append(ID_FORMAT_EXPLORER, u(trc("Media menu", "Format Explorer")) + "\tCtrl+F",
                       u(tr("Explore available formats")));
    media_menu->AppendSeparator();
    media_menu->Append(ID_METADATA_EDITOR, u(trc("Media menu", "Metadata Editor")) + "\tCtrl+M",
                       u(tr("Edit audio metadata")));

    auto* playlist_menu = new wxMenu();
    playlist_menu->Append(ID_SELECT_ALL, u(trc("Playlist menu", "Select All")) + "\tCtrl+A",
                          u(tr("Select all items")));
    playlist_menu->Append(ID_DESELECT_ALL,
                          u(trc("Playlist menu", "Deselect All")) + "\tCtrl+Shift+A",
                          u(tr("Deselect all items")));

    auto* history_menu = new wxMenu();
    history_menu->Append(ID_DOWNLOAD_HISTORY,
                         u(trc("History menu", "Download History")) + "\tCtrl+H",
                         u(tr("View download history")));

    auto* tools_menu = new wxMenu();
    tools_menu->Append(ID_CHECK_CLIPBOARD,
                       u(trc("Tools menu", "Check Clipboard URL")) + "\tCtrl+Shift+C",
                       u(tr("Check clipboard for media URL")));
    // Not Ctrl+Shift+U: in a GTK text field that begins typing a character by its code.
    tools_menu->Append(ID_UPDATE_YTDLP, u(trc("Tools menu", "Update yt-dlp")) + "\tCtrl+Shift+Y",
                       u(tr("Install the newest yt-dlp and its JavaScript runtime")));

    auto* settings_menu = new wxMenu();
    settings_menu->Append(ID_GENERAL_SETTINGS,
                          u(trc("Settings menu", "General Settings")) + "\tCtrl+,",
                          u(tr("Open settings")));

    auto* help_menu = new wxMenu();
    help_menu->Append(wxID_HELP, u(trc("Help menu", "User Manual")) + "\tF1",
                      u(tr("Open help manual")));
    help_menu->Append(
        ID_CHECK_UPDATES, u(trc("Help menu", "Check for &Updates...")),
        u(tr_format("Check {site} for a new version", fmt::arg("site", UPDATE_SITE_NAME))));
    // TRANSLATORS: the menu item that opens the About dialog.
    help_menu->Append(wxID_ABOUT, u(trc("Help menu", "About")), u(tr("About this application")));

    auto* bar = new wxMenuBar();
    bar->Append(file_menu, u(trc("Menu bar", "&File")));
    bar->Append(download_menu, u(trc("Menu bar", "&Download")));
    bar->Append(media_menu, u(trc("Menu bar", "&Media")));
    bar->Append(playlist_menu, u(trc("Menu bar", "Pla&ylist")));
    bar->Append(history_menu, u(trc("Menu bar", "&History")));
    bar->Append(tools_menu, u(trc("Menu bar", "&Tools")));
    bar->Append(settings_menu, u(trc("Menu bar", "Settin&gs")));
    bar->Append(help_menu, u(trc("Menu bar", "&Help")));
    SetMenuBar(bar);

    // One table ties an id to a method without arguments, so a new command needs an entry here
    // besides its menu item; an item without an entry would do nothing. Exit and the update check
    // stand apart because they call something other than a method of this window.
    const std::pair<int, void (MainWindow::*)()> commands[] = {
        {ID_ADD_MEDIA_URL, &MainWindow::_on_add_media_url},
        {ID_ADD_PLAYLIST_URL, &MainWindow::_on_add_playlist_url},
        {ID_IMPORT_URL_LIST, &MainWindow::_on_import_url_list},
        {ID_EXPORT_URL_LIST, &MainWindow::_on_export_url_list},
        {ID_PASTE_URL, &MainWindow::_on_paste},
        {ID_PASTE_AND_ANALYZE, &MainWindow::_on_paste_and_analyze},
        {ID_OPEN_OUTPUT_FOLDER, &MainWindow::_on_open_output_folder},
        {ID_ANALYZE, &MainWindow::_on_extract},
        {ID_START_DOWNLOAD, &MainWindow::_on_download},
        {ID_STOP_CANCEL, &MainWindow::_on_stop_download},
        {ID_RETRY, &MainWindow::_on_retry},
        {ID_RESUME_ALL, &MainWindow::_on_resume_all},
        {ID_CLEAR_COMPLETED, &MainWindow::_on_clear_completed},
        {ID_MEDIA_INFORMATION, &MainWindow::_on_media_information},
        {ID_FORMAT_EXPLORER, &MainWindow::_on_format_explorer},
        {ID_METADATA_EDITOR, &MainWindow::_on_metadata_editor},
        {ID_SELECT_ALL, &MainWindow::_on_select_all},
        {ID_DESELECT_ALL, &MainWindow::_on_deselect_all},
        {ID_DOWNLOAD_HISTORY, &MainWindow::_show_history},
        {ID_CHECK_CLIPBOARD, &MainWindow::_on_check_clipboard_on_demand},
        {ID_UPDATE_YTDLP, &MainWindow::_on_update_ytdlp},
        {ID_GENERAL_SETTINGS, &MainWindow::_on_settings},
        {wxID_HELP, &MainWindow::_on_help},
        {wxID_ABOUT, &MainWindow::_on_about},
        // The frame's accelerators press these two buttons.
        {ID_DOWNLOAD_BUTTON, &MainWindow::_on_download},
        {ID_HELP_BUTTON, &MainWindow::_on_help},
    };
    // The capture is written as command = command because a structured binding could not be
    // captured by its plain name before C++20. The loop variable is gone when the command runs, so
    // the method pointer is copied.
    for (const auto& [id, command] : commands) {
        Bind(
            wxEVT_MENU, [this, command = command](wxCommandEvent&) { (this->*command)(); }, id);
    }
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, wxID_EXIT);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { updater_->check(true); }, ID_CHECK_UPDATES);
}

// wx takes the Tab order from the order in which controls are created, so moving a block here also
// changes how a keyboard user walks through the window. Labels are created just before their
// controls for the same reason.
void MainWindow::_build_controls() {
    auto* panel = new wxPanel(this);
    auto* main_sizer = new wxBoxSizer(wxVERTICAL);

    // Media URL
    auto* url_box = new wxStaticBoxSizer(wxHORIZONTAL, panel, u(tr("Media URL")));
    auto* url_parent = url_box->GetStaticBox();
    auto* url_label = add_inline_label(url_parent, url_box, u(tr("Media URL:")));
    url_field_ = new wxTextCtrl(url_parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                wxTE_PROCESS_ENTER);
    url_field_->SetToolTip(u(tr("Enter or paste a media URL here")));
    // The field's own paste would take the clipboard as it is and say nothing; Ctrl+V here is
    // the window's Paste URL command, as everywhere else in the window.
    url_field_->Bind(wxEVT_TEXT_PASTE, [this](wxClipboardTextEvent&) { _on_paste(); });
    a11y::set_accessible(url_field_, u(tr("Media URL")), url_label);
    url_box->Add(url_field_, 1, wxEXPAND | wxALL, 5);
    extract_button_ = new wxButton(url_parent, ID_EXTRACT_BUTTON, u(tr("Extract Info")));
    extract_button_->SetToolTip(u(tr("Extract media information from the URL")));
    a11y::set_accessible(extract_button_, u(tr("Extract Info")));
    url_box->Add(extract_button_, 0, wxALL, 5);
    main_sizer->Add(url_box, 0, wxEXPAND | wxALL, 5);

    // Download options, two rows
    auto* options_box = new wxStaticBoxSizer(wxVERTICAL, panel, u(tr("Download Options")));
    auto* options_parent = options_box->GetStaticBox();
    auto* row1 = new wxBoxSizer(wxHORIZONTAL);
    auto* mode_label = add_inline_label(options_parent, row1, u(tr("Download Mode:")));
    // The choices are filled with translated labels, but the code reads them by position only. The
    // entries must therefore stay in the order of their table, unsorted, or a label would stand
    // for another value.
    mode_choice_ = new wxChoice(options_parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                translated_choices(DOWNLOAD_MODES));
    mode_choice_->SetSelection(SINGLE_MEDIA_MODE);
    a11y::set_accessible(mode_choice_, u(tr("Download Mode")), mode_label);
    row1->Add(mode_choice_, 0, wxRIGHT, 20);
    auto* type_label = add_inline_label(options_parent, row1, u(tr("Media Type:")));
    type_choice_ = new wxChoice(options_parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                translated_choices(labels_of(MEDIA_TYPES)));
    type_choice_->SetSelection(0);
    a11y::set_accessible(type_choice_, u(tr("Media Type")), type_label);
    row1->Add(type_choice_, 0);
    options_box->Add(row1, 0, wxALL, 5);

    auto* row2 = new wxBoxSizer(wxHORIZONTAL);
    auto* format_label = add_inline_label(options_parent, row2, u(tr("Format:")));
    // The format and quality lists start with the video tables, which match the first media type
    // selected above. _on_type_changed() swaps both when the type changes.
    format_choice_ = new wxChoice(options_parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  format_choices(VIDEO_FORMATS));
    format_choice_->SetSelection(0);
    a11y::set_accessible(format_choice_, u(tr("Format")), format_label);
    row2->Add(format_choice_, 0, wxRIGHT, 20);
    auto* quality_label = add_inline_label(options_parent, row2, u(tr("Quality:")));
    quality_choice_ = new wxChoice(options_parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   translated_choices(labels_of(VIDEO_QUALITY_OPTIONS)));
    quality_choice_->SetSelection(0);
    a11y::set_accessible(quality_choice_, u(tr("Quality")), quality_label);
    row2->Add(quality_choice_, 0);
    _build_audio_language_choice(options_parent, row2);
    options_box->Add(row2, 0, wxALL, 5);

    // A part of a long recording; both empty is the whole media.
    auto* row3 = new wxBoxSizer(wxHORIZONTAL);
    auto* from_label = add_inline_label(options_parent, row3, u(tr("Download only from:")));
    clip_start_field_ = new wxTextCtrl(options_parent, wxID_ANY);
    clip_start_field_->SetToolTip(u(tr("Hours:minutes:seconds; empty for the start")));
    a11y::set_accessible(clip_start_field_, u(tr("Download only from")), from_label);
    row3->Add(clip_start_field_, 0, wxRIGHT, 20);
    auto* to_label = add_inline_label(options_parent, row3, u(tr("Download only to:")));
    clip_end_field_ = new wxTextCtrl(options_parent, wxID_ANY);
    clip_end_field_->SetToolTip(u(tr("Hours:minutes:seconds; empty for the end")));
    a11y::set_accessible(clip_end_field_, u(tr("Download only to")), to_label);
    row3->Add(clip_end_field_, 0);
    options_box->Add(row3, 0, wxALL, 5);
    main_sizer->Add(options_box, 0, wxEXPAND | wxALL, 5);

    // Output folder
    auto* folder_box = new wxStaticBoxSizer(wxHORIZONTAL, panel, u(tr("Output Folder")));
    auto* folder_parent = folder_box->GetStaticBox();
    auto* folder_label = add_inline_label(folder_parent, folder_box, u(tr("Output Folder:")));
    // Starts with the folder from the settings; later edits stay in this field and are not written
    // back. Saving the Settings dialog puts the settings' folder in again.
    output_field_ = new wxTextCtrl(folder_parent, wxID_ANY, u(settings_.default_output_folder()));
    a11y::set_accessible(output_field_, u(tr("Output Folder")), folder_label);
    folder_box->Add(output_field_, 1, wxEXPAND | wxALL, 5);
    auto* browse = new wxButton(folder_parent, ID_BROWSE_BUTTON, u(tr("Browse...")));
    a11y::set_accessible(browse, u(tr("Browse")));
    folder_box->Add(browse, 0, wxALL, 5);
    main_sizer->Add(folder_box, 0, wxEXPAND | wxALL, 5);

    // The row of buttons
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Captures by reference, which is fine because the lambda is only called in this function. It
    // returns the button so that a caller can add a tooltip to it.
    auto add_button = [&](int id, const wxString& label, const wxString& name) {
        auto* button = new wxButton(panel, id, label);
        a11y::set_accessible(button, name);
        buttons->Add(button, 0, wxRIGHT, 5);
        return button;
    };
    // TRANSLATORS: a button that starts the download (a verb); elsewhere "Download" may be a noun.
    const wxString download = u(trc("Main window", "Download"));
    add_button(ID_DOWNLOAD_BUTTON, download, download)
        ->SetToolTip(u(tr("Start download (Ctrl+D)")));
    add_button(ID_CANCEL_SELECTED_BUTTON, u(tr("Cancel Selected")), u(tr("Cancel Selected")));
    add_button(ID_STOP_BUTTON, u(tr("Stop Download")), u(tr("Stop Download")));
    add_button(ID_CLEAR_BUTTON, u(tr("Clear Completed")), u(tr("Clear Completed")));
    buttons->AddStretchSpacer();
    add_button(ID_HELP_BUTTON, u(tr("Help")), u(tr("Help")));
    add_button(ID_SETTINGS_BUTTON, u(tr("Settings")), u(tr("Settings")));
    main_sizer->Add(buttons, 0, wxEXPAND | wxALL, 5);

    // Download queue
    auto* queue_box = new wxStaticBoxSizer(wxVERTICAL, panel, u(tr("Download Queue")));
    auto* queue_parent = queue_box->GetStaticBox();
    queue_list_ = new ReportList(queue_parent, ID_QUEUE_LIST, wxDefaultPosition, wxDefaultSize,
                                 wxBORDER_SUNKEN);
    // TRANSLATORS: the heading of the queue's column of media titles.
    queue_list_->add_column(u(tr("Title")), 350);
    // TRANSLATORS: the heading of the queue's column of download states.
    queue_list_->add_column(u(tr("Status")), 120);
    queue_list_->add_column(u(tr("Progress")), 100);
    // The rows are read from the queue's own records when shown, so a long queue costs no
    // second copy of its texts.
    queue_list_->set_text_source([this](long key) { return _queue_cells(key); });
    a11y::set_accessible(queue_list_, u(tr("Download Queue")));
    queue_box->Add(queue_list_, 1, wxEXPAND | wxALL, 5);
    auto* queue_buttons = new wxBoxSizer(wxHORIZONTAL);
    // N_ only marks the labels for translation and tr looks them up inside the loop. The explicit
    // pair in the first element fixes the type of the whole list, which braces alone could not do.
    for (const auto& [id, label] : {std::pair<int, const char*>{ID_MOVE_UP_BUTTON, N_("Move Up")},
                                    {ID_MOVE_DOWN_BUTTON, N_("Move Down")},
                                    {ID_OPEN_FOLDER_BUTTON, N_("Open Folder")}}) {
        const wxString text = u(tr(label));
        auto* button = new wxButton(queue_parent, id, text);
        a11y::set_accessible(button, text);
        queue_buttons->Add(button, 0, wxRIGHT, 5);
    }
    queue_box->Add(queue_buttons, 0, wxALL, 5);
    main_sizer->Add(queue_box, 1, wxEXPAND | wxALL, 5);

    // Status
    // TRANSLATORS: the heading of the box with the status line.
    auto* status_sizer = new wxStaticBoxSizer(wxVERTICAL, panel, u(tr("Status")));
    status_box_ = new wxTextCtrl(status_sizer->GetStaticBox(), wxID_ANY, u(tr(STATUS_READY)),
                                 wxDefaultPosition, wxSize(-1, 50), wxTE_MULTILINE | wxTE_READONLY);
    status_box_->SetMinSize(wxSize(-1, 50));
    a11y::set_accessible(status_box_, u(tr("Download Status")));
    status_sizer->Add(status_box_, 0, wxEXPAND | wxALL, 5);
    main_sizer->Add(status_sizer, 0, wxEXPAND | wxALL, 5);

    panel->SetSizer(main_sizer);
    announcer_ = make_announcer(panel);
    for (auto* box : {url_box, options_box, folder_box, queue_box, status_sizer}) {
        a11y::set_group(box->GetStaticBox());
    }

    CreateStatusBar(1);
    SetStatusText(u(tr(STATUS_READY)));
    a11y::set_status_bar_text(GetStatusBar(), u(tr(STATUS_READY)));

    // The same methods serve the menu and the buttons, so the checks for empty fields or a missing
    // selection live in the methods and not in the two tables.
    const std::pair<int, void (MainWindow::*)()> button_commands[] = {
        {ID_EXTRACT_BUTTON, &MainWindow::_on_extract},
        {ID_BROWSE_BUTTON, &MainWindow::_on_browse},
        {ID_DOWNLOAD_BUTTON, &MainWindow::_on_download},
        {ID_CANCEL_SELECTED_BUTTON, &MainWindow::_on_cancel_selected},
        {ID_STOP_BUTTON, &MainWindow::_on_stop_download},
        {ID_CLEAR_BUTTON, &MainWindow::_on_clear_completed},
        {ID_HELP_BUTTON, &MainWindow::_on_help},
        {ID_SETTINGS_BUTTON, &MainWindow::_on_settings},
        {ID_MOVE_UP_BUTTON, &MainWindow::_on_move_up},
        {ID_MOVE_DOWN_BUTTON, &MainWindow::_on_move_down},
        {ID_OPEN_FOLDER_BUTTON, &MainWindow::_on_open_output_folder},
    };
    for (const auto& [id, command] : button_commands) {
        Bind(
            wxEVT_BUTTON, [this, command = command](wxCommandEvent&) { (this->*command)(); }, id);
    }
    mode_choice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { _on_mode_changed(); });
    type_choice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { _on_type_changed(); });
    queue_list_->bind_key_down([this](wxKeyEvent& event) { _on_queue_key(event); });
    queue_list_->bind_right_click([this](const wxPoint& pos) { _on_queue_context_menu(pos); });

    // An accelerator arrives as a menu event carrying the id given here, not as a button event.
    // That is why the download and help ids are bound twice, once for wxEVT_MENU with the menu
    // commands and once for wxEVT_BUTTON above.
    wxAcceleratorEntry accelerators[2];
    accelerators[0].Set(wxACCEL_CTRL, 'D', ID_DOWNLOAD_BUTTON);
    accelerators[1].Set(wxACCEL_NORMAL, WXK_F1, ID_HELP_BUTTON);
    SetAcceleratorTable(wxAcceleratorTable(2, accelerators));
}

// Makes the manager once; later calls return at the first test. get() waits for the probe if it
// has not answered, so a command given early holds the window for that time. The steps keep an
// order: callbacks first, then the restored items, and start() last, when the saver is already
// watching the queue.
void MainWindow::_ensure_manager() {
    if (manager_) {
        return;
    }
    // Shared and not unique, because the detached threads for analysis and playlist details hold a
    // copy and may still run after the window is gone.
    manager_ = std::make_shared<DownloadManager>(
        &settings_, options_.engine.valid() ? options_.engine.get() : nullptr);
    _setup_callbacks();
    _restore_queue();
    manager_->start();
}

// Rows are appended here by hand, before the items go into the queue. The observer is attached
// after restore_items, so that loading the file does not count as a change that has to be saved. A
// sentence is said only when the restore has something to tell.
void MainWindow::_restore_queue() {
    RestoredQueue restored = load_queue_file(folders_, settings_.resume_on_start());
    for (const auto& item : restored.items) {
        _append_row(item);
        // Items that had finished before are done with: their history and notifications were
        // given in the session that finished them.
        finished_.entered_finish(item.id, item.state);
    }
    manager_->queue().restore_items(restored.items);
    queue_saver_ = std::make_unique<QueueSaver>(
        queue_file_path(folders_), [manager = manager_] { return manager->queue().items(); });
    manager_->queue().set_change_observer(
        [saver = queue_saver_.get()](QueueChange change) { saver->changed(change); });
    const std::string sentence = restore_sentence(restored);
    if (sentence.empty()) {
        return;
    }
    if (constructed_) {
        _set_status(sentence);
    } else {
        restored_status_ = sentence;
    }
}

// May be called twice: _on_close calls it and the destructor calls it again, and the second call
// finds no saver. The observer holds a raw pointer to the saver, which is why it has to go before
// the reset.
void MainWindow::_close_queue_file() {
    if (!queue_saver_) {
        return;
    }
    // Detached first: once set_change_observer returns, no worker can reach the saver.
    manager_->queue().set_change_observer(nullptr);
    queue_saver_->close();
    queue_saver_.reset();
}

// For commands that need the queue. It may wait for the tool's probe, so code that runs while the
// window is painted tests manager_ instead.
DownloadManager& MainWindow::manager() {
    _ensure_manager();
    return *manager_;
}

void MainWindow::_setup_callbacks() {
    // Each callback only posts: it may run on any thread, with the queue's lock held.
    const auto target = event_target_;
    // The callbacks capture the event target and not the window, so one that arrives during or
    // after closing touches no destroyed object. The handlers bound in _bind_events() do the
    // actual work on the GUI thread.
    ManagerCallbacks callbacks;
    callbacks.on_status_change = [target](const std::string& message) {
        target->post(new StatusEvent(EVT_STATUS, message));
    };
    callbacks.on_info_ready = [target](const MediaInfo& info) {
        target->post(new InfoReadyEvent(EVT_INFO_READY, info));
    };
    callbacks.on_playlist_detected = [target](const MediaInfo& info) {
        target->post(new PlaylistDetectedEvent(EVT_PLAYLIST_DETECTED, info));
    };
    callbacks.on_item_added = [target](const DownloadItem& item) {
        target->post(new ItemAddedEvent(EVT_ITEM_ADDED, item));
    };
    callbacks.on_item_updated = [target](const DownloadItem& item) {
        target->post(new ItemUpdatedEvent(EVT_ITEM_UPDATED, item));
    };
    callbacks.on_item_removed = [target](const DownloadItem& item) {
        target->post(new ItemRemovedEvent(EVT_ITEM_REMOVED, item));
    };
    callbacks.on_download_complete = [target](const DownloadItem& item) {
        target->post(new DownloadCompleteEvent(EVT_DOWNLOAD_COMPLETE, item));
    };
    callbacks.on_queue_complete = [target] {
        target->post(new QueueCompleteEvent(EVT_QUEUE_COMPLETE));
    };
    manager_->set_callbacks(callbacks);
}

void MainWindow::_bind_events() {
    Bind(EVT_STATUS, &MainWindow::_on_status_event, this);
    Bind(EVT_INFO_READY, &MainWindow::_on_info_ready, this);
    Bind(EVT_PLAYLIST_DETECTED, &MainWindow::_on_playlist_detected, this);
    Bind(EVT_ITEM_ADDED, &MainWindow::_on_item_added, this);
    Bind(EVT_ITEM_UPDATED, &MainWindow::_on_item_updated, this);
    Bind(EVT_ITEM_REMOVED, &MainWindow::_on_item_removed, this);
    Bind(EVT_DOWNLOAD_COMPLETE, &MainWindow::_on_download_complete, this);
    Bind(EVT_QUEUE_COMPLETE, &MainWindow::_on_queue_complete, this);
}

// ---------------------------------------------------------------- status and seams

namespace {

// A steady clock cannot jump when the system time is changed, so the spacing between announcements
// stays right. Only the difference between two values means anything.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The one place where a sentence reaches the user, so the box, the status bar and its accessible
// text cannot differ. ChangeValue is used because it sends no text event. What is shown does not
// depend on the announcement setting; only the speaking does. It touches controls and so belongs
// to the GUI thread.
void MainWindow::_set_status(const std::string& message) {
    const wxString text = u(message);
    status_box_->ChangeValue(text);
    SetStatusText(text);
    a11y::set_status_bar_text(GetStatusBar(), text);
    // The sentence is also spoken as it appears: a screen-reader user should not have to go
    // and look for the status line after every command.
    if (const auto spoken = announcements_.spoken(message, settings_.screen_reader_announcements(),
                                                  steady_seconds());
        spoken && announcer_) {
        announcer_->announce(text);
    }
}

// Progress is only spoken, never written to the status box, so it does not push out the last
// sentence there. Called for every item update; announcements_ gets the interval and the time and
// gives a sentence only when one is due.
void MainWindow::_announce_progress() {
    if (const auto spoken = announcements_.progress(
            progress_summary_.sentence(), settings_.screen_reader_announcements(),
            settings_.progress_announce_interval(), steady_seconds());
        spoken && announcer_) {
        announcer_->announce(u(*spoken));
    }
}

std::string MainWindow::status_text() const {
    return to_utf8(status_box_->GetValue());
}

// Gives the id of the button pressed, such as wxYES. A real box runs its own event loop, so timers
// and posted events are handled while this waits, and a caller must have its state in order before
// it asks.
int MainWindow::_ask(const wxString& message, const wxString& caption, long style) {
    if (message_box_) {
        return message_box_(message, caption, style);
    }
    return wxMessageBox(message, caption, style, this);
}

// The helper was made with a pointer to the old notifier, which the first line destroys. It is
// therefore rebuilt at once, before anything can notify through it.
void MainWindow::set_notifier(std::unique_ptr<Notifier> notifier) {
    notifier_ = std::move(notifier);
    notifications_ = std::make_unique<NotificationHelper>(notifier_.get(), &settings_);
}

// normalizer_ can be null once closing has given up waiting for it, and then counts as nothing
// pending.
std::size_t MainWindow::normalizations_pending() const {
    return normalizer_ ? normalizer_->pending() : 0;
}

std::string MainWindow::_media_type_value() const {
    return std::string(entry_at(MEDIA_TYPE_VALUES, type_choice_));
}

// The same position means different things for the two types: with position 1 chosen this gives
// AUDIO_FORMATS[1] for audio and VIDEO_FORMATS[1] otherwise. It is right only while the list on
// show belongs to the chosen type, which _on_type_changed() sees to.
std::string MainWindow::_format_value() const {
    return std::string(_media_type_value() == "audio" ? entry_at(AUDIO_FORMATS, format_choice_)
                                                      : entry_at(VIDEO_FORMATS, format_choice_));
}

std::string MainWindow::_quality_value() const {
    return std::string(_media_type_value() == "audio"
                           ? entry_at(AUDIO_QUALITY_OPTIONS, quality_choice_).value
                           : entry_at(VIDEO_QUALITY_OPTIONS, quality_choice_).value);
}

// ---------------------------------------------------------------- commands of the menus

void MainWindow::_on_add_media_url() {
    url_field_->SetFocus();
    url_field_->Clear();
    _set_status(tr("Enter a media URL."));
}

void MainWindow::_on_add_playlist_url() {
    url_field_->SetFocus();
    url_field_->Clear();
    mode_choice_->SetSelection(PLAYLIST_MODE);  // SetSelection sends no choice event
    _set_status(tr("Enter a playlist URL."));
}

// Runs from the timer. An address is asked about once for as long as it stays the last one seen,
// whatever the answer was. If another address is copied in between, the first one is asked about
// again.
void MainWindow::_check_clipboard() {
    const auto status = classify_clipboard_text(get_clipboard_text());
    if (!status.has_url || status.url == last_clipboard_url_) {
        return;
    }
    // Recorded before the question opens: the timer keeps firing while it is shown.
    last_clipboard_url_ = status.url;
    _set_status(tr_format("Media URL detected in clipboard: {url}", fmt::arg("url", status.url)));
    const int answer = _ask(u(tr_format("Media URL detected in clipboard:\n{url}\n\nDo you want "
                                        "to paste it into the URL field?",
                                        fmt::arg("url", status.url))),
                            u(tr("Clipboard URL Detected")), wxYES_NO | wxICON_INFORMATION);
    if (answer == wxYES) {
        url_field_->ChangeValue(u(status.url));
        _set_status(tr("URL pasted from clipboard."));
    }
}

void MainWindow::_on_paste() {
    const std::string text = get_clipboard_text();
    if (text.empty()) {
        _set_status(tr("Clipboard is empty."));
        return;
    }
    const std::string url = normalize_url(text);
    url_field_->ChangeValue(u(url));
    // Tells the clipboard timer that this address is already known, so it does not offer to paste
    // what the user has just pasted.
    last_clipboard_url_ = url;
    _set_status(tr("URL pasted from clipboard."));
}

// With an empty clipboard _on_paste() leaves the field alone, so an address that was already there
// is analysed; only an empty field stops here.
void MainWindow::_on_paste_and_analyze() {
    _on_paste();
    if (!trimmed(url_field_->GetValue()).empty()) {
        _on_extract();
    }
}

// Takes addresses from the command line or from a second start of the program. A second start also
// brings the window forward and says what was received, while refused addresses are reported for
// both. One address goes into the field and is analysed, so the user can still choose; two or more
// go straight into the queue with the options currently set.
void MainWindow::receive_addresses(const intake::HandOver& hand_over, AddressOrigin origin) {
    if (closing_) {
        return;
    }
    bool raised = false;
    if (origin == AddressOrigin::SecondStart) {
        if (IsIconized()) {
            Iconize(false);
        }
        Show();
        // Raising the active window would only have its focus presented again.
        if (!IsActive()) {
            Raise();
            raised = true;
        }
    }
    const std::string received =
        origin == AddressOrigin::SecondStart && !hand_over.addresses.empty()
            ? intake::received_sentence(hand_over.addresses.size())
            : std::string();
    if (const std::string sentence =
            joined_sentences(received, intake::refused_sentence(hand_over.refused));
        !sentence.empty()) {
        // A raised window becomes active a little later, and its focus reports would cover a
        // sentence spoken now. A window that was already in front has no such reports, so its
        // sentence is said at once.
        if (raised) {
            _say_once_active(sentence);
        } else {
            _set_status(sentence);
        }
    }
    if (hand_over.addresses.size() == 1) {
        url_field_->ChangeValue(u(hand_over.addresses.front()));
        _on_extract();
    } else if (!hand_over.addresses.empty()) {
        _queue_addresses(hand_over.addresses);
    }
}

// The sentence has two ways out, the activation event or this timer, whichever comes first. The
// timer covers a desktop that does not make the window active. A second call before either one
// replaces the sentence and starts the wait anew.
void MainWindow::_say_once_active(const std::string& sentence) {
    waiting_sentence_ = sentence;
    received_timer_.StartOnce(RECEIVED_SENTENCE_DELAY_MS);
}

void MainWindow::_say_waiting_sentence() {
    received_timer_.Stop();
    if (!waiting_sentence_.empty() && !closing_) {
        // exchange empties the member as it is read, so the path that comes second finds nothing
        // and the sentence is not repeated. It is emptied before _set_status runs, not after.
        _set_status(std::exchange(waiting_sentence_, std::string()));
    }
}

// Gives the number of addresses queued, or nothing if the folder, the settings or the tool is not
// ready, in which case the user has already been told why. Type, format and quality are read once,
// so the whole batch shares them. The clip fields and the history of earlier downloads play no
// part here.
std::optional<std::size_t> MainWindow::_queue_addresses(const std::vector<std::string>& addresses) {
    const std::optional<std::string> folder = _ready_output_folder();
    if (!folder) {
        return std::nullopt;
    }
    const std::string media_type = _media_type_value();
    const std::string format_name = _format_value();
    const std::string quality = _quality_value();
    for (const std::string& url : addresses) {
        // Nothing is known of them yet but their addresses: the folder is organised as for an
        // address queued before its analysis.
        const std::map<std::string, std::string> metadata = {
            {"title", "Unknown"}, {"url", url}, {"media_type", media_type}};
        const fs::path organized =
            organize_output_path(path_from_utf8(*folder), settings_.organization_mode(), metadata);
        ensure_organized_folder(organized);
        manager().download_single(url, "", media_type, format_name, quality,
                                  path_to_utf8(organized), settings_.speed_limit(),
                                  settings_.filename_template());
    }
    return addresses.size();
}

void MainWindow::import_url_list(const fs::path& file) {
    // A file that cannot be read gives no list but a problem to show. A file that was read but
    // holds no address passes over the queueing and still gets its sentence, which also covers the
    // bad lines.
    const intake::UrlListRead read = intake::read_url_list(file);
    if (!read.list) {
        _set_status(read.problem);
        return;
    }
    const std::string name = path_to_utf8(file.filename());
    if (!read.list->addresses.empty() && !_queue_addresses(read.list->addresses)) {
        return;
    }
    // After the queue's own sentences, which the items' start would otherwise put over it.
    _set_status(
        intake::list_queued_sentence(read.list->addresses.size(), name, read.list->bad_lines));
}

// Takes whatever is not Completed, so failed, cancelled and paused items are exported as well. The
// search through addresses drops repeats and keeps the first place: items for A, B and A give A,
// B.
void MainWindow::export_url_list(const fs::path& file) {
    std::vector<std::string> addresses;
    for (const DownloadItem& item : manager().get_queue_items()) {
        if (item.state != ITEM_COMPLETED &&
            std::find(addresses.begin(), addresses.end(), item.url) == addresses.end()) {
            addresses.push_back(item.url);
        }
    }
    if (addresses.empty()) {
        _set_status(tr("The queue has no unfinished downloads to export."));
        return;
    }
    const std::string problem = intake::write_url_list(file, addresses);
    _set_status(problem.empty() ? intake::list_exported_sentence(addresses.size(),
                                                                 path_to_utf8(file.filename()))
                                : problem);
}

// Gives nothing when the user cancels. The import dialog accepts only a file that exists, while
// the export dialog asks before replacing one, so the callers need no check of their own.
std::optional<fs::path> MainWindow::_choose_file(FileQuestion question) {
    if (file_chooser_) {
        return file_chooser_(question);
    }
    const bool import = question == FileQuestion::Import;
    // The patterns stay outside the translations: only the descriptions are words.
    const wxString wildcard = u(tr("Text files (*.txt)")) + "|*.txt|" + u(tr("All files")) + "|*";
    wxFileDialog dialog(
        this, u(import ? tr("Import URL List") : tr("Export URL List")), wxEmptyString,
        import ? wxString() : wxString("URL list.txt"), wildcard,
        import ? wxFD_OPEN | wxFD_FILE_MUST_EXIST : wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty()) {
        return std::nullopt;
    }
    return path_from_utf8(to_utf8(dialog.GetPath()));
}

void MainWindow::_on_import_url_list() {
    if (const auto file = _choose_file(FileQuestion::Import)) {
        import_url_list(*file);
    }
}

void MainWindow::_on_export_url_list() {
    if (const auto file = _choose_file(FileQuestion::Export)) {
        export_url_list(*file);
    }
}

void MainWindow::_on_check_clipboard_on_demand() {
    const auto status = classify_clipboard_text(get_clipboard_text());
    _set_status(status.message);
    if (!status.has_url) {
        return;
    }
    const int answer =
        _ask(u(tr_format("Media URL detected:\n{url}\n\nDo you want to paste and analyze it?",
                         fmt::arg("url", status.url))),
             u(tr("Clipboard URL Detected")), wxYES_NO | wxICON_INFORMATION);
    if (answer == wxYES) {
        url_field_->ChangeValue(u(status.url));
        _on_extract();
    }
}

void MainWindow::_on_extract() {
    const std::string url = trimmed(url_field_->GetValue());
    if (url.empty()) {
        _ask(u(tr("Please enter a media URL.")), u(tr("Input Required")), wxOK | wxICON_WARNING);
        return;
    }
    // Tested before the thread starts, because the options are built from the same settings. Both
    // this and the missing tool are answered with a sentence and leave the button enabled.
    if (const auto problem = settings_options_problem(settings_)) {
        _set_status(*problem);
        return;
    }
    if (_ytdlp_missing()) {
        return;
    }
    // Keeps a second press from starting another analysis. Every return above comes before this
    // line, so the button is disabled only when a thread is about to start that will enable it
    // again.
    extract_button_->Disable();
    _set_status(tr("Extracting media information..."));

    // The thread holds the manager and the event target, not the window: it may outlive it. The
    // settings are read here, on their own thread: the analysis goes through the proxy and with
    // the cookies that the downloads of the page will use.
    _ensure_manager();
    std::thread([manager = manager_, target = event_target_, url,
                 options = download_options_from(settings_), window = this] {
        // An exception that left a thread's function would end the program, so both kinds are
        // caught and turned into a status event. A successful result does not come back here; it
        // arrives through the manager's callbacks as EVT_INFO_READY or EVT_PLAYLIST_DETECTED.
        try {
            manager->extract_media_info(url, options);
        } catch (const std::exception& e) {
            target->post(new StatusEvent(EVT_STATUS, tr_format("Extraction failed: {reason}",
                                                               fmt::arg("reason", e.what()))));
        } catch (...) {
            target->post(new StatusEvent(EVT_STATUS, tr("Extraction failed: unknown error")));
        }
        // Stands after the catch blocks, so the button comes back after a failure too. The thread
        // may not touch the control itself and leaves that to the GUI thread.
        target->call_after([window] { window->extract_button_->Enable(); });
    }).detach();
}

void MainWindow::check_ytdlp_automatically() {
    // "tools" is not among the default sections, so that a settings file written before it
    // existed stays as it was until the first check records its time.
    if (settings_.get("tools", "auto_update_ytdlp", true) != true) {
        return;
    }
    // The system clock is used because the time is kept in the settings and compared in a later
    // session; a steady clock may start anew with the machine.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A missing or non-numeric value counts as 0, as if the last check lay at the beginning of the
    // clock, so a damaged setting does not stop the checks.
    const Json last = settings_.get("tools", "last_ytdlp_check", 0);
    if (!ytdlp_update::check_due(last.is_number() ? last.get<double>() : 0, now)) {
        return;
    }
    if (updating_ytdlp_) {
        // A fetch of the runtime, most likely: the day's check comes once it is done.
        ytdlp_timer_.StartOnce(YTDLP_CHECK_DELAY_MS);
        return;
    }
    // Stored before the update starts, not when it succeeds, so a check that fails is not repeated
    // until the next one is due.
    settings_.set("tools", "last_ytdlp_check", static_cast<long long>(now));
    _update_ytdlp(YtdlpUpdateKind::Automatic);
}

// Ends in one of three ways. A usable yt-dlp needs no fetch, and only the look for a runtime is
// scheduled. With automatic updates turned off the user is told that the tool is missing.
// Otherwise the fetch starts, and the runtime is looked for as part of it.
void MainWindow::fetch_ytdlp_if_missing() {
    if (closing_ || updating_ytdlp_) {
        return;
    }
    _ensure_manager();
    if (manager_->shared_engine()->is_available()) {
        runtime_timer_.StartOnce(RUNTIME_PROBE_DELAY_MS);
        return;
    }
    if (settings_.get("tools", "auto_update_ytdlp", true) != true) {
        // Remembered so that _ytdlp_missing() can later give the fitting reason when a command
        // needs the tool.
        ytdlp_fetch_ = YtdlpFetch::NotAsked;
        _set_status(ytdlp_missing_text(ytdlp_fetch_));
        return;
    }
    // This is the day's check: the timer's, later, need not ask the service again.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    settings_.set("tools", "last_ytdlp_check", static_cast<long long>(now));
    _update_ytdlp(YtdlpUpdateKind::FirstFetch);
}

// Only one probe or update runs at a time, and these flags are read and written on the GUI thread
// alone. If an update is running, nothing is scheduled here, because its thread does the same
// look-up at its end.
void MainWindow::probe_js_runtime() {
    // An update looks for the runtime again when it ends.
    if (closing_ || updating_ytdlp_ || probing_js_runtime_) {
        return;
    }
    _ensure_manager();
    probing_js_runtime_ = true;
    // The probe starts yt-dlp and the runtimes (a second or so): never on the GUI thread, and
    // only once the window is up, so that start-up does not wait for it.
    std::thread([engine = manager_->shared_engine(), target = event_target_, folder = folders_.data,
                 finder = options_.js_finder, updates = updates_started_, window = this] {
        js_runtime::Setup setup;
        try {
            setup = probe_js_setup(*engine, folder, finder);
        } catch (const std::exception& e) {
            logger()->warn("The JavaScript runtime could not be looked for: {}", e.what());
        }
        target->call_after([window, setup, updates] {
            window->probing_js_runtime_ = false;
            // An update begun meanwhile looks again for the yt-dlp it leaves in use; this
            // answer may be for the one before.
            if (updates == window->updates_started_) {
                window->_on_js_setup(setup);
            }
        });
    }).detach();
}

// The runtime found is handed to the engine first, so downloads can use it at once. A fetch
// follows only if the setup asks for the program's own runtime and the user allows automatic
// updates.
void MainWindow::_on_js_setup(const js_runtime::Setup& setup) {
    if (closing_ || !manager_) {
        return;
    }
    _use_js_setup(setup);
    if (js_runtime::needs_managed_runtime(setup) && !updating_ytdlp_ &&
        settings_.get("tools", "auto_update_ytdlp", true) == true) {
        _update_ytdlp(YtdlpUpdateKind::RuntimeFetch);
    }
}

void MainWindow::_use_js_setup(const js_runtime::Setup& setup) {
    manager_->shared_engine()->set_js_setup(setup);
    logger()->info("JavaScript runtime: {}", js_runtime::describe(setup));
}

// Besides answering, this says why the tool is not there, so callers just return on true. A
// running update counts as fetching; otherwise the text depends on how the last fetch ended or why
// there was none.
bool MainWindow::_ytdlp_missing() {
    _ensure_manager();
    if (manager_->shared_engine()->is_available()) {
        return false;
    }
    _set_status(ytdlp_missing_text(updating_ytdlp_ ? YtdlpFetch::Fetching : ytdlp_fetch_));
    return true;
}

namespace {

// The runtime half of an update, on the update's thread: with a yt-dlp that can use a runtime,
// the program's own Deno is fetched when no runtime is found and brought current when it is the
// one in use. Gives the sentence to say (none: say nothing) and updates setup.
std::string update_js_runtime(const YtdlpEngine& engine, const std::filesystem::path& folder,
                              const deno_update::Options& options, const js_runtime::Finder& finder,
                              bool automatic, const std::function<void()>& on_fetch_start,
                              const ytdlp_update::ProgressFn& progress,
                              const std::shared_ptr<std::atomic<bool>>& cancel,
                              js_runtime::Setup& setup) {
    setup = probe_js_setup(engine, folder, finder);
    // Three cases follow. With no usable runtime Deno is fetched; with the program's own copy in
    // use it is brought up to date; with a runtime of the user's, or a yt-dlp that needs none from
    // here, the function leaves without a word.
    const bool fetch = js_runtime::needs_managed_runtime(setup);
    const bool managed = setup.runtime && setup.runtime->managed;
    if (!fetch && !managed) {
        return {};
    }
    if (fetch) {
        logger()->info("No JavaScript runtime found: fetching Deno");
        if (on_fetch_start) {
            on_fetch_start();
        }
    }
    try {
        // An empty version tells the update that nothing is installed yet; otherwise the installed
        // version is passed for comparison. The cancel flag is read through a function, so a
        // cancel during the download is noticed while it runs.
        const auto result =
            deno_update::update(folder, managed ? setup.runtime->version : "", options, progress,
                                [cancel] { return cancel->load(); });
        if (result.outcome == deno_update::Outcome::Installed) {
            logger()->info("Deno {} installed at {}", result.version, path_to_utf8(result.path));
            // The update has just run it and read its version: no need to probe it again.
            setup.runtime =
                js_runtime::Runtime{js_runtime::Kind::Deno, result.path, result.version, true};
            return deno_installed_text(result.version);
        }
        logger()->info("Deno is up to date ({})", result.version);
        return automatic ? std::string() : deno_up_to_date_text(result.version);
    } catch (const std::exception& e) {
        logger()->warn("Deno could not be {}: {}", fetch ? "installed" : "updated", e.what());
        // A cancel also surfaces as an exception, so the flag is asked before the error is
        // reported, or the user's own cancel would be shown as a failure. A failed fetch is said
        // even in an automatic run, since no runtime is left to use; a failed refresh is then only
        // logged.
        if (cancel->load()) {
            return deno_cancelled_text();
        }
        if (fetch) {
            return deno_fetch_failed_text(e.what());
        }
        return automatic ? std::string() : deno_update_failed_text(e.what());
    }
}

}  // namespace

// Runs one update at a time in four kinds. Manual says each step, Automatic speaks only when
// something changed or is missing, FirstFetch gets a yt-dlp that is not there, and RuntimeFetch
// skips yt-dlp and sees to the runtime alone. The thread works on yt-dlp first and the runtime
// second, because the runtime depends on the yt-dlp in use. _on_ytdlp_finished() closes every run.
void MainWindow::_update_ytdlp(YtdlpUpdateKind kind) {
    const bool automatic = kind == YtdlpUpdateKind::Automatic;
    const bool first_fetch = kind == YtdlpUpdateKind::FirstFetch;
    const bool runtime_only = kind == YtdlpUpdateKind::RuntimeFetch;
    if (updating_ytdlp_) {
        if (kind == YtdlpUpdateKind::Manual &&
            (ytdlp_update_kind_ == YtdlpUpdateKind::Automatic ||
             ytdlp_update_kind_ == YtdlpUpdateKind::RuntimeFetch)) {
            // What runs unasked says little or nothing: the user's own check follows it, with
            // every step said.
            manual_update_pending_ = true;
            _set_status(tr("Checking for a newer yt-dlp..."));
        } else if (!automatic && !runtime_only) {
            _set_status(tr("yt-dlp is already being updated."));
        }
        return;
    }
    // Set on the GUI thread before the new thread exists, so a second request cannot slip in
    // between. The step, the tool's name and the cancel flag are reset here, as the last run may
    // have left them anywhere.
    updating_ytdlp_ = true;
    ++updates_started_;
    ytdlp_update_kind_ = kind;
    ytdlp_step_ = 0;
    ytdlp_progress_tool_.clear();
    // The flag is one shared object that is reused, so a cancel from the last run must be cleared
    // or this run would stop at once.
    ytdlp_cancel_->store(false);
    if (first_fetch) {
        ytdlp_fetch_ = YtdlpFetch::Fetching;
        _set_status(ytdlp_fetch_started_text());
    } else if (!automatic && !runtime_only) {
        _set_status(tr("Checking for a newer yt-dlp..."));
    }
    _ensure_manager();
    // The thread holds the engine and the event target, not the window: it may outlive it.
    std::thread([engine = manager_->shared_engine(), target = event_target_, folder = folders_.data,
                 options = options_.ytdlp_update, deno_options = options_.deno_update,
                 finder = options_.js_finder, automatic, first_fetch, runtime_only,
                 cancel = ytdlp_cancel_, window = this] {
        // Captures by reference but is used only inside this thread's function; the function it
        // returns copies all it needs, because the posted calls run later. An empty function in an
        // automatic run means that no progress dialog can appear.
        const auto progress_of = [&](const std::string& tool) -> ytdlp_update::ProgressFn {
            if (automatic) {
                return {};
            }
            return [target, window, tool](std::uint64_t done, std::uint64_t total) {
                target->call_after(
                    [window, tool, done, total] { window->_on_ytdlp_progress(tool, done, total); });
            };
        };
        std::string sentence;
        if (!runtime_only) {
            try {
                const std::string current = engine->version();
                const auto result =
                    ytdlp_update::update(folder, current, options, progress_of("yt-dlp"),
                                         [cancel] { return cancel->load(); });
                if (result.outcome == ytdlp_update::Outcome::Installed) {
                    // The engine is switched to the new program at once, so the runtime look-up
                    // below already asks the version that will be used.
                    engine->use_program(result.path.string());
                    sentence = tr_format("yt-dlp {version} is installed and in use.",
                                         fmt::arg("version", result.version));
                    logger()->info("yt-dlp {} installed at {}", result.version,
                                   result.path.string());
                } else {
                    logger()->info("yt-dlp is up to date ({})", current);
                    if (!automatic) {
                        sentence = tr_format("yt-dlp is up to date ({version}).",
                                             fmt::arg("version", current));
                    }
                }
            } catch (const std::exception& e) {
                logger()->warn("yt-dlp could not be updated: {}", e.what());
                // Cancelling is told apart from failure by the flag, as both arrive as exceptions.
                // An automatic run that fails stays silent and leaves only the line in the log.
                if (cancel->load()) {
                    sentence = tr("The yt-dlp update was cancelled.");
                } else if (first_fetch) {
                    sentence = ytdlp_fetch_failed_text(e.what());
                } else if (!automatic) {
                    sentence = tr_format("yt-dlp could not be updated: {reason}",
                                         fmt::arg("reason", e.what()));
                }
            }
        }
        // Left empty when the update was cancelled or there is no usable yt-dlp, which tells
        // _on_ytdlp_finished() to keep the runtime setup the engine already has.
        std::optional<js_runtime::Setup> setup;
        if (!cancel->load() && engine->is_available()) {
            js_runtime::Setup found;
            // Holds a copy of the sentence as it stands now, so the news that yt-dlp was installed
            // is said together with the start of the Deno download, not only after it.
            const auto fetch_started = [target, window, said = sentence] {
                target->call_after([window, said] {
                    window->_set_status(joined_sentences(said, deno_fetch_started_text()));
                });
            };
            try {
                sentence = joined_sentences(
                    sentence, update_js_runtime(*engine, folder, deno_options, finder, automatic,
                                                fetch_started, progress_of("Deno"), cancel, found));
            } catch (const std::exception& e) {
                logger()->warn("The JavaScript runtime could not be looked for: {}", e.what());
            }
            setup = found;
        }
        // Posted whatever happened above, because updating_ytdlp_ is cleared only there; without
        // it no further update could start in this session.
        target->call_after(
            [window, sentence, setup] { window->_on_ytdlp_finished(sentence, setup); });
    }).detach();
}

// Called on the GUI thread for reports posted by the update. A report may arrive after a cancel,
// after the end or during closing, and is then ignored. So is one without a percentage. The dialog
// is thus not made again once the user has cancelled.
void MainWindow::_on_ytdlp_progress(const std::string& tool, std::uint64_t done,
                                    std::uint64_t total) {
    const std::optional<int> percent = download_percent(done, total);
    if (closing_ || !updating_ytdlp_ || !percent || ytdlp_cancel_->load()) {
        return;
    }
    // yt-dlp and Deno are loaded one after the other in the same run. A new name starts the steps
    // from zero, or the second download would stay silent until it passed the first one's last
    // step.
    const bool new_tool = tool != ytdlp_progress_tool_;
    if (new_tool) {
        ytdlp_progress_tool_ = tool;
        ytdlp_step_ = 0;
    }
    // A fetch comes unasked: a dialog would take the focus from whatever the user is doing, so
    // only the status line follows it.
    if (ytdlp_update_kind_ == YtdlpUpdateKind::FirstFetch ||
        ytdlp_update_kind_ == YtdlpUpdateKind::RuntimeFetch) {
        // Speaks at 25, 50 and 75 percent, each at most once for a tool. At 58 percent the step is
        // 58 / 25 = 2, so if 2 was not yet reached the sentence says 50. A jump from 20 to 80 says
        // only 75. Step 4 is left out because the closing sentence covers it.
        if (const int step = *percent / 25; step > ytdlp_step_ && step < 4) {
            ytdlp_step_ = step;
            _set_status(_tool_percent_sentence(tool, step * 25));
        }
        return;
    }
    // Made at the first report with a percentage, so an update that finds nothing to download
    // shows no dialog.
    if (ytdlp_progress_ == nullptr) {
        ytdlp_progress_ = new wxProgressDialog(
            u(tr("Updating yt-dlp")), u(tr_format("Downloading {tool}...", fmt::arg("tool", tool))),
            100, this, wxPD_APP_MODAL | wxPD_CAN_ABORT);
        // The dialog reports a cancel only at its next update, which a stalled download never
        // sends; the download must hear of it at once.
        ytdlp_progress_->Bind(
            wxEVT_BUTTON,
            [cancel = ytdlp_cancel_](wxCommandEvent& event) {
                cancel->store(true);
                event.Skip();
            },
            wxID_CANCEL);
    }
    if (new_tool) {
        _set_status(tr_format("Downloading {tool}.", fmt::arg("tool", tool)));
    }
    // Update handles waiting events, and the call to _on_ytdlp_finished() may be one of them. That
    // call destroys the dialog, which must not happen while its own method is running, so this
    // flag makes it wait.
    ytdlp_progress_updating_ = true;
    const bool go_on = ytdlp_progress_->Update(
        *percent, u(tr_format("Downloading {tool}... {percent} percent", fmt::arg("tool", tool),
                              fmt::arg("percent", *percent))));
    ytdlp_progress_updating_ = false;
    // A second way to notice the cancel, beside the button handler above; setting the flag twice
    // does no harm.
    if (!go_on) {
        ytdlp_cancel_->store(true);
    }
    if (const int step = *percent / 25; step > ytdlp_step_ && step < 4) {
        ytdlp_step_ = step;
        _set_status(_tool_percent_sentence(tool, step * 25));
    }
}

std::string MainWindow::_tool_percent_sentence(const std::string& tool, int percent) {
    // TRANSLATORS: {tool} is a program's name, yt-dlp or Deno.
    return tr_format("{tool} {percent} percent downloaded.", fmt::arg("tool", tool),
                     fmt::arg("percent", percent));
}

// Ends every kind of update on the GUI thread. The order is dialog, flags, runtime setup,
// sentence, and last the manual check that was waiting.
void MainWindow::_on_ytdlp_finished(const std::string& sentence,
                                    const std::optional<js_runtime::Setup>& setup) {
    if (ytdlp_progress_updating_) {
        // Update lets queued calls through while it redraws; finish once it has returned.
        event_target_->call_after([this, sentence, setup] { _on_ytdlp_finished(sentence, setup); });
        return;
    }
    if (ytdlp_progress_ != nullptr) {
        ytdlp_progress_->Destroy();
        ytdlp_progress_ = nullptr;
    }
    // Cleared before the waiting manual check starts below, because _update_ytdlp() would
    // otherwise take it for a request made during a running update and put it off again.
    updating_ytdlp_ = false;
    // Asks the engine and not the sentence, so a cancelled fetch counts as failed too. Later
    // commands then explain the missing tool with that reason.
    if (ytdlp_update_kind_ == YtdlpUpdateKind::FirstFetch && manager_ &&
        !manager_->shared_engine()->is_available()) {
        ytdlp_fetch_ = YtdlpFetch::Failed;
    }
    if (setup && manager_) {
        _use_js_setup(*setup);
    }
    if (!sentence.empty() && !closing_) {
        _set_status(sentence);
    }
    if (manual_update_pending_ && !closing_) {
        // Cleared before the call, so the manual run does not start yet another one when it ends.
        manual_update_pending_ = false;
        _update_ytdlp(YtdlpUpdateKind::Manual);
    }
}

void MainWindow::_on_browse() {
    wxDirDialog dialog(this, u(tr("Select Output Folder")), output_field_->GetValue(),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK) {
        output_field_->ChangeValue(dialog.GetPath());
        _set_status(
            tr_format("Output folder: {path}", fmt::arg("path", to_utf8(dialog.GetPath()))));
    }
}

// The common gate for whatever starts downloads from the window. It checks the settings, the tool,
// the field and the folder on disk in that order and stops at the first problem, which it reports
// itself. The folder is created if it is missing, so a returned path existed at that moment.
std::optional<std::string> MainWindow::_ready_output_folder() {
    // The settings file may hold what the Settings dialog would refuse; the tool never sees it.
    if (const auto problem = settings_options_problem(settings_)) {
        _set_status(*problem);
        return std::nullopt;
    }
    if (_ytdlp_missing()) {
        return std::nullopt;
    }
    const std::string folder = trimmed(output_field_->GetValue());
    if (folder.empty()) {
        _ask(u(tr("Please select an output folder.")), u(tr("Input Required")),
             wxOK | wxICON_WARNING);
        return std::nullopt;
    }
    if (!ensure_directory(path_from_utf8(folder))) {
        _ask(u(tr_format("Cannot create output directory:\n{path}", fmt::arg("path", folder))),
             u(tr("Error")), wxOK | wxICON_ERROR);
        return std::nullopt;
    }
    return folder;
}

void MainWindow::_build_audio_language_choice(wxWindow* parent, wxSizer* row) {
    // Offered only when the analysed media has more than one audio language; hidden, the label
    // and the choice are out of the Tab order and out of the screen reader's way.
    row->AddSpacer(20);
    audio_language_label_ = add_inline_label(parent, row, u(tr("Audio language:")));
    audio_language_choice_ = new wxChoice(parent, wxID_ANY);
    a11y::set_accessible(audio_language_choice_, u(tr("Audio language")), audio_language_label_);
    row->Add(audio_language_choice_, 0);
    audio_language_label_->Hide();
    audio_language_choice_->Hide();
    // The analysis the choice came from says nothing of another address, however the address
    // came into the field (typed, pasted, taken from the clipboard or the queue); asked while
    // the window is idle, and only while the choice is shown.
    audio_language_choice_->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent&) {
        if (audio_language_choice_->IsShown() &&
            !info_is_for(current_info_, trimmed(url_field_->GetValue()))) {
            CallAfter([this] {
                if (!info_is_for(current_info_, trimmed(url_field_->GetValue()))) {
                    _show_audio_languages({});
                }
            });
        }
    });
}

// Entry n of the choice stands for audio_languages_[n], so the two are always rebuilt together. A
// list that does not deserve a choice is emptied first, and an empty list hides the label and the
// choice. The first language is selected by default.
void MainWindow::_show_audio_languages(std::vector<AudioLanguage> languages) {
    if (!offers_language_choice(languages)) {
        languages.clear();
    }
    audio_languages_ = std::move(languages);
    audio_language_choice_->Clear();
    for (const auto& language : audio_languages_) {
        audio_language_choice_->Append(u(language.label));
    }
    if (!audio_languages_.empty()) {
        audio_language_choice_->SetSelection(0);
    }
    const bool shown = !audio_languages_.empty();
    // Layout runs only when the visibility changes, because hidden controls take no room in a
    // sizer. The choice's parent is the static box and the parent of that is the panel, whose
    // sizer arranges the whole window.
    if (shown != audio_language_choice_->IsShown()) {
        audio_language_label_->Show(shown);
        audio_language_choice_->Show(shown);
        audio_language_choice_->GetParent()->GetParent()->Layout();
    }
}

// An empty result means that the user was offered no language. A hidden choice is treated that way
// too, so nothing left over from an earlier analysis can decide a download.
std::string MainWindow::_chosen_audio_language() const {
    const int selection = audio_language_choice_->GetSelection();
    if (!audio_language_choice_->IsShown() || selection < 0 ||
        static_cast<std::size_t>(selection) >= audio_languages_.size()) {
        return {};
    }
    return audio_languages_[static_cast<std::size_t>(selection)].code;
}

// Checks first, then starts. The address, the folder and the clip times are tested in turn, and a
// problem ends the command before anything is queued. After that the history may stop a repeat,
// the folder is organised, and the address goes to the manager as a playlist or as a single item.
void MainWindow::_on_download() {
    const std::string url = trimmed(url_field_->GetValue());
    if (url.empty()) {
        _ask(u(tr("Please enter a media URL.")), u(tr("Input Required")), wxOK | wxICON_WARNING);
        url_field_->SetFocus();
        return;
    }
    const std::optional<std::string> ready_folder = _ready_output_folder();
    if (!ready_folder) {
        return;
    }
    const std::string& folder = *ready_folder;

    std::optional<double> clip_start, clip_end;
    // Gives a problem to show, or fills clip_start and clip_end. An end left empty stays without a
    // value, which means that side of the media is not cut.
    if (const auto problem =
            read_time_range(trimmed(clip_start_field_->GetValue()),
                            trimmed(clip_end_field_->GetValue()), clip_start, clip_end)) {
        _set_status(*problem);
        return;
    }

    const std::string media_type = _media_type_value();
    const std::string format_name = _format_value();
    const std::string quality = _quality_value();
    const bool playlist_mode = mode_choice_->GetSelection() == PLAYLIST_MODE;

    // The last analysis is used only if it belongs to the address now in the field. Otherwise a
    // title or a list of entries from another page would be attached to this download.
    const std::optional<MediaInfo> info =
        info_is_for(current_info_, url) ? current_info_ : std::nullopt;
    const std::optional<MediaInfo> playlist =
        info_is_for(current_playlist_, url) ? current_playlist_ : std::nullopt;
    const std::string title = info && !info->is_playlist ? info->title : std::string();

    const Json mode_setting = settings_.get("duplicate_detection", "mode", "ask");
    // A setting that is not text is treated as "ask", the same as a missing one. Any text other
    // than "ask" and "skip" turns the check off.
    const std::string duplicate_mode =
        mode_setting.is_string() ? mode_setting.get<std::string>() : std::string("ask");
    // The check needs a title, which only an analysis of this address gives. An address downloaded
    // without Extract Info first is therefore not compared with the history.
    if ((duplicate_mode == "ask" || duplicate_mode == "skip") && !title.empty() &&
        !history_.was_downloaded(url, title).empty()) {
        if (duplicate_mode == "skip") {
            _set_status(
                tr_format("Previously downloaded: {title}. Skipped.", fmt::arg("title", title)));
            return;
        }
        const int answer =
            _ask(u(tr_format("This media was previously downloaded:\n\n{title}\n\n"
                             "Do you want to download it again?",
                             fmt::arg("title", title))),
                 u(tr("Previously Downloaded")), wxYES_NO | wxCANCEL | wxICON_QUESTION);
        // No, Cancel and closing the box all mean the same here: nothing is downloaded.
        if (answer != wxYES) {
            return;
        }
    }

    // These values feed the folder organisation only. "Unknown" stands in for a title that no
    // analysis has given, so the folder rules do not have to work with an empty one.
    const std::map<std::string, std::string> metadata = {
        {"title", title.empty() ? "Unknown" : title},
        {"artist", info ? info->uploader : std::string()},
        {"url", url},
        {"media_type", media_type},
        {"playlist_title", playlist ? playlist->playlist_title : std::string()},
    };
    const fs::path organized =
        organize_output_path(path_from_utf8(folder), settings_.organization_mode(), metadata);
    ensure_organized_folder(organized);
    const std::string output_folder = path_to_utf8(organized);

    _set_status(tr("Analyzing URL..."));
    // Playlist mode alone is not enough: the entries must come from an analysis of this address.
    // Without them the address goes on to download_single below, even in playlist mode.
    if (playlist_mode && playlist && !playlist->playlist_entries.empty()) {
        manager().download_playlist_items(playlist->playlist_entries, media_type, format_name,
                                          quality, output_folder, clip_start, clip_end);
        return;
    }
    _set_status(tr("Preparing download..."));
    // The choice lists the languages of the analysis of this very address, or is hidden.
    const std::string audio_language =
        info && !info->is_playlist ? _chosen_audio_language() : std::string();
    manager().download_single(url, title, media_type, format_name, quality, output_folder,
                              settings_.speed_limit(), settings_.filename_template(), clip_start,
                              clip_end, audio_language);
}

void MainWindow::_on_mode_changed() {
    if (mode_choice_->GetSelection() == SINGLE_MEDIA_MODE) {
        _set_status(tr("Single media mode selected."));
    } else {
        _set_status(tr("Playlist mode selected. Enter a playlist URL and extract info."));
    }
}

// The lists are read by position, so both must be swapped together with the type. Clear also drops
// the selection, and position 0 is chosen again because an old position could stand for something
// else or lie past the end of the new table.
void MainWindow::_on_type_changed() {
    format_choice_->Clear();
    quality_choice_->Clear();
    if (_media_type_value() == "audio") {
        format_choice_->Append(format_choices(AUDIO_FORMATS));
        quality_choice_->Append(translated_choices(labels_of(AUDIO_QUALITY_OPTIONS)));
    } else {
        format_choice_->Append(format_choices(VIDEO_FORMATS));
        quality_choice_->Append(translated_choices(labels_of(VIDEO_QUALITY_OPTIONS)));
    }
    format_choice_->SetSelection(0);
    quality_choice_->SetSelection(0);
}

void MainWindow::_on_media_information() {
    // A playlist has no details of a single item to show, so it is treated like no analysis at
    // all.
    if (!current_info_ || current_info_->is_playlist) {
        _set_status(tr("No media information available. Extract info first."));
        return;
    }
    MediaInfoDialog dialog(this, *current_info_);
    _run_dialog(dialog);
}

void MainWindow::_on_format_explorer() {
    if (!current_info_ || current_info_->formats.empty()) {
        _set_status(tr("No format information available. Extract info first."));
        return;
    }
    FormatExplorerDialog dialog(this, *current_info_);
    _run_dialog(dialog);
}

void MainWindow::_on_metadata_editor() {
    // The entered tags have nowhere to go yet: no download takes them.
    MetadataDialog dialog(this);
    _run_dialog(dialog);
}

void MainWindow::_on_settings() {
    // The window's own engine knows which runtime it hands yt-dlp; a new one would look again.
    SettingsDialog dialog(this, &settings_,
                          installed_components(manager().engine(), ffmpeg_processor(), folders_));
    // Lets the dialog start the same update as the menu command, with the same guard against two
    // at once.
    dialog.set_ytdlp_updater([this] { _update_ytdlp(YtdlpUpdateKind::Manual); });
    // Read before the dialog runs, since saving changes it in place; the comparison below decides
    // which sentence is said.
    const std::string language = settings_.language();
    if (_run_dialog(dialog) != wxID_SAVE) {
        return;
    }
    output_field_->SetValue(wxString::FromUTF8(settings_.default_output_folder()));
    _apply_queue_settings();
    // The window's texts were made in the language it started with.
    _set_status(settings_.language() == language
                    ? tr("Settings saved.")
                    : tr("Settings saved. The new language is used from the next start."));
}

// Hands the saved values to the queue that is already running, so they do not wait for the next
// start.
void MainWindow::_apply_queue_settings() {
    DownloadQueue& queue = manager().queue();
    queue.set_concurrent_downloads(settings_.concurrent_downloads());
    queue.set_retry_count(settings_.retry_count());
    queue.set_duplicate_file_behavior(settings_.duplicate_behavior());
}

void MainWindow::_on_help() {
    HelpDialog dialog(this);
    _run_dialog(dialog);
}

void MainWindow::_on_about() {
    AboutDialog dialog(this);
    _run_dialog(dialog);
}

void MainWindow::_show_history() {
    HistoryDialog dialog(this, &history_);
    _run_dialog(dialog);
}

// The one way a dialog is shown, which lets a test answer for the user. Gives the id the dialog
// ended with. The dialogs live on the caller's stack, so their results must be read before the
// caller returns.
int MainWindow::_run_dialog(wxDialog& dialog) {
    if (dialog_runner_) {
        return dialog_runner_(dialog);
    }
    return dialog.ShowModal();
}

void MainWindow::_on_select_all() {
    for (long row = 0; row < queue_list_->row_count(); ++row) {
        queue_list_->select_row(row);
    }
}

void MainWindow::_on_deselect_all() {
    queue_list_->deselect_all();
}

// ---------------------------------------------------------------- queue actions

std::string MainWindow::_item_id_at(long row) const {
    // Goes from row to key to item id. A row outside the list gives an empty id, so -1 for no
    // selection can be passed in as it is.
    if (row < 0 || row >= queue_list_->row_count()) {
        return {};
    }
    return row_keys_.id_of(queue_list_->row_data(row));
}

std::string MainWindow::_selected_item_id() const {
    return _item_id_at(queue_list_->selected_row());
}

void MainWindow::_on_cancel_selected() {
    if (queue_list_->selected_row() < 0) {
        _set_status(tr("No item selected to cancel."));
        return;
    }
    const std::string id = _selected_item_id();
    // Read before the cancel, because the title is needed for the notification afterwards. If the
    // cancel is refused, this reading also supplies the state for the sentence; no item at all
    // means it has left the queue.
    const auto item = manager().get_queue_item(id);
    const std::string title = item ? item->display_name() : std::string();
    // A finished item cannot be cancelled; saying it was would be a false report.
    if (!manager().cancel_download(id)) {
        // TRANSLATORS: {state} is the item's state as the queue list shows it ("Completed").
        _set_status(item ? tr_format("The selected item is {state} and cannot be cancelled.",
                                     fmt::arg("state", tr(item->state)))
                         : tr("The selected item is no longer in the queue."));
        return;
    }
    _set_status(tr("Download cancelled."));
    notifications_->download_cancelled(title);
}

// Narrower than _on_cancel_selected(): only an item in a running state is stopped here, while a
// queued one is left alone and the user is told that it is not running.
void MainWindow::_on_stop_download() {
    if (queue_list_->selected_row() < 0) {
        _set_status(tr("No item selected to stop."));
        return;
    }
    const std::string id = _selected_item_id();
    const auto item = manager().get_queue_item(id);
    if (item && is_running_state(item->state)) {
        manager().cancel_download(id);
        _set_status(tr_format("Stopped: {title}", fmt::arg("title", item->display_name())));
        notifications_->download_cancelled(item->display_name());
        return;
    }
    _set_status(tr("Selected item is not currently running."));
}

void MainWindow::_on_retry() {
    if (queue_list_->selected_row() < 0) {
        return;
    }
    const std::string id = _selected_item_id();
    // A refusal is explained by the item's state, read after the attempt so that the sentence
    // shows what the list shows now.
    if (!manager().retry_download(id)) {
        const auto item = manager().get_queue_item(id);
        // TRANSLATORS: {state} is the item's state as the queue list shows it ("Downloading").
        _set_status(item ? tr_format("The selected item is {state} and cannot be retried.",
                                     fmt::arg("state", tr(item->state)))
                         : tr("The selected item is no longer in the queue."));
        return;
    }
    // The queue refuses at once an item past the retry limit; saying it retries would be false.
    const auto item = manager().get_queue_item(id);
    if (item && is_state(*item, ITEM_FAILED)) {
        _set_status(tr_format("Download failed: {title} - {error}",
                              fmt::arg("title", item->display_name()),
                              fmt::arg("error", item->error_message)));
        return;
    }
    _set_status(tr("Retrying download..."));
}

void MainWindow::_on_resume_all() {
    const int resumed = manager().queue().resume_all();
    // The count selects the plural form and also appears in the text; zero gets a sentence of its
    // own.
    _set_status(resumed > 0
                    ? trn_format("Resumed {count} download.", "Resumed {count} downloads.",
                                 static_cast<std::uint64_t>(resumed), fmt::arg("count", resumed))
                    : tr("No paused or waiting downloads to resume."));
}

// Despite the name, cancelled and failed items are cleared along with the completed ones, and the
// count covers all three. The rows are not touched here; they go in _on_item_removed().
void MainWindow::_on_clear_completed() {
    int count = 0;
    for (const auto& item : manager().get_queue_items()) {
        if (is_state(item, ITEM_COMPLETED) || is_state(item, ITEM_CANCELLED) ||
            is_state(item, ITEM_FAILED)) {
            manager().remove_from_queue(item.id);
            ++count;
        }
    }
    // TRANSLATORS: the English says "items" for one item too; use your language's forms.
    _set_status(count > 0 ? trn_format("Removed {count} completed items from queue.",
                                       "Removed {count} completed items from queue.",
                                       static_cast<std::uint64_t>(count), fmt::arg("count", count))
                          : tr("No completed items to remove."));
}

void MainWindow::_on_move_up() {
    // The first row cannot move up, and no selection gives -1, so one test covers both.
    const long row = queue_list_->selected_row();
    if (row <= 0) {
        return;
    }
    manager().move_queue_item_up(_item_id_at(row));
    // Rebuilding the list drops the selection, so it is set again on the row the item has moved
    // to: an item at row 3 is selected at row 2. Pressing the button again then moves the same
    // item further.
    _refresh_queue();
    queue_list_->select_row(row - 1);
}

void MainWindow::_on_move_down() {
    const long row = queue_list_->selected_row();
    // With five rows the last one is row 4, and 4 >= 5 - 1 stops it there.
    if (row < 0 || row >= queue_list_->row_count() - 1) {
        return;
    }
    manager().move_queue_item_down(_item_id_at(row));
    _refresh_queue();
    queue_list_->select_row(row + 1);
}

void MainWindow::_on_open_output_folder() {
    const wxString folder = output_field_->GetValue();
    // The error_code keeps is_directory from throwing for a path that cannot be read; the folder
    // then counts as not found.
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(path_from_utf8(to_utf8(folder)), ec)) {
        _set_status(tr("Output folder not found."));
        return;
    }
    open_with_desktop(path_from_utf8(to_utf8(folder)));
}

void MainWindow::_on_queue_key(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_DELETE && queue_list_->selected_row() >= 0) {
        manager().remove_from_queue(_selected_item_id());
    } else if (key == WXK_WINDOWS_MENU || key == WXK_MENU) {
        _show_queue_context_menu();
    } else if (key == WXK_F10 && event.ShiftDown()) {
        // For keyboards without a Menu key; not passed on, or GTK would open its own menu.
        _show_queue_context_menu();
        return;
    }
    event.Skip();
}

// The row under the pointer is selected first, since the menu works on the selection. A click
// below the last row keeps the selection, and the menu opens for that item.
void MainWindow::_on_queue_context_menu(const wxPoint& screen_pos) {
    const long row = queue_list_->row_at(screen_pos);
    if (row >= 0) {
        queue_list_->select_row(row);
    }
    _show_queue_context_menu();
}

void MainWindow::_show_queue_context_menu() {
    if (queue_list_->selected_row() < 0) {
        return;
    }
    // The menu is tied to the id and not to the row, because rows can move or vanish through
    // events while it is open.
    const std::string id = _selected_item_id();
    const auto item = manager().get_queue_item(id);
    if (!item) {
        return;
    }
    const bool running = is_running_state(item->state);
    const bool completed = is_state(*item, ITEM_COMPLETED);
    const bool failed = is_state(*item, ITEM_FAILED);

    wxMenu menu;
    // The entries follow the state of the item at this moment. Pause needs a running item, Resume
    // a paused or a held queued one, Cancel a running or queued one, Retry a failed or cancelled
    // one. Remove and Copy URL are open to any item.
    menu.Append(ID_CONTEXT_PAUSE, u(trc("Queue context menu", "Pause")))->Enable(running);
    menu.Append(ID_CONTEXT_RESUME, u(trc("Queue context menu", "Resume")))
        ->Enable(is_state(*item, ITEM_PAUSED) || (is_state(*item, ITEM_QUEUED) && item->held));
    menu.Append(ID_CONTEXT_CANCEL, u(trc("Queue context menu", "Cancel/Stop")))
        ->Enable(running || is_state(*item, ITEM_QUEUED));
    menu.Append(ID_CONTEXT_RETRY, u(trc("Queue context menu", "Retry")))
        ->Enable(failed || is_state(*item, ITEM_CANCELLED));
    menu.AppendSeparator();
    menu.Append(ID_CONTEXT_REMOVE, u(trc("Queue context menu", "Remove")));
    menu.AppendSeparator();
    menu.Append(ID_CONTEXT_OPEN_FILE, u(trc("Queue context menu", "Open File")))->Enable(completed);
    menu.Append(ID_CONTEXT_OPEN_FOLDER, u(trc("Queue context menu", "Open Output Folder")))
        ->Enable(completed);
    menu.Append(ID_CONTEXT_COPY_URL, u(trc("Queue context menu", "Copy URL")));
    menu.Append(ID_CONTEXT_VIEW_ERROR, u(trc("Queue context menu", "View Error")))
        ->Enable(failed && !item->error_message.empty());
    menu.AppendSeparator();
    menu.Append(ID_CONTEXT_DOWNLOAD_AGAIN, u(trc("Queue context menu", "Download Again")))
        ->Enable(completed || failed);

    menu.Bind(wxEVT_MENU, [this, id](wxCommandEvent& event) {
        // Entries that read the item read it as it is now, not as it was when the menu opened.
        const auto now = manager().get_queue_item(id);
        // Passed to the two disk tests below so that they answer false for an unreadable path
        // instead of throwing inside an event handler.
        std::error_code ec;
        switch (event.GetId()) {
            case ID_CONTEXT_PAUSE:
                manager().pause_download(id);
                break;
            case ID_CONTEXT_RESUME:
                manager().resume_download(id);
                break;
            case ID_CONTEXT_CANCEL:
                manager().cancel_download(id);
                break;
            case ID_CONTEXT_RETRY:
                manager().retry_download(id);
                break;
            case ID_CONTEXT_REMOVE:
                manager().remove_from_queue(id);
                break;
            case ID_CONTEXT_OPEN_FILE:
                if (now && fs::is_regular_file(path_from_utf8(now->filename), ec)) {
                    open_with_desktop(path_from_utf8(now->filename));
                }
                break;
            case ID_CONTEXT_OPEN_FOLDER:
                if (now && fs::is_directory(path_from_utf8(now->output_folder), ec)) {
                    open_with_desktop(path_from_utf8(now->output_folder));
                }
                break;
            case ID_CONTEXT_COPY_URL:
                if (now) {
                    _set_status(set_clipboard_text(now->url)
                                    ? tr("URL copied to clipboard.")
                                    : tr("The URL could not be copied to the clipboard."));
                }
                break;
            case ID_CONTEXT_VIEW_ERROR:
                if (now) {
                    _ask(u(now->error_message), u(tr("Error Details")), wxOK | wxICON_ERROR);
                }
                break;
            case ID_CONTEXT_DOWNLOAD_AGAIN:
                if (now) {
                    // Only fills the field. The user starts the download with the options now set
                    // in the window, not with those of the old item.
                    url_field_->ChangeValue(u(now->url));
                    _set_status(tr_format("URL loaded for re-download: {title}",
                                          fmt::arg("title", now->title)));
                }
                break;
            default:
                break;
        }
    });
    if (menu_presenter_) {
        menu_presenter_(menu);
        return;
    }
    // PopupMenu expects a position inside the window, so the pointer's screen position is
    // converted. The menu is a local object, which is enough because the call returns only after
    // the menu has closed.
    PopupMenu(&menu, ScreenToClient(wxGetMousePosition()));
}

// ---------------------------------------------------------------- rows

void MainWindow::_append_row(const DownloadItem& item) {
    // The row gets no texts, only its key. try_emplace leaves an existing entry alone, so if a key
    // should have two rows, the first stays the one that updates find.
    const long key = _row_key(item.id);
    const long row = queue_list_->append_row({}, key);
    row_of_key_.try_emplace(key, row);
}

// Called whenever the list draws or is asked for a cell. It tests manager_ instead of calling
// manager(), which could wait for the tool's probe in the middle of painting. An item that has
// left the queue but still has its row gives no cells until the removal event deletes the row.
std::vector<wxString> MainWindow::_queue_cells(long key) {
    if (!manager_) {
        return {};
    }
    const std::optional<DownloadItem> item = manager_->get_queue_item(row_keys_.id_of(key));
    if (!item) {
        return {};
    }
    return {u(item->display_name()), u(queue_status_text(*item)), u(progress_text(*item))};
}

// Gives -1 for a key without a row. The map spares a walk through the list for every progress
// event; it is right only if each change of the rows also updates it.
long MainWindow::_find_row(long key) const {
    const auto found = row_of_key_.find(key);
    return found == row_of_key_.end() ? -1 : found->second;
}

// Rebuilds the map, in spite of its name. With keys 7, 8 and 9 in rows 0 to 2, deleting row 0
// leaves 8 and 9, which the loop records at rows 0 and 1.
void MainWindow::_forget_rows() {
    // After a deletion the positions below it moved: recount them, keeping the first row of
    // each key as the one an update finds.
    row_of_key_.clear();
    const long rows = queue_list_->row_count();
    for (long row = 0; row < rows; ++row) {
        row_of_key_.try_emplace(queue_list_->row_data(row), row);
    }
}

void MainWindow::_refresh_queue() {
    // The list and the map are emptied together, since _append_row() does not replace an entry
    // that is already in the map and old positions would survive.
    queue_list_->delete_all_rows();
    row_of_key_.clear();
    for (const auto& item : manager().get_queue_items()) {
        _append_row(item);
    }
}

// ---------------------------------------------------------------- events

void MainWindow::_on_status_event(StatusEvent& event) {
    if (closing_) {
        return;
    }
    _set_status(event.message());
}

void MainWindow::_on_info_ready(InfoReadyEvent& event) {
    if (closing_) {
        return;
    }
    // Stored before anything is shown, because the language choice compares the address field with
    // this analysis while the window is idle and hides itself if they do not match.
    current_info_ = event.info();
    _show_audio_languages(current_info_->is_playlist ? std::vector<AudioLanguage>()
                                                     : audio_languages(*current_info_));
    // For a playlist the sentence is left to _on_playlist_detected(), which knows the number of
    // entries.
    if (!current_info_->is_playlist) {
        _set_status(media_found_sentence(*current_info_));
    }
}

// Starts a background pass for the entries' details, lets the user choose and queues the choice.
// The dialog has its own event loop, so detail events arrive while this method waits in it.
// Cancelling or choosing nothing ends it without a download.
void MainWindow::_on_playlist_detected(PlaylistDetectedEvent& event) {
    if (closing_) {
        return;
    }
    current_playlist_ = event.info();
    // A copy of its own, because current_playlist_ is changed by the details that arrive while the
    // dialog is open.
    const MediaInfo info = event.info();
    // TRANSLATORS: the English says "items" for one item too; use your language's forms.
    _set_status(trn_format(
        "Playlist detected: {title} ({count} items)", "Playlist detected: {title} ({count} items)",
        static_cast<std::uint64_t>(std::max(info.playlist_count, 0)),
        fmt::arg("title", info.playlist_title), fmt::arg("count", info.playlist_count)));

    // The entries' details come in the background while the user chooses; whatever way the
    // dialog closes ends the pass and stops its tool.
    const auto cancel = std::make_shared<CancelFlag>();
    // Each playlist gets a new number, which travels with its details. If pass 4 is still
    // delivering when playlist 5 opens, its entries carry 4, differ from the counter and are
    // dropped instead of landing in the wrong list.
    const std::uint64_t pass = ++playlist_details_pass_;
    const bool details_coming = !info.playlist_entries.empty();
    if (details_coming) {
        std::thread([manager = manager_, target = event_target_, url = info.original_url, cancel,
                     pass, window = this] {
            const auto end = manager->playlist_manager().fetch_details(
                url,
                [&](const PlaylistEntry& entry) {
                    target->call_after(
                        [window, pass, entry] { window->_on_playlist_entry_details(pass, entry); });
                },
                *cancel);
            target->call_after(
                [window, pass, end] { window->_on_playlist_details_end(pass, end); });
        }).detach();
    }
    // Sets the flag on every way out of this method, an exception included, so the thread is not
    // left fetching details that nobody waits for.
    struct CancelOnLeave {
        std::shared_ptr<CancelFlag> flag;
        ~CancelOnLeave() { flag->set(); }
    } cancel_on_leave{cancel};

    std::optional<std::vector<PlaylistEntry>> selected;
    if (playlist_chooser_) {
        selected = playlist_chooser_(info);
    } else {
        PlaylistDialog dialog(this, info, &settings_, details_coming);
        // The dialog lives on this stack, so the pointer is valid only while it is shown. It is
        // cleared directly after _run_dialog() so that details arriving later do not reach a
        // destroyed dialog.
        playlist_dialog_ = &dialog;
        if (details_coming) {
            _set_status(to_utf8(dialog.details_text()->GetLabel()));
        }
        const int answer = _run_dialog(dialog);
        playlist_dialog_ = nullptr;
        if (answer == wxID_OK) {
            selected = dialog.get_selected_items();
        }
    }
    // Set before the downloads are queued, not only at the end of the method, so the details pass
    // is told to stop before they begin. Setting the flag again on leaving changes nothing.
    cancel->set();
    if (!selected || selected->empty()) {
        return;
    }
    manager().download_playlist_items(*selected, _media_type_value(), _format_value(),
                                      _quality_value(), trimmed(output_field_->GetValue()));
}

void MainWindow::_on_playlist_entry_details(std::uint64_t pass, const PlaylistEntry& entry) {
    if (closing_ || pass != playlist_details_pass_) {
        return;
    }
    // Entries are numbered from 1, the vector from 0: entry 1 goes to slot 0, and with ten entries
    // number 10 goes to slot 9. Numbers 0 and 11 fall outside and are ignored. Updating the stored
    // list means a later Download uses the details too.
    if (current_playlist_ && entry.index >= 1 &&
        static_cast<std::size_t>(entry.index) <= current_playlist_->playlist_entries.size()) {
        current_playlist_->playlist_entries[static_cast<std::size_t>(entry.index) - 1] = entry;
    }
    if (playlist_dialog_ != nullptr) {
        playlist_dialog_->update_entry(entry);
    }
}

void MainWindow::_on_playlist_details_end(std::uint64_t pass, YtdlpEngine::DetailsEnd end) {
    // The end of an older pass or one that comes after the dialog has closed has no one to tell.
    if (closing_ || pass != playlist_details_pass_ || playlist_dialog_ == nullptr) {
        return;
    }
    if (const std::string sentence = playlist_dialog_->details_ended(end); !sentence.empty()) {
        _set_status(sentence);
    }
}

void MainWindow::_on_item_added(ItemAddedEvent& event) {
    const DownloadItem& item = event.item();
    _append_row(item);
    // The result is ignored here; the call lets the tracker know the item's first state, so that a
    // later event is compared with it.
    finished_.entered_finish(item.id, item.state);
    notifications_->download_started(item.display_name());
}

void MainWindow::_on_item_updated(ItemUpdatedEvent& event) {
    // Events queued before the window began to close still arrive; they may start nothing.
    if (closing_) {
        return;
    }
    const DownloadItem& item = event.item();
    // An item without a row, such as one just removed, is simply not redrawn; the notes and
    // history below do not depend on the row. refresh_row is enough, because the cells are read
    // from the queue again.
    const long row = _find_row(_row_key(item.id));
    if (row >= 0) {
        queue_list_->refresh_row(row);
    }
    // Both notes are taken for every update, before the test for the finish below. The batch needs
    // the states for its closing sentence and the summary needs them for the spoken progress.
    batch_.note(item.id, item.state, item.error_message);
    progress_summary_.note(item);
    _announce_progress();

    // Each event carries the state it was posted with, and the tracker lets only the event that
    // brought the item into Completed or Failed act, however many are still waiting.
    if (!finished_.entered_finish(item.id, item.state)) {
        return;
    }
    if (is_state(item, ITEM_FAILED)) {
        notifications_->download_failed(item.display_name(), item.error_message);
        history_.add(item.title, item.url, "", "", "", item.format_name, "Failed", "",
                     item.media_type);
    } else {
        // The file's own path is preferred; when it is not known the user is at least told the
        // folder.
        const std::string saved = item.filename.empty() ? item.output_folder : item.filename;
        notifications_->download_completed(item.display_name(), saved);
        history_.add(item.title, item.url, "", item.filename, item.filename, item.format_name,
                     "Completed", "", item.media_type, "", get_site_from_url(item.url));
        _post_download_processing(item);
    }
}

// The row is looked up by key, since its position may have changed after the item was added. The
// map has to be recounted after the deletion, or updates would redraw the wrong rows.
void MainWindow::_on_item_removed(ItemRemovedEvent& event) {
    const long row = _find_row(_row_key(event.item().id));
    if (row < 0) {
        return;
    }
    queue_list_->delete_row(row);
    _forget_rows();
}

void MainWindow::_on_download_complete(DownloadCompleteEvent& event) {
    if (closing_) {
        return;
    }
    const DownloadItem& item = event.item();
    const std::string saved = item.filename.empty() ? item.output_folder : item.filename;
    _set_status(tr_format("Download completed: {title}. Saved to {path}",
                          fmt::arg("title", item.display_name()), fmt::arg("path", saved)));
}

void MainWindow::_on_queue_complete(QueueCompleteEvent& /*event*/) {
    if (closing_) {
        return;
    }
    // The last sentence of a batch is the one a screen reader is left with: it must not call
    // a failure a completion.
    _set_status(batch_.finish());
}

void MainWindow::_post_download_processing(const DownloadItem& item) {
    std::error_code ec;
    // The file is tested on disk, because an item can be reported complete without a single file
    // under its recorded name. Without one there is nothing to normalise.
    if (item.filename.empty() || !fs::is_regular_file(path_from_utf8(item.filename), ec)) {
        return;
    }
    // Video is left as it was downloaded; only audio items are normalised, and only if the setting
    // is on when the item finishes. The target loudness is read here, so a later change applies to
    // later files.
    if (!settings_.normalization_enabled() || item.media_type != "audio") {
        return;
    }
    // Two full ffmpeg passes can take minutes: they run on the normaliser's own thread, one
    // file at a time in completion order, and the window stays responsive meanwhile.
    normalizer_->enqueue({path_from_utf8(item.filename), settings_.target_lufs()});
}

// ---------------------------------------------------------------- closing

void MainWindow::_on_close(wxCloseEvent& /*event*/) {
    // Set first, because event handlers and waiting sentences test it; some of the steps below can
    // still let events through.
    closing_ = true;
    end_menu_mode(this);
    if (updater_) {
        updater_->stop();
    }
    // The timers stop before the manager, or one of them could start a check or make the manager
    // while the rest is being taken down.
    clipboard_timer_.Stop();
    update_timer_.Stop();
    ytdlp_timer_.Stop();
    manager_timer_.Stop();
    // From here on no worker thread can reach the window. The detached threads may run on, holding
    // the target and the objects they were given.
    event_target_->detach();
    // Before the queue stops: stopping marks running downloads Cancelled, and they must come
    // back next time as the interrupted downloads they are.
    _close_queue_file();
    if (manager_) {
        manager_->stop();
    }
    // No download or conversion may outlive the application: stop every child's process group,
    // also one the normaliser starts while we wait for it to give up.
    terminate_all_children();
    // Waits at most the two seconds of NORMALIZER_STOP_WAIT, looking every 20 milliseconds, so
    // about a hundred times. The children are stopped in each round because the normaliser may
    // start its second pass after the first one was killed. The steady clock keeps the limit right
    // if the system time changes.
    const auto deadline = std::chrono::steady_clock::now() + NORMALIZER_STOP_WAIT;
    while (normalizer_->pending() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        terminate_all_children();
    }
    if (normalizer_->pending() > 0) {
        // Its thread would keep the process waiting; the process ends without it.
        static_cast<void>(normalizer_.release());
    }
    // This handler replaces the default one, so the frame has to be destroyed here. wx deletes a
    // frame after its pending events, so the destructor runs later and not inside this call.
    Destroy();
}

}  // namespace tavisk
