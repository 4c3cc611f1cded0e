/*
 * Picks the folder a download is filed into by comparing the mode text with the known modes and
 * building sub-folder names from the metadata. Names taken from metadata go through
 * sanitize_filename, while a missing or empty value gives a fixed fallback name. Choosing the path
 * touches no disk; a caller that wants the folder to exist passes the result to
 * ensure_organized_folder.
 */
#include "app/core/folder_organization.h"

#include "app/core/filename_templates.h"
#include "app/utils/file_utils.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

std::string value_of(const std::map<std::string, std::string>& metadata, const std::string& key) {
    const auto it = metadata.find(key);
    return it == metadata.end() ? std::string() : it->second;
}

// A sanitised folder name for text, or fallback when the text is empty.
std::string folder_name(const std::string& text, std::string_view fallback) {
    return text.empty() ? std::string(fallback) : sanitize_filename(text);
}

std::string artist_folder(const std::map<std::string, std::string>& metadata) {
    std::string artist = value_of(metadata, "artist");
    // An artist key that is present but empty also falls through to uploader, because value_of
    // gives an empty string in both cases.
    if (artist.empty()) {
        artist = value_of(metadata, "uploader");
    }
    return folder_name(artist, "Unknown Artist");
}

std::string album_folder(const std::map<std::string, std::string>& metadata) {
    return folder_name(value_of(metadata, "album"), "Unknown Album");
}

}  // namespace

fs::path organize_output_path(const fs::path& base_folder, std::string_view mode,
                              const std::map<std::string, std::string>& metadata) {
    const auto below = [&base_folder](const std::string& name) {
        return base_folder / path_from_utf8(name);
    };
    if (mode == "by_media_type") {
        const auto media_type = metadata.find("media_type");
        // A missing media_type, or one other than "audio", is filed under Video.
        const bool audio = media_type != metadata.end() && media_type->second == "audio";
        return below(audio ? "Audio" : "Video");
    }
    if (mode == "by_site") {
        return below(folder_name(get_site_from_url(value_of(metadata, "url")), "Unknown"));
    }
    if (mode == "by_artist") {
        return below(artist_folder(metadata));
    }
    if (mode == "by_album") {
        return below(album_folder(metadata));
    }
    if (mode == "by_artist_album") {
        // Artist and album are two path steps, so empty metadata gives "Unknown Artist/Unknown
        // Album" below base_folder.
        return below(artist_folder(metadata)) / path_from_utf8(album_folder(metadata));
    }
    if (mode == "by_playlist") {
        return below(folder_name(value_of(metadata, "playlist_title"), "Playlist"));
    }
    return base_folder;
}

bool ensure_organized_folder(const fs::path& path) {
    return ensure_directory(path);
}

}  // namespace tavisk
