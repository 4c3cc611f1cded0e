#include "app/config/settings_form.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <type_traits>

#include "app/app_info.h"
#include "app/config/languages.h"
#include "app/config/settings.h"
#include "app/constants.h"
#include "app/core/engine.h"
#include "app/core/ffmpeg.h"
#include "app/core/filename_templates.h"
#include "app/core/js_runtime.h"
#include "app/core/translation.h"
#include "app/core/ytdlp_update.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/platform.h"
#include "app/utils/unicode.h"

namespace tavisk {

namespace {

constexpr std::array<std::string_view, 5> RETRY_CHOICES = {"0", "1", "2", "3", "5"};
constexpr std::array<std::string_view, 5> INTERVAL_CHOICES = {"1", "2", "3", "5", "10"};
constexpr std::array<std::string_view, 3> DUP_DETECT_VALUES = {"ask", "always", "skip"};
constexpr int RESET_RETRY = 3;        // the entry "3"
constexpr int RESET_TARGET_LUFS = 1;  // "-16 LUFS (Podcasts)"
constexpr int RESET_INTERVAL = 3;     // the entry "5"

template <typename Range, typename Convert>
std::vector<std::string> texts_of(const Range& range, Convert convert) {
    std::vector<std::string> texts;
    for (const auto& entry : range) {
        texts.push_back(convert(entry));
    }
    return texts;
}

std::vector<std::string> plain(std::span<const std::string_view> list) {
    return texts_of(list, [](std::string_view text) { return std::string(text); });
}

template <typename Options>
std::vector<std::string> labels(const Options& options) {
    return texts_of(options, [](const auto& option) { return std::string(option.label); });
}

int index_in(const std::vector<std::string>& list, std::string_view text) {
    const auto it = std::find(list.begin(), list.end(), text);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

int index_ignoring_case(const std::vector<std::string>& list, const std::string& text) {
    const std::string lower = unicode::to_lower(text);
    const auto it = std::find_if(list.begin(), list.end(), [&lower](const std::string& entry) {
        return unicode::to_lower(entry) == lower;
    });
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

template <typename T, std::size_t N>
int index_of_value_or_none(const std::array<BasicChoice<T>, N>& options,
                           const std::type_identity_t<T>& value) {
    const auto index = index_of_value(options, value);
    return index ? static_cast<int>(*index) : -1;
}

int index_in(std::span<const std::string_view> list, std::string_view text) {
    const auto index = index_of(list, text);
    return index ? static_cast<int>(*index) : -1;
}

// The entry at index, or nothing for an index outside the list.
template <typename List>
auto entry_at(const List& list, int index) -> std::optional<std::decay_t<decltype(list[0])>> {
    if (index < 0 || static_cast<std::size_t>(index) >= std::size(list)) {
        return std::nullopt;
    }
    return list[static_cast<std::size_t>(index)];
}

std::string selected_text(const std::vector<std::string>& list, int index) {
    return entry_at(list, index).value_or("");
}

int parse_whole_number(const std::string& text) {
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || stop != end) {
        throw SettingsFormError("'" + text + "' is not a whole number");
    }
    return number;
}

// Python's truth value, for keys read without a typed accessor.
bool truthy(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        return !value.get_ref<const std::string&>().empty();
    }
    if (value.is_array() || value.is_object()) {
        return !value.empty();
    }
    return false;
}

// A text field shows a stored number or flag as it is written in the file.
std::string field_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.is_null() ? std::string() : value.dump();
}

void store_output_folder(const SettingsForm& form, Settings& settings) {
    const std::string& folder =
        form.output_folder.empty() ? form.out_output_folder : form.output_folder;
    // The default folders are never stored by path, so they follow the program when it moves.
    const bool is_default = settings.is_default_output_folder(path_from_utf8(folder));
    settings.set("general", "default_output_folder", is_default ? "" : folder);
}

void store_download_options(const DownloadOptions& options, Settings& settings) {
    settings.set("subtitles", "default_subtitle_option", options.subtitles);
    settings.set("subtitles", "languages", options.subtitle_languages);
    settings.set("subtitles", "automatic", options.automatic_subtitles);
    settings.set("subtitles", "format", options.subtitle_format);
    settings.set("tags", "embed_chapters", options.embed_chapters);
    settings.set("tags", "split_chapters", options.split_chapters);
    settings.set("tags", "embed_metadata", options.embed_metadata);
    settings.set("tags", "embed_cover", options.embed_cover);
    settings.set("network", "proxy", options.proxy);
    settings.set("network", "cookies", options.cookies);
    settings.set("network", "cookies_browser", options.cookies_browser);
    settings.set("network", "cookies_profile", options.cookies_profile);
    settings.set("network", "cookies_file", options.cookies_file);
    settings.set("sponsorblock", "mode", options.sponsorblock);
    settings.set("sponsorblock", "categories", Json(options.sponsorblock_categories));
}

template <typename T>
void store_if(Settings& settings, std::string_view section, std::string_view key,
              const std::optional<T>& value) {
    if (value) {
        settings.set(section, key, Json(*value));
    }
}

// The language choice's entries: "system" first, then the shipped languages in their order.
int language_index(const std::string& code) {
    if (code == SYSTEM_LANGUAGE) {
        return 0;
    }
    const auto& all = shipped_languages();
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const Language& l) { return l.code == code; });
    return found == all.end() ? -1 : static_cast<int>(found - all.begin()) + 1;
}

std::optional<std::string> language_code(int index) {
    if (index == 0) {
        return std::string(SYSTEM_LANGUAGE);
    }
    const auto& all = shipped_languages();
    if (index < 1 || index > static_cast<int>(all.size())) {
        return std::nullopt;
    }
    return all[static_cast<std::size_t>(index - 1)].code;
}

}  // namespace

std::string notifications_enabled_label() {
    return "Enable " + std::string(platform::notification_service_name()) + " notifications";
}

std::string check_updates_label() {
    return std::string("Check for updates on ") + UPDATE_SITE_NAME + " when the program starts";
}

const SettingsChoiceLists& settings_choice_lists() {
    static const SettingsChoiceLists lists = [] {
        SettingsChoiceLists l;
        l.language.push_back(tr("System language"));
        for (const Language& language : shipped_languages()) {
            l.language.push_back(language.name);
        }
        l.duplicate = labels(DUPLICATE_OPTIONS);
        l.concurrent = labels(CONCURRENT_OPTIONS);
        l.retry = plain(RETRY_CHOICES);
        l.speed = labels(SPEED_LIMIT_OPTIONS);
        l.dup_detect = labels(DUPLICATE_DETECTION_OPTIONS);
        l.filename_template = labels(TEMPLATE_PRESETS);
        l.organization = labels(ORGANIZATION_OPTIONS);
        l.audio_format =
            texts_of(AUDIO_FORMATS, [](auto f) { return unicode::ascii_upper(std::string(f)); });
        l.audio_quality = labels(AUDIO_QUALITY_OPTIONS);
        l.video_format =
            texts_of(VIDEO_FORMATS, [](auto f) { return unicode::ascii_upper(std::string(f)); });
        l.video_quality = labels(VIDEO_QUALITY_OPTIONS);
        l.norm_mode = labels(NORMALIZATION_OPTIONS);
        l.target_lufs = labels(TARGET_LOUDNESS_OPTIONS);
        l.interval = plain(INTERVAL_CHOICES);
        return l;
    }();
    return lists;
}

SettingsForm load_settings_form(const Settings& settings) {
    const SettingsChoiceLists& lists = settings_choice_lists();
    SettingsForm form;
    form.output_folder = settings.default_output_folder();
    form.out_output_folder = form.output_folder;
    form.check_updates = truthy(settings.get("general", "check_updates", true));
    form.resume_on_start = settings.resume_on_start();
    form.options = download_options_from(settings);
    form.auto_update_ytdlp = truthy(settings.get("tools", "auto_update_ytdlp", true));

    form.language = language_index(settings.language());
    form.duplicate = index_ignoring_case(lists.duplicate, settings.duplicate_behavior());
    form.concurrent = index_in(lists.concurrent, std::to_string(settings.concurrent_downloads()));
    form.retry = index_in(lists.retry, std::to_string(settings.retry_count()));
    form.speed = index_of_value_or_none(SPEED_LIMIT_OPTIONS, settings.speed_limit());
    form.dup_detect = std::max(0, index_in(DUP_DETECT_VALUES, settings.duplicate_detection_mode()));

    const auto preset_keys = texts_of(TEMPLATE_PRESETS, [](auto p) { return std::string(p.key); });
    form.filename_template = index_in(preset_keys, settings.filename_template_name());
    form.custom_template = settings.filename_template();
    form.organization = index_in(ORGANIZATION_VALUES, settings.organization_mode());

    form.audio_format =
        index_in(lists.audio_format, unicode::ascii_upper(settings.default_audio_format()));
    form.audio_quality =
        index_of_value_or_none(AUDIO_QUALITY_OPTIONS, settings.default_audio_quality());
    form.video_format =
        index_in(lists.video_format, unicode::ascii_upper(settings.default_video_format()));
    form.video_quality =
        index_of_value_or_none(VIDEO_QUALITY_OPTIONS, settings.default_video_quality());

    form.meta_edit = truthy(settings.get("metadata", "edit_before_download", false));
    form.default_artist = field_text(settings.get("metadata", "default_artist", ""));
    form.default_album = field_text(settings.get("metadata", "default_album", ""));
    form.default_genre = field_text(settings.get("metadata", "default_genre", ""));

    form.norm_enabled = settings.normalization_enabled();
    form.norm_mode = index_in(NORMALIZATION_VALUES, settings.normalization_mode());
    // Read unconverted: a number must not pass for the text of an entry (the accessor would
    // give its default for it).
    const Json lufs = settings.get("normalization", "target_lufs", "-16");
    form.target_lufs =
        lufs.is_string() ? index_of_value_or_none(TARGET_LOUDNESS_OPTIONS, lufs.get<std::string>())
                         : -1;

    form.notif_enabled = truthy(settings.get("notifications", "enabled", true));
    form.notif_started = truthy(settings.get("notifications", "notify_started", true));
    form.notif_completed = truthy(settings.get("notifications", "notify_completed", true));
    form.notif_failed = truthy(settings.get("notifications", "notify_failed", true));
    form.notif_cancelled = truthy(settings.get("notifications", "notify_cancelled", true));
    form.notif_playlist = truthy(settings.get("notifications", "notify_playlist", true));

    form.screen_reader = settings.screen_reader_announcements();
    form.interval = index_in(lists.interval, std::to_string(settings.progress_announce_interval()));
    return form;
}

void save_settings_form(const SettingsForm& form, Settings& settings) {
    if (const auto problem = options_problem(form.options)) {
        throw SettingsFormError(*problem);
    }
    const std::string pattern = unicode::strip_space(form.custom_template);
    if (const auto problem = filename_template_problem(pattern)) {
        throw SettingsFormError(*problem);
    }
    const SettingsChoiceLists& lists = settings_choice_lists();
    store_output_folder(form, settings);
    store_download_options(known_options(form.options), settings);
    settings.set("general", "check_updates", form.check_updates);
    if (const auto language = language_code(form.language)) {
        settings.set("general", "language", *language);
    }
    settings.set("download", "resume_on_start", form.resume_on_start);
    // Written only once it differs from the default, so that saving the dialog leaves a file
    // without the section as it was.
    if (settings.get("tools", "auto_update_ytdlp", true) != form.auto_update_ytdlp) {
        settings.set("tools", "auto_update_ytdlp", form.auto_update_ytdlp);
    }
    settings.set("general", "duplicate_file_behavior",
                 unicode::ascii_lower(selected_text(lists.duplicate, form.duplicate)));
    settings.set("download", "concurrent_downloads",
                 parse_whole_number(selected_text(lists.concurrent, form.concurrent)));
    settings.set("download", "retry_count",
                 parse_whole_number(selected_text(lists.retry, form.retry)));
    if (const auto speed = entry_at(SPEED_LIMIT_OPTIONS, form.speed)) {
        settings.set("download", "speed_limit", speed->value);
    }
    store_if(settings, "duplicate_detection", "mode", entry_at(DUP_DETECT_VALUES, form.dup_detect));

    settings.set("audio", "default_format",
                 unicode::ascii_lower(selected_text(lists.audio_format, form.audio_format)));
    if (const auto quality = entry_at(AUDIO_QUALITY_OPTIONS, form.audio_quality)) {
        settings.set("audio", "default_quality", quality->value);
    }
    settings.set("video", "default_format",
                 unicode::ascii_lower(selected_text(lists.video_format, form.video_format)));
    if (const auto quality = entry_at(VIDEO_QUALITY_OPTIONS, form.video_quality)) {
        settings.set("video", "default_quality", quality->value);
    }

    if (const auto preset = entry_at(TEMPLATE_PRESETS, form.filename_template)) {
        settings.set("filename", "template_name", preset->key);
    }
    if (!pattern.empty()) {
        settings.set("filename", "template", pattern);
    }
    store_if(settings, "organization", "mode", entry_at(ORGANIZATION_VALUES, form.organization));

    settings.set("metadata", "edit_before_download", form.meta_edit);
    settings.set("metadata", "default_artist", unicode::strip_space(form.default_artist));
    settings.set("metadata", "default_album", unicode::strip_space(form.default_album));
    settings.set("metadata", "default_genre", unicode::strip_space(form.default_genre));

    settings.set("normalization", "enabled", form.norm_enabled);
    store_if(settings, "normalization", "mode", entry_at(NORMALIZATION_VALUES, form.norm_mode));
    if (const auto lufs = entry_at(TARGET_LOUDNESS_OPTIONS, form.target_lufs)) {
        settings.set("normalization", "target_lufs", lufs->value);
    }

    settings.set("notifications", "enabled", form.notif_enabled);
    settings.set("notifications", "notify_started", form.notif_started);
    settings.set("notifications", "notify_completed", form.notif_completed);
    settings.set("notifications", "notify_failed", form.notif_failed);
    settings.set("notifications", "notify_cancelled", form.notif_cancelled);
    settings.set("notifications", "notify_playlist", form.notif_playlist);

    settings.set("accessibility", "screen_reader_announcements", form.screen_reader);
    settings.set("accessibility", "progress_announce_interval",
                 parse_whole_number(selected_text(lists.interval, form.interval)));
}

SettingsForm reset_settings_form(SettingsForm form, const AppFolders& folders) {
    form.output_folder = path_to_utf8(get_default_output_folder(folders));
    form.out_output_folder = form.output_folder;
    form.check_updates = true;
    form.resume_on_start = false;
    form.options = DownloadOptions{};
    form.auto_update_ytdlp = true;
    form.concurrent = 0;
    form.retry = RESET_RETRY;
    form.speed = 0;
    form.dup_detect = 0;
    form.filename_template = 0;
    form.custom_template = DEFAULT_FILENAME_TEMPLATE;
    form.organization = 0;
    form.audio_format = 0;
    form.audio_quality = 0;
    form.video_format = 0;
    form.video_quality = 0;
    form.norm_enabled = false;
    form.norm_mode = 0;
    form.target_lufs = RESET_TARGET_LUFS;
    form.notif_enabled = true;
    form.notif_started = true;
    form.notif_completed = true;
    form.notif_failed = true;
    form.notif_cancelled = true;
    form.notif_playlist = true;
    form.screen_reader = true;
    form.interval = RESET_INTERVAL;
    return form;
}

std::string describe_layout(FolderLayout layout) {
    return layout == FolderLayout::Portable
               ? "Portable (every file is kept in the program's folder)"
               : "Installed (files are kept in the user's own folders)";
}

std::string describe_ytdlp_copy(const EngineLocation& location, const AppFolders& folders) {
    switch (location.kind) {
        case EngineLocation::Kind::None:
            return "None";
        case EngineLocation::Kind::InProcess:
            return "The yt-dlp library inside the program";
        case EngineLocation::Kind::Program:
            break;
    }
    std::error_code ec;
    const auto managed = std::filesystem::absolute(ytdlp_update::managed_copy(folders.data), ec);
    // A path the user typed may spell the managed copy in another letter case, which on
    // Windows still names the same file.
    if (!ec &&
        platform::case_folded(path_from_utf8(location.program)) == platform::case_folded(managed)) {
        return "The program's own copy, kept current";
    }
    if (location.program.find_first_of("/\\") == std::string::npos) {
        return "The system's copy, on the search path";
    }
    return "The copy beside the program";
}

InstalledComponents installed_components(const YtdlpEngine& engine, const FFmpegProcessor& ffmpeg,
                                         const AppFolders& folders) {
    const EngineLocation location = engine.location();
    // A setup probed here has asked the tool for its version already.
    std::optional<js_runtime::Setup> setup;
    std::string ytdlp_version;
    if (location.kind != EngineLocation::Kind::None) {
        setup = engine.js_setup();
        if (!setup) {
            setup = probe_js_setup(engine, folders.data);
            ytdlp_version = setup->support.ytdlp_version;
        }
    }
    if (ytdlp_version.empty()) {
        ytdlp_version = engine.version();
    }
    InstalledComponents components{ytdlp_version,
                                   ffmpeg.version(),
                                   ffmpeg.ffprobe_version(),
                                   ffmpeg.ffmpeg_path(),
                                   ffmpeg.ffprobe_path(),
                                   {},
                                   std::nullopt,
                                   {},
                                   {},
                                   {}};
    components.ytdlp_copy = describe_ytdlp_copy(location, folders);
    components.layout = describe_layout(folders.layout);
    components.settings_folder = path_to_utf8(folders.config);
    components.log_file = path_to_utf8(folders.log / LOG_FILE_NAME);
    if (location.kind == EngineLocation::Kind::Program) {
        components.ytdlp_path = location.program;
    }
    if (setup) {
        components.js_runtime = js_runtime::describe(*setup);
        if (setup->runtime) {
            components.js_runtime_path = path_to_utf8(setup->runtime->path);
        }
    }
    return components;
}

InstalledComponents installed_components() {
    return installed_components(YtdlpEngine(), ffmpeg_processor());
}

std::vector<ComponentRow> component_rows(const InstalledComponents& components) {
    std::vector<ComponentRow> rows = {
        {ComponentRow::Kind::Version, "yt-dlp:", components.ytdlp_version},
    };
    if (!components.ytdlp_copy.empty()) {
        rows.push_back({ComponentRow::Kind::Version, "yt-dlp in use:", components.ytdlp_copy});
    }
    if (!components.js_runtime.empty()) {
        rows.push_back({ComponentRow::Kind::Version, "JavaScript runtime:", components.js_runtime});
    }
    rows.insert(rows.end(),
                {
                    {ComponentRow::Kind::Version, "FFmpeg:", components.ffmpeg_version},
                    {ComponentRow::Kind::Version, "FFprobe:", components.ffprobe_version},
                });
    if (!components.layout.empty()) {
        rows.push_back({ComponentRow::Kind::Version, "Layout:", components.layout});
    }
    const auto add_path = [&rows](const std::optional<std::string>& path, std::string_view bare,
                                  std::string name) {
        if (path && !path->empty() && *path != bare) {
            rows.push_back({ComponentRow::Kind::Path, std::move(name), *path});
        }
    };
    add_path(components.ytdlp_path, "yt-dlp", "yt-dlp path:");
    add_path(components.js_runtime_path, "", "JavaScript runtime path:");
    add_path(components.ffmpeg_path, "ffmpeg", "FFmpeg path:");
    add_path(components.ffprobe_path, "ffprobe", "FFprobe path:");
    add_path(components.settings_folder, "", "Settings folder:");
    add_path(components.log_file, "", "Log file:");
    return rows;
}

}  // namespace tavisk
