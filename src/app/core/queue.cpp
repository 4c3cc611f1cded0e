/*
 * Runs a list of downloads on detached threads, a limited number at a time, and moves what they
 * finish into the output folder. Adding, resuming, retrying or starting leads to try_process,
 * which gives a waiting item a cancel flag, a serial number and a worker. The worker runs the back
 * end in a staging folder, and its reports return through on_progress, on_complete and on_error;
 * finish_worker then frees the slot and looks for the next item. One recursive lock guards the
 * shared state, and callbacks run while it is held. Nothing starts before an engine is set and
 * start is called.
 */
#include "app/core/queue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "app/core/filename_templates.h"
#include "app/core/translation.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/platform.h"
#include "app/utils/unicode.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

// Gives up on free names that keep being taken before the move can use them.
constexpr int PLACEMENT_ATTEMPTS = 100;

// Wall-clock time, for the timestamp an item carries. Intervals use steady_seconds instead, which
// a change of the system clock does not disturb.
double now_seconds_since_epoch() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string random_hex_id() {
    // The first 8 digits of a version-4 UUID are 32 random bits.
    thread_local std::mt19937 generator{std::random_device{}()};
    // Padded to 8 digits, so a small value such as 0x2f gives 0000002f. Each thread has a
    // generator of its own, so no lock is needed here.
    return fmt::format("{:08x}", static_cast<std::uint32_t>(generator()));
}

// Compares exactly, so the caller passes the name in lower case, as _check_saved_file does.
bool is_known_format(const std::string& format) {
    return std::find(AUDIO_FORMATS.begin(), AUDIO_FORMATS.end(), format) != AUDIO_FORMATS.end() ||
           std::find(VIDEO_FORMATS.begin(), VIDEO_FORMATS.end(), format) != VIDEO_FORMATS.end();
}

// Whether the queue still has work to do for the item: a held item waits for the user, so a
// batch may end while it waits.
bool is_unfinished(const DownloadItem& item) {
    return (item.state == ITEM_QUEUED && !item.held) || is_running_state(item.state);
}

fs::path absolute_normal(const fs::path& path) {
    return path_from_utf8(absolute_path_text(path));
}

// Where a finished download went: placed at path, skipped (message says why), or not moved.
struct Placement {
    enum class Kind { Placed, Skipped, Failed };
    Kind kind = Kind::Failed;
    fs::path path;
    std::string message;
};

// The progress sentences of a running download, which the screen reader is spared (a summary of
// all downloads speaks for them): is_progress_sentence knows them by these forms.
enum ProgressSentence { SPEED_ETA, SPEED, ETA, PERCENT, SPEED_ONLY };
// ProgressSentence values index this array, so both must keep the same order. The entries are
// stored untranslated and are translated when used, so a change of language needs no rebuilding.
constexpr std::array<std::string_view, 5> PROGRESS_SENTENCES = {
    // TRANSLATORS: {speed} is in megabytes a second, {seconds} the time left.
    // xgettext:python-brace-format
    N_("Downloading: {name}, {percent:.0f}%, {speed:.1f} MB/s, ETA {seconds}s"),
    // TRANSLATORS: {speed} is in megabytes a second.
    // xgettext:python-brace-format
    N_("Downloading: {name}, {percent:.0f}%, {speed:.1f} MB/s"),
    // TRANSLATORS: {seconds} is the time left.
    // xgettext:python-brace-format
    N_("Downloading: {name}, {percent:.0f}%, ETA {seconds}s"),
    // xgettext:python-brace-format
    N_("Downloading: {name}, {percent:.0f}%"),
    // Before the first percent, which some sites never give.
    // TRANSLATORS: {speed} is in megabytes a second.
    // xgettext:python-brace-format
    N_("Downloading: {name}, {speed:.1f} MB/s"),
};

// Whether text could be pattern with its places filled: the words between the places appear in
// order, the first at the start and the last at the end.
bool fits(std::string_view text, std::string_view pattern) {
    // The fixed text around the places, in order: "Downloading: {name}, {percent:.0f}%" gives
    // "Downloading: ", ", " and "%". A pattern that starts or ends with a place gives an empty
    // piece there, which matches anywhere.
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (true) {
        const std::size_t open = pattern.find('{', start);
        // Without a further brace the length computed here is far too large, and substr cuts it to
        // the rest of the pattern.
        words.push_back(pattern.substr(start, open - start));
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = pattern.find('}', open);
        // A place that is never closed makes the pattern malformed, and nothing fits it.
        if (close == std::string_view::npos) {
            return false;
        }
        start = close + 1;
    }
    if (!text.starts_with(words.front())) {
        return false;
    }
    std::size_t at = words.front().size();
    // Each middle piece is taken at its first occurrence after the one before, which leaves the
    // most text for the pieces still to come.
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
        const std::size_t found = text.find(words[i], at);
        if (found == std::string_view::npos) {
            return false;
        }
        at = found + words[i].size();
    }
    // A pattern without places must equal the whole text. Otherwise the length test keeps the last
    // piece from overlapping those already matched: "a{x}a" must not fit the single letter "a",
    // though it both starts and ends with it.
    return words.size() == 1
               ? text.size() == at
               : text.size() >= at + words.back().size() && text.ends_with(words.back());
}

}  // namespace

bool is_progress_sentence(std::string_view sentence) {
    return std::any_of(PROGRESS_SENTENCES.begin(), PROGRESS_SENTENCES.end(),
                       [sentence](std::string_view pattern) {
                           // Either the source wording or the current translation counts, so a
                           // sentence is still recognised when it was left untranslated.
                           return fits(sentence, pattern) || fits(sentence, tr(pattern));
                       });
}

// Fills in only what is blank, so an item that brings its id and timestamp keeps them. The id
// matters beyond lookup: it names the staging folder, so an item that returns with the same id and
// output folder finds the same staging folder.
DownloadItem make_download_item(DownloadItem item) {
    if (item.id.empty()) {
        item.id = random_hex_id();
    }
    if (item.timestamp == 0) {
        item.timestamp = now_seconds_since_epoch();
    }
    return item;
}

bool is_running_state(std::string_view state) {
    return state == ITEM_DOWNLOADING || state == ITEM_EXTRACTING || state == ITEM_CONVERTING;
}

// Decides whether a report is worth a sentence. With a percentage above 0, one is given when a
// higher quarter is reached or the interval has passed. Reports without a percentage are worded by
// their status, and those status sentences are not held back by the interval.
std::optional<std::string> ProgressThrottle::message(const ProgressInfo& progress,
                                                     const std::string& name, double now) {
    const bool interval_passed = now - last_message_time_ > INTERVAL_SECONDS;
    const double percent = clamp_percent(progress.percent);
    if (percent > 0) {
        // Rounds down to a quarter: 30 / 25 is 1.2, floored to 1, so the milestone is 25. After
        // that 49 % stays silent until the interval has passed, while 50 % speaks at once.
        const int milestone = static_cast<int>(std::floor(percent / 25)) * 25;
        if (milestone <= last_milestone_ && !interval_passed) {
            return std::nullopt;
        }
        // This can also go down: when a second file starts at 3 % after the first reached 100 %
        // and the interval has passed, the milestone falls to 0 and the quarters are announced
        // again.
        last_milestone_ = milestone;
        last_message_time_ = now;
        const double speed = progress.speed / 1048576;
        // A speed or a time left of 0 means it is not known, so the sentence that leaves it out is
        // chosen. Unused arguments are passed all the same.
        const std::string_view sentence =
            PROGRESS_SENTENCES[progress.speed > 0 ? (progress.eta > 0 ? SPEED_ETA : SPEED)
                                                  : (progress.eta > 0 ? ETA : PERCENT)];
        return tr_format(sentence, fmt::arg("name", name), fmt::arg("percent", percent),
                         fmt::arg("speed", speed), fmt::arg("seconds", progress.eta));
    }
    if (progress.status == PROGRESS_STATUS_FINISHED) {
        return tr_format("Source download complete: {name}. Preparing conversion...",
                         fmt::arg("name", name));
    }
    if (progress.status == PROGRESS_STATUS_CONVERTING) {
        return tr_format("Converting: {name}", fmt::arg("name", name));
    }
    if (progress.status == PROGRESS_STATUS_CONVERTED) {
        return tr_format("Conversion complete: {name}. Finalizing...", fmt::arg("name", name));
    }
    // Reached without a percentage and with none of the statuses above. There is no milestone to
    // go by here, so the interval alone spaces these sentences.
    if (progress.speed > 0 && interval_passed) {
        last_message_time_ = now;
        return tr_format(PROGRESS_SENTENCES[SPEED_ONLY], fmt::arg("name", name),
                         fmt::arg("speed", progress.speed / 1048576));
    }
    return std::nullopt;
}

// Everything the workers need lives here, so that a worker can outlive the DownloadQueue
// object that started it.
struct DownloadQueue::State : std::enable_shared_from_this<DownloadQueue::State> {
    using Item = std::shared_ptr<DownloadItem>;

    // Recursive because callbacks run with it held and may call the queue again on the same
    // thread, and because the queue's own methods nest, as resume_all, resume_item and try_process
    // do. It guards everything here but the atomics.
    mutable std::recursive_mutex mutex;
    // The order is the order of starting. Items are shared with their workers, so one that is
    // removed from the list stays valid until its worker lets go of it.
    std::vector<Item> list;
    // Item id to the serial number of the worker that runs it. The serial tells a worker left
    // over from before stop or clear from a newer run of the same item.
    std::map<std::string, std::uint64_t> active_downloads;
    // Only ever counts up, so a serial is not given out twice, not even after stop or clear.
    std::uint64_t next_worker = 1;
    // Slots in use. It changes together with active_downloads under the lock, but is atomic so
    // that active_count and is_full can answer without waiting for it.
    std::atomic<int> active{0};
    std::atomic<int> max_concurrent{2};
    std::atomic<bool> running{false};
    int retry_count = DEFAULT_RETRY_COUNT;
    std::string duplicate_behavior = "rename";
    // Folder (absolute, normal form) to the names this queue has placed there.
    std::map<std::string, std::set<std::string>> placed_names;
    std::shared_ptr<const DownloadBackend> engine;
    std::function<double()> clock = steady_seconds;

    // Each slot is swapped whole, so a callback that sets callbacks never replaces itself
    // while it runs.
    std::shared_ptr<const ItemCallback> on_item_added, on_item_removed, on_item_updated,
        on_download_complete;
    std::shared_ptr<const StatusCallback> on_status_change;
    std::shared_ptr<const QueueCompleteCallback> on_queue_complete;
    std::shared_ptr<const QueueChangeObserver> on_change;

    template <typename F, typename... Args>
    static void fire(const std::shared_ptr<const F>& slot, Args&&... args) {
        // The local copy of the pointer keeps the function alive while it runs, even if it
        // installs another callback in the same slot. An empty slot is passed over.
        if (const auto callback = slot) {
            (*callback)(std::forward<Args>(args)...);
        }
    }
    void changed(QueueChange change) { fire(on_change, change); }
    void updated(const Item& item) {
        // Listeners get a copy of the item, so what they keep does not change under them. Call
        // this with the lock held, since the copy reads the shared item.
        fire(on_item_updated, DownloadItem(*item));
        changed(QueueChange::Updated);
    }
    void status(const std::string& text) { fire(on_status_change, text); }

    Item find(const std::string& id) const {
        for (const auto& item : list) {
            if (item->id == id) {
                return item;
            }
        }
        return nullptr;
    }

    void try_process();
    void check_queue_complete();
    void stop();
    void process_item(Item item, CancelEvent cancel, std::uint64_t worker);
    // The end of a worker's run: its slot is free for the next item.
    void finish_worker(const std::string& id, std::uint64_t worker);
    void on_progress(const Item& item, const CancelEvent& cancel, ProgressThrottle& throttle,
                     const ProgressInfo& progress);
    void on_complete(const Item& item, const CancelEvent& cancel,
                     const std::optional<std::string>& final_filename);
    void on_error(const Item& item, const CancelEvent& cancel, const std::string& message);
    Placement place(const Item& item, const fs::path& staging, const fs::path& file);
    struct OthersPlaced {
        bool complete = true;            // nothing finished is left in the staging folder
        std::optional<fs::path> newest;  // the newest file placed, where it went
    };
    // Every other finished file the tool wrote into the staging folder (its subtitles, a file
    // per chapter, the files of a playlist that was one entry) follows the download into the
    // output folder, each under the duplicate rules; unfinished pieces stay to go with it.
    OthersPlaced place_others(const Item& item, const fs::path& staging, const fs::path& placed);
    // The staging folder of an item that no worker uses any more goes with the item.
    void discard_staging(const Item& item);
};

// Starts waiting items in list order until the slots are full. It does nothing while the queue is
// stopped, so it may be called after any change that could let an item start.
void DownloadQueue::State::try_process() {
    if (!running.load()) {
        return;
    }
    std::lock_guard lock(mutex);
    // Without an engine the items simply stay queued. Setting one later does not start them by
    // itself; that takes the next pass.
    if (!engine || active.load() >= max_concurrent.load()) {
        return;
    }
    // A copy: a callback may change the list while the walk goes on.
    const std::vector<Item> walk = list;
    for (const auto& item : walk) {
        if (item->state != ITEM_QUEUED || item->held) {
            continue;
        }
        // The first run has a count of 0 and each retry adds 1. With a limit of 3, retries 1 to 3
        // run and the fourth fails here; with a limit of 0 the first run still goes ahead.
        if (item->retry_count > item->max_retries) {
            item->state = ITEM_FAILED;
            item->error_message = tr("Maximum retry count exceeded");
            updated(item);
            continue;
        }
        // State, slot and serial are all recorded before the thread exists. A nested pass from a
        // callback then cannot pick the same item again, and the worker finds its entry however
        // quickly it ends.
        item->state = ITEM_DOWNLOADING;
        // A new flag for every run: the one from an earlier run may still be set by a pause or a
        // cancel, and would end this download at once.
        auto cancel = std::make_shared<CancelFlag>();
        item->cancel_event = cancel;
        ++active;
        const std::uint64_t worker = next_worker++;
        active_downloads[item->id] = worker;
        updated(item);
        status(tr_format("Starting download: {name}", fmt::arg("name", item->display_name())));
        try {
            // The thread is detached and nobody waits for it, so it holds its own shared pointers
            // to the state, the item and the flag.
            std::thread([self = shared_from_this(), item, cancel, worker] {
                self->process_item(item, cancel, worker);
            }).detach();
        } catch (const std::exception& e) {
            // No thread means no finish_worker, so the entry and the slot taken above are given
            // back here. Otherwise the slot would stay occupied for good.
            logger()->error("Could not start a worker for {}: {}", item->id, e.what());
            active_downloads.erase(item->id);
            active = std::max(0, active.load() - 1);
            item->state = ITEM_FAILED;
            item->error_message = e.what();
            updated(item);
        }
        if (active.load() >= max_concurrent.load()) {
            break;
        }
    }
}

// Paused, held, failed and cancelled items are not work left to do, so completion may be reported
// while they are still listed. An empty list reports nothing.
void DownloadQueue::State::check_queue_complete() {
    std::lock_guard lock(mutex);
    if (list.empty()) {
        return;
    }
    const bool unfinished = std::any_of(list.begin(), list.end(),
                                        [](const Item& item) { return is_unfinished(*item); });
    if (!unfinished) {
        fire(on_queue_complete);
    }
}

// Asks the running downloads to end but does not wait for them. Items still queued keep their
// state and can run after the next start.
void DownloadQueue::State::stop() {
    running = false;
    std::lock_guard lock(mutex);
    for (const auto& [id, worker] : active_downloads) {
        if (const auto item = find(id)) {
            if (item->cancel_event) {
                item->cancel_event->set();
            }
            item->state = ITEM_CANCELLED;
        }
    }
    // With their entries gone, the workers that are still winding down no longer match in
    // finish_worker, so they cannot lower the count that is reset here.
    active_downloads.clear();
    active = 0;
}

// The body of a worker thread. Each way out, the early refusals included, must go through
// finish_worker exactly once, or the slot stays taken and the waiting items do not move up.
void DownloadQueue::State::process_item(Item item, CancelEvent cancel, std::uint64_t worker) {
    ProgressThrottle throttle;
    std::shared_ptr<const DownloadBackend> backend;
    std::string url, output_folder, media_type, format_name, quality, filename_template, id;
    bool single_media = false;
    bool restored = false;
    long long speed_limit = 0;
    DownloadOptions options;
    {
        // Everything the download needs is copied here, because the back end then runs for a long
        // time without the lock while other threads may change the item.
        std::lock_guard lock(mutex);
        backend = engine;
        url = item->url;
        output_folder = item->output_folder;
        media_type = item->media_type;
        format_name = item->format_name;
        quality = item->quality;
        filename_template = item->filename_template;
        single_media = item->single_media;
        speed_limit = item->speed_limit;
        restored = item->restored;
        options = item->options;
        id = item->id;
        status(tr_format("Starting download: {name}", fmt::arg("name", item->display_name())));
    }
    // The options came with the item, perhaps from a saved queue edited by hand: one the Settings
    // dialog would refuse ends here with its sentence, not in the tool's own error.
    if (const auto problem = stored_options_problem(options, StoredOptions::QueuedDownload)) {
        logger()->warn("Not downloading {}: {}", url, *problem);
        on_error(item, cancel, *problem);
        finish_worker(id, worker);
        return;
    }
    // Only a restored item is held to an existing output folder. For a new one the folder is
    // created along with the staging folder below; doing that for a restored item would quietly
    // recreate a folder that has since been moved or deleted.
    std::error_code folder_error;
    if (restored && !output_folder.empty() &&
        !fs::is_directory(path_from_utf8(output_folder), folder_error)) {
        on_error(item, cancel,
                 tr_format("The output folder {folder} no longer exists. Download the media "
                           "again into a folder that exists.",
                           fmt::arg("folder", output_folder)));
        finish_worker(id, worker);
        return;
    }
    // The tool writes only into the item's own folder, where what it leaves can be told from
    // the user's files; without one the download does not start.
    std::string download_folder = output_folder;
    if (const fs::path staging = DownloadQueue::staging_folder(output_folder, id);
        !staging.empty()) {
        std::error_code made;
        fs::create_directories(staging, made);
        // The status is read without following links, so a link in the place of the working folder
        // is refused as well. In that case there may be no error from the creation, and the
        // sentence then gives no reason.
        if (!fs::is_directory(fs::symlink_status(staging, folder_error))) {
            logger()->error("Could not make the working folder {}: {}", path_to_utf8(staging),
                            made ? made.message() : "something else is in its place");
            on_error(item, cancel,
                     made ? tr_format("The download could not start: no working folder could be "
                                      "made in {folder} ({reason}). Choose an output folder you "
                                      "can write to.",
                                      fmt::arg("folder", output_folder),
                                      fmt::arg("reason", made.message()))
                          : tr_format("The download could not start: no working folder could be "
                                      "made in {folder}. Choose an output folder you can write "
                                      "to.",
                                      fmt::arg("folder", output_folder)));
            finish_worker(id, worker);
            return;
        }
        download_folder = path_to_utf8(staging);
    }
    try {
        // Blocks until the download is over. The callbacks refer to locals of this function, the
        // throttle among them, so they are valid only until the call returns.
        backend->download_with_format_conversion(
            url, download_folder, media_type, format_name, quality,
            [&](const ProgressInfo& progress) { on_progress(item, cancel, throttle, progress); },
            [&](const std::optional<std::string>& final_filename) {
                on_complete(item, cancel, final_filename);
            },
            [&](const std::string& message) { on_error(item, cancel, message); }, cancel,
            single_media, speed_limit,
            filename_template.empty() ? std::nullopt
                                      : std::optional<std::string>(filename_template),
            options);
    } catch (...) {
        // Rethrowing is how the message is reached from a catch-all. Something thrown that is not
        // a std::exception keeps the general text.
        std::string text = tr("Unknown error");
        try {
            throw;
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        std::lock_guard lock(mutex);
        logger()->error("Error processing download item {}: {}", id, text);
        // A pause or a cancel usually makes the back end stop early, possibly by throwing. The
        // state the user chose must survive that, or a paused item could not be resumed.
        if (item->state != ITEM_PAUSED && item->state != ITEM_CANCELLED) {
            item->state = ITEM_FAILED;
        }
        item->error_message = text;
        updated(item);
    }
    finish_worker(id, worker);
}

void DownloadQueue::State::finish_worker(const std::string& id, std::uint64_t worker) {
    {
        std::lock_guard lock(mutex);
        // A worker left over from before stop or clear is no longer counted.
        const auto entry = active_downloads.find(id);
        // The serial has to match as well as the id. If an item was stopped as worker 4 and
        // retried as worker 7, the late end of worker 4 must leave the slot of worker 7 alone.
        if (entry != active_downloads.end() && entry->second == worker) {
            active_downloads.erase(entry);
            active = std::max(0, active.load() - 1);
        }
    }
    // The pass first, so a batch is not reported complete while a waiting item can still start.
    try_process();
    check_queue_complete();
}

// The cancel flag is tested under the lock in each of the three reports: a pause or a cancel
// takes the lock too, so it either comes before the report and wins, or after it.
void DownloadQueue::State::on_progress(const Item& item, const CancelEvent& cancel,
                                       ProgressThrottle& throttle, const ProgressInfo& progress) {
    std::lock_guard lock(mutex);
    if (cancel->is_set()) {
        return;
    }
    // Clamped again here, since the item's value is shown directly and does not pass through the
    // throttle.
    item->progress = clamp_percent(progress.percent);
    item->speed = progress.speed;
    item->eta = progress.eta;
    // Reports without a name keep the last one. on_complete falls back on it when the back end
    // gives no final name.
    if (!progress.filename.empty()) {
        item->filename = progress.filename;
    }
    updated(item);
    if (const auto text = throttle.message(progress, item->display_name(), clock())) {
        status(*text);
    }
}

void DownloadQueue::State::on_complete(const Item& item, const CancelEvent& cancel,
                                       const std::optional<std::string>& final_filename) {
    // Held through all the moving of files below. A pause or a cancel therefore waits for the
    // outcome, and two workers cannot place files at the same moment, which placed_names depends
    // on.
    std::lock_guard lock(mutex);
    if (cancel->is_set()) {
        return;
    }
    if (final_filename && !final_filename->empty()) {
        item->filename = *final_filename;
    }
    // Everything the tool finished for the item leaves the hidden staging folder for the output
    // folder, where the user is told to find it: the file it named last, which is the item's,
    // and whatever else it wrote (subtitles, a file per chapter, each file of a playlist that was
    // one entry of another), also a download that could not be converted. Nothing outside the
    // staging folder is this item's, whatever the tool's output said.
    const fs::path staging = DownloadQueue::staging_folder(item->output_folder, item->id);
    if (!staging.empty()) {
        const fs::path reported = path_from_utf8(item->filename);
        std::error_code ec;
        // A reported name is accepted only for a regular, non-empty file inside the staging
        // folder. A link, a folder, an empty file or a path elsewhere is treated as if no name had
        // been given.
        const bool named = !item->filename.empty() && is_inside_folder(reported, staging) &&
                           fs::symlink_status(reported, ec).type() == fs::file_type::regular &&
                           fs::file_size(reported, ec) > 0 && !ec;
        if (!item->filename.empty() && !named) {
            logger()->warn("{}: {} is not a file the download saved in its folder", item->url,
                           item->filename);
        }
        std::optional<Placement> main;
        if (named) {
            main = place(item, staging, reported);
            if (main->kind == Placement::Kind::Failed) {
                // Returns before the staging folder is removed, because the file is still in it
                // and the message tells the user its path there.
                on_error(item, cancel, main->message);
                return;
            }
        }
        const auto others = place_others(item, staging, named ? reported : fs::path());
        // When a finished file could not be moved or the listing failed, the folder stays, since
        // removing it would delete that file.
        if (others.complete) {
            safe_remove_tree(staging);
        }
        if (main) {
            item->filename = path_to_utf8(main->path);
        } else {
            // The tool named no file of its own: the newest it wrote stands for the item.
            item->filename = others.newest ? path_to_utf8(*others.newest) : std::string();
        }
        // A skipped download names the file that was kept, but fails: nothing in the folder
        // is this item's download, so history, notifications and normalisation must not take
        // the kept file for it, and the user sees why.
        if (main && main->kind == Placement::Kind::Skipped) {
            logger()->info("{}", main->message);
            item->state = ITEM_FAILED;
            item->error_message = main->message;
            updated(item);
            status(main->message);
            return;
        }
    }
    // The file is already in its final place by now, so one of the wrong type fails the item but
    // is kept. An empty name, left when nothing was placed, fails here as no file saved.
    const std::string problem = DownloadQueue::_check_saved_file(item->filename, item->format_name);
    if (!problem.empty()) {
        logger()->warn("Not marking as completed ({}): {}", item->url, problem);
        on_error(item, cancel, problem);
        return;
    }
    item->state = ITEM_COMPLETED;
    item->progress = 100;
    // One copy serves both callbacks, so the completion callback sees the finished item even if
    // the update callback has changed or removed it. The update comes first, so listeners show the
    // final state before they react to the completion.
    const DownloadItem snapshot = *item;
    fire(on_item_updated, snapshot);
    changed(QueueChange::Updated);
    fire(on_download_complete, snapshot);
    status(tr_format(
        "Download completed: {name}. Saved to {path}", fmt::arg("name", item->display_name()),
        fmt::arg("path", item->filename.empty() ? item->output_folder : item->filename)));
}

void DownloadQueue::State::on_error(const Item& item, const CancelEvent& cancel,
                                    const std::string& message) {
    std::lock_guard lock(mutex);
    const std::string& name = item->display_name();
    // A pause sets the cancel flag too, so this test has to come before the one for cancelling.
    // The message is dropped, because the back end's complaint about being interrupted is not an
    // error of the item.
    if (item->state == ITEM_PAUSED) {
        status(tr_format("Download paused: {name}", fmt::arg("name", name)));
        return;
    }
    // The state is tested as well as the flag, so an item already marked as cancelled is not
    // turned into a failed one by a late error.
    const bool cancelled = cancel->is_set() || item->state == ITEM_CANCELLED;
    item->state = cancelled ? ITEM_CANCELLED : ITEM_FAILED;
    item->error_message = message;
    updated(item);
    status(cancelled ? tr_format("Download cancelled: {name}", fmt::arg("name", name))
                     : tr_format("Download failed: {name} - {reason}", fmt::arg("name", name),
                                 fmt::arg("reason", message)));
}

// Tries the plain name first. If it is taken, a file this queue placed earlier leads to a new
// name, while for any other file the duplicate setting decides: replace it, drop the download, or
// pick a new name.
Placement DownloadQueue::State::place(const Item& item, const fs::path& staging,
                                      const fs::path& file) {
    const fs::path source = absolute_normal(file);
    // Keeps subfolders: Chapters/01.mp3 inside the staging folder goes to Chapters/01.mp3 inside
    // the output folder. Both paths are made absolute first, so that one can be taken relative to
    // the other.
    const fs::path target = absolute_normal(path_from_utf8(item->output_folder)) /
                            source.lexically_relative(absolute_normal(staging));
    const fs::path folder = target.parent_path();
    const auto not_moved = [&](const std::error_code& ec) {
        logger()->error("Could not place {} into {}: {}", path_to_utf8(source),
                        path_to_utf8(folder), ec.message());
        return Placement{
            Placement::Kind::Failed, source,
            tr_format("The file was downloaded but could not be moved into "
                      "{folder}: {reason}. It was kept as {path}",
                      fmt::arg("folder", path_to_utf8(folder)), fmt::arg("reason", ec.message()),
                      fmt::arg("path", path_to_utf8(source)))};
    };
    // Keyed by the file's own folder, so equal names in different subfolders do not count as the
    // same. The names are kept as long as the queue state lives; clear does not forget them.
    std::set<std::string>& ours = placed_names[path_to_utf8(folder)];
    const auto placed = [&](const fs::path& path) {
        ours.insert(path_to_utf8(path.filename()));
        return Placement{Placement::Kind::Placed, path, {}};
    };
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return not_moved(ec);
    }
    // The move itself reports a taken name. Looking first and moving afterwards would leave a gap
    // in which another program could create the file.
    if (platform::rename_no_replace(source, target, ec)) {
        return placed(target);
    }
    if (ec != std::errc::file_exists) {
        return not_moved(ec);
    }
    // The file there is the user's, not one of this queue's downloads: the setting decides.
    if (ours.count(path_to_utf8(target.filename())) == 0) {
        if (duplicate_behavior == "overwrite") {
            // An ordinary rename replaces the existing file, which is what this setting asks for.
            fs::rename(source, target, ec);
            return ec ? not_moved(ec) : placed(target);
        }
        if (duplicate_behavior == "skip") {
            // The new download is deleted and the path of the kept file is returned, which
            // on_complete shows although it fails the item.
            safe_remove_file(source);
            return {Placement::Kind::Skipped, target,
                    tr_format("Skipped: {file} already exists in {folder}; the existing file "
                              "was kept.",
                              fmt::arg("file", path_to_utf8(target.filename())),
                              fmt::arg("folder", path_to_utf8(folder)))};
        }
    }
    // A name that was free when looked up can be taken before the move, so the lookup is repeated.
    // When no name is offered, ec still holds file_exists from the last try and the loop goes on;
    // another error ends it at once.
    for (int attempt = 0; attempt < PLACEMENT_ATTEMPTS; ++attempt) {
        const auto free = get_unique_filepath(folder, target.filename(), "rename");
        if (free && platform::rename_no_replace(source, *free, ec)) {
            return placed(*free);
        }
        if (ec != std::errc::file_exists) {
            return not_moved(ec);
        }
    }
    return not_moved(ec);
}

DownloadQueue::State::OthersPlaced DownloadQueue::State::place_others(const Item& item,
                                                                      const fs::path& staging,
                                                                      const fs::path& placed) {
    // Files are collected first and moved afterwards, because moving them during the walk would
    // change the tree being walked.
    OthersPlaced result;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_error;
        // The type is read without following links, so links are left behind and go with the
        // folder.
        if (it->symlink_status(type_error).type() != fs::file_type::regular ||
            it->path() == placed) {
            continue;
        }
        // Only the file's own name is tested. The staging folder's name ends in .part too, so a
        // test of the full path would reject every file.
        const std::string name = path_to_utf8(it->path().filename());
        // Unfinished pieces and the program's own working files (a download's cookies copy)
        // are not media; they go with the folder.
        const bool unfinished = name.ends_with(".part") || name.ends_with(".ytdl") ||
                                name.find(".part-Frag") != std::string::npos ||
                                name.find(".temp.") != std::string::npos;
        if (!unfinished && !name.starts_with(".tavisk-")) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        logger()->warn("Could not list {}: {}", path_to_utf8(staging), ec.message());
        // Files found before the error are still placed, but the folder must stay, as it may hold
        // others that were not seen.
        result.complete = false;
    }
    // The order of a directory walk is not fixed. Sorting makes the outcome repeatable where two
    // files compete for a name or share a time.
    std::sort(files.begin(), files.end());
    std::optional<fs::file_time_type> newest_time;
    for (const auto& file : files) {
        std::error_code time_error;
        // Read before the move, since afterwards there is no file at this path.
        const auto modified = fs::last_write_time(file, time_error);
        const Placement placement = place(item, staging, file);
        if (placement.kind == Placement::Kind::Failed) {
            logger()->warn("{}", placement.message);
            result.complete = false;
            continue;
        }
        // A skipped file does not make the result incomplete, as its source is gone, but it cannot
        // become the newest either: the file at that path is not from this download.
        if (placement.kind == Placement::Kind::Placed) {
            logger()->info("{}: also saved {}", item->url, path_to_utf8(placement.path));
            // With equal times the later name wins: if a.mp4 and b.mp4 were written at the same
            // moment, b.mp4 is the newest. A file whose time could not be read is placed but not
            // considered.
            if (!time_error && (!newest_time || modified >= *newest_time)) {
                newest_time = modified;
                result.newest = placement.path;
            }
        } else {
            logger()->info("{}", placement.message);
        }
    }
    return result;
}

void DownloadQueue::State::discard_staging(const Item& item) {
    // The state alone is not enough: a cancelled or paused item can still have a worker that is
    // winding down and writing into the folder. Its entry in active_downloads shows that.
    if (is_running_state(item->state) || active_downloads.count(item->id) != 0) {
        return;
    }
    if (const fs::path staging = DownloadQueue::staging_folder(item->output_folder, item->id);
        !staging.empty()) {
        safe_remove_tree(staging);
    }
}

// ---------------------------------------------------------------- DownloadQueue

DownloadQueue::DownloadQueue(int max_concurrent, int retry_count)
    : state_(std::make_shared<State>()) {
    // At least one slot, since with none nothing would ever start. A limit of 0 retries is allowed
    // and leaves the first run only.
    state_->max_concurrent = std::max(1, max_concurrent);
    state_->retry_count = std::max(0, retry_count);
}

DownloadQueue::~DownloadQueue() {
    // Workers may still hold the state; they must find no callback into whoever owned us.
    std::lock_guard lock(state_->mutex);
    // The lock is held from here to the last reset, so a worker's report comes either before the
    // whole shutdown or after it, when no callback is left to call.
    state_->stop();
    state_->on_item_added.reset();
    state_->on_item_removed.reset();
    state_->on_item_updated.reset();
    state_->on_status_change.reset();
    state_->on_download_complete.reset();
    state_->on_queue_complete.reset();
    state_->on_change.reset();
}

void DownloadQueue::set_engine(std::shared_ptr<const DownloadBackend> engine) {
    std::lock_guard lock(state_->mutex);
    state_->engine = std::move(engine);
}

void DownloadQueue::set_callbacks(const QueueCallbacks& callbacks) {
    std::lock_guard lock(state_->mutex);
    auto take = [](auto& slot, const auto& given) {
        // An empty callback leaves the earlier one in place, so listeners can be added in several
        // calls. set_change_observer differs: there an empty function removes the observer.
        if (given) {
            slot = std::make_shared<const std::decay_t<decltype(given)>>(given);
        }
    };
    take(state_->on_item_added, callbacks.on_item_added);
    take(state_->on_item_removed, callbacks.on_item_removed);
    take(state_->on_item_updated, callbacks.on_item_updated);
    take(state_->on_status_change, callbacks.on_status_change);
    take(state_->on_download_complete, callbacks.on_download_complete);
    take(state_->on_queue_complete, callbacks.on_queue_complete);
}

void DownloadQueue::set_change_observer(QueueChangeObserver observer) {
    std::lock_guard lock(state_->mutex);
    state_->on_change =
        observer ? std::make_shared<const QueueChangeObserver>(std::move(observer)) : nullptr;
}

std::vector<DownloadItem> DownloadQueue::items() const {
    std::lock_guard lock(state_->mutex);
    std::vector<DownloadItem> copies;
    copies.reserve(state_->list.size());
    for (const auto& item : state_->list) {
        copies.push_back(*item);
    }
    return copies;
}

std::size_t DownloadQueue::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->list.size();
}

int DownloadQueue::active_count() const {
    return state_->active.load();
}

bool DownloadQueue::is_full() const {
    return state_->active.load() >= state_->max_concurrent.load();
}

int DownloadQueue::concurrent_downloads() const {
    return state_->max_concurrent.load();
}

void DownloadQueue::set_concurrent_downloads(int value) {
    // Takes effect at the next pass. Raising the limit does not start waiting items by itself, and
    // lowering it lets the running ones finish.
    state_->max_concurrent = std::max(1, value);
}

std::string DownloadQueue::duplicate_file_behavior() const {
    std::lock_guard lock(state_->mutex);
    return state_->duplicate_behavior;
}

void DownloadQueue::set_duplicate_file_behavior(std::string behavior) {
    std::lock_guard lock(state_->mutex);
    state_->duplicate_behavior = std::move(behavior);
}

int DownloadQueue::retry_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->retry_count;
}

void DownloadQueue::set_retry_count(int value) {
    std::lock_guard lock(state_->mutex);
    state_->retry_count = std::max(0, value);
    // The user's new choice is what a Retry of any item is measured against, not the one in
    // force when the item was added.
    for (const auto& item : state_->list) {
        item->max_retries = state_->retry_count;
    }
}

// Listeners hear of the item before the pass that may start it, so the first update never concerns
// an item they do not know. The retry limit is the queue's current one, whatever the item brought.
void DownloadQueue::add_item(DownloadItem item) {
    std::lock_guard lock(state_->mutex);
    auto shared = std::make_shared<DownloadItem>(make_download_item(std::move(item)));
    shared->max_retries = state_->retry_count;
    state_->list.push_back(shared);
    logger()->info("Added to queue: {} (ID: {})", shared->display_name(), shared->id);
    State::fire(state_->on_item_added, DownloadItem(*shared));
    state_->changed(QueueChange::Added);
    state_->try_process();
}

// The whole batch is in the list before the first callback, and there is one change notice and one
// pass at the end, so nothing starts while the batch is only half announced.
void DownloadQueue::add_items(std::vector<DownloadItem> items) {
    std::lock_guard lock(state_->mutex);
    std::vector<State::Item> added;
    added.reserve(items.size());
    for (auto& item : items) {
        auto shared = std::make_shared<DownloadItem>(make_download_item(std::move(item)));
        shared->max_retries = state_->retry_count;
        state_->list.push_back(shared);
        added.push_back(std::move(shared));
    }
    logger()->info("Added {} items to queue", added.size());
    for (const auto& item : added) {
        State::fire(state_->on_item_added, DownloadItem(*item));
    }
    state_->changed(QueueChange::Added);
    state_->try_process();
}

// Unlike add_items, this does not call on_item_added; only the change observer is told. The
// restored mark makes process_item insist that the output folder still exists.
void DownloadQueue::restore_items(std::vector<DownloadItem> items) {
    std::lock_guard lock(state_->mutex);
    for (auto& item : items) {
        auto shared = std::make_shared<DownloadItem>(make_download_item(std::move(item)));
        shared->max_retries = state_->retry_count;
        shared->restored = true;
        state_->list.push_back(std::move(shared));
    }
    if (!items.empty()) {
        logger()->info("Restored {} items to the queue", items.size());
    }
    state_->changed(QueueChange::Added);
    state_->try_process();
}

std::optional<DownloadItem> DownloadQueue::remove_item(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    auto& list = state_->list;
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const State::Item& item) { return item->id == item_id; });
    if (found == list.end()) {
        return std::nullopt;
    }
    // Holds the item after its place in the list is erased, since the list may have had the only
    // other reference to it.
    const State::Item item = *found;
    list.erase(found);
    state_->discard_staging(item);
    DownloadItem snapshot = *item;
    State::fire(state_->on_item_removed, snapshot);
    state_->changed(QueueChange::Removed);
    return snapshot;
}

std::optional<DownloadItem> DownloadQueue::cancel_item(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    const auto item = state_->find(item_id);
    if (!item) {
        return std::nullopt;
    }
    // A running download is only asked to stop. Its slot stays taken until the worker returns, and
    // until then retry_item refuses the item.
    if (is_running_state(item->state)) {
        if (item->cancel_event) {
            item->cancel_event->set();
        }
        item->state = ITEM_CANCELLED;
        state_->updated(item);
        state_->status(
            tr_format("Download cancelled: {name}", fmt::arg("name", item->display_name())));
    } else if (item->state == ITEM_QUEUED || item->state == ITEM_PAUSED) {
        item->state = ITEM_CANCELLED;
        state_->updated(item);
    } else {
        // Completed, failed and already cancelled items are left as they are, and the empty answer
        // says that nothing was done.
        return std::nullopt;
    }
    return *item;
}

std::optional<DownloadItem> DownloadQueue::pause_item(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    const auto item = state_->find(item_id);
    // Only the downloading state can be paused; extracting and converting cannot.
    if (!item || item->state != ITEM_DOWNLOADING) {
        return std::nullopt;
    }
    // Pausing ends the worker through its cancel flag, and the paused state is what tells on_error
    // that this was no cancellation. The staging folder is kept, so a resumed run works in the
    // same place.
    item->state = ITEM_PAUSED;
    if (item->cancel_event) {
        item->cancel_event->set();
    }
    state_->updated(item);
    state_->status(tr_format("Download paused: {name}", fmt::arg("name", item->display_name())));
    return *item;
}

std::optional<DownloadItem> DownloadQueue::resume_item(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    const auto item = state_->find(item_id);
    const bool held = item && item->state == ITEM_QUEUED && item->held;
    // Refused while the old worker is still listed, because a second one would write into the same
    // staging folder at the same time.
    if (!item || (item->state != ITEM_PAUSED && !held) ||
        state_->active_downloads.count(item_id) != 0) {
        return std::nullopt;
    }
    item->state = ITEM_QUEUED;
    item->held = false;
    // The note that told the user to press Resume has been acted on.
    item->error_message.clear();
    state_->updated(item);
    // This may start the item at once, so the copy returned can already say that it is
    // downloading.
    state_->try_process();
    return *item;
}

int DownloadQueue::resume_all() {
    std::lock_guard lock(state_->mutex);
    // Ids first: resuming one may start it, and its worker's reports change the list's items.
    std::vector<std::string> ids;
    for (const auto& item : state_->list) {
        ids.push_back(item->id);
    }
    int resumed = 0;
    for (const auto& id : ids) {
        // Items that are neither paused nor held give an empty answer, as do those whose worker is
        // still ending, so only the resumed ones are counted.
        resumed += resume_item(id) ? 1 : 0;
    }
    return resumed;
}

std::optional<DownloadItem> DownloadQueue::retry_item(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    const auto item = state_->find(item_id);
    if (!item || (item->state != ITEM_FAILED && item->state != ITEM_CANCELLED) ||
        state_->active_downloads.count(item_id) != 0) {
        return std::nullopt;
    }
    item->state = ITEM_QUEUED;
    item->progress = 0;
    item->error_message.clear();
    // Only a retry raises the count. Resuming leaves it alone, so pausing a download does not use
    // up its attempts. try_process compares it with the limit.
    ++item->retry_count;
    state_->updated(item);
    state_->try_process();
    return *item;
}

// Affects only which waiting item starts next; running downloads go on. The first item and an
// unknown id give false without a notice.
bool DownloadQueue::move_up(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    auto& list = state_->list;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->id == item_id) {
            if (i == 0) {
                return false;
            }
            std::swap(list[i], list[i - 1]);
            state_->changed(QueueChange::Reordered);
            return true;
        }
    }
    return false;
}

// The mirror image of move_up: the last item cannot move and gives false.
bool DownloadQueue::move_down(const std::string& item_id) {
    std::lock_guard lock(state_->mutex);
    auto& list = state_->list;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->id == item_id) {
            if (i + 1 == list.size()) {
                return false;
            }
            std::swap(list[i], list[i + 1]);
            state_->changed(QueueChange::Reordered);
            return true;
        }
    }
    return false;
}

void DownloadQueue::clear() {
    std::lock_guard lock(state_->mutex);
    // Done before the entries are cleared below, because discard_staging reads them to leave alone
    // the folders that workers still use.
    for (const auto& item : state_->list) {
        state_->discard_staging(item);
    }
    state_->list.clear();
    // A worker that ends later finds no entry of its own, so it does not free a slot that this
    // call has already given back.
    state_->active_downloads.clear();
    state_->active = 0;
    state_->changed(QueueChange::Removed);
}

std::optional<DownloadItem> DownloadQueue::get_item(const std::string& item_id) const {
    std::lock_guard lock(state_->mutex);
    if (const auto item = state_->find(item_id)) {
        return *item;
    }
    return std::nullopt;
}

void DownloadQueue::start() {
    // Set before the pass, which returns at once while the queue is not running. Items added
    // before this point have waited for it.
    state_->running = true;
    state_->try_process();
}

void DownloadQueue::stop() {
    state_->stop();
}

fs::path DownloadQueue::staging_folder(const std::string& output_folder,
                                       const std::string& item_id) {
    // For the folder /music and the id 1a2b3c4d this gives /music/.tavisk-1a2b3c4d.part. Being
    // inside the output folder, it lets finished files be moved by a rename instead of a copy. The
    // name depends only on the folder and the id, so each run of an item gets the same one. No
    // output folder means no staging folder.
    if (output_folder.empty()) {
        return {};
    }
    return path_from_utf8(output_folder) / path_from_utf8(".tavisk-" + item_id + ".part");
}

// Returns an empty string when the file is as wanted, otherwise the sentence for the user.
// Existence is tested first, then size, then type, so the most basic problem is the one reported.
std::string DownloadQueue::_check_saved_file(const std::string& path,
                                             const std::string& format_name) {
    std::error_code error;
    const fs::path saved = path_from_utf8(path);
    if (path.empty() || !fs::is_regular_file(saved, error)) {
        return tr(
            "The download ended but no file was saved, so nothing was downloaded. Please "
            "try again.");
    }
    const auto size = fs::file_size(saved, error);
    if (error || size == 0) {
        return tr(
            "The download ended but the saved file is empty, so nothing was downloaded. "
            "Please try again.");
    }
    const std::string wanted = unicode::ascii_lower(format_name);
    // For a format in neither list there is no extension to expect, so a file that exists and is
    // not empty is enough.
    if (!is_known_format(wanted)) {
        return "";
    }
    const std::string name = path_to_utf8(saved.filename());
    // Leading dots do not begin an extension: in ".mp3" the last dot is at 0 and the first other
    // character at 1, so there is none. In "song.MP3" the dot at 4 comes after the first character
    // and gives "mp3".
    const std::size_t first = name.find_first_not_of('.');
    const std::size_t dot = name.rfind('.');
    std::string extension;
    if (first != std::string::npos && dot != std::string::npos && dot > first) {
        extension = unicode::ascii_lower(name.substr(dot + 1));
    }
    if (extension == wanted) {
        return "";
    }
    // A name that ends in a dot comes here too, since nothing follows its last dot.
    if (extension.empty()) {
        return tr_format(
            "The file was downloaded but not converted to {format}. It was kept as a "
            "file with no extension: {path}",
            fmt::arg("format", unicode::ascii_upper(wanted)), fmt::arg("path", path));
    }
    return tr_format(
        // TRANSLATORS: {format} and {kept} are file types, such as MP3 and WEBM.
        "The file was downloaded but not converted to {format}. It was kept as "
        "{kept}: {path}",
        fmt::arg("format", unicode::ascii_upper(wanted)),
        fmt::arg("kept", unicode::ascii_upper(extension)), fmt::arg("path", path));
}

void DownloadQueue::_check_queue_complete() {
    state_->check_queue_complete();
}

void DownloadQueue::_try_process() {
    state_->try_process();
}

void DownloadQueue::_set_clock(std::function<double()> clock) {
    // on_progress calls the clock with the lock held, so it is replaced under the lock as well.
    std::lock_guard lock(state_->mutex);
    state_->clock = std::move(clock);
}

}  // namespace tavisk
