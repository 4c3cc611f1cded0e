/*
 * Looks a URL up quickly, remembers the result when it is a playlist, and later fills in the
 * remembered entries from a slower full pass. detect_and_extract stores the playlist with its
 * address and options; fetch_details matches on that address and reuses those options, so it must
 * follow a detection of the same URL. The getters and selections hand out copies of the record,
 * which a mutex guards. The other functions word the state of a details pass and format lengths.
 */
#include "app/core/playlist.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <fmt/format.h>

#include "app/core/engine.h"
#include "app/core/translation.h"
#include "app/utils/logger.h"

namespace tavisk {

// Once a pass has ended, the number of entries reported counts for more than the way it ended: a
// pass that timed out after 3 of 5 entries reads the same as one that failed or completed with 3
// of 5.
std::string playlist_details_sentence(std::optional<YtdlpEngine::DetailsEnd> end, int reported,
                                      int total) {
    using End = YtdlpEngine::DetailsEnd;
    // The plural choice takes an unsigned count, so a negative total is held at 0 instead of
    // wrapping to a huge number.
    const auto count = static_cast<std::uint64_t>(std::max(0, total));
    if (!end) {
        return trn_format("Loading details for {count} entry\u2026",
                          "Loading details for {count} entries\u2026", count,
                          fmt::arg("count", total));
    }
    switch (*end) {
        case End::Cancelled:
            return {};
        case End::Complete:
            if (reported >= total) {
                return total == 1 ? tr("Details loaded for the entry.")
                                  : trn_format("Details loaded for all {count} entry.",
                                               "Details loaded for all {count} entries.", count,
                                               fmt::arg("count", total));
            }
            [[fallthrough]];
        case End::Failed:
        case End::TimedOut:
            break;
    }
    if (reported <= 0) {
        return tr("Details could not be loaded; the entries keep the names the playlist gave.");
    }
    return trn_format(
        "Details loaded for {reported} of {count} entry; the others keep the names the playlist "
        "gave.",
        "Details loaded for {reported} of {count} entries; the others keep the names the playlist "
        "gave.",
        count, fmt::arg("reported", reported), fmt::arg("count", total));
}

// Both functions keep a reference to the engine, not a copy, so the engine must outlive this
// manager.
PlaylistManager::PlaylistManager(const YtdlpEngine& engine)
    : extract_([&engine](const std::string& url, bool process, const DownloadOptions& network) {
          return engine.extract_info(url, process, std::nullopt, network);
      }),
      details_([&engine](const std::string& url, const DownloadOptions& network,
                         const std::function<void(const PlaylistEntry&)>& on_entry,
                         const CancelFlag& cancel) {
          return engine.fetch_entry_details(url, on_entry, cancel, network);
      }) {}

PlaylistManager::PlaylistManager(Extractor extract, DetailsSource details)
    : extract_(std::move(extract)), details_(std::move(details)) {}

std::optional<MediaInfo> PlaylistManager::detect_and_extract(const std::string& url,
                                                             const DownloadOptions& options) {
    logger()->info("Checking URL for playlist: {}", url);
    std::optional<MediaInfo> flat = extract_(url, false, options);
    if (!flat) {
        logger()->warn("Flat extraction returned nothing for {}", url);
        return std::nullopt;
    }
    if (!flat->is_playlist) {
        logger()->info("Single media item detected: {}", flat->title);
        return flat;
    }
    logger()->info("Playlist detected: {} ({} items)", flat->playlist_title, flat->playlist_count);
    // Taken only now, so a slow analysis blocks no reader. Playlist, address and options change
    // under one lock because fetch_details relies on their belonging together.
    std::lock_guard lock(mutex_);
    current_playlist_ = flat;
    current_url_ = url;
    current_options_ = options;
    return flat;
}

YtdlpEngine::DetailsEnd PlaylistManager::fetch_details(
    const std::string& url, const std::function<void(const PlaylistEntry&)>& on_entry,
    const CancelFlag& cancel) {
    using End = YtdlpEngine::DetailsEnd;
    const auto ours = [&] { return current_playlist_ && current_url_ == url; };
    DownloadOptions options;
    {
        std::lock_guard lock(mutex_);
        if (!details_ || !ours()) {
            return End::Failed;
        }
        options = current_options_;
    }
    // The pass runs without the lock, on a copy of the options. The record may be replaced or
    // cleared meanwhile, so the callback checks for each entry that the playlist is still this
    // URL's.
    const End end = details_(
        url, options,
        [&](const PlaylistEntry& details) {
            std::optional<PlaylistEntry> now;
            {
                std::lock_guard lock(mutex_);
                if (!ours()) {
                    return;
                }
                auto& entries = current_playlist_->playlist_entries;
                // Entry numbers start at 1, and the cast turns a negative one into a huge value
                // that the upper bound rejects. With 5 entries, 0 and 6 are dropped and 5 fills
                // the last slot.
                const auto position = static_cast<std::size_t>(details.index);
                if (position < 1 || position > entries.size()) {
                    return;
                }
                // The flat pass's address stays: it is the entry's page, where the full pass
                // names the media file it would fetch.
                PlaylistEntry& entry = entries[position - 1];
                if (!details.title.empty()) {
                    entry.title = details.title;
                }
                if (details.duration > 0) {
                    entry.duration = details.duration;
                }
                if (!details.thumbnail.empty()) {
                    entry.thumbnail = details.thumbnail;
                }
                now = entry;
            }
            // Called after the lock is released, with a copy: the mutex is not recursive, so a
            // callback that asks this manager for its items would otherwise deadlock.
            on_entry(*now);
        },
        cancel);
    logger()->info("Playlist details of {}: {}", url,
                   end == End::Complete    ? "complete"
                   : end == End::Cancelled ? "cancelled"
                   : end == End::TimedOut  ? "timed out"
                                           : "failed");
    return end;
}

std::vector<PlaylistEntry> PlaylistManager::get_playlist_items() const {
    std::lock_guard lock(mutex_);
    return current_playlist_ ? current_playlist_->playlist_entries : std::vector<PlaylistEntry>{};
}

std::string PlaylistManager::get_playlist_title() const {
    std::lock_guard lock(mutex_);
    if (!current_playlist_) {
        return {};
    }
    return current_playlist_->playlist_title.empty() ? "Playlist"
                                                     : current_playlist_->playlist_title;
}

int PlaylistManager::get_playlist_count() const {
    std::lock_guard lock(mutex_);
    return current_playlist_ ? current_playlist_->playlist_count : 0;
}

// Numbers start at 1. The result follows the order given and keeps repeats, while numbers out of
// range are skipped: of 3 entries, {3, 0, 3, 9} gives the third twice.
std::vector<PlaylistEntry> PlaylistManager::select_items(const std::vector<int>& indices) const {
    const auto entries = get_playlist_items();
    std::vector<PlaylistEntry> selected;
    for (int index : indices) {
        if (index >= 1 && index <= static_cast<int>(entries.size())) {
            selected.push_back(entries[static_cast<std::size_t>(index) - 1]);
        }
    }
    return selected;
}

std::vector<PlaylistEntry> PlaylistManager::select_range(int start, int end) const {
    const auto entries = get_playlist_items();
    const int count = static_cast<int>(entries.size());
    // Both ends count from 1 and are inclusive. Of 10 entries, 8 to 20 becomes 8 to 10, copied
    // from begin + 7 up to begin + 10. An empty list gives an end of at most 0, below the start.
    start = std::max(start, 1);
    end = std::min(end, count);
    if (end < start) {
        return {};
    }
    return {entries.begin() + (start - 1), entries.begin() + end};
}

void PlaylistManager::clear() {
    std::lock_guard lock(mutex_);
    current_playlist_.reset();
    current_url_.clear();
    current_options_ = {};
}

std::string PlaylistManager::format_duration(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
        // TRANSLATORS: a length of media that is not known.
        return trc("Duration", "Unknown");
    }
    // The cap keeps huge lengths within long long. Fractions are dropped: 3725.9 becomes 3725,
    // shown as 1:02:05, and 59.9 is shown as 0:59.
    const auto total = static_cast<long long>(std::floor(std::min(*seconds, 1e15)));
    const long long hours = total / 3600;
    const long long minutes = total % 3600 / 60;
    const long long secs = total % 60;
    if (hours > 0) {
        return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
    }
    return fmt::format("{}:{:02}", minutes, secs);
}

}  // namespace tavisk
