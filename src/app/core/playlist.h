#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/media_info.h"

namespace tavisk {

class YtdlpEngine;

// Tells a playlist from a single media, fetching a playlist's entries in detail, and remembers
// the last playlist it fetched.
class PlaylistManager {
  public:
    // Analysis of a URL, flat (process false) or full; throws the engine's ExtractionError.
    using Extractor = std::function<std::optional<MediaInfo>(const std::string& url, bool process)>;

    explicit PlaylistManager(const YtdlpEngine& engine);
    // Another source of analyses, for tests.
    explicit PlaylistManager(Extractor extract);

    // A flat analysis first; for a playlist a full one, falling back to the flat result when the
    // full pass fails or finds no entries. A failure of the flat pass reaches the caller.
    std::optional<MediaInfo> detect_and_extract(const std::string& url);

    std::vector<PlaylistEntry> get_playlist_items() const;
    std::string get_playlist_title() const;
    int get_playlist_count() const;
    std::vector<PlaylistEntry> select_items(const std::vector<int>& indices) const;
    std::vector<PlaylistEntry> select_range(int start, int end) const;
    std::vector<PlaylistEntry> select_all() const { return get_playlist_items(); }
    void clear();

    static std::string format_duration(std::optional<double> seconds);

  private:
    Extractor extract_;
    // Analyses run on threads of their own; the lock keeps two of them from tearing the record.
    mutable std::mutex mutex_;
    std::optional<MediaInfo> current_playlist_;
};

}  // namespace tavisk
