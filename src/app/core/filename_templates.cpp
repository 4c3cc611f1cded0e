/*
 * Builds file names from templates and metadata, and turns sizes, durations and URLs into short
 * texts. In apply_filename_template the fields are filled in, the dashes that empty fields leave
 * are tidied, and the result passes through sanitize_filename before the extension is added. A
 * template meant for yt-dlp goes through to_ytdlp_template instead, which renames its fields and
 * fills in nothing. The number helpers follow Python's float rules, so that durations and sizes
 * read as Python would give them.
 */
#include "app/core/filename_templates.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <re2/re2.h>
#include <system_error>

#include "app/core/translation.h"
#include "app/utils/file_utils.h"
#include "app/utils/unicode.h"
#include "app/utils/url_utils.h"

namespace tavisk {

namespace {

// The body of a character class matching what unicode::is_space accepts (RE2's own \s is
// ASCII-only), built once from the character database.
const std::string& space_class_body() {
    static const std::string body = [] {
        std::string out;
        // Writes one run as an RE2 range in hexadecimal: 9 to 13 gives \x{9}-\x{D}, a run of one
        // character just \x{20}.
        auto emit = [&out](char32_t first, char32_t last) {
            out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(first));
            if (last != first) {
                out += fmt::format("-\\x{{{:X}}}", static_cast<std::uint32_t>(last));
            }
        };
        bool in_run = false;
        char32_t run_start = 0;
        // Goes one step past the last code point, where space is false by definition, so that a
        // run reaching the very end would still be closed.
        for (char32_t cp = 0; cp <= 0x110000; ++cp) {
            const bool space = cp <= 0x10FFFF && unicode::is_space(cp);
            if (space && !in_run) {
                run_start = cp;
                in_run = true;
            } else if (!space && in_run) {
                emit(run_start, cp - 1);
                in_run = false;
            }
        }
        return out;
    }();
    return body;
}

const RE2& invalid_chars_re() {
    static const RE2 re(INVALID_CHARS_PATTERN);
    return re;
}

const RE2& underscores_and_spaces_re() {
    static const RE2 re("[_" + space_class_body() + "]+");
    return re;
}

// Zero or more white-space characters, as Python's "\s*".
std::string spaces() {
    return "[" + space_class_body() + "]*";
}

const RE2& double_dash_re() {
    // Closes the gap of an empty field in the middle: "A -  - B" becomes "A - B" once replaced by
    // " - ". Since the spaces are optional, "a--b" matches too.
    static const RE2 re(spaces() + "-" + spaces() + "-" + spaces());
    return re;
}

const RE2& leading_dash_re() {
    static const RE2 re("^" + spaces() + "-" + spaces());
    return re;
}

const RE2& trailing_dash_re() {
    static const RE2 re(spaces() + "-" + spaces() + "$");
    return re;
}

// Gives a view into text, which must outlive it. The search goes byte by byte, so chars may hold
// ASCII only; such bytes never occur inside a longer UTF-8 sequence.
std::string_view strip_chars(std::string_view text, std::string_view chars) {
    const std::size_t begin = text.find_first_not_of(chars);
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(chars) - begin + 1);
}

std::string_view rstrip_chars(std::string_view text, std::string_view chars) {
    const std::size_t last = text.find_last_not_of(chars);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::optional<std::string_view> find_text(const auto& table, std::string_view key) {
    for (const KeyText& row : table) {
        if (row.key == key) {
            return row.text;
        }
    }
    return std::nullopt;
}

// Substitutes "%(name)s" from values and "%%" by "%"; empty when the pattern holds any other
// percent form or names a field that values lacks.
std::optional<std::string> substitute_fields(std::string_view pattern,
                                             const std::map<std::string, std::string>& values) {
    std::string out;
    for (std::size_t pos = 0; pos < pattern.size();) {
        const std::size_t percent = pattern.find('%', pos);
        // When no percent sign is left, the length is a huge number that substr clamps to the rest
        // of the pattern.
        out += pattern.substr(pos, percent - pos);
        if (percent == std::string_view::npos) {
            break;
        }
        if (percent + 1 < pattern.size() && pattern[percent + 1] == '%') {
            out += '%';
            pos = percent + 2;
            continue;
        }
        // A lone percent sign at the end, or a form such as "%d", rejects the whole pattern rather
        // than leaving it half filled in.
        if (percent + 1 >= pattern.size() || pattern[percent + 1] != '(') {
            return std::nullopt;
        }
        // Only a plain "s" may follow the bracket, so "%(track_number)02d" is rejected as well.
        const std::size_t close = pattern.find(')', percent + 2);
        if (close == std::string_view::npos || close + 1 >= pattern.size() ||
            pattern[close + 1] != 's') {
            return std::nullopt;
        }
        const auto value =
            values.find(std::string(pattern.substr(percent + 2, close - percent - 2)));
        if (value == values.end()) {
            return std::nullopt;
        }
        // The value goes straight to the output and is not scanned again, so a percent sign in a
        // title stays as it is.
        out += value->second;
        pos = close + 2;
    }
    return out;
}

// Python's float floor division and modulo, which the duration text is defined by.
double python_mod(double x, double y) {
    double mod = std::fmod(x, y);
    // fmod takes the sign of x, Python's modulo that of y: for -1 and 60 fmod gives -1, and adding
    // 60 gives 59.
    if (mod != 0.0 && ((y < 0) != (mod < 0))) {
        mod += y;
    }
    return mod;
}

double python_floordiv(double x, double y) {
    const double mod = std::fmod(x, y);
    double div = (x - mod) / y;
    if (mod != 0.0 && ((y < 0) != (mod < 0))) {
        div -= 1.0;
    }
    double floor_div = std::floor(div);
    // The quotient should be whole, but rounding can leave it just under: 1.9999999 floors to 1
    // and is put back to 2 here.
    if (div - floor_div > 0.5) {
        floor_div += 1.0;
    }
    return floor_div;
}

// Python's str() of a float: the shortest round-trip digits, positional for decimal exponents
// from -4 to 15 (always with a fractional part), scientific otherwise.
std::string python_float_str(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same value.
    // 512.5 comes out as "5.125e+02", from which the digits "5125" and the exponent 2 are taken;
    // the buffer is ample for that form.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    std::string sign;
    if (mantissa.starts_with('-')) {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars rejects a plus sign, which to_chars writes for exponents from 0 up, so it is
    // skipped.
    std::from_chars(exp_text.data() + (exp_text.starts_with('+') ? 1 : 0),
                    exp_text.data() + exp_text.size(), exponent);
    // 1e16 gives "1e+16" and 0.00001 gives "1e-05": the exponent has at least two digits, and a
    // single digit gets no point.
    if (exponent < -4 || exponent >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) {
            out += "." + digits.substr(1);
        }
        return out + fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    // For 0.05 the digits are "5" and the exponent -2, so one zero goes between the point and the
    // digits.
    if (exponent < 0) {
        return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    const auto int_digits = static_cast<std::size_t>(exponent) + 1;
    // For 100 the only digit is "1" and three places are needed, so two zeros and ".0" are added.
    // With more digits than places the point goes between them: "5125" with three places gives
    // "512.5".
    if (digits.size() <= int_digits) {
        return sign + digits + std::string(int_digits - digits.size(), '0') + ".0";
    }
    return sign + digits.substr(0, int_digits) + "." + digits.substr(int_digits);
}

// The KB, MB and GB forms, for sizes of at least 1024 bytes (and for NaN, as Python's
// comparisons send it to the last row).
std::string format_large_size(double size) {
    // The unit follows from the size before rounding, so 1048575 bytes still reads "1024.0 KB".
    if (size < 1048576.0) {
        return fmt::format("{:.1f} KB", size / 1024.0);
    }
    if (size < 1073741824.0) {
        return fmt::format("{:.1f} MB", size / 1048576.0);
    }
    return fmt::format("{:.2f} GB", size / 1073741824.0);
}

}  // namespace

std::optional<std::string_view> get_template_pattern(std::string_view key) {
    return find_text(TEMPLATES, key);
}

std::optional<std::string_view> get_template_description(std::string_view key) {
    return find_text(TEMPLATE_DESCRIPTIONS, key);
}

std::optional<std::string> filename_template_problem(std::string_view template_pattern) {
    // The text between the fields, each field standing as one character that is no dot, so
    // that "a.%(x)s.b" shows no "..".
    std::string outside;
    for (std::size_t pos = 0; pos < template_pattern.size();) {
        // compare clamps its length at the end of the pattern, so a final percent sign is handled
        // without a bounds check.
        if (template_pattern.compare(pos, 2, "%(") == 0) {
            const std::size_t close = template_pattern.find(')', pos + 2);
            if (close != std::string_view::npos && close + 1 < template_pattern.size() &&
                template_pattern[close + 1] == 's') {
                outside += '%';
                pos = close + 2;
                continue;
            }
        }
        // What is no complete field is copied as plain text, so dots after an unclosed bracket
        // still count.
        outside += template_pattern[pos];
        ++pos;
    }
    // Slashes are looked for in the whole pattern, field names included, while ".." is looked for
    // only outside the fields.
    if (template_pattern.find_first_of("/\\") == std::string_view::npos &&
        outside.find("..") == std::string::npos) {
        return std::nullopt;
    }
    // xgettext:no-c-format
    return tr(
        "The filename template must be a file name such as %(artist)s - %(title)s: it "
        "cannot hold /, \\ or .., which would lead out of the output folder.");
}

std::string to_ytdlp_template(std::string_view template_pattern) {
    std::string out(template_pattern);
    // Each row works on the result of the rows before it, so the table's order matters if one
    // row's replacement contains a later row's field.
    for (const FieldTranslation& row : YTDLP_FIELDS) {
        std::string replaced;
        std::size_t pos = 0;
        // The search resumes after the hit, so a replacement is not searched again within its row.
        // The field must not be empty: an empty one would match at the same place for ever.
        for (std::size_t hit; (hit = out.find(row.field, pos)) != std::string::npos;
             pos = hit + row.field.size()) {
            replaced.append(out, pos, hit - pos);
            replaced += row.ytdlp_field;
        }
        replaced.append(out, pos);
        out = std::move(replaced);
    }
    return out;
}

std::string sanitize_filename(std::string_view name) {
    if (name.empty()) {
        return "untitled";
    }
    // Decomposing comes before the replacement because full-width forms turn into ASCII ones, a
    // full-width slash into "/", which the pattern then gets to see.
    std::string text = unicode::nfkd(name);
    RE2::GlobalReplace(&text, invalid_chars_re(), "_");
    // Dots and spaces go before underscores become spaces, so "_.x" keeps its dot.
    text = std::string(strip_chars(text, ". "));
    RE2::GlobalReplace(&text, underscores_and_spaces_re(), " ");
    text = unicode::strip_space(text);
    // The length is limited in code points, so the cut cannot split a UTF-8 sequence. It may end
    // on a dot or a space, which is why the end is stripped again.
    std::u32string code_points = unicode::decode_utf8(text);
    if (code_points.size() > MAX_FILENAME_LENGTH) {
        code_points.resize(MAX_FILENAME_LENGTH);
        text = std::string(rstrip_chars(unicode::encode_utf8(code_points), ". "));
    }
    // Catches what only now has nothing left: "_._" passes the first strip, turns into " . " and
    // then ".", and ends as "untitled". An empty text gives npos as well.
    if (text.find_first_not_of(". ") == std::string::npos) {
        return "untitled";
    }
    return text;
}

std::string apply_filename_template(std::string_view template_pattern,
                                    const std::map<std::string, std::string>& metadata,
                                    std::string_view output_format) {
    // The fallback is for a missing key only; a key with an empty value stays empty.
    const auto field = [&metadata](const std::string& key, std::string fallback) {
        const auto it = metadata.find(key);
        return it == metadata.end() ? fallback : it->second;
    };
    const std::string title = field("title", "Untitled");
    const std::map<std::string, std::string> values{
        {"title", title},
        {"artist", field("artist", "")},
        {"album", field("album", "")},
        {"album_artist", field("album_artist", "")},
        {"track_number", field("track_number", "")},
        {"disc_number", field("disc_number", "")},
        {"year", field("year", "")},
        {"genre", field("genre", "")},
        {"site", field("site", "")},
        {"playlist_index", field("playlist_index", "")},
        {"original_filename", field("original_filename", title)},
    };

    // A pattern that cannot be filled in falls back to the bare title, so there is a name in any
    // case. With no artist, "%(artist)s - %(title)s" gives " - Song", and the steps below reduce
    // it to "Song".
    std::string name = substitute_fields(template_pattern, values).value_or(title);
    RE2::GlobalReplace(&name, double_dash_re(), " - ");
    RE2::Replace(&name, leading_dash_re(), "");
    RE2::Replace(&name, trailing_dash_re(), "");
    // Takes off the dashes and spaces that several empty fields in a row leave after a single
    // replacement at each end.
    name = std::string(strip_chars(name, " -"));
    if (name.empty()) {
        name = title;
    }
    name = sanitize_filename(name);

    const std::string extension = "." + unicode::to_lower(output_format);
    // Ignores case, so "Song.MP3" gets no second ".mp3". The extension comes after the length
    // limit and is not counted in it.
    if (!unicode::to_lower(name).ends_with(extension)) {
        name += extension;
    }
    return name;
}

std::optional<std::filesystem::path> get_unique_filepath(const std::filesystem::path& folder,
                                                         const std::filesystem::path& filename,
                                                         std::string_view behavior) {
    // filename has to be relative: joining an absolute path would replace folder.
    return get_unique_filename(folder / filename, behavior);
}

std::string format_duration_string(std::optional<double> seconds) {
    // Written as "not greater than zero" so that NaN is caught too, as comparisons with it are
    // false.
    if (!seconds || !(*seconds > 0.0) || std::isinf(*seconds)) {
        // TRANSLATORS: a length of media that is not known.
        return trc("Duration", "Unknown");
    }
    const double s = *seconds;
    const double hours = python_floordiv(s, 3600.0);
    const double minutes = python_floordiv(python_mod(s, 3600.0), 60.0);
    // Truncated because the ".0f" in the text rounds: 59.9 would read "60s". For 3723.9 the result
    // is 1 hour, 2 minutes and 3 seconds.
    const double secs = std::trunc(python_mod(s, 60.0));
    if (hours >= 1.0) {
        // TRANSLATORS: a length of media in hours, minutes and seconds, "1h 2m 3s".
        return tr_format("{hours:.0f}h {minutes:.0f}m {seconds:.0f}s", fmt::arg("hours", hours),
                         fmt::arg("minutes", minutes), fmt::arg("seconds", secs));
    }
    // TRANSLATORS: a length of media in minutes and seconds, "2m 3s".
    return tr_format("{minutes:.0f}m {seconds:.0f}s", fmt::arg("minutes", minutes),
                     fmt::arg("seconds", secs));
}

std::string format_filesize(std::int64_t size_bytes) {
    // Negative sizes end here as well and are printed as plain bytes.
    if (size_bytes < 1024) {
        return fmt::format("{} B", size_bytes);
    }
    return format_large_size(static_cast<double>(size_bytes));
}

std::string format_filesize(std::uint64_t size_bytes) {
    if (size_bytes < 1024) {
        return fmt::format("{} B", size_bytes);
    }
    return format_large_size(static_cast<double>(size_bytes));
}

std::string format_filesize(double size_bytes) {
    // A double keeps its fraction, so 512.0 reads "512.0 B" where the integer forms give "512 B".
    // NaN fails the comparison and goes on to the larger units.
    if (size_bytes < 1024.0) {
        return python_float_str(size_bytes) + " B";
    }
    return format_large_size(size_bytes);
}

std::string get_site_from_url(std::string_view url) {
    const auto parts = split_url(url);
    if (!parts) {
        return "unknown";
    }
    std::string domain = unicode::to_lower(parts->netloc);
    if (domain.starts_with("www.")) {
        domain.erase(0, 4);
    }
    const std::size_t last = domain.rfind('.');
    if (last == std::string::npos) {
        return domain;
    }
    // With the only dot at position 0, last - 1 would wrap round and rfind would find that same
    // dot again, putting start after last. The test avoids this, and ".com" gives an empty text.
    const std::size_t previous = last == 0 ? std::string::npos : domain.rfind('.', last - 1);
    const std::size_t start = previous == std::string::npos ? 0 : previous + 1;
    return domain.substr(start, last - start);
}

}  // namespace tavisk
