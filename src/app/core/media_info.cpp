#include "app/core/media_info.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavisk {
namespace {

using nlohmann::json;

// The tool's documents are trusted for their shape only as far as this:
// - "missing" is absent or null; "falsy" adds "", 0, false and an empty list or object;
// - a number or boolean where a text belongs reads as its JSON text (title 123 gives "123");
//   a list or object there counts as missing, and so does a number that is not finite;
// - anything but a number where a number belongs counts as missing, and so does a number
//   that is not finite or does not fit its field; fractions of integer fields are dropped;
// - `formats` that is not a list gives no formats, and its elements that are not objects are
//   skipped;
// - `entries` that is not a list still makes a playlist, with count 0 and no entries; its
//   elements that are not objects are counted, like nulls, but give no entry, since without
//   a URL or an id there is nothing the user could download from them.

const json* field(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

bool is_falsy(const json* value) {
    if (value == nullptr) {
        return true;
    }
    switch (value->type()) {
        case json::value_t::string:
            return value->get_ref<const std::string&>().empty();
        case json::value_t::boolean:
            return !value->get<bool>();
        case json::value_t::number_integer:
            return value->get<json::number_integer_t>() == 0;
        case json::value_t::number_unsigned:
            return value->get<json::number_unsigned_t>() == 0;
        case json::value_t::number_float:
            return value->get<double>() == 0.0;
        case json::value_t::array:
        case json::value_t::object:
            return value->empty();
        default:
            return true;
    }
}

std::optional<std::string> as_text(const json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return value->get<std::string>();
    }
    if (value->is_number_float() && !std::isfinite(value->get<double>())) {
        return std::nullopt;
    }
    if (value->is_number() || value->is_boolean()) {
        return value->dump();
    }
    return std::nullopt;
}

// `key`; fallback when missing.
std::string text_or(const json& object, const char* key, const char* fallback) {
    return as_text(field(object, key)).value_or(fallback);
}

// `key` when it is truthy and reads as a text.
std::optional<std::string> truthy_text(const json& object, const char* key) {
    const json* value = field(object, key);
    return is_falsy(value) ? std::nullopt : as_text(value);
}

double number_or_zero(const json& object, const char* key) {
    const json* value = field(object, key);
    if (value == nullptr || !value->is_number()) {
        return 0;
    }
    const double number = value->get<double>();
    return std::isfinite(number) ? number : 0;
}

template <typename Int>
Int integer_or_zero(const json& object, const char* key) {
    const json* value = field(object, key);
    if (value == nullptr) {
        return 0;
    }
    constexpr Int low = std::numeric_limits<Int>::min();
    constexpr Int high = std::numeric_limits<Int>::max();
    switch (value->type()) {
        case json::value_t::number_integer: {
            const auto number = value->get<json::number_integer_t>();
            return number >= low && number <= high ? static_cast<Int>(number) : 0;
        }
        case json::value_t::number_unsigned: {
            const auto number = value->get<json::number_unsigned_t>();
            return number <= static_cast<json::number_unsigned_t>(high) ? static_cast<Int>(number)
                                                                        : 0;
        }
        case json::value_t::number_float: {
            // The limits of a signed type are -2^k and 2^k - 1, so -low is exact as a double.
            const double number = std::trunc(value->get<double>());
            const double bound = -static_cast<double>(low);
            return number >= -bound && number < bound ? static_cast<Int>(number) : 0;
        }
        default:
            return 0;
    }
}

PlaylistEntry parse_entry(const json& entry, int index) {
    PlaylistEntry result;
    result.index = index;
    result.id = text_or(entry, "id", "");
    result.title = as_text(field(entry, "title")).value_or("Item " + std::to_string(index));
    result.url = truthy_text(entry, "url").value_or(text_or(entry, "webpage_url", ""));
    result.duration = number_or_zero(entry, "duration");
    result.thumbnail = text_or(entry, "thumbnail", "");
    return result;
}

FormatInfo parse_format(const json& format) {
    FormatInfo result;
    result.format_id = text_or(format, "format_id", "");
    result.ext = text_or(format, "ext", "");
    const json* vcodec = field(format, "vcodec");
    const bool audio_only = vcodec != nullptr && vcodec->is_string() && *vcodec == "none";
    result.resolution =
        as_text(field(format, "resolution")).value_or(audio_only ? "audio only" : "");
    result.width = integer_or_zero<int>(format, "width");
    result.height = integer_or_zero<int>(format, "height");
    result.fps = number_or_zero(format, "fps");
    result.vcodec = truthy_text(format, "vcodec").value_or("none");
    result.acodec = truthy_text(format, "acodec").value_or("none");
    result.abr = number_or_zero(format, "abr");
    result.vbr = number_or_zero(format, "vbr");
    result.filesize = integer_or_zero<long long>(format, "filesize");
    if (result.filesize == 0) {
        result.filesize = integer_or_zero<long long>(format, "filesize_approx");
    }
    result.note = text_or(format, "format_note", "");
    // Only a text can name a language; whatever else is there names none.
    if (const json* language = field(format, "language"); language && language->is_string()) {
        result.language = language->get<std::string>();
    }
    if (const json* rank = field(format, "language_preference"); rank && rank->is_number()) {
        result.language_preference = integer_or_zero<int>(format, "language_preference");
    }
    return result;
}

bool is_default_format(const json& format) {
    const json* id = field(format, "format_id");
    return id != nullptr && id->is_string() && *id == "default";
}

}  // namespace

std::optional<PlaylistEntry> parse_entry_details(const json& record) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto index = integer_or_zero<long long>(record, "playlist_index");
    if (index < 1 || index > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    PlaylistEntry entry = parse_entry(record, static_cast<int>(index));
    // A record without a title says nothing of it; the entry keeps the one it has.
    if (!as_text(field(record, "title"))) {
        entry.title.clear();
    }
    return entry;
}

MediaInfo parse_media_info(const json& document, const std::string& url) {
    MediaInfo info;
    info.url = as_text(field(document, "webpage_url")).value_or(url);
    info.title = text_or(document, "title", "Unknown");
    info.duration = number_or_zero(document, "duration");
    info.thumbnail = text_or(document, "thumbnail", "");
    info.uploader = truthy_text(document, "uploader").value_or(text_or(document, "channel", ""));
    info.description = text_or(document, "description", "");
    info.ext = text_or(document, "ext", "");
    info.original_url = url;
    info.webpage_url = info.url;

    if (const json* entries = field(document, "entries")) {
        info.is_playlist = true;
        info.playlist_title = text_or(document, "title", "Playlist");
        if (entries->is_array()) {
            const std::size_t count =
                std::min<std::size_t>(entries->size(), std::numeric_limits<int>::max());
            info.playlist_count = static_cast<int>(count);
            for (std::size_t i = 0; i < count; ++i) {
                const json& entry = (*entries)[i];
                if (entry.is_object()) {
                    info.playlist_entries.push_back(parse_entry(entry, static_cast<int>(i + 1)));
                }
            }
        }
    }

    if (const json* formats = field(document, "formats"); formats && formats->is_array()) {
        for (const json& format : *formats) {
            if (format.is_object() && !is_default_format(format)) {
                info.formats.push_back(parse_format(format));
            }
        }
    }

    info.width = integer_or_zero<int>(document, "width");
    info.height = integer_or_zero<int>(document, "height");
    return info;
}

}  // namespace tavisk
