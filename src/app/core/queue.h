#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/constants.h"
#include "app/core/cancellation.h"
#include "app/core/download_backend.h"
#include "app/core/download_options.h"
#include "app/core/progress.h"

namespace tavisk {

// One download task. A plain value: the queue keeps the live record to itself and hands out
// copies taken under its lock, so a worker writing progress never races a reader.
struct DownloadItem {
    std::string id;
    std::string url;
    std::string title;
    std::string media_type = "video";
    std::string format_name = "mp4";
    std::string quality = "best";
    std::string output_folder;
    std::string state = std::string(ITEM_QUEUED);
    double progress = 0;
    double speed = 0;
    long long eta = 0;
    std::string error_message;
    std::string filename;
    int retry_count = 0;
    int max_retries = 3;
    double timestamp = 0;
    CancelEvent cancel_event;
    bool single_media = false;
    long long speed_limit = 0;
    std::string filename_template;
    // The entry's position in its playlist, 0 for a download that came from no playlist.
    int playlist_index = 0;
    // A Queued item that waits for the user's Resume before it starts: one brought back from
    // the last session while the user has not asked for unfinished downloads to start by
    // themselves.
    bool held = false;
    // Brought back from the last session. Its output folder was made when it was queued; one
    // that has gone since (an unplugged drive, say) fails the item rather than being made anew.
    bool restored = false;
    // What the download asks of the tool beyond format and quality, fixed when it is queued.
    DownloadOptions options;

    // The title, or the URL when there is no title: the name every message uses.
    const std::string& display_name() const { return title.empty() ? url : title; }
};

// Gives an empty id 8 random lower-case hexadecimal digits and a zero timestamp the current
// time. The window reads ids as hexadecimal row keys, so they must stay hexadecimal.
DownloadItem make_download_item(DownloadItem item);

bool is_running_state(std::string_view state);

// Chooses the one status message, if any, that a progress report of one download deserves:
// each 25 % milestone, otherwise at most one progress message every 3 seconds. One per worker.
class ProgressThrottle {
  public:
    static constexpr double INTERVAL_SECONDS = 3.0;

    // now: seconds on any steady scale.
    std::optional<std::string> message(const ProgressInfo& progress, const std::string& name,
                                       double now);

  private:
    double last_message_time_ = 0;
    int last_milestone_ = -1;
};

// Whether sentence is one of ProgressThrottle's per-download progress sentences ("Downloading:
// Intro, 10%"), in the language they are shown in: told by the form of the translated sentence,
// since a translation may put the title anywhere.
bool is_progress_sentence(std::string_view sentence);

using ItemCallback = std::function<void(const DownloadItem&)>;
using StatusCallback = std::function<void(const std::string&)>;
using QueueCompleteCallback = std::function<void()>;

// What changed in the queue, for whoever keeps a copy of it: Updated comes with every progress
// report, the others with the user's own actions.
enum class QueueChange { Added, Removed, Reordered, Updated };
using QueueChangeObserver = std::function<void(QueueChange)>;

// The queue's six slots. An empty function means "not given".
struct QueueCallbacks {
    ItemCallback on_item_added;
    ItemCallback on_item_removed;
    ItemCallback on_item_updated;
    StatusCallback on_status_change;
    ItemCallback on_download_complete;
    QueueCompleteCallback on_queue_complete;
};

// The downloads the user asked for, in the user's order, run by detached worker threads up to
// the concurrency limit. Each download is made in a staging folder of its item's own; the
// finished file is then placed into the output folder under the queue's lock, so that two
// downloads that end in one name never write one file. Item callbacks receive a copy of the item
// taken at the moment of the change. Every callback fires with the queue's lock held (so the events
// of one item arrive in the order its states changed) and must return at once.
//
// Destroying the queue while workers still run is safe: their shared state outlives this object,
// the running downloads are signalled, and no callback fires any more.
class DownloadQueue {
  public:
    // retry_count becomes the max_retries of every item; a negative count means none.
    explicit DownloadQueue(int max_concurrent = 2, int retry_count = DEFAULT_RETRY_COUNT);
    ~DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    void set_engine(std::shared_ptr<const DownloadBackend> engine);
    void set_callbacks(const QueueCallbacks& callbacks);
    // Called once for each change (one call for a whole add_items), with the queue's lock held:
    // it must only take note and return. An empty function stops the calls; once this returns,
    // no call to the previous observer is still running.
    void set_change_observer(QueueChangeObserver observer);

    std::vector<DownloadItem> items() const;
    std::size_t count() const;
    int active_count() const;
    bool is_full() const;
    int concurrent_downloads() const;
    void set_concurrent_downloads(int value);
    // What placing a finished file does when its name is taken in the output folder: "rename"
    // (the default, and anything unknown) gives it the first free "name (n)", "overwrite"
    // replaces the file there, "skip" keeps that file and fails the item with a sentence that
    // says so. A name this queue has placed in that folder is always renamed.
    std::string duplicate_file_behavior() const;
    void set_duplicate_file_behavior(std::string behavior);
    int retry_count() const;
    // The new limit of every item in the queue and of every item added later; negative is 0.
    void set_retry_count(int value);

    void add_item(DownloadItem item);
    void add_items(std::vector<DownloadItem> items);
    // Puts back items saved by an earlier session, as they are (ids, states, messages, retry
    // counts), after those already here. No on_item_added fires: the owner shows them itself,
    // and they are no new downloads to announce.
    void restore_items(std::vector<DownloadItem> items);
    std::optional<DownloadItem> remove_item(const std::string& item_id);
    std::optional<DownloadItem> cancel_item(const std::string& item_id);
    std::optional<DownloadItem> pause_item(const std::string& item_id);
    // A Paused item, or a held Queued one, goes back to Queued and may start.
    std::optional<DownloadItem> resume_item(const std::string& item_id);
    // resume_item for every item that takes it; the number resumed.
    int resume_all();
    std::optional<DownloadItem> retry_item(const std::string& item_id);
    bool move_up(const std::string& item_id);
    bool move_down(const std::string& item_id);
    void clear();
    std::optional<DownloadItem> get_item(const std::string& item_id) const;

    void start();
    void stop();

    // Where an item's download is made: a hidden folder in its output folder, so that placing
    // the file is one rename on one file system, and the same for the same id, so that a paused
    // or retried item finds its partial file again. Empty without an output folder, where the
    // backend chooses the folder itself.
    static std::filesystem::path staging_folder(const std::string& output_folder,
                                                const std::string& item_id);

    // A problem text for a finished download's file, or empty when the file is usable.
    static std::string _check_saved_file(const std::string& path, const std::string& format_name);
    void _check_queue_complete();
    void _try_process();

    // Test seam: the clock of the status throttle, in seconds.
    void _set_clock(std::function<double()> clock);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tavisk
