#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/core/ffmpeg.h"
#include "app/core/media_info.h"
#include "app/core/queue.h"

// What the download window shows of the queue and its dialogs, kept apart from the drawing so
// that it can be tested without a display.
namespace tavisk {

// Row key of a queue row: the id without hyphens read as hexadecimal, low 31 bits. Never throws:
// an id that is not hexadecimal reads only its leading hex digits (0 when there are none), and
// one longer than 64 bits keeps the low bits of the whole number.
long row_key_of(std::string_view item_id);

// The ids behind the row keys. Two ids may share a key; the later one wins.
class RowKeyMap {
  public:
    // Records key -> id and returns the key.
    long key(const std::string& item_id);
    // "" when the key is unknown.
    std::string id_of(long key) const;

  private:
    std::unordered_map<long, std::string> ids_;
};

// A state of a download (ITEM_COMPLETED...) as the queue and the history show it, translated; the
// state itself is stored and compared in English. One the program does not know is shown as it is.
std::string state_label(std::string_view state);

// The status column: the state, followed by the note of an item that waits for the user's
// Resume ("Paused: Interrupted — press Resume to continue.").
std::string queue_status_text(const DownloadItem& item);

// The progress column: percent and speed while downloading, the bare percent otherwise, nothing
// before the first report.
std::string progress_text(const DownloadItem& item);

// Whether info describes url (trimmed): its original, page or media URL, exactly. An absent info
// or an empty url never matches.
bool info_is_for(const std::optional<MediaInfo>& info, std::string_view url);

// The value behind a quality label of the audio list (media_type "audio") or the video list;
// "best" for a label neither has.
std::string quality_value(std::string_view media_type, std::string_view display);

// The value at a place of the audio list (media_type "audio") or the video list, for a choice
// filled from it in order: the label shown there may be translated. "best" for a place past the
// list's end (none chosen is -1).
std::string quality_value_at(std::string_view media_type, int index);

// Fires completion and failure actions exactly once per finish: entered_finish is true when an
// item's state has just become Completed or Failed, i.e. it is one of them and differs from the
// last state seen for that id. Every update event must pass through it, in order.
class FinishTracker {
  public:
    bool entered_finish(const std::string& id, std::string_view state);
    // Drops an id, for an item that left the queue.
    void forget(const std::string& id);

  private:
    std::unordered_map<std::string, std::string> last_state_;
};

// How the downloads of one batch ended, for the sentence that closes it: every item whose update
// passed through note() since the last summary, counted by the last state it had. A batch ends
// when the queue has nothing left to run.
class BatchOutcome {
  public:
    // error: the item's error message, which the closing sentence may repeat.
    void note(const std::string& id, std::string_view state, std::string_view error = {});
    // "All downloads completed." when every item of the batch completed (or none was seen);
    // otherwise "Downloads finished: {n} completed, {n} failed, {n} cancelled, {n} paused.",
    // naming failed, cancelled and paused only when there are any. A batch of one failed item
    // whose error is one line ends with that line, since the closing sentence replaces the one
    // that gave the reason. Starts the next batch.
    std::string finish();

  private:
    struct Last {
        std::string state;
        std::string error;
    };
    std::unordered_map<std::string, Last> last_;
};

// A line of the playlist dialog: "{index}. {title} ({duration})", with "?" for an absent index
// and "Item {index}" for an empty title.
std::string playlist_line_text(const PlaylistEntry& entry);

// "--:--" when unknown (0 or less); otherwise whole hours, minutes and seconds, rounded down:
// "1:02:03", "12:05", "0:45".
std::string playlist_duration_text(double seconds);

// The window's first status: the FFmpeg version and whether FFprobe is there, or a warning
// that conversions need FFmpeg.
std::string ready_status(const FFmpegProcessor& ffmpeg);

}  // namespace tavisk
