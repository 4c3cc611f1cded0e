#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tavisk {

// The folder a download is filed into: base_folder, or a sub-folder of it chosen by the
// organisation mode ("by_media_type", "by_site", "by_artist", "by_album", "by_artist_album",
// "by_playlist"; anything else files into base_folder itself). Reads the metadata keys
// media_type, url, artist, uploader, album and playlist_title. Every name taken from metadata
// is sanitised into a single component, so the result never leaves base_folder. Creates
// nothing.
std::filesystem::path organize_output_path(const std::filesystem::path& base_folder,
                                           std::string_view mode,
                                           const std::map<std::string, std::string>& metadata);

// Creates the folder and its missing parents; true when it exists as a folder afterwards.
bool ensure_organized_folder(const std::filesystem::path& path);

}  // namespace tavisk
