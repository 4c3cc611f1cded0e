#include "app/core/queue_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <utility>

#include "app/constants.h"
#include "app/core/playlist.h"
#include "app/core/translation.h"
#include "app/utils/file_utils.h"
#include "app/utils/url_utils.h"

namespace tavisk {

namespace {

constexpr unsigned long ROW_KEY_MASK = 2147483647;  // keys must fit a signed 32-bit long

// Returns -1 for a non-hex character, which row_key_of takes as the end of the number.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

template <std::size_t N>
std::string value_of_label(const std::array<Choice, N>& options, std::string_view display) {
    const auto value = value_of(options, display);
    return std::string(value.value_or("best"));
}

}  // namespace

// For "1f-2" the key goes 1, then 1 * 16 + 15 = 31, skips the hyphen, and ends at 31 * 16 + 2 =
// 498. Where unsigned long has 32 bits the product may wrap, which leaves the 31 bits kept by the
// mask intact.
long row_key_of(std::string_view item_id) {
    unsigned long key = 0;
    for (const char c : item_id) {
        if (c == '-') {
            continue;
        }
        const int digit = hex_value(c);
        if (digit < 0) {
            break;
        }
        // The low bits of a product depend only on the low bits of its factors, so reducing
        // after every digit gives the low bits of the whole number, however long.
        key = (key * 16 + static_cast<unsigned long>(digit)) & ROW_KEY_MASK;
    }
    return static_cast<long>(key);
}

// Entries stay in the map once recorded, so id_of still answers for a row that is gone.
long RowKeyMap::key(const std::string& item_id) {
    const long row_key = row_key_of(item_id);
    ids_[row_key] = item_id;
    return row_key;
}

std::string RowKeyMap::id_of(long key) const {
    const auto found = ids_.find(key);
    return found == ids_.end() ? std::string() : found->second;
}

std::string progress_text(const DownloadItem& item) {
    if (item.state == ITEM_DOWNLOADING && item.speed > 0) {
        // TRANSLATORS: {speed} is in megabytes a second.
        return tr_format("{percent:.0f}% ({speed:.1f} MB/s)", fmt::arg("percent", item.progress),
                         fmt::arg("speed", item.speed / 1048576.0));
    }
    if (item.progress > 0) {
        return fmt::format("{:.0f}%", item.progress);
    }
    return {};
}

bool info_is_for(const std::optional<MediaInfo>& info, std::string_view url) {
    if (!info) {
        return false;
    }
    const std::string trimmed = normalize_url(url);
    // The empty check comes first because an unset URL field in info would otherwise equal an
    // empty url.
    return !trimmed.empty() &&
           (trimmed == info->original_url || trimmed == info->webpage_url || trimmed == info->url);
}

std::string quality_value(std::string_view media_type, std::string_view display) {
    return media_type == "audio" ? value_of_label(AUDIO_QUALITY_OPTIONS, display)
                                 : value_of_label(VIDEO_QUALITY_OPTIONS, display);
}

std::string state_label(std::string_view state) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> LABELS = {{
        // TRANSLATORS: the states of a download in the Status columns of the queue and history.
        {ITEM_QUEUED, N_("Queued")},
        {ITEM_EXTRACTING, N_("Extracting")},
        {ITEM_DOWNLOADING, N_("Downloading")},
        {ITEM_CONVERTING, N_("Converting")},
        {ITEM_COMPLETED, N_("Completed")},
        {ITEM_FAILED, N_("Failed")},
        {ITEM_CANCELLED, N_("Cancelled")},
        {ITEM_PAUSED, N_("Paused")},
    }};
    for (const auto& [value, label] : LABELS) {
        if (value == state) {
            return tr(label);
        }
    }
    return std::string(state);
}

std::string quality_value_at(std::string_view media_type, int index) {
    const auto at = [index](const auto& options) {
        return index >= 0 && static_cast<std::size_t>(index) < options.size()
                   ? std::string(options[static_cast<std::size_t>(index)].value)
                   : std::string("best");
    };
    return media_type == "audio" ? at(AUDIO_QUALITY_OPTIONS) : at(VIDEO_QUALITY_OPTIONS);
}

std::string queue_status_text(const DownloadItem& item) {
    const bool waits = item.state == ITEM_PAUSED || (item.state == ITEM_QUEUED && item.held);
    if (waits && !item.error_message.empty()) {
        // TRANSLATORS: {state} is a download's state (Paused, Queued), {note} why it waits.
        return tr_format("{state}: {note}", fmt::arg("state", state_label(item.state)),
                         fmt::arg("note", item.error_message));
    }
    return state_label(item.state);
}

bool FinishTracker::entered_finish(const std::string& id, std::string_view state) {
    // An id seen for the first time gets an empty last state, so an item first reported as
    // Completed still counts as entering it. Completed, Queued, Completed gives true twice.
    std::string& last = last_state_[id];
    const bool entered = (state == ITEM_COMPLETED || state == ITEM_FAILED) && last != state;
    last = state;
    return entered;
}

// If the same id comes back already finished, it counts as a new finish.
void FinishTracker::forget(const std::string& id) {
    last_state_.erase(id);
}

void BatchOutcome::note(const std::string& id, std::string_view state, std::string_view error) {
    // Replaces state and error together, so an item that failed and then completed on a retry
    // counts once, as completed, without its old error.
    last_[id] = {std::string(state), std::string(error)};
}

std::string BatchOutcome::finish() {
    int completed = 0;
    int failed = 0;
    int cancelled = 0;
    int paused = 0;
    for (const auto& [id, last] : last_) {
        completed += last.state == ITEM_COMPLETED ? 1 : 0;
        failed += last.state == ITEM_FAILED ? 1 : 0;
        cancelled += last.state == ITEM_CANCELLED ? 1 : 0;
        paused += last.state == ITEM_PAUSED ? 1 : 0;
    }
    const bool one_failure = last_.size() == 1 && failed == 1;
    const std::string error = one_failure ? last_.begin()->second.error : std::string();
    last_.clear();
    if (failed == 0 && cancelled == 0 && paused == 0) {
        return tr("All downloads completed.");
    }
    std::string counts =
        // TRANSLATORS: counts of the downloads of a batch, listed in "Downloads finished:
        // {counts}."
        trn_format("{count} completed", "{count} completed", static_cast<std::uint64_t>(completed),
                   fmt::arg("count", completed));
    const auto add = [&counts](int count, std::string part) {
        if (count > 0) {
            counts =
                // TRANSLATORS: joins the counts of "Downloads finished: {counts}.", as in
                // "2 completed, 1 failed".
                tr_format("{counts}, {count}", fmt::arg("counts", counts), fmt::arg("count", part));
        }
    };
    add(failed, trn_format("{count} failed", "{count} failed", static_cast<std::uint64_t>(failed),
                           fmt::arg("count", failed)));
    add(cancelled, trn_format("{count} cancelled", "{count} cancelled",
                              static_cast<std::uint64_t>(cancelled), fmt::arg("count", cancelled)));
    add(paused, trn_format("{count} paused", "{count} paused", static_cast<std::uint64_t>(paused),
                           fmt::arg("count", paused)));
    std::string text = tr_format("Downloads finished: {counts}.", fmt::arg("counts", counts));
    // A tool's many lines of output belong in View Error, not on the status line.
    if (!error.empty() && error.find_first_of("\r\n") == std::string::npos) {
        text += " " + error;
    }
    return text;
}

std::string playlist_line_text(const PlaylistEntry& entry) {
    const std::string index = entry.index > 0 ? std::to_string(entry.index) : "?";
    const std::string title =
        entry.title.empty() ? tr_format("Item {index}", fmt::arg("index", index)) : entry.title;
    // TRANSLATORS: a line of the playlist's list: its number, title and length.
    return tr_format("{index}. {title} ({duration})", fmt::arg("index", index),
                     fmt::arg("title", title),
                     fmt::arg("duration", playlist_duration_text(entry.duration)));
}

std::string playlist_duration_text(double seconds) {
    // The same clock form as the playlist manager's; only an unknown length reads otherwise,
    // told by the length and not by the manager's word for it, which is translated.
    if (!std::isfinite(seconds) || seconds <= 0) {
        return "--:--";
    }
    return PlaylistManager::format_duration(seconds);
}

std::string ready_status(const FFmpegProcessor& ffmpeg) {
    if (!ffmpeg.is_available()) {
        return tr_format(
            "Ready | WARNING: FFmpeg not found. Format conversion (MP3, WAV, FLAC) "
            "requires FFmpeg. Place {ffmpeg} and {ffprobe} next to the application.",
            fmt::arg("ffmpeg", platform::executable_name("ffmpeg")),
            fmt::arg("ffprobe", platform::executable_name("ffprobe")));
    }
    // A copy that is there but does not start is named, with what to do: the tools the
    // Windows zip carries are files the user can restore.
    const auto does_not_start = [](const std::string& locator) {
        const std::string file = path_to_utf8(path_from_utf8(locator).filename());
        return tr_format(
                   "Ready | WARNING: {tool} does not start; it may be damaged or "
                   "incomplete.",
                   fmt::arg("tool", locator)) +
               " " + platform::restore_tool_advice(file);
    };
    if (!ffmpeg.ffmpeg_answers()) {
        return does_not_start(*ffmpeg.ffmpeg_path());
    }
    if (ffmpeg.ffprobe_available() && !ffmpeg.ffprobe_answers()) {
        return does_not_start(*ffmpeg.ffprobe_path());
    }
    return tr_format(
        // TRANSLATORS: the first status line; {version} is FFmpeg's version.
        "Ready | FFmpeg: {version} | FFprobe: {ffprobe}",
        fmt::arg("version", ffmpeg.located_version()),
        fmt::arg("ffprobe", ffmpeg.ffprobe_available() ? tr("Available") : tr("Not found")));
}

}  // namespace tavisk
