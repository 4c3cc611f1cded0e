/*
 * Keeps the download history in memory, oldest record first, and mirrors it to a JSON file. The
 * constructor loads the file through HistoryReader, which saves what it can from a damaged one;
 * after that, each change rewrites the whole file. Every stored record caches its JSON text, so a
 * save only serialises records that have none yet. One mutex guards the records, and it stays held
 * while a change is saved. Callers get shared pointers to constant entries, which remain usable
 * after the record is removed.
 */
#include "app/core/history.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "app/constants.h"
#include "app/utils/atomic_file.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/platform.h"
#include "app/utils/unicode.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

constexpr const char* HISTORY_FILE_NAME = "history.json";
// A record's status is the final state of its download item.
constexpr std::string_view STATUS_COMPLETED = ITEM_COMPLETED;
constexpr std::string_view STATUS_FAILED = ITEM_FAILED;
constexpr std::string_view STATUS_CANCELLED = ITEM_CANCELLED;

// The file's keys, in the order they are written.
constexpr std::array<std::pair<const char*, std::string HistoryEntry::*>, 13> FIELDS = {{
    {"id", &HistoryEntry::id},
    {"title", &HistoryEntry::title},
    {"url", &HistoryEntry::url},
    {"original_url", &HistoryEntry::original_url},
    {"date_time", &HistoryEntry::date_time},
    {"final_filename", &HistoryEntry::final_filename},
    {"output_path", &HistoryEntry::output_path},
    {"format_name", &HistoryEntry::format_name},
    {"status", &HistoryEntry::status},
    {"duration", &HistoryEntry::duration},
    {"media_type", &HistoryEntry::media_type},
    {"quality", &HistoryEntry::quality},
    {"site", &HistoryEntry::site},
}};

// Twelve digits of milliseconds repeat only after 10^12 ms, about 31.7 years.
constexpr std::size_t ID_DIGITS = 12;

std::string last_id_digits(long long value) {
    const std::string digits = std::to_string(value);
    // Keeps the low digits, which change fastest: 1234567890123 becomes "234567890123". A shorter
    // number is returned whole, without padding.
    return digits.size() > ID_DIGITS ? digits.substr(digits.size() - ID_DIGITS) : digits;
}

long long now_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// The last 12 digits of the Unix time in milliseconds.
std::string new_entry_id() {
    return last_id_digits(now_ms());
}

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::local_time(now);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Maps a JSON key to the member that stores it. The null result for an unknown key is what makes
// HistoryReader drop the value that follows.
std::string HistoryEntry::*field_named(std::string_view key) {
    for (const auto& [name, field] : FIELDS) {
        if (key == name) {
            return field;
        }
    }
    return nullptr;
}

// Reads the history file event by event, so that a file damaged part-way (cut short by a full
// disk, a crash of an older version that wrote in place, or a hand edit) still yields every
// whole record before the damage instead of nothing: the next save would otherwise wipe out
// the entire history for one bad byte near its end.
//
// Elements of the array that are not objects are skipped. A number or a boolean where text
// belongs is kept as the text it was written as; null, an array or an object counts as a
// missing key. Keys the history does not know are dropped.
class HistoryReader {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Finished records go straight into the caller's vector, so they survive when parsing stops
    // early.
    explicit HistoryReader(std::vector<HistoryEntryPtr>& out) : out_(out) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) { return scalar(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) { return scalar(std::to_string(value)); }
    // Uses the number's source text, not the parsed double, so 1.50 stays "1.50".
    bool number_float(number_float_t, const string_t& text) { return scalar(text); }
    bool string(string_t& value) { return scalar(std::move(value)); }
    bool binary(binary_t&) { return scalar(nullptr); }

    // depth_ counts the open containers: 0 is outside the top-level array, 1 directly inside it
    // and 2 inside a record. An object opened at depth 1 is therefore a record, and a deeper one
    // is a nested value whose contents are ignored.
    bool start_object(std::size_t) {
        if (depth_ == 0) {
            return reject_top_level();
        }
        if (depth_ == 1) {
            // Starts from a fresh entry, since finish_record has moved the previous one away and
            // none of its fields may leak into this record.
            current_ = HistoryEntry{};
            in_record_ = true;
        }
        ++depth_;
        return true;
    }

    bool key(string_t& name) {
        // Only keys at depth 2 belong to the record itself. A "title" key inside a nested object
        // sits at depth 3 and must not redirect field_.
        if (in_record_ && depth_ == 2) {
            field_ = field_named(name);
        }
        return true;
    }

    bool end_object() {
        // The depth drops first, so a closing record is seen at depth 1. A record is stored only
        // once its closing brace arrives, which keeps half-read ones out.
        --depth_;
        if (in_record_ && depth_ == 1) {
            finish_record();
        }
        return true;
    }

    bool start_array(std::size_t) {
        ++depth_;
        return true;
    }

    bool end_array() {
        --depth_;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
        error_ = error.what();
        // Returning false stops the parser; the message stays in error_ for read_history to pick
        // up.
        return false;
    }

    const std::string& error() const { return error_; }
    bool top_level_not_array() const { return top_level_not_array_; }
    std::size_t skipped() const { return skipped_; }

  private:
    bool reject_top_level() {
        top_level_not_array_ = true;
        error_ = "the file does not hold a JSON array";
        return false;
    }

    // Takes null and binary values. It leaves current_ untouched, so the field keeps whatever it
    // held before.
    bool scalar(std::nullptr_t) {
        if (depth_ == 0) {
            return reject_top_level();
        }
        if (depth_ == 1) {
            // A bare value directly in the outer array is an element but no record, so it is
            // counted for the log and parsing goes on.
            ++skipped_;
        }
        return true;
    }

    bool scalar(std::string text) {
        if (depth_ == 0) {
            return reject_top_level();
        }
        if (depth_ == 1) {
            ++skipped_;
        } else if (in_record_ && depth_ == 2 && field_ != nullptr) {
            // When a key occurs twice in a record, the later text replaces the earlier one.
            current_.*field_ = std::move(text);
        }
        return true;
    }

    void finish_record() {
        in_record_ = false;
        field_ = nullptr;
        // remove and get_entry look records up by id, so a record read without one is given one. A
        // missing date becomes the time of loading.
        if (current_.id.empty()) {
            current_.id = new_entry_id();
        }
        if (current_.date_time.empty()) {
            current_.date_time = local_time_text();
        }
        out_.push_back(std::make_shared<const HistoryEntry>(std::move(current_)));
    }

    std::vector<HistoryEntryPtr>& out_;
    int depth_ = 0;
    bool in_record_ = false;
    bool top_level_not_array_ = false;
    std::string HistoryEntry::*field_ = nullptr;
    HistoryEntry current_;
    std::size_t skipped_ = 0;
    std::string error_;
};

// Both entries and error can be filled: a damaged file gives the records before the damage
// together with the reason for stopping.
struct ReadResult {
    std::vector<HistoryEntryPtr> entries;
    std::string error;  // empty when the whole file was read
    std::size_t skipped = 0;
};

ReadResult read_history(std::string_view text) {
    ReadResult result;
    HistoryReader reader(result.entries);
    try {
        Json::sax_parse(text.begin(), text.end(), &reader);
        result.error = reader.error();
    } catch (const std::exception& e) {
        // An exception thrown during the parse is treated like damage: the records finished so far
        // are kept.
        result.error = e.what();
    }
    if (reader.top_level_not_array()) {
        result.entries.clear();
    }
    result.skipped = reader.skipped();
    return result;
}

void append_json_string(std::string& out, const std::string& value) {
    // Quotes, backslashes, control characters and non-ASCII bytes fail this test. UTF-8 bytes
    // above 0x7f fail whether char is signed or not, being either negative or greater than 0x7e.
    // An empty value passes and is written as "".
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += value;
        out += '"';
    } else {
        // The arguments ask for no indentation and for UTF-8 to stay unescaped. The replace
        // handler writes U+FFFD for invalid bytes, where the default one would throw and make the
        // whole save fail.
        out += Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// One element of the file's array, exactly as dump(2) lays it out at that depth. Most text is
// printable ASCII and is copied as it stands; the rest goes through the JSON writer, so the
// file stays what dumping the whole array would give, at a fraction of the cost.
std::string record_text(const HistoryEntry& entry) {
    const std::string_view nl = platform::line_end();
    // The record is indented by two spaces and its fields by four. No line end follows the closing
    // brace, because _save adds the separators.
    std::string text = "  {";
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        text += nl;
        text += "    \"";
        text += FIELDS[i].first;
        text += "\": ";
        append_json_string(text, entry.*FIELDS[i].second);
        if (i + 1 < FIELDS.size()) {
            text += ',';
        }
    }
    text += nl;
    text += "  }";
    return text;
}

}  // namespace

bool HistoryEntry::file_exists() const {
    if (output_path.empty()) {
        return false;
    }
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as a missing file
    // instead of throwing.
    return fs::is_regular_file(path_from_utf8(output_path), ec);
}

std::string HistoryEntry::folder_path() const {
    if (output_path.empty()) {
        return "";
    }
    // Works on the path text alone, so the folder is named even when it no longer exists.
    return path_to_utf8(path_from_utf8(output_path).parent_path());
}

// file_path_ is set in the initialiser list because _load reads it in the body.
DownloadHistory::DownloadHistory(const AppFolders& folders)
    : file_path_(get_config_dir(folders) / HISTORY_FILE_NAME) {
    _load();
}

void DownloadHistory::_load() {
    std::error_code ec;
    if (!fs::exists(file_path_, ec)) {
        // A missing file is the normal first start, so nothing is logged.
        return;
    }
    std::string text;
    try {
        // Binary mode hands over the bytes unchanged, without line-end translation.
        std::ifstream in(file_path_, std::ios::binary);
        if (!in) {
            logger()->warn("Cannot read history file {}; starting with an empty history",
                           path_to_utf8(file_path_));
            return;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            logger()->warn("Cannot read history file {}; starting with an empty history",
                           path_to_utf8(file_path_));
            return;
        }
    } catch (const std::exception& e) {
        logger()->warn("Cannot read history file {}: {}", path_to_utf8(file_path_), e.what());
        return;
    }

    ReadResult result = read_history(text);
    if (!result.error.empty()) {
        // The parser refuses bytes that are not UTF-8; a title in another encoding should cost
        // a few letters, not every record after it.
        const std::string repaired = unicode::to_valid_utf8(text);
        // If the repair changed nothing, the damage is not an encoding problem and a second parse
        // would stop at the same place.
        if (repaired != text) {
            logger()->warn("History file {} holds bytes that are not UTF-8; they read as U+FFFD",
                           path_to_utf8(file_path_));
            // The second result replaces the first completely. It can still carry an error, for
            // example when the file is also cut short, so the error is tested again below.
            result = read_history(repaired);
        }
    }
    if (!result.error.empty()) {
        logger()->warn(
            "History file {} is damaged ({}); kept {} whole records, the file is left as it is "
            "until the next change",
            path_to_utf8(file_path_), result.error, result.entries.size());
    }
    if (result.skipped > 0) {
        logger()->warn("History file {}: skipped {} elements that are not records",
                       path_to_utf8(file_path_), result.skipped);
    }
    // Reading and parsing are done by now, so the lock covers only the replacement of the records.
    std::lock_guard lock(mutex_);
    records_.clear();
    records_.reserve(result.entries.size());
    for (auto& entry : result.entries) {
        // The empty text marks the record as not yet serialised; the first save fills it in.
        records_.push_back({std::move(entry), {}});
    }
}

// The caller must hold mutex_, as this reads records_ and fills their cached texts without
// locking. A failure is only logged, and the change stays in memory, so the next save writes it
// again.
void DownloadHistory::_save() {
    try {
        // Estimates the size to avoid regrowing the string: 4 for the brackets and a last line end
        // of up to two characters, and 3 per record for a comma and a line end. A low guess would
        // only cost a reallocation.
        std::size_t size = 4;
        for (auto& record : records_) {
            if (record.text.empty()) {
                record.text = record_text(*record.entry);
            }
            size += record.text.size() + 3;
        }
        std::string text;
        text.reserve(size);
        text += '[';
        for (std::size_t i = 0; i < records_.size(); ++i) {
            if (i > 0) {
                text += ',';
            }
            text += platform::line_end();
            text += records_[i].text;
        }
        // An empty history is written as plain "[]", with no line break between the brackets.
        if (!records_.empty()) {
            text += platform::line_end();
        }
        text += ']';

        std::error_code ec;
        fs::create_directories(file_path_.parent_path(), ec);
        std::string error;
        if (!write_file_atomically(file_path_, text, &error)) {
            logger()->warn("Cannot save history to {}: {}", path_to_utf8(file_path_), error);
        }
    } catch (const std::exception& e) {
        logger()->warn("Cannot save history to {}: {}", path_to_utf8(file_path_), e.what());
    }
}

// Copies the pointers in reverse order under the lock, so the caller can walk the list while other
// threads change the history.
std::vector<HistoryEntryPtr> DownloadHistory::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<HistoryEntryPtr> newest_first;
    newest_first.reserve(records_.size());
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
        newest_first.push_back(it->entry);
    }
    return newest_first;
}

std::size_t DownloadHistory::count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

// Fills the fields before taking the lock, then picks the id, appends and saves in one locked
// step. The entry is returned even when the save fails.
HistoryEntryPtr DownloadHistory::add(std::string title, std::string url, std::string original_url,
                                     std::string final_filename, std::string output_path,
                                     std::string format_name, std::string status,
                                     std::string duration, std::string media_type,
                                     std::string quality, std::string site) {
    auto entry = std::make_shared<HistoryEntry>();
    entry->title = std::move(title);
    entry->url = std::move(url);
    entry->original_url = std::move(original_url);
    entry->date_time = local_time_text();
    entry->final_filename = std::move(final_filename);
    entry->output_path = std::move(output_path);
    entry->format_name = std::move(format_name);
    entry->status = std::move(status);
    entry->duration = std::move(duration);
    entry->media_type = std::move(media_type);
    entry->quality = std::move(quality);
    entry->site = std::move(site);

    // The id search and the append must share this lock, or two threads could both find the same
    // id free.
    std::lock_guard lock(mutex_);
    // Records are removed by id, so two finishes handled in the same millisecond must not
    // share one: the later record takes the next free millisecond.
    const auto taken = [this](const std::string& id) {
        return std::any_of(records_.begin(), records_.end(),
                           [&](const Stored& stored) { return stored.entry->id == id; });
    };
    long long stamp = now_ms();
    entry->id = last_id_digits(stamp);
    // If the id for 1234567890123 is taken, the next try is 1234567890124, giving "234567890124",
    // and so on until one is free.
    while (taken(entry->id)) {
        entry->id = last_id_digits(++stamp);
    }
    records_.push_back({entry, {}});
    _save();
    return entry;
}

bool DownloadHistory::remove(std::string_view entry_id) {
    std::lock_guard lock(mutex_);
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->entry->id == entry_id) {
            // The erase invalidates the iterator, so the loop must be left at once. An unknown id
            // changes nothing and writes no file.
            records_.erase(it);
            _save();
            return true;
        }
    }
    return false;
}

void DownloadHistory::clear_all() {
    std::lock_guard lock(mutex_);
    records_.clear();
    _save();
}

// Compares the whole url exactly, so a different spelling of the same address does not match.
// Results are oldest first, unlike those of entries().
std::vector<HistoryEntryPtr> DownloadHistory::find_by_url(std::string_view url) const {
    std::vector<HistoryEntryPtr> found;
    std::lock_guard lock(mutex_);
    for (const auto& [entry, text] : records_) {
        if (entry->url == url) {
            found.push_back(entry);
        }
    }
    return found;
}

std::vector<HistoryEntryPtr> DownloadHistory::find_by_title(std::string_view title) const {
    const std::string wanted = unicode::to_lower(title);
    std::vector<HistoryEntryPtr> found;
    std::lock_guard lock(mutex_);
    for (const auto& [entry, text] : records_) {
        // Both sides are lower-cased, so this is a case-insensitive substring search. An empty
        // title is found in every record.
        if (unicode::to_lower(entry->title).find(wanted) != std::string::npos) {
            found.push_back(entry);
        }
    }
    return found;
}

std::vector<HistoryEntryPtr> DownloadHistory::was_downloaded(std::string_view url,
                                                             std::string_view title) const {
    std::vector<HistoryEntryPtr> found;
    if (url.empty() && title.empty()) {
        // With neither url nor title there is nothing to compare, so the scan is skipped.
        return found;
    }
    const std::string wanted_title = unicode::to_lower(title);
    std::lock_guard lock(mutex_);
    for (const auto& [entry, text] : records_) {
        if (entry->status != STATUS_COMPLETED) {
            continue;
        }
        // The else-if adds a record once even when both url and title match. The empty checks keep
        // a missing url or title from matching records that lack it too.
        if (!url.empty() && entry->url == url) {
            found.push_back(entry);
        } else if (!title.empty() && unicode::to_lower(entry->title) == wanted_title) {
            found.push_back(entry);
        }
    }
    return found;
}

HistoryEntryPtr DownloadHistory::get_entry(std::string_view entry_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [entry, text] : records_) {
        if (entry->id == entry_id) {
            return entry;
        }
    }
    return nullptr;
}

HistoryStats DownloadHistory::get_stats() const {
    HistoryStats stats;
    std::lock_guard lock(mutex_);
    // total counts every record, so it exceeds the sum of the other three when a status is none of
    // the known ones, as a loaded file may contain.
    stats.total = records_.size();
    for (const auto& [entry, text] : records_) {
        if (entry->status == STATUS_COMPLETED) {
            ++stats.completed;
        } else if (entry->status == STATUS_FAILED) {
            ++stats.failed;
        } else if (entry->status == STATUS_CANCELLED) {
            ++stats.cancelled;
        }
    }
    return stats;
}

}  // namespace tavisk
