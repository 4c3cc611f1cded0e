#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {

// One format on offer for a media item. A vcodec of "none" marks an audio-only format.
struct FormatInfo {
    std::string format_id;
    std::string ext;
    std::string resolution;
    int width = 0;
    int height = 0;
    double fps = 0;
    std::string vcodec;
    std::string acodec;
    double abr = 0;  // kbit/s
    double vbr = 0;  // kbit/s
    long long filesize = 0;
    std::string quality;
    std::string note;
    // The language of the format's audio as the site names it (yt-dlp's "language"), empty when
    // it names none. Site data: see audio_language.h before it goes anywhere near the tool.
    std::string language;
    // yt-dlp's rank of that language: 10 or more marks the original track on YouTube, -1 is
    // "not known" (also when the document has no such field), lower values rank below it.
    int language_preference = -1;

    bool operator==(const FormatInfo&) const = default;
};

// One entry of a playlist. index is the 1-based position in the tool's list, empty entries
// counted, so the numbers can have gaps.
struct PlaylistEntry {
    int index = 0;
    std::string id;
    std::string title;
    std::string url;
    double duration = 0;  // seconds, 0 when unknown
    std::string thumbnail;

    bool operator==(const PlaylistEntry&) const = default;
};

// What analysing a URL found: one media item with its formats, or a playlist with its
// entries.
struct MediaInfo {
    std::string url;
    std::string title;
    double duration = 0;  // seconds
    std::string thumbnail;
    std::string uploader;
    std::string description;
    bool is_playlist = false;
    std::string playlist_title;
    int playlist_count = 0;
    std::vector<PlaylistEntry> playlist_entries;
    std::vector<FormatInfo> formats;
    std::vector<FormatInfo> requested_formats;
    int width = 0;
    int height = 0;
    std::string ext;
    long long filesize = 0;
    std::string original_url;  // the URL as it was analysed
    std::string webpage_url;
    std::vector<std::string> tags;

    bool operator==(const MediaInfo&) const = default;
};

// The record for the tool's JSON document about url. Never throws: a value of an unexpected
// type is read as described in media_info.cpp, and whatever cannot be read takes its default.
MediaInfo parse_media_info(const nlohmann::json& document, const std::string& url);

// One entry's details as the full pass of a playlist reports them, placed by its
// "playlist_index"; nothing for a record without a usable position.
std::optional<PlaylistEntry> parse_entry_details(const nlohmann::json& record);

}  // namespace tavisk
