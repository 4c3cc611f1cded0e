#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/settings.h"

namespace tavisk {

// One finished or failed download as the history keeps it. Every field is text, stored in
// history.json under its own name, in this order.
struct HistoryEntry {
    std::string id;
    std::string title;
    std::string url;
    std::string original_url;
    std::string date_time;
    std::string final_filename;
    std::string output_path;
    std::string format_name;
    std::string status = "Completed";
    std::string duration;
    std::string media_type;
    std::string quality;
    std::string site;

    // output_path is set and names an existing regular file (checked on every call).
    bool file_exists() const;
    // The folder part of output_path; "" when output_path is empty.
    std::string folder_path() const;
};

// Records are never changed once made, so the store hands out shared, read-only pointers: a
// caller may keep one while other threads add to or clear the history.
using HistoryEntryPtr = std::shared_ptr<const HistoryEntry>;

struct HistoryStats {
    std::size_t total = 0;
    std::size_t completed = 0;
    std::size_t failed = 0;
    std::size_t cancelled = 0;
};

// The permanent record of downloads in history.json in the settings folder, and the
// duplicate check built on it. Every record is held in memory, oldest first, and the whole file
// is rewritten after each change. Nothing here reports an error to the caller: a file that
// cannot be read or written is logged and the history goes on in memory. Safe to call from
// any thread.
class DownloadHistory {
  public:
    // Creates the config folder when missing and loads the file. A damaged file gives whatever
    // whole records come before the damage (often none) and is left untouched until the next
    // change rewrites it.
    explicit DownloadHistory(const AppFolders& folders = app_folders());

    DownloadHistory(const DownloadHistory&) = delete;
    DownloadHistory& operator=(const DownloadHistory&) = delete;

    // Every record, newest first.
    std::vector<HistoryEntryPtr> entries() const;
    std::size_t count() const;

    // Appends a record with a fresh id and the current local time, saves, and returns it.
    HistoryEntryPtr add(std::string title = "", std::string url = "", std::string original_url = "",
                        std::string final_filename = "", std::string output_path = "",
                        std::string format_name = "", std::string status = "Completed",
                        std::string duration = "", std::string media_type = "",
                        std::string quality = "", std::string site = "");

    // Removes the first record with this id and saves; false (and no save) when there is none.
    bool remove(std::string_view entry_id);
    void clear_all();

    // Records whose url is exactly url, oldest first.
    std::vector<HistoryEntryPtr> find_by_url(std::string_view url) const;
    // Records whose lower-cased title contains the lower-cased title; "" matches every record.
    std::vector<HistoryEntryPtr> find_by_title(std::string_view title) const;
    // Completed records with exactly this url or, failing that, the same title in any letter
    // case; oldest first, each at most once. An empty url or title is not looked for, so with
    // neither the result is empty.
    std::vector<HistoryEntryPtr> was_downloaded(std::string_view url = {},
                                                std::string_view title = {}) const;
    // The first record with this id, or nullptr.
    HistoryEntryPtr get_entry(std::string_view entry_id) const;
    HistoryStats get_stats() const;

    const std::filesystem::path& file_path() const { return file_path_; }

  private:
    // A record with its text as the file holds it. Records never change, so the text is made
    // once, at the first save that needs it, and every later save only joins the pieces.
    struct Stored {
        HistoryEntryPtr entry;
        std::string text;
    };

    void _load();
    // Writes the whole list; the caller holds the lock.
    void _save();

    std::filesystem::path file_path_;
    mutable std::mutex mutex_;
    std::vector<Stored> records_;
};

}  // namespace tavisk
