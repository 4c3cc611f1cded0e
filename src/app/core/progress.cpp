#include "app/core/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <re2/re2.h>
#include <system_error>

#include "app/utils/unicode.h"

namespace tavisk {
namespace {

// Latin-1 lets "." match every byte, so a path is captured exactly as the tool wrote it, valid
// UTF-8 or not.
RE2::Options latin1_options() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return options;
}

// White space is spelled [\t\n\v\f\r ] because RE2's \s leaves out the vertical tab.

const RE2& percent_re() {
    static const RE2 re(R"(([0-9]+\.?[0-9]*)%)", latin1_options());
    return re;
}

const RE2& speed_re() {
    static const RE2 re(R"(at[\t\n\v\f\r ]+([0-9]+\.?[0-9]*)[\t\n\v\f\r ]*([KMG])iB/s)",
                        latin1_options());
    return re;
}

// One pattern for both forms: the optional third part is taken whenever it is there, as the
// three-part alternative would be.
const RE2& eta_re() {
    static const RE2 re(R"(ETA[\t\n\v\f\r ]+([0-9]+):([0-9]+)(?::([0-9]+))?)", latin1_options());
    return re;
}

// The tool's own forms of a line that names the file it wrote, anchored at the start: a title
// is printed inside other lines ("Finished downloading playlist: <title>") and can hold any of
// these words. A chapter's own file is one more file beside the download, never the download.
const RE2& destination_re() {
    static const RE2 re(
        R"(^(?:\[(?:download|ExtractAudio)\]|\[Video(?:Convertor|Remuxer)\] [A-Za-z]+ video from )"
        R"([^;]*;) Destination: (.+)$)",
        latin1_options());
    return re;
}

const RE2& merging_re() {
    static const RE2 re(R"re(^\[Merger\] Merging formats into "(.+)"$)re", latin1_options());
    return re;
}

std::string_view view(const re2::StringPiece& piece) {
    return {piece.data(), piece.size()};
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Digits with an optional fraction, as the patterns capture them. Empty when the value is too
// large for a double; a fraction too small for one reads as 0.
std::optional<double> to_double(std::string_view digits) {
    double value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (ec == std::errc::result_out_of_range) {
        const std::string_view whole = digits.substr(0, digits.find('.'));
        if (whole.find_first_not_of('0') == std::string_view::npos) {
            return 0.0;
        }
        return std::nullopt;
    }
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<long long> to_integer(std::string_view digits) {
    long long value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// part * factor + rest for non-negative operands, empty on overflow.
std::optional<long long> mul_add(long long part, long long factor, long long rest) {
    if (part > (std::numeric_limits<long long>::max() - rest) / factor) {
        return std::nullopt;
    }
    return part * factor + rest;
}

std::optional<long long> parse_eta(re2::StringPiece first, re2::StringPiece second,
                                   re2::StringPiece third) {
    const auto a = to_integer(view(first));
    const auto b = to_integer(view(second));
    if (!a || !b) {
        return std::nullopt;
    }
    if (third.data() == nullptr) {
        return mul_add(*a, 60, *b);
    }
    const auto c = to_integer(view(third));
    if (!c) {
        return std::nullopt;
    }
    const auto minutes_and_seconds = mul_add(*b, 60, *c);
    if (!minutes_and_seconds) {
        return std::nullopt;
    }
    return mul_add(*a, 3600, *minutes_and_seconds);
}

}  // namespace

double clamp_percent(double percent) {
    if (std::isnan(percent)) {
        return 0;
    }
    return std::clamp(percent, 0.0, 100.0);
}

std::optional<std::string_view> find_merge_target(std::string_view line) {
    re2::StringPiece merged;
    if (!line.starts_with("[Merger] ") ||
        !RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), merging_re(), &merged)) {
        return std::nullopt;
    }
    return view(merged);
}

std::optional<std::string_view> find_destination(std::string_view line) {
    re2::StringPiece path;
    if (!line.starts_with("[") || !contains(line, "Destination: ") ||
        !RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), destination_re(), &path)) {
        return std::nullopt;
    }
    return view(path);
}

std::optional<ProgressInfo> parse_progress_line(std::string_view line) {
    const re2::StringPiece text(line.data(), line.size());

    double percent = 0;
    if (contains(line, "%")) {
        re2::StringPiece digits;
        if (RE2::PartialMatch(text, percent_re(), &digits)) {
            const auto value = to_double(view(digits));
            if (!value) {
                return std::nullopt;
            }
            percent = clamp_percent(*value);
        }
    }

    const auto merged = find_merge_target(line);
    const bool merging = merged.has_value();
    if (!(percent > 0) && !merging) {
        return std::nullopt;
    }

    ProgressInfo info;
    info.percent = percent;

    if (contains(line, "iB/s")) {
        re2::StringPiece digits;
        re2::StringPiece unit;
        if (RE2::PartialMatch(text, speed_re(), &digits, &unit)) {
            const auto value = to_double(view(digits));
            if (!value) {
                return std::nullopt;
            }
            const double factor = unit[0] == 'G'   ? 1073741824.0
                                  : unit[0] == 'M' ? 1048576.0
                                                   : 1024.0;
            info.speed = *value * factor;
            if (!std::isfinite(info.speed)) {
                return std::nullopt;
            }
        }
    }

    if (contains(line, "ETA")) {
        re2::StringPiece first;
        re2::StringPiece second;
        re2::StringPiece third;
        if (RE2::PartialMatch(text, eta_re(), &first, &second, &third)) {
            const auto eta = parse_eta(first, second, third);
            if (!eta) {
                return std::nullopt;
            }
            info.eta = *eta;
        }
    }

    if (const auto path = find_destination(line)) {
        info.filename = unicode::strip_space(*path);
    }

    if (merging) {
        info.filename = unicode::strip_space(*merged);
        info.status = PROGRESS_STATUS_MERGING;
    }
    return info;
}

}  // namespace tavisk
