/*
 * Answers which output formats and qualities are offered, and how they are named, from constant
 * tables. The format lists decide what is offered and in which order, while the catalogue rows add
 * names and abilities, joined to the lists by key. No state is kept, so the functions can be
 * called in any order.
 */
#include "app/core/formats.h"

#include <span>

namespace tavisk {

namespace {

std::optional<FormatInfoEntry> find_entry(std::span<const FormatCatalogueRow> catalogue,
                                          std::string_view key) {
    // A linear scan is enough for tables of at most seven rows. The copy returned holds views of
    // string literals, so it stays valid for the whole run.
    for (const auto& row : catalogue) {
        if (row.key == key) {
            return row.info;
        }
    }
    return std::nullopt;
}

std::vector<Choice> catalogued(std::span<const std::string_view> formats,
                               std::span<const FormatCatalogueRow> catalogue) {
    std::vector<Choice> result;
    for (const auto format : formats) {
        if (const auto info = find_entry(catalogue, format)) {
            result.push_back({info->name, format});
        }
    }
    return result;
}

}  // namespace

std::vector<Choice> get_audio_formats() {
    return catalogued(AUDIO_FORMATS, AUDIO_FORMAT_INFO);
}

std::vector<Choice> get_video_formats() {
    return catalogued(VIDEO_FORMATS, VIDEO_FORMAT_INFO);
}

std::vector<Choice> get_audio_quality_options() {
    return {AUDIO_QUALITY_OPTIONS.begin(), AUDIO_QUALITY_OPTIONS.end()};
}

std::vector<Choice> get_video_quality_options() {
    return {VIDEO_QUALITY_OPTIONS.begin(), VIDEO_QUALITY_OPTIONS.end()};
}

bool is_offered_download(std::string_view media_type, std::string_view format,
                         std::string_view quality) {
    if (media_type == "audio") {
        // Format and quality are both checked against the same media type, so a video format
        // paired with media_type "audio" is refused unless the audio list has it too.
        return index_of(AUDIO_FORMATS, format) && index_of_value(AUDIO_QUALITY_OPTIONS, quality);
    }
    if (media_type == "video") {
        return index_of(VIDEO_FORMATS, format) && index_of_value(VIDEO_QUALITY_OPTIONS, quality);
    }
    return false;
}

std::optional<FormatInfoEntry> get_format_info(std::string_view media_type,
                                               std::string_view format_key) {
    if (media_type == "audio") {
        return find_entry(AUDIO_FORMAT_INFO, format_key);
    }
    if (media_type == "video") {
        return find_entry(VIDEO_FORMAT_INFO, format_key);
    }
    // An unknown media type gives nothing here, whereas get_quality_display_name treats it as
    // video.
    return std::nullopt;
}

std::string get_quality_display_name(std::string_view quality_value, std::string_view media_type) {
    const auto label = media_type == "audio" ? label_of(AUDIO_QUALITY_OPTIONS, quality_value)
                                             : label_of(VIDEO_QUALITY_OPTIONS, quality_value);
    // Copying into a std::string frees the result from the lifetime of quality_value, which the
    // fallback would otherwise still point into.
    return std::string(label.value_or(quality_value));
}

}  // namespace tavisk
