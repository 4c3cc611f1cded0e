#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/utils/app_folders.h"
#include "app/utils/platform.h"

// Settings, history, temporary files and the default download folder live where the program's
// folder layout puts them (app_folders.h): below the program's own folder when it is portable.
namespace tavisk {

using Json = nlohmann::ordered_json;

// Each of these creates its folder (with parents) when it is missing; a folder that cannot be
// created is logged and its path returned all the same.
std::filesystem::path get_config_dir(const AppFolders& folders = app_folders());
std::filesystem::path get_config_path(const AppFolders& folders = app_folders());
std::filesystem::path get_temp_dir(const AppFolders& folders = app_folders());
std::filesystem::path get_default_output_folder(const AppFolders& folders = app_folders());

// The automatic download folder of earlier versions; it still means "no folder chosen".
// Empty when the home folder cannot be told.
inline const std::filesystem::path LEGACY_DEFAULT_OUTPUT =
    platform::home_dir().empty() ? std::filesystem::path() : platform::home_dir() / "Downloads";

// Every section and key with its default, in the order the file is written. Building it creates
// the config folder and its temp folder, whose full path is the default temp_directory.
Json default_settings(const AppFolders& folders = app_folders());

// The store over config/settings.json. Reads never fail: a file that cannot be used leaves the
// defaults, and a value of the wrong type reads as its accessor's default. Every set saves the
// whole file at once; a save that fails is logged and the value stays in memory.
// Not thread-safe: it is used from the GUI thread only.
class Settings {
  public:
    explicit Settings(AppFolders folders = app_folders());

    // Back to the defaults, then the saved file merged over them.
    void load();
    // Writes the whole map; false when the file could not be written.
    bool save();

    // The live section (whatever its type), or nullptr when there is none.
    Json* get(std::string_view section);
    const Json* get(std::string_view section) const;
    // The stored value, unconverted; default_value when the section is missing or not an
    // object, or the key is missing.
    Json get(std::string_view section, std::string_view key, Json default_value = nullptr) const;
    // Stores the value (a section that is missing or not an object becomes one) and saves;
    // returns what save returned.
    bool set(std::string_view section, std::string_view key, Json value);

    // True for "", for the media folder and, in the portable layout, for LEGACY_DEFAULT_OUTPUT,
    // compared as absolute, lexically normal paths. Creates the media folder when path is not
    // empty.
    bool is_default_output_folder(const std::filesystem::path& path) const;

    // The chosen download folder, or the full path of the media folder when none is chosen.
    std::string default_output_folder() const;
    std::string duplicate_behavior() const;
    // general.language as checked_language takes it (languages.h).
    std::string language() const;
    int concurrent_downloads() const;
    int retry_count() const;
    int speed_limit() const;
    // Whether downloads the last session left unfinished start by themselves.
    bool resume_on_start() const;
    std::string default_audio_format() const;
    std::string default_audio_quality() const;
    std::string default_video_format() const;
    std::string default_video_quality() const;
    bool screen_reader_announcements() const;
    int progress_announce_interval() const;
    // The stored template, or DEFAULT_FILENAME_TEMPLATE for one the Settings dialog would
    // refuse (filename_template_problem).
    std::string filename_template() const;
    std::string filename_template_name() const;
    std::string organization_mode() const;
    bool normalization_enabled() const;
    std::string normalization_mode() const;
    std::string target_lufs() const;
    std::string duplicate_detection_mode() const;

    const AppFolders& folders() const { return folders_; }
    const std::filesystem::path& config_path() const { return config_path_; }
    const Json& data() const { return data_; }

  private:
    std::string get_string(std::string_view section, std::string_view key,
                           std::string_view default_value) const;
    int get_int(std::string_view section, std::string_view key, int default_value) const;
    bool get_bool(std::string_view section, std::string_view key, bool default_value) const;

    AppFolders folders_;
    std::filesystem::path config_path_;
    Json data_;
};

}  // namespace tavisk
