/*
 * Builds the plain text for an analysed item by collecting lines in one vector and joining them
 * with "\n" at the very end. media_info_text passes that vector to add_summary, then to
 * add_playlist for a playlist or adds a fixed line for a single item, and then to add_formats if
 * there are formats. The helpers append and never reorder, so the order of the calls is the order
 * of the text. An empty string in the vector becomes a blank line.
 */
#include "app/core/media_text.h"

#include <algorithm>
#include <cstddef>
#include <fmt/format.h>
#include <string_view>
#include <vector>

#include "app/core/filename_templates.h"
#include "app/core/translation.h"

namespace tavisk {

namespace {

// The limits cap the rows shown, not the totals. A cut playlist ends with a line saying how many
// entries were left out; for formats, the count in the header covers the rows that were cut.
constexpr std::size_t MAX_PLAYLIST_LINES = 50;
constexpr std::size_t MAX_VIDEO_LINES = 20;
constexpr std::size_t MAX_AUDIO_LINES = 15;

const std::string SEPARATOR(60, '=');

// Changes ASCII letters alone, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through untouched: "webm" becomes "WEBM".
std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return result;
}

// Puts the separator between parts, not after the last. Empty parts keep their separators: {"a",
// "", "b"} with "\n" gives "a\n\nb".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            result += separator;
        }
        result += parts[i];
    }
    return result;
}

// The leading comma is part of the suffix, so a row whose size is 0 simply ends one item earlier.
std::string size_suffix(long long filesize) {
    return filesize != 0 ? ", ~" + format_filesize(filesize) : std::string();
}

void add_summary(const MediaInfo& info, std::vector<std::string>& lines) {
    // fmt::arg refers to its value instead of copying it. Use the result within the same full
    // expression, as below, where temporaries such as upper(info.ext) are still alive.
    const auto value = [](const std::string& text) { return fmt::arg("value", text); };
    lines.push_back(tr_format("Title: {value}", value(info.title)));
    lines.push_back(
        tr_format("URL: {value}", value(info.original_url.empty() ? info.url : info.original_url)));
    if (!info.uploader.empty()) {
        lines.push_back(tr_format("Uploader/Creator: {value}", value(info.uploader)));
    }
    if (info.duration > 0) {
        lines.push_back(
            tr_format("Duration: {value}", value(format_duration_string(info.duration))));
    }
    // 1280 by 720 gives a resolution line, and a height of 720 without a width gives "720p". A
    // width without a height gives no line.
    if (info.width != 0 && info.height != 0) {
        // TRANSLATORS: the width and height of a video in pixels.
        lines.push_back(tr_format("Resolution: {width}x{height}", fmt::arg("width", info.width),
                                  fmt::arg("height", info.height)));
    } else if (info.height != 0) {
        // TRANSLATORS: a video's height in lines, as in "720p".
        lines.push_back(tr_format("Height: {height}p", fmt::arg("height", info.height)));
    }
    if (!info.ext.empty()) {
        lines.push_back(tr_format("Source Format: {value}", value(upper(info.ext))));
    }
    if (info.filesize > 0) {
        lines.push_back(
            tr_format("Estimated Size: {value}", value(format_filesize(info.filesize))));
    }
    if (!info.tags.empty()) {
        // TRANSLATORS: {value} is the site's tags of the media, separated by commas.
        lines.push_back(tr_format("Tags: {value}", value(joined(info.tags, ", "))));
    }
}

void add_playlist(const MediaInfo& info, std::vector<std::string>& lines) {
    lines.push_back(tr_format("PLAYLIST: {title}", fmt::arg("title", info.playlist_title)));
    lines.push_back(tr_format("Items: {count}", fmt::arg("count", info.playlist_count)));
    lines.emplace_back();
    const auto& entries = info.playlist_entries;
    for (std::size_t i = 0; i < std::min(entries.size(), MAX_PLAYLIST_LINES); ++i) {
        const PlaylistEntry& entry = entries[i];
        // Index 0 is the default of an entry without a position. The number is passed as text
        // because "?" must fit the same placeholder.
        const std::string index = entry.index != 0 ? std::to_string(entry.index) : "?";
        // TRANSLATORS: the title of a playlist entry whose title is not known.
        const std::string title = entry.title.empty() ? trc("Title", "Unknown") : entry.title;
        lines.push_back("  " +
                        // TRANSLATORS: a line of the playlist's list: its number, title and length.
                        tr_format("{index}. {title} ({duration})", fmt::arg("index", index),
                                  fmt::arg("title", title),
                                  fmt::arg("duration", format_duration_string(entry.duration))));
    }
    if (entries.size() > MAX_PLAYLIST_LINES) {
        // Counts the entries held, not playlist_count: 53 entries give 50 rows and "... and 3 more
        // items".
        const std::size_t more = entries.size() - MAX_PLAYLIST_LINES;
        lines.push_back("  " + trn_format("... and {count} more item", "... and {count} more items",
                                          more, fmt::arg("count", more)));
    }
}

void add_formats(const std::vector<FormatInfo>& formats, std::vector<std::string>& lines) {
    lines.emplace_back();
    lines.push_back(SEPARATOR);
    // The two English forms are equal, but the count still selects the form for languages whose
    // plurals differ.
    lines.push_back(trn_format(
        "Available Formats ({count} total):", "Available Formats ({count} total):", formats.size(),
        fmt::arg("count", formats.size())));
    lines.emplace_back();

    // The pointers refer into formats, which outlives both lists. Each list keeps the original
    // order, and an empty vcodec counts as video, since just the exact text "none" means audio.
    std::vector<const FormatInfo*> video;
    std::vector<const FormatInfo*> audio;
    for (const FormatInfo& format : formats) {
        (format.vcodec == "none" ? audio : video).push_back(&format);
    }
    if (!video.empty()) {
        lines.push_back(tr("VIDEO FORMATS:"));
        for (std::size_t i = 0; i < std::min(video.size(), MAX_VIDEO_LINES); ++i) {
            const FormatInfo& f = *video[i];
            lines.push_back(
                fmt::format("  {}: {}, {}, {}, {}{}", f.format_id, upper(f.ext),
                            // TRANSLATORS: a format's resolution not known.
                            f.resolution.empty() ? trc("Format", "unknown") : f.resolution,
                            f.vcodec, f.acodec, size_suffix(f.filesize)));
        }
    }
    if (!audio.empty()) {
        // Always a blank line first, so an audio-only list still stands apart from its header.
        lines.emplace_back();
        lines.push_back(tr("AUDIO FORMATS:"));
        for (std::size_t i = 0; i < std::min(audio.size(), MAX_AUDIO_LINES); ++i) {
            const FormatInfo& f = *audio[i];
            // A rate of 0 is left out together with its comma; 129.4 becomes ", 129 kbps".
            const std::string bitrate =
                // TRANSLATORS: a bitrate in kilobits a second.
                f.abr != 0 ? ", " + tr_format("{rate:.0f} kbps", fmt::arg("rate", f.abr)) : "";
            lines.push_back(fmt::format("  {}: {}, {}{}{}", f.format_id, upper(f.ext), f.acodec,
                                        bitrate, size_suffix(f.filesize)));
        }
    }
}

}  // namespace

std::string media_info_text(const MediaInfo& info) {
    std::vector<std::string> lines;
    add_summary(info, lines);
    lines.emplace_back();
    lines.push_back(SEPARATOR);
    if (info.is_playlist) {
        add_playlist(info, lines);
    } else {
        lines.push_back(tr("Type: Single Media"));
    }
    // Tested apart from the type, so a playlist that carries formats lists them too, and an empty
    // list gets no header.
    if (!info.formats.empty()) {
        add_formats(info.formats, lines);
    }
    return joined(lines, "\n");
}

}  // namespace tavisk
