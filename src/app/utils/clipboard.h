#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavisk {

// Sites whose links the clipboard check offers to download. Lower case; a link matches a domain
// when its host is the domain itself or one of its sub-domains.
inline constexpr std::array<std::string_view, 27> MEDIA_DOMAINS = {
    "youtube.com",  "youtu.be",     "vimeo.com",  "dailymotion.com", "soundcloud.com",
    "twitch.tv",    "facebook.com", "fb.watch",   "instagram.com",   "tiktok.com",
    "twitter.com",  "x.com",        "reddit.com", "bilibili.com",    "nicovideo.jp",
    "mixcloud.com", "archive.org",  "tunein.com", "spotify.com",     "music.apple.com",
    "bandcamp.com", "vevo.com",     "rumble.com", "odysee.com",      "v.qq.com",
    "youku.com",    "tudou.com",
};

// What the clipboard holds, for the window's status line.
struct ClipboardStatus {
    bool has_url = false;  // a media URL, ready to be used
    std::string url;       // the trimmed text
    std::string message;
};

// A valid web URL whose host is one of MEDIA_DOMAINS or below one. Only the host counts: a
// known domain in the path or query, or as the tail of a longer name, does not.
bool is_media_url(std::string_view url);

// text: the raw clipboard text.
ClipboardStatus classify_clipboard_text(std::string_view text);

// The trimmed text when it is a media URL, else "".
std::string detect_media_url(std::string_view text);

}  // namespace tavisk
