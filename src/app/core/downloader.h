#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/settings.h"
#include "app/core/engine.h"
#include "app/core/playlist.h"
#include "app/core/queue.h"

namespace tavisk {

class FFmpegProcessor;

// The manager's eight slots. An empty function means "not given".
struct ManagerCallbacks {
    StatusCallback on_status_change;
    std::function<void(const MediaInfo&)> on_info_ready;
    std::function<void(const MediaInfo&)> on_playlist_detected;
    ItemCallback on_item_added;
    ItemCallback on_item_updated;
    ItemCallback on_item_removed;
    ItemCallback on_download_complete;
    QueueCompleteCallback on_queue_complete;
};

struct EngineInfo {
    std::string yt_dlp_version;
    bool yt_dlp_available = false;
    std::string ffmpeg_version;
    bool ffmpeg_available = false;
};

// The one object through which the window analyses URLs and queues downloads: it owns the
// engine, the playlist manager and the queue, and relays the queue's events.
class DownloadManager {
  public:
    // settings: the window's store, or null for one of the manager's own. engine: null locates
    // the tool; tests hand in one of their own.
    explicit DownloadManager(Settings* settings = nullptr,
                             std::shared_ptr<YtdlpEngine> engine = nullptr);
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Stores every slot that is given, then wires the queue again.
    void set_callbacks(const ManagerCallbacks& callbacks);
    void start();
    void stop();

    // Analysis on the calling thread, through the network (proxy and cookies) of options, which
    // the caller reads from the settings on the thread that owns them; every failure ends in a
    // status message and nothing.
    std::optional<MediaInfo> extract_media_info(const std::string& url,
                                                const DownloadOptions& options);

    // audio_language: the code of the audio track, as audio_languages listed it for url; empty
    // (or not a language code) for the tool's own choice.
    DownloadItem download_single(const std::string& url, const std::string& title,
                                 const std::string& media_type, const std::string& format_name,
                                 const std::string& quality, const std::string& output_folder,
                                 long long speed_limit = 0,
                                 const std::string& filename_template = "",
                                 std::optional<double> range_start = std::nullopt,
                                 std::optional<double> range_end = std::nullopt,
                                 const std::string& audio_language = "");
    // Every entry has tracks of its own, which the analysis of the playlist does not list: its
    // entries take the tool's choice of audio.
    std::vector<DownloadItem> download_playlist_items(const std::vector<PlaylistEntry>& items,
                                                      const std::string& media_type,
                                                      const std::string& format_name,
                                                      const std::string& quality,
                                                      const std::string& output_folder,
                                                      std::optional<double> range_start = {},
                                                      std::optional<double> range_end = {});

    std::optional<DownloadItem> cancel_download(const std::string& item_id);
    std::optional<DownloadItem> pause_download(const std::string& item_id);
    std::optional<DownloadItem> resume_download(const std::string& item_id);
    std::optional<DownloadItem> retry_download(const std::string& item_id);
    std::optional<DownloadItem> remove_from_queue(const std::string& item_id);
    void clear_queue();
    bool move_queue_item_up(const std::string& item_id);
    bool move_queue_item_down(const std::string& item_id);
    std::vector<DownloadItem> get_queue_items() const;
    std::optional<DownloadItem> get_queue_item(const std::string& item_id) const;

    // Runs the tools' version probes anew on every call.
    EngineInfo get_engine_info() const;

    const YtdlpEngine& engine() const { return *engine_; }
    std::shared_ptr<YtdlpEngine> shared_engine() const { return engine_; }
    PlaylistManager& playlist_manager() { return playlist_manager_; }
    DownloadQueue& queue() { return queue_; }
    Settings& settings() { return *settings_; }
    const FFmpegProcessor& ffmpeg() const;

  private:
    void _on_queue_item_added(const DownloadItem& item) const;
    void _on_queue_item_removed(const DownloadItem& item) const;
    void _on_queue_item_updated(const DownloadItem& item) const;
    void status(const std::string& message) const;

    std::unique_ptr<Settings> own_settings_;
    Settings* settings_;
    std::shared_ptr<YtdlpEngine> engine_;
    PlaylistManager playlist_manager_;
    ManagerCallbacks callbacks_;
    // Last, so that it goes first: its workers must not outlive what they report to.
    DownloadQueue queue_;
};

}  // namespace tavisk
