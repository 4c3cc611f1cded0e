/*
 * Translates between stored settings and the state of a settings dialog, where each choice is a
 * position in a list, and gathers the texts of its Engines tab. load_settings_form fills a form,
 * save_settings_form checks it and stores it, and reset_settings_form changes a form without
 * storing anything. A position is the sole link between a shown entry and its stored value, so the
 * lists from settings_choice_lists must keep the order of the value tables. Position -1 means that
 * no entry fits the stored value, and several choices then leave that value alone on saving. For
 * the Engines tab, installed_components collects the facts and component_rows turns them into
 * rows.
 */
#include "app/config/settings_form.h"

#include <algorithm>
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

// What each choice stores, by the position of its entry: the entries shown are translated, so
// a stored value is never read back from one.
constexpr auto CONCURRENT_VALUES = values_of(CONCURRENT_OPTIONS);
// The list skips 4, so a stored retry count of 4 has no entry and loads as -1.
constexpr std::array<int, 5> RETRY_VALUES = {0, 1, 2, 3, 5};
constexpr std::array<int, 5> INTERVAL_VALUES = {1, 2, 3, 5, 10};
constexpr auto DUP_DETECT_VALUES = values_of(DUPLICATE_DETECTION_OPTIONS);
// These three are positions, not values: RETRY_VALUES[3] is 3 and INTERVAL_VALUES[3] is 5. An
// entry inserted before one of them shifts what a reset selects.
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

// A number's entry shows the number as it is written.
std::vector<std::string> numbers(std::span<const int> values) {
    return texts_of(values, [](int value) { return std::to_string(value); });
}

// The entries as the current translation shows them.
template <typename Options>
std::vector<std::string> translated_labels(const Options& options) {
    return texts_of(options, [](const auto& option) { return tr(option.label); });
}

// A format's entry is its file extension in capitals, which no translation changes.
std::vector<std::string> format_names(std::span<const std::string_view> formats) {
    return texts_of(formats, [](std::string_view f) { return unicode::ascii_upper(f); });
}

// Gives the position of the first equal entry, or -1, the form's mark for "nothing selected". The
// overloads below keep the same convention for numbers and fixed tables.
int index_in(const std::vector<std::string>& list, std::string_view text) {
    const auto it = std::find(list.begin(), list.end(), text);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

int index_ignoring_case(std::span<const std::string_view> values, const std::string& text) {
    // Both sides are lowered, so a stored "Rename" finds the entry for "rename".
    const std::string lower = unicode::to_lower(text);
    const auto it = std::find_if(values.begin(), values.end(), [&lower](std::string_view value) {
        return unicode::to_lower(value) == lower;
    });
    return it == values.end() ? -1 : static_cast<int>(it - values.begin());
}

int index_in(std::span<const int> values, int value) {
    const auto it = std::find(values.begin(), values.end(), value);
    return it == values.end() ? -1 : static_cast<int>(it - values.begin());
}

// type_identity_t keeps the value out of template deduction: T comes from the options alone and
// the argument is converted to it. Otherwise an argument of another type, such as a std::string,
// could make the deduction fail.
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
    // The mark -1 ends here, so callers can pass a form's position without testing it first. The
    // entry is returned as a copy, because an optional cannot hold a reference.
    if (index < 0 || static_cast<std::size_t>(index) >= std::size(list)) {
        return std::nullopt;
    }
    return list[static_cast<std::size_t>(index)];
}

// The value of the selected entry; the empty text when nothing is selected.
std::string selected_value(std::span<const std::string_view> values, int index) {
    return std::string(entry_at(values, index).value_or(""));
}

// A number choice without a selection has no number to store.
int selected_number(std::span<const int> values, int index) {
    if (const auto number = entry_at(values, index)) {
        return *number;
    }
    // TRANSLATORS: After "Failed to save settings:", when a choice of a number (concurrent
    // downloads, retry count, announcement interval) has no entry selected; '' is that empty
    // selection.
    throw SettingsFormError(tr("'' is not a whole number"));
}

// Python's truth value, for keys read without a typed accessor.
bool truthy(const Json& value) {
    // A hand-edited 1 or "yes" counts as true and 0, "", [] and null as false. The text "false" is
    // not empty and so counts as true.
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
    // A stored 1984 appears as "1984" and true as "true", while null gives an empty field. Saving
    // the form then stores the field as text, so the number becomes a string.
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.is_null() ? std::string() : value.dump();
}

void store_output_folder(const SettingsForm& form, Settings& settings) {
    // An emptied field falls back to out_output_folder, which loading and resetting both fill with
    // the same folder as output_folder.
    const std::string& folder =
        form.output_folder.empty() ? form.out_output_folder : form.output_folder;
    // The default folders are never stored by path, so they follow the program when it moves.
    const bool is_default = settings.is_default_output_folder(path_from_utf8(folder));
    settings.set("general", "default_output_folder", is_default ? "" : folder);
}

void store_download_options(const DownloadOptions& options, Settings& settings) {
    // The options arrive already passed through known_options by save_settings_form; nothing is
    // checked again here.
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
    // The list replaces the stored one as a whole. Loading does the same with arrays, so a default
    // category the user removed does not come back through the merge.
    settings.set("sponsorblock", "categories", Json(options.sponsorblock_categories));
}

template <typename T>
void store_if(Settings& settings, std::string_view section, std::string_view key,
              const std::optional<T>& value) {
    // No value means no write: a stored text that no entry shows, such as an unknown organization
    // mode, loads as -1 and is still in the file after saving.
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
    // The added 1 makes room for "system" at position 0: "en" is 1 and "pt_BR", the fifth
    // language, is 5.
    return found == all.end() ? -1 : static_cast<int>(found - all.begin()) + 1;
}

// The inverse of language_index. A position outside the list gives nothing, and save_settings_form
// then keeps the stored language.
std::optional<std::string> language_code(int index) {
    if (index == 0) {
        return std::string(SYSTEM_LANGUAGE);
    }
    const auto& all = shipped_languages();
    // The upper bound is included because position 0 is not part of the table: with five
    // languages, 5 is valid and reads all[4].
    if (index < 1 || index > static_cast<int>(all.size())) {
        return std::nullopt;
    }
    return all[static_cast<std::size_t>(index - 1)].code;
}

}  // namespace

std::string notifications_enabled_label() {
    // Two whole sentences: "Windows" is a name that a translation keeps, "desktop" a word it
    // translates, and either may need its own word order. A check box of the dialog, in its
    // context.
    if (platform::notification_service_name() == "Windows") {
        return trc("Settings dialog", "Enable Windows notifications");
    }
    return trc("Settings dialog", "Enable desktop notifications");
}

std::string check_updates_label() {
    // The site is a named argument, so a translation can place it wherever its word order needs
    // it.
    return tr_format("Check for updates on {site} when the program starts",
                     fmt::arg("site", UPDATE_SITE_NAME));
}

SettingsChoiceLists settings_choice_lists() {
    SettingsChoiceLists l;
    l.language.push_back(tr("System language"));
    for (const Language& language : shipped_languages()) {
        // Each language appears under its own name and is not translated, so its speakers find it
        // whatever language the dialog is in.
        l.language.push_back(language.name);
    }
    // The labels come from DUPLICATE_OPTIONS, while loading and saving look positions up in
    // DUPLICATE_VALUES; the two have to keep one order. The same holds for the organization and
    // normalization choices.
    l.duplicate = translated_labels(DUPLICATE_OPTIONS);
    l.concurrent = numbers(CONCURRENT_VALUES);
    l.retry = numbers(RETRY_VALUES);
    l.speed = translated_labels(SPEED_LIMIT_OPTIONS);
    l.dup_detect = translated_labels(DUPLICATE_DETECTION_OPTIONS);
    l.filename_template = translated_labels(TEMPLATE_PRESETS);
    l.organization = translated_labels(ORGANIZATION_OPTIONS);
    l.audio_format = format_names(AUDIO_FORMATS);
    l.audio_quality = translated_labels(AUDIO_QUALITY_OPTIONS);
    l.video_format = format_names(VIDEO_FORMATS);
    l.video_quality = translated_labels(VIDEO_QUALITY_OPTIONS);
    l.norm_mode = translated_labels(NORMALIZATION_OPTIONS);
    l.target_lufs = translated_labels(TARGET_LOUDNESS_OPTIONS);
    l.interval = numbers(INTERVAL_VALUES);
    return l;
}

SettingsForm load_settings_form(const Settings& settings) {
    SettingsForm form;
    form.output_folder = settings.default_output_folder();
    // The second copy is what saving falls back to when the user clears the field.
    form.out_output_folder = form.output_folder;
    form.check_updates = truthy(settings.get("general", "check_updates", true));
    form.resume_on_start = settings.resume_on_start();
    form.options = download_options_from(settings);
    // default_settings has no "tools" section, so for a file without one the default comes from
    // this call. Saving compares against the same default, and the two must agree.
    form.auto_update_ytdlp = truthy(settings.get("tools", "auto_update_ytdlp", true));

    // Settings::language returns a shipped code or "system", so a position is found here even when
    // the file holds something unknown.
    form.language = language_index(settings.language());
    form.duplicate = index_ignoring_case(DUPLICATE_VALUES, settings.duplicate_behavior());
    form.concurrent = index_in(CONCURRENT_VALUES, settings.concurrent_downloads());
    form.retry = index_in(RETRY_VALUES, settings.retry_count());
    form.speed = index_of_value_or_none(SPEED_LIMIT_OPTIONS, settings.speed_limit());
    // An unknown mode selects the first entry instead of none, and the next save therefore stores
    // that first mode.
    form.dup_detect = std::max(0, index_in(DUP_DETECT_VALUES, settings.duplicate_detection_mode()));

    // The preset is found by its stored name, not by comparing templates; the template text is
    // loaded separately just below.
    const auto preset_keys = texts_of(TEMPLATE_PRESETS, [](auto p) { return std::string(p.key); });
    form.filename_template = index_in(preset_keys, settings.filename_template_name());
    // The accessor has already replaced a template it refuses with the default, so the field
    // starts with one that passes the same check on saving.
    form.custom_template = settings.filename_template();
    form.organization = index_in(ORGANIZATION_VALUES, settings.organization_mode());

    // Formats match in any letter case: "MP3" and "Mp3" both mean "mp3".
    form.audio_format =
        index_in(AUDIO_FORMATS, unicode::ascii_lower(settings.default_audio_format()));
    form.audio_quality =
        index_of_value_or_none(AUDIO_QUALITY_OPTIONS, settings.default_audio_quality());
    form.video_format =
        index_in(VIDEO_FORMATS, unicode::ascii_lower(settings.default_video_format()));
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
    // The text "-16" selects its entry, while the number -16 gives -1. On saving, -1 matches no
    // entry and the number stays in the file as it was.
    form.target_lufs =
        lufs.is_string() ? index_of_value_or_none(TARGET_LOUDNESS_OPTIONS, lufs.get<std::string>())
                         : -1;

    // Loading has already put the DEFAULT_NOTIFY_ constants under the file's values, so they
    // normally decide. The true given here counts when the section has lost its keys, as with a
    // hand-edited "notifications": 5.
    form.notif_enabled = truthy(settings.get("notifications", "enabled", true));
    form.notif_started = truthy(settings.get("notifications", "notify_started", true));
    form.notif_completed = truthy(settings.get("notifications", "notify_completed", true));
    form.notif_failed = truthy(settings.get("notifications", "notify_failed", true));
    form.notif_cancelled = truthy(settings.get("notifications", "notify_cancelled", true));
    form.notif_playlist = truthy(settings.get("notifications", "notify_playlist", true));

    form.screen_reader = settings.screen_reader_announcements();
    form.interval = index_in(INTERVAL_VALUES, settings.progress_announce_interval());
    return form;
}

void save_settings_form(const SettingsForm& form, Settings& settings) {
    // Both checks stand before the first set, because each set writes the file at once: a form
    // refused here leaves the settings untouched.
    if (const auto problem = options_problem(form.options)) {
        throw SettingsFormError(*problem);
    }
    // The stripped text is both what gets checked and what gets stored, so outer spaces cannot
    // make the two differ.
    const std::string pattern = unicode::strip_space(form.custom_template);
    if (const auto problem = filename_template_problem(pattern)) {
        throw SettingsFormError(*problem);
    }
    store_output_folder(form, settings);
    store_download_options(known_options(form.options), settings);
    settings.set("general", "check_updates", form.check_updates);
    // A choice without a selection leaves the stored language in place.
    if (const auto language = language_code(form.language)) {
        settings.set("general", "language", *language);
    }
    settings.set("download", "resume_on_start", form.resume_on_start);
    // Written only once it differs from the default, so that saving the dialog leaves a file
    // without the section as it was.
    if (settings.get("tools", "auto_update_ytdlp", true) != form.auto_update_ytdlp) {
        // For a file without the section, a ticked box compares true with true and writes nothing,
        // while a cleared one writes false. A stored value that is no boolean, such as "yes",
        // differs from either and is replaced by the flag.
        settings.set("tools", "auto_update_ytdlp", form.auto_update_ytdlp);
    }
    settings.set("general", "duplicate_file_behavior",
                 selected_value(DUPLICATE_VALUES, form.duplicate));
    settings.set("download", "concurrent_downloads",
                 selected_number(CONCURRENT_VALUES, form.concurrent));
    settings.set("download", "retry_count", selected_number(RETRY_VALUES, form.retry));
    // A limit written by hand that no entry offers loads as -1 and is kept, since no entry is
    // found to overwrite it.
    if (const auto speed = entry_at(SPEED_LIMIT_OPTIONS, form.speed)) {
        settings.set("download", "speed_limit", speed->value);
    }
    store_if(settings, "duplicate_detection", "mode", entry_at(DUP_DETECT_VALUES, form.dup_detect));

    settings.set("audio", "default_format", selected_value(AUDIO_FORMATS, form.audio_format));
    if (const auto quality = entry_at(AUDIO_QUALITY_OPTIONS, form.audio_quality)) {
        settings.set("audio", "default_quality", quality->value);
    }
    settings.set("video", "default_format", selected_value(VIDEO_FORMATS, form.video_format));
    if (const auto quality = entry_at(VIDEO_QUALITY_OPTIONS, form.video_quality)) {
        settings.set("video", "default_quality", quality->value);
    }

    // The preset's name alone is stored here. The template that takes effect is the text stored
    // below, so the two can differ after the user edits it.
    if (const auto preset = entry_at(TEMPLATE_PRESETS, form.filename_template)) {
        settings.set("filename", "template_name", preset->key);
    }
    // An emptied template field is not stored: the earlier template stays in force.
    if (!pattern.empty()) {
        settings.set("filename", "template", pattern);
    }
    store_if(settings, "organization", "mode", entry_at(ORGANIZATION_VALUES, form.organization));

    settings.set("metadata", "edit_before_download", form.meta_edit);
    // A field of spaces alone is stored as empty text.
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
                 selected_number(INTERVAL_VALUES, form.interval));
}

// The form comes in as a copy and goes back changed; the settings stay as they are until the
// result is passed to save_settings_form. The language, the duplicate-file choice and the metadata
// fields are not assigned, so they keep what the user had.
SettingsForm reset_settings_form(SettingsForm form, const AppFolders& folders) {
    // Asking for this path also creates the media folder when it is missing.
    form.output_folder = path_to_utf8(get_default_output_folder(folders));
    form.out_output_folder = form.output_folder;
    form.check_updates = true;
    form.resume_on_start = false;
    form.options = DownloadOptions{};
    form.auto_update_ytdlp = true;
    // Zero is the first entry here and in the choices below, so moving another entry to the front
    // of a list changes what a reset selects.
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
               ? tr("Portable (every file is kept in the program's folder)")
               : tr("Installed (files are kept in the user's own folders)");
}

std::string describe_ytdlp_copy(const EngineLocation& location, const AppFolders& folders) {
    // The first two kinds have no program path to examine and return at once. A program is then
    // told apart by its path: the managed copy, a bare name, or anything else.
    switch (location.kind) {
        case EngineLocation::Kind::None:
            // TRANSLATORS: The Engines tab's "yt-dlp in use:" when no copy of yt-dlp was found.
            return trc("yt-dlp in use", "None");
        case EngineLocation::Kind::InProcess:
            return tr("The yt-dlp library inside the program");
        case EngineLocation::Kind::Program:
            break;
    }
    // When the managed copy's absolute path cannot be worked out, the error makes the comparison
    // fail and the path is judged by the tests that follow.
    std::error_code ec;
    const auto managed = std::filesystem::absolute(ytdlp_update::managed_copy(folders.data), ec);
    // A path the user typed may spell the managed copy in another letter case, which on
    // Windows still names the same file.
    if (!ec &&
        platform::case_folded(path_from_utf8(location.program)) == platform::case_folded(managed)) {
        return tr("The program's own copy, kept current");
    }
    // A bare "yt-dlp" holds neither separator and is left to the search path; "/opt/yt-dlp" names
    // a folder and passes on to the last case.
    if (location.program.find_first_of("/\\") == std::string::npos) {
        return tr("The system's copy, on the search path");
    }
    return tr("The copy beside the program");
}

InstalledComponents installed_components(const YtdlpEngine& engine, const FFmpegProcessor& ffmpeg,
                                         const AppFolders& folders) {
    const EngineLocation location = engine.location();
    // A setup probed here has asked the tool for its version already.
    std::optional<js_runtime::Setup> setup;
    std::string ytdlp_version;
    // Without any yt-dlp there is nothing to probe: the setup stays empty and no JavaScript
    // runtime is reported.
    if (location.kind != EngineLocation::Kind::None) {
        // A setup the engine already holds is reused, and the probe runs when it has none.
        setup = engine.js_setup();
        if (!setup) {
            setup = probe_js_setup(engine, folders.data);
            ytdlp_version = setup->support.ytdlp_version;
        }
    }
    // Still empty when no probe ran here, or when the probe brought back no version; the engine is
    // then asked directly.
    if (ytdlp_version.empty()) {
        ytdlp_version = engine.version();
    }
    // The values are matched to the members by position, so they must follow the order of
    // InstalledComponents. The empty ones are filled by name below, some of them under a
    // condition.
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
    // The other kinds leave the path unset, and component_rows then adds no path row for yt-dlp.
    if (location.kind == EngineLocation::Kind::Program) {
        components.ytdlp_path = location.program;
    }
    if (setup) {
        components.js_runtime = js_runtime::describe(*setup);
        // A setup may have no runtime: its description is still shown, without a path.
        if (setup->runtime) {
            components.js_runtime_path = path_to_utf8(setup->runtime->path);
        }
    }
    return components;
}

InstalledComponents installed_components() {
    // The temporary engine lives until the call has returned, long enough for the reference it is
    // passed by. The folders come from the parameter's default.
    return installed_components(YtdlpEngine(), ffmpeg_processor());
}

std::vector<ComponentRow> component_rows(const InstalledComponents& components) {
    // The versions and descriptions come first and the paths last. yt-dlp, FFmpeg and FFprobe have
    // a version row even when the text is empty; the optional texts get a row when they hold
    // something.
    std::vector<ComponentRow> rows = {
        // TRANSLATORS: The Engines tab's rows are named by the programs yt-dlp, FFmpeg and
        // FFprobe: keep their names, and write the colon as your language does.
        {ComponentRow::Kind::Version, tr("yt-dlp:"), components.ytdlp_version},
    };
    if (!components.ytdlp_copy.empty()) {
        rows.push_back({ComponentRow::Kind::Version, tr("yt-dlp in use:"), components.ytdlp_copy});
    }
    if (!components.js_runtime.empty()) {
        rows.push_back(
            {ComponentRow::Kind::Version, tr("JavaScript runtime:"), components.js_runtime});
    }
    rows.insert(rows.end(),
                {
                    {ComponentRow::Kind::Version, tr("FFmpeg:"), components.ffmpeg_version},
                    {ComponentRow::Kind::Version, tr("FFprobe:"), components.ffprobe_version},
                });
    if (!components.layout.empty()) {
        // TRANSLATORS: How the program keeps its files: portable or installed.
        rows.push_back({ComponentRow::Kind::Version, tr("Layout:"), components.layout});
    }
    const auto add_path = [&rows](const std::optional<std::string>& path, std::string_view bare,
                                  std::string name) {
        // A path that is just the bare command name tells the user nothing new: "ffmpeg" is left
        // out, "/usr/bin/ffmpeg" gets a row. Callers with no such name pass "", which the empty
        // test already covers.
        if (path && !path->empty() && *path != bare) {
            rows.push_back({ComponentRow::Kind::Path, std::move(name), *path});
        }
    };
    add_path(components.ytdlp_path, "yt-dlp", tr("yt-dlp path:"));
    add_path(components.js_runtime_path, "", tr("JavaScript runtime path:"));
    add_path(components.ffmpeg_path, "ffmpeg", tr("FFmpeg path:"));
    add_path(components.ffprobe_path, "ffprobe", tr("FFprobe path:"));
    // This and the log file are plain strings, each wrapped in an optional for the call; when
    // empty they add no row.
    add_path(components.settings_folder, "", tr("Settings folder:"));
    add_path(components.log_file, "", tr("Log file:"));
    return rows;
}

}  // namespace tavisk
