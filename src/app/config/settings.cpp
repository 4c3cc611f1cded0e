/*
 * Holds the program's settings as one JSON tree that starts from built-in defaults and takes the
 * saved file's values on top. Loading rebuilds the tree, set changes one key and writes the whole
 * tree back, and the typed accessors read through get_string, get_int and get_bool, which fall
 * back when a value has another type. The tree may therefore hold whatever a hand-edited file
 * contained: the checks happen on reading, not on loading. The folder helpers come first because
 * both the defaults and the config path need them.
 */
#include "app/config/settings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "app/config/languages.h"
#include "app/constants.h"
#include "app/core/filename_templates.h"
#include "app/utils/atomic_file.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/platform.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

constexpr const char* SETTINGS_FILE_NAME = "settings.json";

// The error_code form reports a failure instead of throwing, and a folder that exists already is
// no error, so this can run on every request for a path.
fs::path ensure_folder(fs::path folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        logger()->warn("Cannot create folder {}: {}", path_to_utf8(folder), ec.message());
    }
    return folder;
}

// Saved keys win over the defaults whatever their type; only two objects merge deeper.
void merge_into(Json& target, const Json& saved) {
    // With the default audio {"default_format": "mp3", "default_quality": "best"} and a saved
    // {"default_format": "opus"}, the format becomes "opus" and the quality stays "best". A saved
    // "audio": 5 replaces the whole section, which the readers below have to bear.
    for (const auto& [key, value] : saved.items()) {
        auto it = target.find(key);
        if (it != target.end() && it->is_object() && value.is_object()) {
            merge_into(*it, value);
        } else {
            // Keys the defaults do not know are added too, so they survive a load followed by a
            // save.
            target[key] = value;
        }
    }
}

fs::path normalized(const fs::path& path) {
    std::error_code ec;
    fs::path result = fs::absolute(path, ec);
    if (ec) {
        result = path;
    }
    result = result.lexically_normal();
    // A trailing separator leaves an empty file name: "/a/b/../c/" becomes "/a/c/" and then
    // "/a/c", equal to the same folder written without the slash. The relative-path test spares a
    // bare root such as "/", which has nothing to cut off.
    if (!result.has_filename() && result.has_relative_path()) {
        result = result.parent_path();
    }
    return platform::case_folded(result);
}

}  // namespace

fs::path get_config_dir(const AppFolders& folders) {
    return ensure_folder(folders.config);
}

fs::path get_config_path(const AppFolders& folders) {
    return get_config_dir(folders) / SETTINGS_FILE_NAME;
}

fs::path get_temp_dir(const AppFolders& folders) {
    return ensure_folder(folders.temp);
}

fs::path get_default_output_folder(const AppFolders& folders) {
    return ensure_folder(folders.media);
}

Json default_settings(const AppFolders& folders) {
    Json defaults = Json::object();
    defaults["general"] = {
        {"default_output_folder", ""},
        {"duplicate_file_behavior", "rename"},
        {"language", "en"},
        {"check_updates", true},
    };
    defaults["download"] = {
        {"concurrent_downloads", DEFAULT_CONCURRENT_DOWNLOADS},
        {"retry_count", DEFAULT_RETRY_COUNT},
        {"temp_directory", path_to_utf8(get_temp_dir(folders))},
        {"speed_limit", 0},
        {"resume_on_start", false},
    };
    defaults["audio"] = {{"default_format", "mp3"}, {"default_quality", "best"}};
    defaults["video"] = {{"default_format", "mp4"}, {"default_quality", "best"}};
    defaults["subtitles"] = {
        {"default_subtitle_option", "none"},
        {"languages", "en.*"},
        {"automatic", false},
        {"format", "srt"},
    };
    defaults["accessibility"] = {
        {"screen_reader_announcements", DEFAULT_SCREEN_READER_ANNOUNCEMENTS},
        {"progress_announce_interval", DEFAULT_PROGRESS_ANNOUNCE_INTERVAL},
    };
    defaults["notifications"] = {
        {"enabled", DEFAULT_NOTIFICATIONS_ENABLED},
        {"notify_started", DEFAULT_NOTIFY_STARTED},
        {"notify_completed", DEFAULT_NOTIFY_COMPLETED},
        {"notify_failed", DEFAULT_NOTIFY_FAILED},
        {"notify_cancelled", DEFAULT_NOTIFY_CANCELLED},
        {"notify_playlist", DEFAULT_NOTIFY_PLAYLIST},
    };
    defaults["filename"] = {{"template", std::string(DEFAULT_FILENAME_TEMPLATE)},
                            {"template_name", "title"}};
    // The double braces matter: a list of key and value pairs becomes an object, while a single
    // pair of texts would become an array of two strings.
    defaults["organization"] = {{"mode", "none"}};
    defaults["metadata"] = {
        {"edit_before_download", false},
        {"default_artist", ""},
        {"default_album", ""},
        {"default_genre", ""},
    };
    defaults["normalization"] = {{"enabled", false}, {"mode", "off"}, {"target_lufs", "-16"}};
    defaults["duplicate_detection"] = {{"mode", "ask"}};
    defaults["tags"] = {
        {"embed_chapters", false},
        {"split_chapters", false},
        {"embed_metadata", false},
        {"embed_cover", false},
    };
    defaults["network"] = {
        {"proxy", ""},           {"cookies", "none"},  {"cookies_browser", "firefox"},
        {"cookies_profile", ""}, {"cookies_file", ""},
    };
    defaults["sponsorblock"] = {{"mode", "off"}, {"categories", Json::array({"sponsor"})}};
    return defaults;
}

// The config path is computed from folders_, not from the moved-from parameter, so folders_ has to
// stay declared before config_path_ in the class.
Settings::Settings(AppFolders folders)
    : folders_(std::move(folders)), config_path_(get_config_path(folders_)) {
    load();
}

void Settings::load() {
    // The defaults go in first, so each early return below leaves a complete set, and a key the
    // file lacks still has a value. Changes in memory that were not saved are lost here.
    data_ = default_settings(folders_);

    std::error_code ec;
    // A missing file is the normal state of a first start and is not logged. With the error_code
    // form, a file whose state cannot be told counts as missing as well.
    if (!fs::exists(config_path_, ec)) {
        return;
    }
    std::ifstream in(config_path_, std::ios::binary);
    if (!in) {
        logger()->warn("Cannot read settings file {}; using the defaults",
                       path_to_utf8(config_path_));
        return;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The parser rejects bytes that are not UTF-8, so one test covers both kinds of damage.
    const Json saved = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions switched off, a failed parse gives a discarded value, which must be caught
    // here before it is used as JSON.
    if (saved.is_discarded()) {
        logger()->warn("Settings file {} is not valid JSON; using the defaults",
                       path_to_utf8(config_path_));
        return;
    }
    if (!saved.is_object()) {
        logger()->warn("Settings file {} does not hold an object; using the defaults",
                       path_to_utf8(config_path_));
        return;
    }
    merge_into(data_, saved);
}

bool Settings::save() {
    std::string text;
    try {
        // Two spaces of indent, with non-ASCII text written as it is. The replace handler puts
        // U+FFFD in place of bytes that are not UTF-8, where the default handler would throw and
        // stop the save.
        text = data_.dump(2, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception& e) {
        logger()->warn("Cannot save settings to {}: {}", path_to_utf8(config_path_), e.what());
        return false;
    }
    // The user may open the file in an editor; it gets the platform's own line ends.
    if (const std::string_view end = platform::line_end(); end != "\n") {
        // dump escapes line breaks inside strings, so each '\n' met here stands between JSON
        // tokens and can be converted without changing a value.
        std::string converted;
        converted.reserve(text.size() + text.size() / 16);
        for (const char c : text) {
            if (c == '\n') {
                converted += end;
            } else {
                converted += c;
            }
        }
        text = std::move(converted);
    }
    std::error_code ec;
    // The result is not looked at: if the folder is still missing, the write that follows fails
    // and its error is the one logged.
    fs::create_directories(config_path_.parent_path(), ec);
    std::string error;
    if (!write_file_atomically(config_path_, text, &error)) {
        logger()->warn("Cannot save settings to {}: {}", path_to_utf8(config_path_), error);
        return false;
    }
    return true;
}

// ordered_json keeps its members in a vector, so the returned pointer holds until a section is
// added or load replaces the tree; fetch it again after either.
Json* Settings::get(std::string_view section) {
    const auto it = data_.find(section);
    return it == data_.end() ? nullptr : &*it;
}

const Json* Settings::get(std::string_view section) const {
    const auto it = data_.find(section);
    return it == data_.end() ? nullptr : &*it;
}

Json Settings::get(std::string_view section, std::string_view key, Json default_value) const {
    const Json* held = get(section);
    if (held == nullptr || !held->is_object()) {
        return default_value;
    }
    const auto it = held->find(key);
    // A key stored as null comes back as null; the default stands in for an absent key alone.
    return it == held->end() ? default_value : *it;
}

bool Settings::set(std::string_view section, std::string_view key, Json value) {
    Json* held = get(section);
    if (held == nullptr || !held->is_object()) {
        // A hand-edited "audio": 5 becomes an empty object here and then takes the one key. The
        // section's other keys read as their callers' defaults until the next load merges the
        // built-in ones under it again.
        held = &(data_[std::string(section)] = Json::object());
    }
    (*held)[std::string(key)] = std::move(value);
    return save();
}

bool Settings::is_default_output_folder(const fs::path& path) const {
    // No chosen folder is answered before any path is built, so the media folder is not created
    // for this case.
    if (path.empty()) {
        return true;
    }
    const fs::path candidate = normalized(path);
    if (candidate == normalized(get_default_output_folder(folders_))) {
        return true;
    }
    // Earlier versions stored their automatic folder only in the portable layout's settings; an
    // installed copy's user who picks ~/Downloads means that folder.
    return folders_.layout == FolderLayout::Portable && !LEGACY_DEFAULT_OUTPUT.empty() &&
           candidate == normalized(LEGACY_DEFAULT_OUTPUT);
}

std::string Settings::get_string(std::string_view section, std::string_view key,
                                 std::string_view default_value) const {
    // Without a default of its own, get returns null for a missing key. Null is no string, so a
    // missing key and a value of the wrong type share one way out; get_int and get_bool rely on
    // the same.
    const Json value = get(section, key);
    return value.is_string() ? value.get<std::string>() : std::string(default_value);
}

int Settings::get_int(std::string_view section, std::string_view key, int default_value) const {
    using limits = std::numeric_limits<int>;
    const Json value = get(section, key);
    // Unsigned values must be tested first, since is_number_integer is true for them too and a
    // large one would not fit int64_t. A stored 3000000000 exceeds the int range and gives the
    // default.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(limits::max()) ? static_cast<int>(number)
                                                                   : default_value;
    }
    if (value.is_number_integer()) {
        // Negative numbers from the file arrive here, as do signed integers put in by set before
        // any reload.
        const auto number = value.get<std::int64_t>();
        return number >= limits::min() && number <= limits::max() ? static_cast<int>(number)
                                                                  : default_value;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 3.0 reads as 3, while 3.5 gives the default. The range is checked before the cast
        // because converting a double that int cannot hold is undefined behaviour.
        if (std::isfinite(number) && std::trunc(number) == number && number >= limits::min() &&
            number <= limits::max()) {
            return static_cast<int>(number);
        }
    }
    return default_value;
}

bool Settings::get_bool(std::string_view section, std::string_view key, bool default_value) const {
    const Json value = get(section, key);
    // Nothing is converted: a stored 1 or "true" is no boolean and gives the default.
    return value.is_boolean() ? value.get<bool>() : default_value;
}

std::string Settings::default_output_folder() const {
    const std::string stored = get_string("general", "default_output_folder", "");
    // A stored folder that counts as the default is answered with the media folder's present path,
    // so a stored legacy path in the portable layout also leads to the media folder.
    if (is_default_output_folder(path_from_utf8(stored))) {
        return path_to_utf8(get_default_output_folder(folders_));
    }
    return stored;
}

std::string Settings::duplicate_behavior() const {
    return get_string("general", "duplicate_file_behavior", "rename");
}

std::string Settings::language() const {
    // Two fallbacks work in turn: a value that is not text becomes "en" in get_string, and a text
    // that names no shipped language becomes "en" in checked_language.
    return checked_language(get_string("general", "language", std::string(SOURCE_LANGUAGE)));
}

int Settings::concurrent_downloads() const {
    return get_int("download", "concurrent_downloads", DEFAULT_CONCURRENT_DOWNLOADS);
}

int Settings::retry_count() const {
    // A hand-edited file may hold a negative count; it means no retries.
    return std::max(0, get_int("download", "retry_count", DEFAULT_RETRY_COUNT));
}

int Settings::speed_limit() const {
    return get_int("download", "speed_limit", 0);
}

bool Settings::resume_on_start() const {
    return get_bool("download", "resume_on_start", false);
}

std::string Settings::default_audio_format() const {
    // The type alone is checked: "MP3" or an unknown format is returned as stored, so callers do
    // their own matching. The settings form lowers the case first.
    return get_string("audio", "default_format", "mp3");
}

std::string Settings::default_audio_quality() const {
    return get_string("audio", "default_quality", "best");
}

std::string Settings::default_video_format() const {
    return get_string("video", "default_format", "mp4");
}

std::string Settings::default_video_quality() const {
    return get_string("video", "default_quality", "best");
}

bool Settings::screen_reader_announcements() const {
    return get_bool("accessibility", "screen_reader_announcements",
                    DEFAULT_SCREEN_READER_ANNOUNCEMENTS);
}

int Settings::progress_announce_interval() const {
    return get_int("accessibility", "progress_announce_interval",
                   DEFAULT_PROGRESS_ANNOUNCE_INTERVAL);
}

std::string Settings::filename_template() const {
    const std::string stored = get_string("filename", "template", DEFAULT_FILENAME_TEMPLATE);
    // The file may have been edited by hand: its template is checked as the dialog checks a
    // typed one.
    if (filename_template_problem(stored)) {
        // The stored template itself is left in data_, so the warning comes with each call until
        // another template is set.
        logger()->warn(
            "The filename template '{}' in the settings would lead out of the output "
            "folder; the default template is used",
            stored);
        return std::string(DEFAULT_FILENAME_TEMPLATE);
    }
    return stored;
}

std::string Settings::filename_template_name() const {
    return get_string("filename", "template_name", "title");
}

std::string Settings::organization_mode() const {
    return get_string("organization", "mode", "none");
}

bool Settings::normalization_enabled() const {
    return get_bool("normalization", "enabled", false);
}

std::string Settings::normalization_mode() const {
    return get_string("normalization", "mode", "off");
}

std::string Settings::target_lufs() const {
    // The loudness is kept as text. A file holding the number -14 reads as "-16" here, which is
    // why the settings form fetches this key unconverted.
    return get_string("normalization", "target_lufs", "-16");
}

std::string Settings::duplicate_detection_mode() const {
    return get_string("duplicate_detection", "mode", "ask");
}

}  // namespace tavisk
