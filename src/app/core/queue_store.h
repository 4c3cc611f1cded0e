#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/core/queue.h"
#include "app/core/translation.h"
#include "app/utils/app_folders.h"

// The queue kept on disk, so that closing the program, a crash or a power cut loses no download
// the user asked for: queue.json in the settings folder, rewritten whole through the
// atomic write.
namespace tavisk {

inline constexpr int QUEUE_FILE_VERSION = 1;

// What a restored item says in place of the progress it had.
// English sources; an item is given them in the language shown.
inline constexpr std::string_view INTERRUPTED_NOTE = N_("Interrupted — press Resume to continue.");
inline constexpr std::string_view WAITING_NOTE = N_("Waiting — press Resume to start.");

// queue.json in the settings folder (made when missing).
std::filesystem::path queue_file_path(const AppFolders& folders);

// The file's text for these items, in their order.
std::string queue_file_text(const std::vector<DownloadItem>& items);

// What a start-up found in the queue file.
struct RestoredQueue {
    std::vector<DownloadItem> items;
    // Entries left out: not an object, without an http(s) URL, or with a type, format or quality
    // the window does not offer. Each is in the log.
    int dropped = 0;
    // Where a file that could not be read at all was moved; empty otherwise.
    std::filesystem::path set_aside;
    // The file could not be read, nor be set aside (a folder the program may not write to).
    bool unreadable = false;
};

// Reads the text of a queue file. Interrupted items (Downloading, Extracting, Converting) come
// back Paused with INTERRUPTED_NOTE, and Queued ones held with WAITING_NOTE, unless
// resume_on_start, when both are Queued and start by themselves. Failed, Cancelled, Paused and
// Completed items keep their state and message. A value of the wrong type takes its default and
// an unknown key is ignored; a filename template that could lead out of the output folder reads
// as the default one. Ids are kept in lower case, the case staging folders are named in; a
// missing, unusable or repeated id gets a new one. Throws std::runtime_error, saying why, when
// the text is not a queue file of a version this program reads.
RestoredQueue parse_queue_file(std::string_view text, bool resume_on_start);

// parse_queue_file on the queue file. No file: an empty queue. A file that
// throws is renamed to "queue.json.bad" (or the first free "queue.json.bad.N", so that no
// earlier one is lost) and the queue starts empty.
RestoredQueue load_queue_file(const AppFolders& folders, bool resume_on_start);

// The status sentence after start-up: how many unfinished downloads (all but Completed ones) came
// back, what was left out, what was set aside. Empty when there is nothing to say.
std::string restore_sentence(const RestoredQueue& restored);

// Keeps the queue file up to date from its own thread, so the GUI thread and the download
// workers never wait for the disk. changed() only takes note: progress reports are written at
// most once per interval, coalesced; the user's own changes (add, remove, reorder) at once.
class QueueSaver {
  public:
    using Snapshot = std::function<std::vector<DownloadItem>()>;

    // snapshot is called on the saver's thread (and by close) and must be safe there.
    QueueSaver(std::filesystem::path file, Snapshot snapshot, double interval_seconds = 1.0);
    ~QueueSaver();
    QueueSaver(const QueueSaver&) = delete;
    QueueSaver& operator=(const QueueSaver&) = delete;

    // Safe from any thread, also with the queue's lock held.
    void changed(QueueChange change);
    // Stops the thread, then writes on the calling thread whatever changed since the last write.
    // No write follows. Safe to call more than once.
    void close();
    // Writes done so far, successful or not.
    std::size_t writes() const;

  private:
    void run();
    void write();

    std::filesystem::path file_;
    Snapshot snapshot_;
    std::chrono::duration<double> interval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool dirty_ = false;
    bool urgent_ = false;
    bool stopping_ = false;
    std::size_t writes_ = 0;
    std::thread thread_;
};

}  // namespace tavisk
