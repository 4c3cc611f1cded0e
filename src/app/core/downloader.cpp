/*
 * Joins URL analysis, the download queue and the window's callbacks behind one object. An analysis
 * runs on the calling thread: the address is normalised and checked, playlist_manager_ extracts,
 * and the outcome goes out as status texts and info callbacks. A download request becomes a
 * DownloadItem, which takes its network and output options from the settings at that moment and
 * goes to queue_, which shares the engine with the analysis. Queue events come back through the
 * functions wired in set_callbacks; until that has been called, the queue has nobody here to
 * report to.
 */
#include "app/core/downloader.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "app/core/audio_language.h"
#include "app/core/ffmpeg.h"
#include "app/core/translation.h"
#include "app/utils/logger.h"
#include "app/utils/unicode.h"
#include "app/utils/url_utils.h"

namespace tavisk {

namespace {

// With a given store, own stays null and the caller keeps ownership; otherwise own holds the new
// store and the result points into it. The constructor calls this from its initialiser list, so
// own_settings_ has to be declared before settings_: the other way round, its own initialisation
// would run after this call and lose the store.
Settings* settings_or_own(Settings* given, std::unique_ptr<Settings>& own) {
    if (given != nullptr) {
        return given;
    }
    own = std::make_unique<Settings>();
    return own.get();
}

// The kind of an error for the log: the analysis error says it is one, anything else names
// its type.
std::string kind_of(const std::exception& error) {
    if (dynamic_cast<const ExtractionError*>(&error) != nullptr) {
        return "ExtractionError";
    }
    return error_type_name(error);
}

}  // namespace

// Members are initialised in the order the class declares them, and the list depends on it:
// playlist_manager_ takes a reference to the engine, and queue_ reads its limits through
// settings_. Concurrency, retry count and duplicate behaviour are read once here; no other method
// of this class passes a later change on to the queue.
DownloadManager::DownloadManager(Settings* settings, std::shared_ptr<YtdlpEngine> engine)
    : settings_(settings_or_own(settings, own_settings_)),
      engine_(engine ? std::move(engine) : std::make_shared<YtdlpEngine>()),
      playlist_manager_(*engine_),
      queue_(settings_->concurrent_downloads(), settings_->retry_count()) {
    queue_.set_engine(engine_);
    queue_.set_duplicate_file_behavior(settings_->duplicate_behavior());
}

void DownloadManager::set_callbacks(const ManagerCallbacks& given) {
    // An empty function leaves the slot as it was. A first call that gives on_info_ready and a
    // second that gives on_item_added therefore leave both set, and no slot can be emptied through
    // this method.
    auto keep = [](auto& slot, const auto& value) {
        if (value) {
            slot = value;
        }
    };
    keep(callbacks_.on_status_change, given.on_status_change);
    keep(callbacks_.on_info_ready, given.on_info_ready);
    keep(callbacks_.on_playlist_detected, given.on_playlist_detected);
    keep(callbacks_.on_item_added, given.on_item_added);
    keep(callbacks_.on_item_updated, given.on_item_updated);
    keep(callbacks_.on_item_removed, given.on_item_removed);
    keep(callbacks_.on_download_complete, given.on_download_complete);
    keep(callbacks_.on_queue_complete, given.on_queue_complete);

    QueueCallbacks wiring;
    // The three item events go through this object, which looks up its slot when the event
    // arrives. The other three functions are copied into the queue as they are now, so the wiring
    // has to be repeated whenever a slot changes.
    wiring.on_item_added = [this](const DownloadItem& item) { _on_queue_item_added(item); };
    wiring.on_item_removed = [this](const DownloadItem& item) { _on_queue_item_removed(item); };
    wiring.on_item_updated = [this](const DownloadItem& item) { _on_queue_item_updated(item); };
    wiring.on_status_change = callbacks_.on_status_change;
    wiring.on_queue_complete = callbacks_.on_queue_complete;
    wiring.on_download_complete = callbacks_.on_download_complete;
    queue_.set_callbacks(wiring);
}

void DownloadManager::_on_queue_item_added(const DownloadItem& item) const {
    if (callbacks_.on_item_added) {
        callbacks_.on_item_added(item);
    }
}

void DownloadManager::_on_queue_item_removed(const DownloadItem& item) const {
    if (callbacks_.on_item_removed) {
        callbacks_.on_item_removed(item);
    }
}

void DownloadManager::_on_queue_item_updated(const DownloadItem& item) const {
    if (callbacks_.on_item_updated) {
        callbacks_.on_item_updated(item);
    }
}

// Without a status callback the message is dropped, so callers need no check of their own.
void DownloadManager::status(const std::string& message) const {
    if (callbacks_.on_status_change) {
        callbacks_.on_status_change(message);
    }
}

void DownloadManager::start() {
    queue_.start();
    logger()->info("Download manager started");
}

void DownloadManager::stop() {
    queue_.stop();
    logger()->info("Download manager stopped");
}

std::optional<MediaInfo> DownloadManager::extract_media_info(const std::string& raw_url,
                                                             const DownloadOptions& options) {
    const std::string url = normalize_url(raw_url);
    if (!is_valid_url(url)) {
        status(tr("Invalid URL. URL must start with http:// or https://"));
        return std::nullopt;
    }
    status(tr("Extracting media information..."));
    try {
        // Failure comes in two forms: an empty result gives the fixed sentence below, an exception
        // goes to the handler with its own text. The callbacks run inside this try as well, so a
        // std::exception thrown by one ends in that handler too.
        std::optional<MediaInfo> info = playlist_manager_.detect_and_extract(url, options);
        if (!info) {
            status(
                tr("Unable to extract media from this URL. The site may not be supported or the "
                   "URL may be invalid."));
            return std::nullopt;
        }
        if (info->is_playlist) {
            // Said before the window hears of the playlist: its own sentences while the dialog
            // is open (details loading) must not be replaced by this one arriving late.
            status(trn_format("Playlist detected: {title} ({count} item)",
                              "Playlist detected: {title} ({count} items)",
                              static_cast<std::uint64_t>(std::max(0, info->playlist_count)),
                              fmt::arg("title", info->playlist_title),
                              fmt::arg("count", info->playlist_count)));
            if (callbacks_.on_playlist_detected) {
                callbacks_.on_playlist_detected(*info);
            }
        } else {
            status(media_found_sentence(*info));
        }
        // Comes after on_playlist_detected, so a playlist triggers both callbacks and a single
        // item this one alone.
        if (callbacks_.on_info_ready) {
            callbacks_.on_info_ready(*info);
        }
        return info;
    } catch (const std::exception& error) {
        // An exception with a blank text would leave the sentence without a reason, so the general
        // one is used then.
        const std::string text = unicode::strip_space(error.what());
        logger()->error("Failed to extract media info for {}: {}: {}", url, kind_of(error), text);
        status(text.empty()
                   ? tr("Unable to extract media from this URL. The site may not be supported.")
                   // TRANSLATORS: {error} is the downloader's own error text, in English.
                   : tr_format("Extraction failed: {error}", fmt::arg("error", text)));
        return std::nullopt;
    }
}

DownloadItem DownloadManager::download_single(
    const std::string& url, const std::string& title, const std::string& media_type,
    const std::string& format_name, const std::string& quality, const std::string& output_folder,
    long long speed_limit, const std::string& filename_template, std::optional<double> range_start,
    std::optional<double> range_end, const std::string& audio_language) {
    DownloadItem item;
    item.url = url;
    item.title = title.empty() ? "Unknown" : title;
    item.media_type = media_type;
    item.format_name = format_name;
    item.quality = quality;
    item.output_folder = output_folder;
    item.single_media = true;
    item.speed_limit = speed_limit;
    item.filename_template = filename_template;
    // Fills the whole options structure from the settings, so the range and the language of this
    // one download have to be set after it; set earlier, they would be overwritten.
    item.options = download_options_from(*settings_);
    item.options.range_start = range_start;
    item.options.range_end = range_end;
    item.options.audio_language = usable_language_code(audio_language);
    item = make_download_item(std::move(item));
    queue_.add_item(item);
    status(tr_format("1 item added to queue: {title}", fmt::arg("title", item.title)));
    // The queue may already have changed the item, so its current copy is returned. The local one
    // stands in when the queue does not hold that id.
    return queue_.get_item(item.id).value_or(item);
}

std::vector<DownloadItem> DownloadManager::download_playlist_items(
    const std::vector<PlaylistEntry>& entries, const std::string& media_type,
    const std::string& format_name, const std::string& quality, const std::string& output_folder,
    std::optional<double> range_start, std::optional<double> range_end) {
    std::vector<DownloadItem> items;
    for (const auto& entry : entries) {
        DownloadItem item;
        item.url = entry.url;
        // An entry without a title is named by its place: index 7 gives "Item 7".
        item.title = entry.title.empty() ? "Item " + std::to_string(entry.index) : entry.title;
        item.media_type = media_type;
        item.format_name = format_name;
        item.quality = quality;
        item.output_folder = output_folder;
        // Unlike download_single, which is handed both values, the speed limit and the file name
        // template come from the settings here.
        item.speed_limit = settings_->speed_limit();
        item.filename_template = settings_->filename_template();
        item.options = download_options_from(*settings_);
        item.options.range_start = range_start;
        item.options.range_end = range_end;
        item.playlist_index = entry.index;
        items.push_back(make_download_item(std::move(item)));
    }
    // An empty selection neither touches the queue nor sends a status message.
    if (items.empty()) {
        return items;
    }
    queue_.add_items(items);
    status(trn_format("{count} item added to queue.", "{count} items added to queue.", items.size(),
                      fmt::arg("count", items.size())));
    // These are the items as they were handed over; unlike download_single, the queue is not asked
    // for their current state.
    return items;
}

// This and the item commands after it pass the id straight to the queue and return its answer
// unchanged; an empty optional is the queue's way of giving no item back.
std::optional<DownloadItem> DownloadManager::cancel_download(const std::string& item_id) {
    return queue_.cancel_item(item_id);
}
std::optional<DownloadItem> DownloadManager::pause_download(const std::string& item_id) {
    return queue_.pause_item(item_id);
}
std::optional<DownloadItem> DownloadManager::resume_download(const std::string& item_id) {
    return queue_.resume_item(item_id);
}
std::optional<DownloadItem> DownloadManager::retry_download(const std::string& item_id) {
    return queue_.retry_item(item_id);
}
std::optional<DownloadItem> DownloadManager::remove_from_queue(const std::string& item_id) {
    return queue_.remove_item(item_id);
}
void DownloadManager::clear_queue() {
    queue_.clear();
}
bool DownloadManager::move_queue_item_up(const std::string& item_id) {
    return queue_.move_up(item_id);
}
bool DownloadManager::move_queue_item_down(const std::string& item_id) {
    return queue_.move_down(item_id);
}
std::vector<DownloadItem> DownloadManager::get_queue_items() const {
    return queue_.items();
}
std::optional<DownloadItem> DownloadManager::get_queue_item(const std::string& item_id) const {
    return queue_.get_item(item_id);
}

const FFmpegProcessor& DownloadManager::ffmpeg() const {
    return ffmpeg_processor();
}

EngineInfo DownloadManager::get_engine_info() const {
    EngineInfo info;
    info.yt_dlp_version = engine_->version();
    info.yt_dlp_available = engine_->is_available();
    info.ffmpeg_version = ffmpeg().version();
    info.ffmpeg_available = ffmpeg().is_available();
    return info;
}

}  // namespace tavisk
