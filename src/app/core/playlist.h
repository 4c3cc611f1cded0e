#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/engine.h"
#include "app/core/media_info.h"

namespace tavisk {

// Tells a playlist from a single media, fetching a playlist's entries in detail, and remembers
// the last playlist it fetched.
// What the user is told of a playlist's details: while they load (end empty), and how the
// pass ended, given how many of the total entries it reported; nothing for a cancelled pass.
std::string playlist_details_sentence(std::optional<YtdlpEngine::DetailsEnd> end, int reported,
                                      int total);

class PlaylistManager {
  public:
    // Analysis of a URL, flat (process false) or full, through the network the options name;
    // throws the engine's ExtractionError.
    using Extractor = std::function<std::optional<MediaInfo>(const std::string& url, bool process,
                                                             const DownloadOptions& network)>;

    // The full pass of a playlist, reporting each entry's details as they come.
    using DetailsSource = std::function<YtdlpEngine::DetailsEnd(
        const std::string& url, const DownloadOptions& network,
        const std::function<void(const PlaylistEntry&)>& on_entry, const CancelFlag& cancel)>;

    explicit PlaylistManager(const YtdlpEngine& engine);
    // Other sources of analyses and details, for tests.
    explicit PlaylistManager(Extractor extract, DetailsSource details = {});

    // The flat analysis, which names a playlist's entries without visiting them, so the user can
    // choose among them at once; a playlist is remembered, with the network (the user's proxy and
    // cookies in options) it was found through. A failure reaches the caller.
    std::optional<MediaInfo> detect_and_extract(const std::string& url,
                                                const DownloadOptions& options);

    // The details of the remembered playlist's entries (title, duration, thumbnail), fetched by
    // the full pass through the network the flat pass went through: each arrives in the
    // remembered entries and is handed to on_entry as it now reads; an entry the pass does not
    // report keeps what the flat pass gave. Nothing changes when the playlist remembered is no
    // longer url's.
    YtdlpEngine::DetailsEnd fetch_details(const std::string& url,
                                          const std::function<void(const PlaylistEntry&)>& on_entry,
                                          const CancelFlag& cancel);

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
    DetailsSource details_;
    // Analyses run on threads of their own; the lock keeps two of them from tearing the record.
    mutable std::mutex mutex_;
    std::optional<MediaInfo> current_playlist_;
    // The address the remembered playlist was analysed from, which its details are fetched for,
    // and the options it was analysed with.
    std::string current_url_;
    DownloadOptions current_options_;
};

}  // namespace tavisk
