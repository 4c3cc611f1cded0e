#include "app/core/playlist.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fmt/format.h>

#include "app/core/engine.h"
#include "app/utils/logger.h"

namespace tavisk {

PlaylistManager::PlaylistManager(const YtdlpEngine& engine)
    : extract_([&engine](const std::string& url, bool process) {
          return engine.extract_info(url, process);
      }) {}

PlaylistManager::PlaylistManager(Extractor extract) : extract_(std::move(extract)) {}

std::optional<MediaInfo> PlaylistManager::detect_and_extract(const std::string& url) {
    logger()->info("Checking URL for playlist: {}", url);
    std::optional<MediaInfo> flat = extract_(url, false);
    if (!flat) {
        logger()->warn("Flat extraction returned nothing for {}", url);
        return std::nullopt;
    }
    if (!flat->is_playlist) {
        logger()->info("Single media item detected: {}", flat->title);
        return flat;
    }

    logger()->info("Playlist detected: {} ({} items)", flat->playlist_title, flat->playlist_count);
    std::optional<MediaInfo> chosen;
    try {
        std::optional<MediaInfo> full = extract_(url, true);
        if (full && !full->playlist_entries.empty()) {
            chosen = std::move(full);
        } else {
            logger()->warn("Full playlist extraction returned no entries, using flat info");
        }
    } catch (const std::exception& e) {
        logger()->warn("Full playlist extraction failed, using flat info: {}", e.what());
    }
    if (!chosen) {
        chosen = std::move(flat);
    }
    std::lock_guard lock(mutex_);
    current_playlist_ = chosen;
    return chosen;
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
}

std::string PlaylistManager::format_duration(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
        return "Unknown";
    }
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
