#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "app/core/translation.h"

// Every choice the user can make, defined once. Controls show the labels; settings, items and
// the engine hold the values. Order is the order on screen, and some dialogs map by position.
// Labels marked N_ are English sources, translated where a list is shown: a label is never
// turned back into a value.
namespace tavisk {

template <typename T>
struct BasicChoice {
    std::string_view label;
    T value;
};
using Choice = BasicChoice<std::string_view>;
using NumericChoice = BasicChoice<int>;

// ---------------------------------------------------------------- output formats
// The value is also the file extension.
inline constexpr std::array<std::string_view, 7> AUDIO_FORMATS = {"mp3", "wav",  "flac", "aac",
                                                                  "m4a", "opus", "ogg"};
inline constexpr std::array<std::string_view, 4> VIDEO_FORMATS = {"mp4", "mkv", "webm", "mov"};

// ---------------------------------------------------------------- quality
// Audio values are bit rates in kbit/s, video values maximum frame heights in pixels.
inline constexpr std::array<Choice, 6> AUDIO_QUALITY_OPTIONS = {{
    // TRANSLATORS: The best quality the site offers.
    {N_("Best Available"), "best"},
    {N_("320 kbps"), "320"},
    {N_("256 kbps"), "256"},
    {N_("192 kbps"), "192"},
    {N_("128 kbps"), "128"},
    {N_("Source/Original"), "original"},
}};
inline constexpr std::array<Choice, 7> VIDEO_QUALITY_OPTIONS = {{
    {N_("Best Available"), "best"},
    {"2160p", "2160"},
    {"1440p", "1440"},
    {"1080p", "1080"},
    {"720p", "720"},
    {"480p", "480"},
    {"360p", "360"},
}};

// ---------------------------------------------------------------- modes and types
// The main window shows the labels and keeps the position.
inline constexpr std::array<std::string_view, 2> DOWNLOAD_MODES = {N_("Single Media"),
                                                                   N_("Playlist")};

inline constexpr std::array<Choice, 2> MEDIA_TYPES = {{
    {N_("Video"), "video"},
    {N_("Audio"), "audio"},
}};

inline constexpr std::array<Choice, 3> DUPLICATE_OPTIONS = {{
    // TRANSLATORS: Rename, Overwrite and Skip are what to do when the file to be saved exists
    // already: verbs, commands.
    {N_("Rename"), "rename"},
    {N_("Overwrite"), "overwrite"},
    {N_("Skip"), "skip"},
}};

// Bytes per second; one KB is 1024 bytes and one MB 1048576. 0 means no limit.
inline constexpr std::array<NumericChoice, 6> SPEED_LIMIT_OPTIONS = {{
    {N_("Unlimited"), 0},
    {N_("500 KB/s"), 512000},
    {N_("1 MB/s"), 1048576},
    {N_("2 MB/s"), 2097152},
    {N_("5 MB/s"), 5242880},
    {N_("10 MB/s"), 10485760},
}};

inline constexpr std::array<NumericChoice, 5> CONCURRENT_OPTIONS = {{
    {"1", 1},
    {"2", 2},
    {"3", 3},
    {"4", 4},
    {"5", 5},
}};

inline constexpr std::array<Choice, 2> NORMALIZATION_OPTIONS = {{
    // TRANSLATORS: Switched off: the loudness normalization here, SponsorBlock in its own
    // choice.
    {N_("Off"), "off"},
    {N_("Loudness Normalization (EBU R128)"), "loudness"},
}};

// Integrated loudness in LUFS, kept as text.
inline constexpr std::array<Choice, 4> TARGET_LOUDNESS_OPTIONS = {{
    {N_("-14 LUFS (Streaming)"), "-14"},
    {N_("-16 LUFS (Podcasts)"), "-16"},
    {N_("-23 LUFS (Broadcast)"), "-23"},
    {N_("-24 LUFS (EBU R128)"), "-24"},
}};

inline constexpr std::array<Choice, 3> DUPLICATE_DETECTION_OPTIONS = {{
    {N_("Ask before downloading again"), "ask"},
    {N_("Always download again"), "always"},
    {N_("Skip previously downloaded media"), "skip"},
}};

inline constexpr std::array<Choice, 7> ORGANIZATION_OPTIONS = {{
    {N_("None (flat folder)"), "none"},
    {N_("By Media Type (Audio/, Video/)"), "by_media_type"},
    {N_("By Site"), "by_site"},
    {N_("By Artist"), "by_artist"},
    {N_("By Album"), "by_album"},
    {N_("By Artist/Album"), "by_artist_album"},
    {N_("By Playlist"), "by_playlist"},
}};

// ---------------------------------------------------------------- columns of a vocabulary
template <typename T, std::size_t N>
constexpr std::array<std::string_view, N> labels_of(const std::array<BasicChoice<T>, N>& options) {
    std::array<std::string_view, N> labels{};
    for (std::size_t i = 0; i < N; ++i) {
        labels[i] = options[i].label;
    }
    return labels;
}

template <typename T, std::size_t N>
constexpr std::array<T, N> values_of(const std::array<BasicChoice<T>, N>& options) {
    std::array<T, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        values[i] = options[i].value;
    }
    return values;
}

// Derived from the pairs above so that a label and its value can never drift apart.
inline constexpr auto MEDIA_TYPE_VALUES = values_of(MEDIA_TYPES);
inline constexpr auto DUPLICATE_VALUES = values_of(DUPLICATE_OPTIONS);
inline constexpr auto NORMALIZATION_VALUES = values_of(NORMALIZATION_OPTIONS);
inline constexpr auto ORGANIZATION_VALUES = values_of(ORGANIZATION_OPTIONS);

// ---------------------------------------------------------------- lookups
// Position of the first equal entry; empty when there is none. Matching is exact.
std::optional<std::size_t> index_of(std::span<const std::string_view> list, std::string_view text);

template <typename T, std::size_t N>
constexpr std::optional<std::size_t> index_of_value(const std::array<BasicChoice<T>, N>& options,
                                                    const std::type_identity_t<T>& value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (options[i].value == value) {
            return i;
        }
    }
    return std::nullopt;
}

template <typename T, std::size_t N>
constexpr std::optional<std::size_t> index_of_label(const std::array<BasicChoice<T>, N>& options,
                                                    std::string_view label) {
    for (std::size_t i = 0; i < N; ++i) {
        if (options[i].label == label) {
            return i;
        }
    }
    return std::nullopt;
}

template <typename T, std::size_t N>
constexpr std::optional<std::string_view> label_of(const std::array<BasicChoice<T>, N>& options,
                                                   const std::type_identity_t<T>& value) {
    if (const auto index = index_of_value(options, value)) {
        return options[*index].label;
    }
    return std::nullopt;
}

template <typename T, std::size_t N>
constexpr std::optional<T> value_of(const std::array<BasicChoice<T>, N>& options,
                                    std::string_view label) {
    if (const auto index = index_of_label(options, label)) {
        return options[*index].value;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- defaults
inline constexpr int DEFAULT_CONCURRENT_DOWNLOADS = 1;
inline constexpr int DEFAULT_RETRY_COUNT = 3;
inline constexpr int DEFAULT_PROGRESS_ANNOUNCE_INTERVAL = 5;
inline constexpr bool DEFAULT_SCREEN_READER_ANNOUNCEMENTS = true;
inline constexpr bool DEFAULT_NOTIFICATIONS_ENABLED = true;
inline constexpr bool DEFAULT_NOTIFY_STARTED = true;
inline constexpr bool DEFAULT_NOTIFY_COMPLETED = true;
inline constexpr bool DEFAULT_NOTIFY_FAILED = true;
inline constexpr bool DEFAULT_NOTIFY_CANCELLED = true;
inline constexpr bool DEFAULT_NOTIFY_PLAYLIST = true;

// ---------------------------------------------------------------- texts
inline constexpr std::string_view STATUS_READY = N_("Ready");

// The state of a download item, shown as it stands in the queue list.
inline constexpr std::string_view ITEM_QUEUED = "Queued";
inline constexpr std::string_view ITEM_EXTRACTING = "Extracting";
inline constexpr std::string_view ITEM_DOWNLOADING = "Downloading";
inline constexpr std::string_view ITEM_CONVERTING = "Converting";
inline constexpr std::string_view ITEM_COMPLETED = "Completed";
inline constexpr std::string_view ITEM_FAILED = "Failed";
inline constexpr std::string_view ITEM_CANCELLED = "Cancelled";
inline constexpr std::string_view ITEM_PAUSED = "Paused";

}  // namespace tavisk
