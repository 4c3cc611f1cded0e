#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/core/translation.h"

namespace tavisk {

// One filename preset. The order of TEMPLATE_PRESETS is what the settings dialog lists and how
// it maps a chosen position back to a key. The label is an English source, translated where it
// is shown.
struct TemplatePreset {
    std::string_view key;
    std::string_view pattern;
    std::string_view label;
};

inline constexpr std::array<TemplatePreset, 7> TEMPLATE_PRESETS{{
    {"title", "%(title)s", N_("Title only")},
    {"artist_title", "%(artist)s - %(title)s", N_("Artist - Title")},
    {"number_title", "%(track_number)s - %(title)s", N_("01 - Title")},
    {"artist_album_title", "%(artist)s - %(album)s - %(title)s", N_("Artist - Album - Title")},
    {"playlist_index_title", "%(playlist_index)s - %(title)s", N_("Playlist Index - Title")},
    {"original", "%(original_filename)s", N_("Original Filename")},
    {"site_title", "%(site)s - %(title)s", N_("Site - Title")},
}};

struct KeyText {
    std::string_view key;
    std::string_view text;
};

// Key to pattern and key to label, in preset order.
inline constexpr std::array<KeyText, TEMPLATE_PRESETS.size()> TEMPLATES = [] {
    std::array<KeyText, TEMPLATE_PRESETS.size()> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = {TEMPLATE_PRESETS[i].key, TEMPLATE_PRESETS[i].pattern};
    }
    return rows;
}();
inline constexpr std::array<KeyText, TEMPLATE_PRESETS.size()> TEMPLATE_DESCRIPTIONS = [] {
    std::array<KeyText, TEMPLATE_PRESETS.size()> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = {TEMPLATE_PRESETS[i].key, TEMPLATE_PRESETS[i].label};
    }
    return rows;
}();

// The pattern or label of a preset key; empty for an unknown key.
std::optional<std::string_view> get_template_pattern(std::string_view key);
std::optional<std::string_view> get_template_description(std::string_view key);

struct FieldTranslation {
    std::string_view field;
    std::string_view ytdlp_field;
};

// Saved-template fields and their yt-dlp output-template equivalents, applied in this order.
inline constexpr std::array<FieldTranslation, 6> YTDLP_FIELDS{{
    {"%(site)s", "%(webpage_url_domain,extractor_key)s"},
    {"%(original_filename)s", "%(title)s"},
    {"%(artist)s", "%(artist,uploader|Unknown)s"},
    {"%(album)s", "%(album|Unknown)s"},
    {"%(track_number)s", "%(track_number,playlist_index|00)s"},
    {"%(playlist_index)s", "%(playlist_index|00)s"},
}};

// Characters that never appear in a file or folder name we make (RE2 syntax).
inline constexpr std::string_view INVALID_CHARS_PATTERN = R"([<>:"/\\|?*\x00-\x1f])";

// Counted in code points.
inline constexpr std::size_t MAX_FILENAME_LENGTH = 200;

// What a download is named by when nothing else is chosen, and what a template that cannot be
// used reads as.
inline constexpr std::string_view DEFAULT_FILENAME_TEMPLATE = "%(title)s";

// Why a filename template cannot be used, as the sentence for the user; nothing when it can. A
// template names one file in the output folder, so it holds no "/" or "\" (not even inside a
// field, whose default and replacement texts are the template's own) and no ".." outside its
// "%(...)s" fields. The Settings dialog refuses such a template; one read from the settings file
// or from a saved queue reads as DEFAULT_FILENAME_TEMPLATE.
std::optional<std::string> filename_template_problem(std::string_view template_pattern);

std::string to_ytdlp_template(std::string_view template_pattern);

// The one rule for turning any text into a single file or folder name.
std::string sanitize_filename(std::string_view name);

std::string apply_filename_template(std::string_view template_pattern,
                                    const std::map<std::string, std::string>& metadata,
                                    std::string_view output_format = "mp4");

// folder/filename when it is free; for a taken one, behavior "overwrite" gives it anyway,
// "skip" gives nothing and anything else the first free "{base} ({counter}){ext}".
std::optional<std::filesystem::path> get_unique_filepath(const std::filesystem::path& folder,
                                                         const std::filesystem::path& filename,
                                                         std::string_view behavior = "rename");

std::string format_duration_string(std::optional<double> seconds);

// "{n} B" below 1024, then KB and MB with one decimal and GB with two (units of 1024).
std::string format_filesize(std::int64_t size_bytes);
std::string format_filesize(std::uint64_t size_bytes);
// Fractional sizes print their byte count as Python's str() of a float would ("512.5 B").
std::string format_filesize(double size_bytes);
// Any other integer type, so that format_filesize(1023) is not ambiguous.
template <std::integral T>
std::string format_filesize(T size_bytes) {
    if constexpr (std::is_signed_v<T>) {
        return format_filesize(static_cast<std::int64_t>(size_bytes));
    } else {
        return format_filesize(static_cast<std::uint64_t>(size_bytes));
    }
}

// A short site name: the second-to-last label of the host ("youtube" for www.youtube.com);
// "" when the text has no host, "unknown" when it cannot be split.
std::string get_site_from_url(std::string_view url);

}  // namespace tavisk
