#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/translation.h"
#include "app/utils/platform.h"

namespace tavisk {

struct MetadataField {
    std::string_view key;
    std::string_view label;
};

// The tags the application reads and writes, in the order of the dialog's fields and of the
// write arguments. The keys are also the tag names the tools use.
inline constexpr std::array<MetadataField, 9> METADATA_FIELDS = {{
    {"title", N_("Title")},
    {"artist", N_("Artist")},
    {"album", N_("Album")},
    {"album_artist", N_("Album Artist")},
    {"track", N_("Track Number")},
    {"disc", N_("Disc Number")},
    {"date", N_("Year")},
    {"genre", N_("Genre")},
    {"comment", N_("Comment")},
}};

inline constexpr std::array<std::string_view, 8> METADATA_SUPPORTED_FORMATS = {
    "mp3", "flac", "m4a", "aac", "ogg", "opus", "mkv", "mp4"};

using Metadata = std::map<std::string, std::string>;

// Reads tags with ffprobe and writes them by letting ffmpeg copy the file, with the new tags,
// into a temporary sibling that replaces the source in one rename after a successful run; on
// every failure the source stays as it was and no temporary file is left.
class MetadataEditor {
  public:
    static constexpr std::chrono::seconds READ_TIMEOUT{30};
    static constexpr std::chrono::seconds WRITE_TIMEOUT{120};

    explicit MetadataEditor(std::filesystem::path program_dir = platform::executable_dir());

    bool is_available() const { return ffmpeg_.has_value(); }
    // The nine keys, each "" when the file has no tag of exactly that name; nothing when the
    // file cannot be read.
    std::optional<Metadata> read_metadata(const std::filesystem::path& filepath) const;
    // output_format: lower case; empty takes the file's extension.
    bool write_metadata(const std::filesystem::path& filepath, const Metadata& metadata,
                        const std::string& output_format = "") const;

    // The ffmpeg arguments of a write, the program first.
    std::vector<std::string> _write_command(const std::filesystem::path& filepath,
                                            const Metadata& metadata, const std::string& format,
                                            const std::filesystem::path& temporary) const;
    static std::filesystem::path _temporary_path(const std::filesystem::path& filepath);

    void set_ffmpeg(std::optional<std::string> ffmpeg) { ffmpeg_ = std::move(ffmpeg); }

  private:
    std::filesystem::path program_dir_;
    std::optional<std::string> ffmpeg_;
};

// The process-wide editor, made the first time it is needed.
MetadataEditor& metadata_editor();

}  // namespace tavisk
