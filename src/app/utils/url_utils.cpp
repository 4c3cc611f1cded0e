/*
 * Splits URLs into their generic parts and answers questions about them: whether a text is a
 * usable web address, what its network location is, whether it looks like a playlist, and how it
 * reads without tracking parameters. split_url is the core; it peels parts off a shrinking view
 * and refuses network locations with malformed brackets or unstable normalisation. Validation,
 * domain extraction and cleaning build on its result, while the playlist check searches the plain
 * text. White space is trimmed before splitting in validation and cleaning, but not in split_url
 * itself.
 */
#include "app/utils/url_utils.h"

#include <algorithm>
#include <vector>

#include "app/utils/unicode.h"

// The splitter is hand-written: URL libraries normalise or reject texts that the callers need
// back byte for byte.

namespace tavisk {

namespace {

constexpr bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), followed by ":".
std::size_t scheme_length(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(url[0])) {
        return 0;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
            return 0;
        }
    }
    return colon;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, no leading zeros.
bool is_ipv4_address(std::string_view text) {
    int octets = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t end = pos;
        while (end < text.size() && is_ascii_digit(text[end])) {
            ++end;
        }
        const std::size_t digits = end - pos;
        // At most three digits are accepted, so value below cannot exceed 999 and the int never
        // overflows.
        if (digits == 0 || digits > 3 || (digits > 1 && text[pos] == '0')) {
            return false;
        }
        int value = 0;
        for (std::size_t i = pos; i < end; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        if (value > 255) {
            return false;
        }
        ++octets;
        if (end == text.size()) {
            return octets == 4;
        }
        if (text[end] != '.' || octets == 4) {
            return false;
        }
        // After a trailing dot the next round finds no digits and fails, so "1.2.3." is refused.
        pos = end + 1;
    }
}

// RFC 4291 text form: up to eight groups of 1 to 4 hex digits, at most one "::" standing for
// at least one group, an optional dotted IPv4 tail counting as two groups, and an optional
// zone ("%" and a non-empty name).
bool is_ipv6_address(std::string_view text) {
    // The zone is checked and cut off first, so "fe80::1%eth0" is judged as "fe80::1".
    if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
        const std::string_view zone = text.substr(percent + 1);
        if (zone.empty() || zone.find('%') != std::string_view::npos) {
            return false;
        }
        text = text.substr(0, percent);
    }
    const std::size_t gap = text.find("::");
    // Searching from gap + 1 also catches overlapping pairs, so ":::" is refused.
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) {
        return false;
    }
    // Returns the number of 16-bit groups in part, or -1 if one is malformed. An empty part counts
    // as 0, which is what allows "::" at either end of an address.
    auto count_groups = [](std::string_view part, bool may_end_in_ipv4) -> int {
        if (part.empty()) {
            return 0;
        }
        int groups = 0;
        std::size_t pos = 0;
        while (true) {
            const std::size_t colon = part.find(':', pos);
            // Without a further colon the length is npos - pos, which substr clamps to the rest of
            // the part.
            const std::string_view group = part.substr(pos, colon - pos);
            if (colon == std::string_view::npos && may_end_in_ipv4 &&
                group.find('.') != std::string_view::npos) {
                return is_ipv4_address(group) ? groups + 2 : -1;
            }
            if (group.empty() || group.size() > 4 ||
                !std::all_of(group.begin(), group.end(), is_hex_digit)) {
                return -1;
            }
            ++groups;
            if (colon == std::string_view::npos) {
                return groups;
            }
            pos = colon + 1;
        }
    };
    if (gap == std::string_view::npos) {
        return count_groups(text, true) == 8;
    }
    // Only the tail may end in IPv4, because the dotted form must close the whole address.
    const int head = count_groups(text.substr(0, gap), false);
    const int tail = count_groups(text.substr(gap + 2), true);
    // The gap stands for at least one group, so at most 7 may be written out: "1::2:3" has 1 + 2
    // and passes.
    return head >= 0 && tail >= 0 && head + tail <= 7;
}

// IPvFuture = "v" 1*HEXDIG "." 1*char
bool is_ipvfuture(std::string_view text) {
    // The shortest valid form has four characters, as in "v1.x".
    if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) {
        return false;
    }
    std::size_t pos = 1;
    while (pos < text.size() && is_hex_digit(text[pos])) {
        ++pos;
    }
    return pos > 1 && pos < text.size() && text[pos] == '.' && pos + 1 < text.size();
}

bool netloc_brackets_ok(std::string_view netloc) {
    const std::size_t open = netloc.find('[');
    const std::size_t close = netloc.find(']');
    const bool has_open = open != std::string_view::npos;
    const bool has_close = close != std::string_view::npos;
    if (has_open != has_close) {
        return false;
    }
    if (!has_open) {
        return true;
    }
    // Searches again from the opening bracket, because the first "]" may stand before it; "]a[" is
    // refused here.
    const std::size_t end = netloc.find(']', open);
    if (end == std::string_view::npos) {
        return false;
    }
    // User information and port stay outside the slice: "user@[::1]:80" is checked as "::1".
    const std::string_view host = netloc.substr(open + 1, end - open - 1);
    return is_ipvfuture(host) || is_ipv6_address(host);
}

// A host such as "example.com\u2100" reads differently once an IDNA resolver applies NFKC:
// refuse a network location whose normalised form gains URL delimiters.
bool netloc_stable_under_nfkc(std::string_view netloc) {
    // NFKC leaves ASCII unchanged, so the common case, an empty location included, needs no
    // normalisation.
    if (std::all_of(netloc.begin(), netloc.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return true;
    }
    std::string stripped;
    // Delimiters that are already there, such as the colon in "host:80", are taken out first, so
    // that one found after normalisation must have come from it. "/" needs no removal, since
    // split_url ends the location before it.
    for (const char c : netloc) {
        if (c != '@' && c != ':' && c != '#' && c != '?') {
            stripped.push_back(c);
        }
    }
    const std::string normalised = unicode::nfkc(stripped);
    if (normalised == stripped) {
        return true;
    }
    // U+2100 becomes "a/c", for example, and its slash makes the location unacceptable.
    return normalised.find_first_of("/?#@:") == std::string::npos;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
    UrlParts parts;
    if (const std::size_t n = scheme_length(url); n > 0) {
        parts.scheme = unicode::ascii_lower(url.substr(0, n));
        // Drops the colon along with the scheme, so that "//" can be tested at the start of what
        // is left.
        url.remove_prefix(n + 1);
    }
    if (url.starts_with("//")) {
        // The search starts at 2 to step over the leading slashes; the delimiter found stays in
        // url for the steps below.
        const std::size_t end = url.find_first_of("/?#", 2);
        parts.netloc = std::string(url.substr(2, end == std::string_view::npos ? end : end - 2));
        url = end == std::string_view::npos ? std::string_view() : url.substr(end);
        if (!netloc_brackets_ok(parts.netloc)) {
            return std::nullopt;
        }
    }
    // The fragment must come off before the query, because it may hold a "?" itself: "p#a?b" has
    // the fragment "a?b" and no query.
    if (const std::size_t hash = url.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(url.substr(hash + 1));
        url = url.substr(0, hash);
    }
    if (const std::size_t question = url.find('?'); question != std::string_view::npos) {
        parts.query = std::string(url.substr(question + 1));
        url = url.substr(0, question);
    }
    if (!netloc_stable_under_nfkc(parts.netloc)) {
        return std::nullopt;
    }
    // Parameters belong to the last path segment only.
    const std::size_t last_slash = url.rfind('/');
    // Starting at the last slash leaves earlier semicolons in the path: "/a;x/b;y" gives the path
    // "/a;x/b" and the params "y".
    const std::size_t semicolon =
        url.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
    if (semicolon != std::string_view::npos) {
        parts.params = std::string(url.substr(semicolon + 1));
        url = url.substr(0, semicolon);
    }
    parts.path = std::string(url);
    return parts;
}

bool is_valid_url(std::string_view url) {
    if (url.empty()) {
        return false;
    }
    const std::string trimmed = unicode::strip_space(url);
    const std::string lowered = unicode::to_lower(trimmed);
    // VALID_SCHEMES is in lower case, so the lowered copy is compared, while the split below uses
    // the trimmed original.
    if (std::none_of(VALID_SCHEMES.begin(), VALID_SCHEMES.end(),
                     [&](std::string_view scheme) { return lowered.starts_with(scheme); })) {
        return false;
    }
    const auto parts = split_url(trimmed);
    return parts && !parts->scheme.empty() && !parts->netloc.empty();
}

std::string normalize_url(std::string_view url) {
    return unicode::strip_space(url);
}

std::string extract_domain(std::string_view url) {
    const auto parts = split_url(url);
    // A text without "//" after its optional scheme, such as "example.com/x", has no network
    // location and also gives "".
    return parts ? unicode::to_lower(parts->netloc) : std::string();
}

bool is_playlist_url(std::string_view url) {
    if (url.empty()) {
        return false;
    }
    // The indicators are matched as lower-case substrings, so the text must be lowered first.
    const std::string lowered = unicode::to_lower(url);
    return std::any_of(
        PLAYLIST_INDICATORS.begin(), PLAYLIST_INDICATORS.end(),
        [&](std::string_view indicator) { return lowered.find(indicator) != std::string::npos; });
}

std::string get_clean_url(std::string_view url) {
    if (url.empty()) {
        return {};
    }
    const std::string trimmed = unicode::strip_space(url);
    const auto parts = split_url(trimmed);
    // Nothing can be cleaned in a text that does not split; it is given back as it stands.
    if (!parts || parts->query.empty()) {
        return trimmed;
    }
    // These are views into parts->query, so parts must stay alive and unchanged until the result
    // is built.
    std::vector<std::string_view> kept;
    std::string_view query = parts->query;
    while (true) {
        const std::size_t amp = query.find('&');
        // At the last parameter amp is npos, and substr takes all that remains. An empty parameter
        // is kept, so "a=1&&b=2" survives as written.
        const std::string_view param = query.substr(0, amp);
        const std::string lowered = unicode::to_lower(param);
        const bool tracking = std::any_of(
            TRACKING_PARAMETERS.begin(), TRACKING_PARAMETERS.end(),
            [&](std::string_view name) { return lowered.find(name) != std::string::npos; });
        if (!tracking) {
            kept.push_back(param);
        }
        // Must come before remove_prefix: npos + 1 wraps to 0, which would repeat the last
        // parameter forever.
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    std::string clean = parts->scheme + "://" + parts->netloc + parts->path;
    // The "?" is written only with the first kept parameter, so a query of nothing but tracking
    // parameters leaves no stray "?". "utm_term=x&id=3" becomes "?id=3".
    for (std::size_t i = 0; i < kept.size(); ++i) {
        clean += i == 0 ? '?' : '&';
        clean += kept[i];
    }
    if (!parts->fragment.empty()) {
        clean += '#';
        clean += parts->fragment;
    }
    return clean;
}

}  // namespace tavisk
