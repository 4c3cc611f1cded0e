#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavisk {

// A URL split by the generic syntax: scheme ":" "//" netloc path ";" params "?" query "#"
// fragment. Parts that are absent are empty; the scheme is lower-cased, everything else is
// kept byte for byte.
struct UrlParts {
    std::string scheme;
    std::string netloc;
    std::string path;
    std::string params;
    std::string query;
    std::string fragment;
};

// Empty when the text cannot be split: unbalanced brackets in the network location, a
// bracketed host that is not an IPv6 or IPvFuture literal, or a network location that
// NFKC normalisation would turn into one holding "/", "?", "#", "@" or ":".
std::optional<UrlParts> split_url(std::string_view url);

inline constexpr std::array<std::string_view, 2> VALID_SCHEMES{"http://", "https://"};

inline constexpr std::array<std::string_view, 5> TRACKING_PARAMETERS{
    "utm_source", "utm_medium", "utm_campaign", "utm_term", "utm_content"};

inline constexpr std::array<std::string_view, 6> PLAYLIST_INDICATORS{
    "playlist", "list=", "/videos", "/channel/", "watch?v=", "&list="};

// True for a trimmed text that begins with a web scheme (any letter case) and names a host.
bool is_valid_url(std::string_view url);

// The text trimmed of white space at both ends, otherwise unchanged.
std::string normalize_url(std::string_view url);

// The lower-cased network location, user information and port included; "" when the text
// cannot be split.
std::string extract_domain(std::string_view url);

// A guess from the text alone; analysis decides whether it really is a playlist.
bool is_playlist_url(std::string_view url);

// The trimmed URL without tracking parameters in its query.
std::string get_clean_url(std::string_view url);

}  // namespace tavisk
