/*
 * Turns the queue's items into JSON text and back, and keeps that text on disk while the program
 * runs. On the way out, QueueSaver takes a snapshot, queue_file_text renders it and write replaces
 * the file; on the way in, load_queue_file reads the text, parse_queue_file checks its shape and
 * version, and item_of checks or repairs each entry. Writer and reader spell the same key strings
 * separately, so a key changed in append_item or append_options must change in item_of or
 * options_of too. A bad entry costs only itself, while a bad file throws and is set aside.
 * QueueSaver's flags are shared under its mutex, which is released before the snapshot and the
 * disk write.
 */
#include "app/core/queue_store.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/config/settings.h"
#include "app/constants.h"
#include "app/core/filename_templates.h"
#include "app/core/formats.h"
#include "app/core/translation.h"
#include "app/utils/atomic_file.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/platform.h"
#include "app/utils/unicode.h"
#include "app/utils/url_utils.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

constexpr const char* QUEUE_FILE_NAME = "queue.json";
// Staging folders and row keys are made from ids: only hexadecimal digits may come back, which
// can name no other folder.
constexpr std::size_t MAX_ID_LENGTH = 32;

// An empty id fails as well, so callers that treat a missing id differently from a bad one must
// test for empty themselves. The lambda takes unsigned char because isxdigit is undefined for
// negative values, which a plain char above 0x7F can be.
bool is_usable_id(const std::string& id) {
    return !id.empty() && id.size() <= MAX_ID_LENGTH &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The comparison is exact, so a state that differs only in letter case counts as unknown. A state
// added to the program must be added to this list, or items saved in it come back as queued.
bool is_known_state(const std::string& state) {
    for (const auto known : {ITEM_QUEUED, ITEM_EXTRACTING, ITEM_DOWNLOADING, ITEM_CONVERTING,
                             ITEM_COMPLETED, ITEM_FAILED, ITEM_CANCELLED, ITEM_PAUSED}) {
        if (state == known) {
            return true;
        }
    }
    return false;
}

// Reads one field into target when it has the type of target; otherwise logs and keeps the
// default.
class EntryReader {
  public:
    // Keeps a reference to the entry, so the JSON value must outlive the reader. The position
    // serves only the log messages.
    EntryReader(const nlohmann::json& entry, std::size_t position)
        : entry_(entry), position_(position) {}

    // A missing key and an explicit null both leave target untouched without a log line. Callers
    // therefore put the default into target before reading, and append_options can write null for
    // a value that is not set.
    template <typename T>
    void read(const char* key, T& target) {
        const auto found = entry_.find(key);
        if (found == entry_.end() || found->is_null()) {
            return;
        }
        if (!has_type<T>(*found)) {
            logger()->warn(
                "Saved queue entry {}: '{}' has a value of the wrong type ({}); the "
                "default is used",
                position_, key, found->type_name());
            return;
        }
        target = found->get<T>();
    }

  private:
    template <typename T>
    static bool has_type(const nlohmann::json& value) {
        // Checked at compile time from the type of target, so a call site gets the right test just
        // by the variable it passes. bool has its own branch because JSON true is not a number
        // here and must not be taken for one.
        if constexpr (std::is_same_v<T, std::string>) {
            return value.is_string();
        } else if constexpr (std::is_same_v<T, bool>) {
            return value.is_boolean();
        } else if constexpr (std::is_floating_point_v<T>) {
            // Accepts whole numbers too: append_item writes a progress that is not finite as 0,
            // which is an integer in JSON and must still read back into a double.
            return value.is_number();
        } else {
            return value.is_number_integer();
        }
    }

    const nlohmann::json& entry_;
    std::size_t position_;
};

// The file is written by hand rather than through a JSON document: building one object per item
// cost eight times the rest of a save (the atomic write and its fsync included) for a playlist
// of 1,000 entries, and the queue is saved every second while downloads run. It is read back
// with the JSON library.
void append_string(std::string& out, std::string_view text) {
    // Plain ASCII is already valid UTF-8, so such text skips the conversion and its extra string.
    // For other text the view is pointed at valid, which therefore has to live until the loop
    // below has finished.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Invalid UTF-8 from a site's title is replaced, never allowed to spoil the whole file.
    const std::string valid = ascii ? std::string() : unicode::to_valid_utf8(text);
    if (!ascii) {
        text = valid;
    }
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// The options on one line of their own, as one object.
void append_options(std::string& out, const DownloadOptions& options) {
    // Each of these helpers ends its value with a comma and a space, whatever comes next. The end
    // of the function cuts off exactly those two characters, so a new helper must end the same
    // way.
    const auto text = [&](std::string_view key, std::string_view value) {
        out += '"';
        out += key;
        out += "\": ";
        append_string(out, value);
        out += ", ";
    };
    const auto flag = [&](std::string_view key, bool value) {
        out += '"';
        out += key;
        out += value ? "\": true, " : "\": false, ";
    };
    // An unset or non-finite time is written as null, which EntryReader skips, so it reads back as
    // unset.
    const auto seconds = [&](std::string_view key, const std::optional<double>& value) {
        out += '"';
        out += key;
        out += "\": ";
        out += value && std::isfinite(*value) ? fmt::format("{}", *value) : std::string("null");
        out += ", ";
    };
    out += "\t\t\"options\": {";
    text("subtitles", options.subtitles);
    text("subtitle_languages", options.subtitle_languages);
    flag("automatic_subtitles", options.automatic_subtitles);
    text("subtitle_format", options.subtitle_format);
    flag("embed_chapters", options.embed_chapters);
    flag("split_chapters", options.split_chapters);
    flag("embed_metadata", options.embed_metadata);
    flag("embed_cover", options.embed_cover);
    text("proxy", options.proxy);
    text("cookies", options.cookies);
    text("cookies_browser", options.cookies_browser);
    text("cookies_profile", options.cookies_profile);
    text("cookies_file", options.cookies_file);
    text("sponsorblock", options.sponsorblock);
    // The list is written in place because its separator goes before each element except the
    // first; an empty list gives [] and needs no special case.
    out += "\"sponsorblock_categories\": [";
    for (std::size_t i = 0; i < options.sponsorblock_categories.size(); ++i) {
        out += i == 0 ? "" : ", ";
        append_string(out, options.sponsorblock_categories[i]);
    }
    out += "], ";
    seconds("range_start", options.range_start);
    seconds("range_end", options.range_end);
    text("audio_language", options.audio_language);
    out.resize(out.size() - 2);  // the last value's comma
    out += "}";
}

// Starts from the defaults of DownloadOptions and overwrites what the entry holds, so an entry
// without an options object gets the defaults throughout. The position is that of the whole item,
// as that is what the log names.
DownloadOptions options_of(const nlohmann::json& entry, std::size_t position) {
    DownloadOptions options;
    const auto found = entry.find("options");
    if (found == entry.end() || !found->is_object()) {
        return options;
    }
    EntryReader reader(*found, position);
    reader.read("subtitles", options.subtitles);
    reader.read("subtitle_languages", options.subtitle_languages);
    reader.read("automatic_subtitles", options.automatic_subtitles);
    reader.read("subtitle_format", options.subtitle_format);
    reader.read("embed_chapters", options.embed_chapters);
    reader.read("split_chapters", options.split_chapters);
    reader.read("embed_metadata", options.embed_metadata);
    reader.read("embed_cover", options.embed_cover);
    reader.read("proxy", options.proxy);
    reader.read("cookies", options.cookies);
    reader.read("cookies_browser", options.cookies_browser);
    reader.read("cookies_profile", options.cookies_profile);
    reader.read("cookies_file", options.cookies_file);
    reader.read("sponsorblock", options.sponsorblock);
    const auto categories = found->find("sponsorblock_categories");
    if (categories != found->end() && categories->is_array()) {
        // A saved list replaces the default one even when it is empty, so a user's choice of no
        // categories survives. Elements that are not strings are skipped one by one, without
        // losing the rest.
        options.sponsorblock_categories.clear();
        for (const auto& category : *categories) {
            if (category.is_string()) {
                options.sponsorblock_categories.push_back(category.get<std::string>());
            }
        }
    }
    // -1 stands for "not given": a missing key, a null or a wrong type leaves it, and the range
    // end stays unset. A saved 0 passes the test below and is kept as a real time.
    double start = -1, end = -1;
    reader.read("range_start", start);
    reader.read("range_end", end);
    if (start >= 0) {
        options.range_start = start;
    }
    if (end >= 0) {
        options.range_end = end;
    }
    // Read as any text; known_options keeps it only when it is a language code.
    reader.read("audio_language", options.audio_language);
    return options;
}

// Writes one item as an object. The keys are not always the member names: mode, type, format and
// added hold single_media, media_type, format_name and timestamp. Members not written here, such
// as held, speed and max_retries, are lost on a restart unless the reading side works them out
// again.
void append_item(std::string& out, const DownloadItem& item) {
    const auto field = [&](std::string_view key, std::string_view value) {
        out += "\t\t\"";
        out += key;
        out += "\": ";
        append_string(out, value);
        out += ",\n";
    };
    // A generic lambda, so integers and doubles share one path; only a floating-point value goes
    // through the isfinite test.
    const auto number = [&](std::string_view key, const auto value) {
        out += "\t\t\"";
        out += key;
        out += "\": ";
        // JSON has no NaN or infinity; a progress that went wrong reads back as none.
        if constexpr (std::is_floating_point_v<std::decay_t<decltype(value)>>) {
            out += std::isfinite(value) ? fmt::format("{}", value) : std::string("0");
        } else {
            out += fmt::format("{}", value);
        }
        out += ",\n";
    };
    out += "\t{\n";
    field("id", item.id);
    field("url", item.url);
    field("title", item.title);
    field("mode", item.single_media ? "single" : "playlist");
    field("type", item.media_type);
    field("format", item.format_name);
    field("quality", item.quality);
    field("output_folder", item.output_folder);
    field("filename_template", item.filename_template);
    number("speed_limit", item.speed_limit);
    field("state", item.state);
    field("error_message", item.error_message);
    number("retry_count", item.retry_count);
    number("playlist_index", item.playlist_index);
    // Shortest exact form: the time and progress read back as the same doubles.
    number("added", item.timestamp);
    number("progress", item.progress);
    field("filename", item.filename);
    // Has to come last: the fields above each end in a comma, while the options object ends in
    // none, and JSON allows no comma before the closing brace.
    append_options(out, item.options);
    out += "\n\t}";
}

// The item an entry describes, or nothing when it cannot be downloaded again.
std::optional<DownloadItem> item_of(const nlohmann::json& entry, std::size_t position,
                                    bool resume_on_start) {
    if (!entry.is_object()) {
        logger()->warn("Saved queue entry {} is not an object and was left out: {}", position,
                       entry.dump());
        return std::nullopt;
    }
    DownloadItem item;
    EntryReader reader(entry, position);
    reader.read("url", item.url);
    if (!is_valid_url(item.url)) {
        logger()->warn("Saved queue entry {} has no http or https URL and was left out: {}",
                       position, entry.dump());
        return std::nullopt;
    }
    // An entry without a mode is a single download. Anything but the exact word "playlist" ends up
    // as single too.
    std::string mode = "single";
    reader.read("id", item.id);
    reader.read("title", item.title);
    reader.read("mode", mode);
    reader.read("type", item.media_type);
    reader.read("format", item.format_name);
    reader.read("quality", item.quality);
    reader.read("output_folder", item.output_folder);
    reader.read("filename_template", item.filename_template);
    reader.read("speed_limit", item.speed_limit);
    reader.read("state", item.state);
    reader.read("error_message", item.error_message);
    reader.read("retry_count", item.retry_count);
    reader.read("playlist_index", item.playlist_index);
    reader.read("added", item.timestamp);
    reader.read("progress", item.progress);
    reader.read("filename", item.filename);
    // The format becomes the file's extension and the tool's conversion target: only what the
    // window offers is taken.
    if (!is_offered_download(item.media_type, item.format_name, item.quality)) {
        logger()->warn(
            "Saved queue entry {} has a type, format or quality the program does not offer and "
            "was left out: {}",
            position, entry.dump());
        return std::nullopt;
    }
    if (filename_template_problem(item.filename_template)) {
        logger()->warn(
            "Saved queue entry {}: the filename template '{}' would lead out of the output "
            "folder; the default template is used",
            position, item.filename_template);
        item.filename_template = std::string(DEFAULT_FILENAME_TEMPLATE);
    }
    item.options = known_options(options_of(entry, position));
    item.single_media = mode != "playlist";
    // A hand-edited or damaged file can hold any number, so values are brought into range here: a
    // speed limit of -5 becomes 0 and a progress of 130 becomes 100.
    item.speed_limit = std::max(0LL, item.speed_limit);
    item.retry_count = std::max(0, item.retry_count);
    item.progress = std::clamp(item.progress, 0.0, 100.0);
    // Only clears an id it cannot use; parse_queue_file then has make_download_item fill it in. A
    // merely missing id is no fault of the file and gets no warning.
    if (!is_usable_id(item.id)) {
        if (!item.id.empty()) {
            logger()->warn("Saved queue entry {}: the id '{}' cannot be used; a new one is given",
                           position, item.id);
        }
        item.id.clear();
    }
    // Staging folders are named after ids, and Windows and macOS file systems do not tell
    // "AB12" from "ab12": one case only, so that the repeated-id check sees both.
    item.id = unicode::ascii_lower(item.id);
    // Has to run before the branches below: an unknown state becomes Queued and is then treated
    // like any other queued item, held with WAITING_NOTE unless resume_on_start.
    if (!is_known_state(item.state)) {
        logger()->warn("Saved queue entry {}: unknown state '{}'; it is queued again", position,
                       item.state);
        item.state = std::string(ITEM_QUEUED);
    }
    // The saved state says a worker was on the item, but none is after a restart, so it cannot
    // stay in a running state. States that match neither branch, such as Failed, keep the message
    // that was read.
    if (is_running_state(item.state)) {
        item.state = std::string(resume_on_start ? ITEM_QUEUED : ITEM_PAUSED);
        item.error_message = resume_on_start ? std::string() : tr(INTERRUPTED_NOTE);
    } else if (item.state == ITEM_QUEUED) {
        // held is not saved but set anew at each start, so it follows the present setting and not
        // the one of the last session.
        item.held = !resume_on_start;
        item.error_message = resume_on_start ? std::string() : tr(WAITING_NOTE);
    }
    return item;
}

// Tries ".bad" first, then ".bad.2", ".bad.3" and so on. With queue.json.bad already there, the
// result is queue.json.bad.2. The name is only found free, not reserved.
fs::path free_bad_name(const fs::path& file) {
    fs::path candidate = path_from_utf8(path_to_utf8(file) + ".bad");
    std::error_code ec;
    for (int n = 2; fs::exists(candidate, ec); ++n) {
        candidate = path_from_utf8(path_to_utf8(file) + ".bad." + std::to_string(n));
    }
    return candidate;
}

}  // namespace

fs::path queue_file_path(const AppFolders& folders) {
    return get_config_dir(folders) / QUEUE_FILE_NAME;
}

std::string queue_file_text(const std::vector<DownloadItem>& items) {
    std::string out;
    // Room for the whole text up front, 600,064 bytes for 1,000 items, to save regrowing the
    // string. It is an estimate and no limit: longer items still fit.
    out.reserve(600 * items.size() + 64);
    out += fmt::format("{{\n\"version\": {},\n\"items\": [", QUEUE_FILE_VERSION);
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        append_item(out, items[i]);
    }
    // With no items the bracket closes at once and gives an empty list, which parse_queue_file
    // accepts as a valid, empty queue.
    out += items.empty() ? "]\n}\n" : "\n]\n}\n";
    return out;
}

// Faults in the frame (syntax, version, list) throw, as nothing below them could be relied on;
// faults inside one entry are left to item_of and cost at most that entry. The messages are
// fragments such as "it has no version number" because the caller puts them in brackets within its
// own sentence.
RestoredQueue parse_queue_file(std::string_view text, bool resume_on_start) {
    nlohmann::json file;
    try {
        file = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // Parser errors are rethrown as std::runtime_error, so a caller meets one type of
        // exception for every unusable text.
        throw std::runtime_error(std::string("it is not JSON (") + e.what() + ")");
    }
    if (!file.is_object()) {
        throw std::runtime_error("it is not a JSON object");
    }
    const auto version = file.find("version");
    if (version == file.end() || !version->is_number_integer()) {
        throw std::runtime_error("it has no version number");
    }
    // Compared for equality, so newer files are refused as well as older ones: version 2 throws
    // while QUEUE_FILE_VERSION is 1. Raising the constant makes saved queues unreadable unless the
    // old version is still accepted here.
    if (*version != QUEUE_FILE_VERSION) {
        throw std::runtime_error("its version " + version->dump() +
                                 " is not one this program "
                                 "reads");
    }
    const auto entries = file.find("items");
    if (entries == file.end() || !entries->is_array()) {
        throw std::runtime_error("it has no list of items");
    }
    RestoredQueue restored;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        // Positions in the log count from 1, while the loop counts from 0.
        auto item = item_of((*entries)[i], i + 1, resume_on_start);
        if (!item) {
            ++restored.dropped;
            continue;
        }
        // Two entries of one id would share a staging folder and a row.
        if (!item->id.empty() && !ids.insert(item->id).second) {
            logger()->warn("Saved queue entry {} repeats the id {}; a new one is given", i + 1,
                           item->id);
            item->id.clear();
        }
        restored.items.push_back(make_download_item(std::move(*item)));
        // For a saved id this insert changes nothing. It is needed for a newly made one, so that a
        // later entry holding the same id is noticed.
        ids.insert(restored.items.back().id);
    }
    return restored;
}

RestoredQueue load_queue_file(const AppFolders& folders, bool resume_on_start) {
    const fs::path file = queue_file_path(folders);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        return {};
    }
    std::string text;
    {
        // The inner scope closes the file before the rename further down, which Windows refuses
        // while the file is open. Binary mode keeps the bytes as they were written.
        std::ifstream in(file, std::ios::binary);
        if (in) {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // Only logged here. A file that cannot be opened leaves text empty, which is not JSON, so
        // parse_queue_file throws and the file takes the same way as a damaged one.
        if (!in || in.bad()) {
            logger()->error("Cannot read the saved queue {}", path_to_utf8(file));
        }
    }
    try {
        RestoredQueue restored = parse_queue_file(text, resume_on_start);
        logger()->info("Saved queue read: {} items, {} left out", restored.items.size(),
                       restored.dropped);
        return restored;
    } catch (const std::exception& e) {
        RestoredQueue restored;
        const fs::path bad = free_bad_name(file);
        fs::rename(file, bad, ec);
        // A rename needs rights that reading does not, and another program may hold the file, so a
        // copy is tried next. set_aside is filled in either way; only when both fail is unreadable
        // set, and the reason logged is that of the rename.
        if (ec) {
            // Left where it is, it would be overwritten by the next save: keep a copy at least.
            std::error_code copy_error;
            fs::copy_file(file, bad, copy_error);
            if (copy_error) {
                logger()->error(
                    "The saved queue {} cannot be read ({}) and could not be set "
                    "aside: {}",
                    path_to_utf8(file), e.what(), ec.message());
                restored.unreadable = true;
                return restored;
            }
        }
        logger()->error("The saved queue {} cannot be read ({}); it was set aside as {}",
                        path_to_utf8(file), e.what(), path_to_utf8(bad));
        restored.set_aside = bad;
        return restored;
    }
}

// A file that was set aside or unreadable decides the sentence alone, since the queue is empty
// then. Otherwise, with two Queued items, one Completed and one entry dropped, it says that 2
// unfinished downloads were restored and, after a semicolon, that 1 could not be used.
std::string restore_sentence(const RestoredQueue& restored) {
    if (!restored.set_aside.empty()) {
        return tr_format(
            "The saved queue could not be read and was set aside as {path}; the "
            "queue starts empty.",
            fmt::arg("path", path_to_utf8(restored.set_aside)));
    }
    if (restored.unreadable) {
        return tr("The saved queue could not be read; the queue starts empty. The log says why.");
    }
    const auto unfinished =
        std::count_if(restored.items.begin(), restored.items.end(),
                      [](const DownloadItem& item) { return item.state != ITEM_COMPLETED; });
    // Both counts are signed but never negative here, so the cast keeps their value; the number
    // picks the plural form in the language shown.
    const auto count = [](auto n) { return static_cast<std::uint64_t>(n); };
    const std::string restored_part =
        unfinished > 0 ? trn_format("{count} unfinished download restored",
                                    "{count} unfinished downloads restored", count(unfinished),
                                    fmt::arg("count", unfinished))
                       : std::string();
    const std::string dropped_part =
        restored.dropped > 0
            ? trn_format(
                  "{count} saved download could not be used and was left out (the log "
                  "says why)",
                  "{count} saved downloads could not be used and were left out (the log "
                  "says why)",
                  count(restored.dropped), fmt::arg("count", restored.dropped))
            : std::string();
    if (!restored_part.empty() && !dropped_part.empty()) {
        // TRANSLATORS: how many saved downloads came back, then how many could not be used.
        return tr_format("{restored}; {dropped}.", fmt::arg("restored", restored_part),
                         fmt::arg("dropped", dropped_part));
    }
    if (restored_part.empty() && dropped_part.empty()) {
        return {};
    }
    // TRANSLATORS: the end of a sentence that says how many saved downloads came back.
    return tr_format("{sentence}.", fmt::arg("sentence", restored_part + dropped_part));
}

// ---------------------------------------------------------------- QueueSaver

QueueSaver::QueueSaver(fs::path file, Snapshot snapshot, double interval_seconds)
    : file_(std::move(file)), snapshot_(std::move(snapshot)), interval_(interval_seconds) {
    // Started in the body and not in the initialiser list, so that every member run uses already
    // exists. The thread holds this object's address, which is why the object may not be copied.
    thread_ = std::thread([this] { run(); });
}

// Destroying a std::thread that is still joinable ends the program, so the thread must be joined
// first. The final write can call the snapshot, so whatever the snapshot reads has to outlive this
// object.
QueueSaver::~QueueSaver() {
    close();
}

// Takes mutex_ just long enough to set the flags and calls neither the snapshot nor the disk,
// which is what lets a caller hold the queue's lock meanwhile. Once closing has begun a change is
// ignored.
void QueueSaver::changed(QueueChange change) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        dirty_ = true;
        // Stays set until the next write: an Added followed by an Updated is still urgent, so a
        // progress report cannot delay the user's own change.
        urgent_ = urgent_ || change != QueueChange::Updated;
    }
    wake_.notify_one();
}

// The order matters: refuse new changes, join the thread, and only then look at dirty_. Because it
// waits for the thread and may call the snapshot, a caller holding a lock that the snapshot needs
// would deadlock.
void QueueSaver::close() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) {
            return;
        }
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    bool pending = false;
    {
        std::lock_guard lock(mutex_);
        // run returns on stopping_ without clearing dirty_, so a change that was still waiting for
        // its interval is found here and not lost.
        pending = dirty_;
        dirty_ = false;
    }
    if (pending) {
        write();
    }
}

std::size_t QueueSaver::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

// The thread's loop: sleep until something changed, let progress reports gather until the interval
// is over, then write with the mutex released. Stopping leaves the last write to close.
void QueueSaver::run() {
    using Clock = std::chrono::steady_clock;
    // The first progress report after a quiet spell waits a whole interval too: a download's
    // reports come in bursts, and the interval is what bounds the writes.
    Clock::time_point last_write = Clock::now();
    std::unique_lock lock(mutex_);
    while (true) {
        // The predicate is tested before sleeping, so a change noted during the last write is
        // picked up even though its notification found nobody waiting.
        wake_.wait(lock, [&] { return stopping_ || dirty_; });
        if (stopping_) {
            return;
        }
        if (!urgent_) {
            // With an interval of 1 second and a write that ended at 10.0, a report at 10.3 is
            // written at 11.0 together with those that follow it. The predicate leaves out dirty_,
            // so further reports do not end the wait, while an urgent change does. A due time
            // already past ends it at once.
            const auto due = last_write + std::chrono::duration_cast<Clock::duration>(interval_);
            wake_.wait_until(lock, due, [&] { return stopping_ || urgent_; });
            if (stopping_) {
                return;
            }
        }
        // Cleared before the snapshot is taken: a change that arrives during the write sets them
        // again and causes another write. Cleared afterwards, that change could be missing from
        // the file with nothing left to show it.
        dirty_ = false;
        urgent_ = false;
        // Released so that changed never waits for the disk. It also avoids a deadlock should the
        // snapshot take the queue's lock, since changed may be called with that lock held and then
        // asks for mutex_.
        lock.unlock();
        write();
        last_write = Clock::now();
        lock.lock();
    }
}

// Must be called without mutex_, which it locks itself at the end and which is not recursive. run
// and close never overlap here, because close joins the thread first.
void QueueSaver::write() {
    const std::string text = queue_file_text(snapshot_());
    std::string error;
    if (!write_file_atomically(file_, text, &error)) {
        logger()->error("Could not save the queue to {}: {}", path_to_utf8(file_), error);
    }
    std::lock_guard lock(mutex_);
    ++writes_;
}

}  // namespace tavisk
