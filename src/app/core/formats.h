#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/constants.h"

// The catalogue of output formats: a display name and what each container can carry.
namespace tavisk {

struct FormatInfoEntry {
    std::string_view name;
    std::string_view description;
    bool supports_artwork = false;
    bool supports_metadata = false;
    // Only video entries say whether they carry subtitles, only audio entries whether they
    // are lossy; the other kind leaves the field empty.
    std::optional<bool> supports_subtitles;
    std::optional<bool> lossy;
};

struct FormatCatalogueRow {
    std::string_view key;
    FormatInfoEntry info;
};

inline constexpr std::array<FormatCatalogueRow, 7> AUDIO_FORMAT_INFO = {{
    {"mp3", {"MP3", "MPEG-1 Audio Layer III - Widely compatible", true, true, std::nullopt, true}},
    {"wav",
     {"WAV", "Waveform Audio File - Uncompressed, large files", false, false, std::nullopt, false}},
    {"flac",
     {"FLAC", "Free Lossless Audio Codec - Lossless compression", true, true, std::nullopt, false}},
    {"aac", {"AAC", "Advanced Audio Coding - Modern lossy format", true, true, std::nullopt, true}},
    {"m4a", {"M4A", "MPEG-4 Audio - Apple ecosystem compatible", true, true, std::nullopt, true}},
    {"opus",
     {"OPUS", "Opus codec - High efficiency, low latency", false, true, std::nullopt, true}},
    {"ogg", {"OGG", "Ogg Vorbis - Open source lossy format", false, true, std::nullopt, true}},
}};

inline constexpr std::array<FormatCatalogueRow, 4> VIDEO_FORMAT_INFO = {{
    {"mp4",
     {"MP4", "MPEG-4 Part 14 - Most compatible video format", true, true, true, std::nullopt}},
    {"mkv",
     {"MKV", "Matroska - Flexible container, many features", true, true, true, std::nullopt}},
    {"webm", {"WebM", "WebM - Web-optimized video format", false, true, true, std::nullopt}},
    {"mov", {"MOV", "QuickTime Movie - Apple ecosystem", true, true, true, std::nullopt}},
}};

// (display name, format value) in the order of AUDIO_FORMATS / VIDEO_FORMATS, only formats
// that have a catalogue entry.
std::vector<Choice> get_audio_formats();
std::vector<Choice> get_video_formats();

std::vector<Choice> get_audio_quality_options();
std::vector<Choice> get_video_quality_options();

// Whether the window offers this choice: media_type "audio" or "video", with one of that type's
// formats and qualities (AUDIO_FORMATS and AUDIO_QUALITY_OPTIONS, or the video ones).
bool is_offered_download(std::string_view media_type, std::string_view format,
                         std::string_view quality);

// The entry for media_type "audio" or "video"; empty for an unknown key or any other type.
std::optional<FormatInfoEntry> get_format_info(std::string_view media_type,
                                               std::string_view format_key);

// The label of quality_value in the audio table for "audio", in the video table otherwise;
// quality_value itself when no row has it.
std::string get_quality_display_name(std::string_view quality_value, std::string_view media_type);

}  // namespace tavisk
