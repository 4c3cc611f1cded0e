/*
 * Judges from the text alone, without any network access, whether it is a link to one of the
 * listed media sites. is_media_url normalises and splits the link, reduces the network location to
 * a bare host and compares that with each domain. The two clipboard functions trim the text and
 * build on it, one adding a status message.
 */
#include "app/utils/clipboard.h"

#include <algorithm>

#include "app/utils/unicode.h"
#include "app/utils/url_utils.h"

namespace tavisk {

namespace {

// The host of a network location, lower-cased, without user information, port or the trailing
// dot of a fully qualified name. Empty for a bracketed (IPv6) host, which names no site.
std::string host_of(std::string_view netloc) {
    if (const auto at = netloc.rfind('@'); at != std::string_view::npos) {
        netloc.remove_prefix(at + 1);
    }
    if (netloc.starts_with('[')) {
        return {};
    }
    if (const auto colon = netloc.find(':'); colon != std::string_view::npos) {
        netloc = netloc.substr(0, colon);
    }
    if (netloc.ends_with('.')) {
        netloc.remove_suffix(1);
    }
    return unicode::to_lower(netloc);
}

bool is_on_domain(std::string_view host, std::string_view domain) {
    if (host == domain) {
        return true;
    }
    // "m.youtube.com" has 13 characters and the domain 11, so index 1 must be a dot, and is. In
    // "notyoutube.com" index 2 is "t", so it fails. The size test keeps the index from wrapping
    // below zero.
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool is_media_url(std::string_view url) {
    if (!is_valid_url(url)) {
        return false;
    }
    const auto parts = split_url(normalize_url(url));
    if (!parts) {
        return false;
    }
    const std::string host = host_of(parts->netloc);
    if (host.empty()) {
        return false;
    }
    return std::any_of(MEDIA_DOMAINS.begin(), MEDIA_DOMAINS.end(),
                       [&](std::string_view domain) { return is_on_domain(host, domain); });
}

ClipboardStatus classify_clipboard_text(std::string_view text) {
    const std::string trimmed = normalize_url(text);
    if (trimmed.empty()) {
        return {false, "", "Clipboard is empty."};
    }
    // is_media_url checks validity too; testing it here gives plain text its own message.
    if (!is_valid_url(trimmed)) {
        return {false, trimmed, "Clipboard contains text that is not a URL."};
    }
    if (is_media_url(trimmed)) {
        return {true, trimmed, "Media URL detected in clipboard: " + trimmed};
    }
    return {false, trimmed, "URL in clipboard is not a recognized media URL."};
}

std::string detect_media_url(std::string_view text) {
    const std::string trimmed = normalize_url(text);
    return is_media_url(trimmed) ? trimmed : std::string();
}

}  // namespace tavisk
