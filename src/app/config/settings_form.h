#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/download_options.h"
#include "app/utils/app_folders.h"

// What the settings dialog shows, without the drawing: the state of every control, the entries
// of every choice, and the conversions between that state and the settings store.
namespace tavisk {

struct EngineLocation;

class Settings;
class YtdlpEngine;
class FFmpegProcessor;

// "Enable Windows notifications" on Windows, "Enable desktop notifications" elsewhere: Linux
// desktops have their own notification service, and naming Windows there would mislead.
std::string notifications_enabled_label();

// "Check for updates on tavisk.org when the program starts".
std::string check_updates_label();

// The entries of every choice of the dialog, in the order shown and in the current translation.
// Only shown: what a choice stores follows from the position of its entry.
struct SettingsChoiceLists {
    // "System language", then each shipped language by its own name (languages.h).
    std::vector<std::string> language;
    std::vector<std::string> duplicate;
    std::vector<std::string> concurrent;
    std::vector<std::string> retry;
    std::vector<std::string> speed;
    std::vector<std::string> dup_detect;
    std::vector<std::string> filename_template;
    std::vector<std::string> organization;
    std::vector<std::string> audio_format;
    std::vector<std::string> audio_quality;
    std::vector<std::string> video_format;
    std::vector<std::string> video_quality;
    std::vector<std::string> norm_mode;
    std::vector<std::string> target_lufs;
    std::vector<std::string> interval;
};

// Built on each call, so that the entries follow the translator in place.
SettingsChoiceLists settings_choice_lists();

// One field per control. A choice holds the index of its selected entry, -1 for none.
struct SettingsForm {
    // General
    int language = -1;
    std::string output_folder;
    int duplicate = -1;
    bool check_updates = true;
    bool resume_on_start = false;
    // Download
    int concurrent = -1;
    int retry = -1;
    int speed = -1;
    int dup_detect = 0;
    // Output: a second view of the same folder, read only when the General field is empty.
    std::string out_output_folder;
    // Filename
    int filename_template = -1;
    std::string custom_template = "%(title)s";
    // Organization
    int organization = -1;
    // Audio and video
    int audio_format = -1;
    int audio_quality = -1;
    int video_format = -1;
    int video_quality = -1;
    // Metadata
    bool meta_edit = false;
    std::string default_artist;
    std::string default_album;
    std::string default_genre;
    // Normalization
    bool norm_enabled = false;
    int norm_mode = -1;
    int target_lufs = -1;
    // Notifications
    bool notif_enabled = true;
    bool notif_started = true;
    bool notif_completed = true;
    bool notif_failed = true;
    bool notif_cancelled = true;
    bool notif_playlist = true;
    // Accessibility
    bool screen_reader = true;
    int interval = -1;
    // Engines
    bool auto_update_ytdlp = true;
    // Subtitles, Tags, Network and SponsorBlock: the options every download is queued with.
    DownloadOptions options;

    bool operator==(const SettingsForm&) const = default;
};

// A numeric choice without a selection has no number to store. what() is the sentence for the
// user, "'' is not a whole number".
class SettingsFormError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The controls as the stored settings fill them. A stored value that no entry matches leaves
// its choice at -1, except the duplicate detection mode, which falls back to its first entry.
SettingsForm load_settings_form(const Settings& settings);

// Stores every control through Settings::set, output folder first. Throws SettingsFormError,
// storing nothing, when a download option cannot be used (its what() is the sentence for the
// user), and at the first numeric choice without a selection; what was stored before that stays
// stored.
void save_settings_form(const SettingsForm& form, Settings& settings);

// The factory values of the controls; the language, the duplicate file choice and the metadata
// fields keep theirs. Stores nothing, but creates the default output folder when it is missing.
SettingsForm reset_settings_form(SettingsForm form, const AppFolders& folders);

// The external tools as the Engines tab reports them.
struct InstalledComponents {
    std::string ytdlp_version;
    std::string ffmpeg_version;
    std::string ffprobe_version;
    std::optional<std::string> ffmpeg_path;
    std::optional<std::string> ffprobe_path;
    // Which yt-dlp runs ("The program's own copy, kept current", ...) and where, when it is a
    // file.
    std::string ytdlp_copy;
    std::optional<std::string> ytdlp_path;
    // Where the program keeps its files: the layout in words, the settings folder and the log.
    std::string layout;
    std::string settings_folder;
    std::string log_file;
    // The JavaScript runtime yt-dlp is given, in js_runtime::describe's words, and where it is;
    // empty when no yt-dlp was found. Last, and with initialisers, so that a list of the fields
    // before them still makes a whole value.
    std::string js_runtime = {};
    std::optional<std::string> js_runtime_path = std::nullopt;
};

// Runs each tool once for its version. The JavaScript runtime is the engine's setup when it has
// one, else probed as probe_js_setup does. The no-argument form asks a newly made YtdlpEngine
// and the shared FFmpeg processor.
InstalledComponents installed_components(const YtdlpEngine& engine, const FFmpegProcessor& ffmpeg,
                                         const AppFolders& folders = app_folders());
InstalledComponents installed_components();

// The layout in words: "Portable (...)" or "Installed (...)".
std::string describe_layout(FolderLayout layout);

// Which copy of yt-dlp location is, in words, for a program folder.
std::string describe_ytdlp_copy(const EngineLocation& location, const AppFolders& folders);

struct ComponentRow {
    enum class Kind { Version, Path };
    Kind kind;
    std::string name;
    std::string value;
};

// The version rows (the JavaScript runtime after which yt-dlp is in use) and the layout, then a
// path row for each tool found at a full path rather than by its bare name on the search path
// (the runtime's after yt-dlp's), then the settings folder and the log file.
std::vector<ComponentRow> component_rows(const InstalledComponents& components);

}  // namespace tavisk
