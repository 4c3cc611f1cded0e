#include "app/core/error_messages.h"

#include <algorithm>
#include <array>
#include <re2/re2.h>

#include "app/core/download_options.h"
#include "app/core/translation.h"
#include "app/utils/unicode.h"

namespace tavisk {
namespace {

struct ErrorRule {
    // The row applies when the lower-cased text contains one of these...
    std::array<std::string_view, 3> any_of;
    // ...and, when this is not empty, one of these as well.
    std::array<std::string_view, 2> and_any_of;
    // Translated where it is given.
    std::string_view message;
    // The message has a place for the trimmed error text, {error}.
    bool append_error = false;
};

// The first matching row wins, so the order settles texts that fit several rows: a 403 that
// mentions login is a 403, an FFmpeg failure that mentions a 404 is an FFmpeg failure.
constexpr std::array<ErrorRule, 13> ERROR_RULES = {{
    {{"unsupported url", "no extractor"},
     {},
     N_("This URL is not supported by the downloader. The site may use a media delivery method "
        "that is not currently recognized.")},
    {{"http error 403", "forbidden"},
     {},
     N_("Access denied (HTTP 403 Forbidden). The site may block automated downloads.")},
    // TRANSLATORS: {error} is the error text of FFmpeg or FFprobe, in English.
    // xgettext:python-brace-format
    {{"ffprobe", "ffmpeg"}, {}, N_("FFmpeg/FFprobe error: {error}"), true},
    {{"http error 404", "404 not found"},
     {},
     N_("Media not found (HTTP 404). The URL may be invalid or the media may have been "
        "removed.")},
    {{"http error 401", "unauthorized"},
     {},
     N_("Authentication required (HTTP 401). This media requires login or a subscription.")},
    {{"login", "sign in"}, {}, N_("Login or authentication is required for this media.")},
    {{"drm", "content is not available"},
     {},
     N_("Download unavailable: this media appears to be DRM protected.")},
    {{"geo"}, {"restrict", "block"}, N_("This media is not available in your region.")},
    {{"private"}, {}, N_("This media is private and cannot be downloaded.")},
    {{"http error 429", "too many"},
     {},
     N_("Rate limited by the server (HTTP 429). Try again later.")},
    {{"connection", "timeout", "timed out"},
     {},
     N_("Connection failed or timed out. Check your internet connection.")},
    {{"no media", "no format", "no video"}, {}, N_("No downloadable media found on this page.")},
    {{"cancelled"}, {}, N_("Download cancelled by user.")},
}};

// Empty entries of the fixed-size lists are padding, never a match.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    return std::any_of(parts.begin(), parts.end(), [text](std::string_view part) {
        return !part.empty() && text.find(part) != std::string_view::npos;
    });
}

bool is_empty(const std::array<std::string_view, 2>& parts) {
    return std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); });
}

}  // namespace

std::optional<std::string> cookies_error_message(std::string_view error) {
    static const RE2 missing_browser(R"(could not find (\w+) cookies database)");
    std::string browser;
    if (RE2::PartialMatch(error, missing_browser, &browser)) {
        const int index = choice_index(BROWSER_CHOICES, browser);
        const std::string name =
            index < 0 ? browser
                      : std::string(BROWSER_CHOICES[static_cast<std::size_t>(index)].label);
        return tr_format(
            // TRANSLATORS: {browser} is a web browser's name, such as Firefox.
            "The cookies could not be read: {browser} or the chosen profile was not "
            "found for this user. Choose another browser or profile on the Network "
            "tab of Settings, or use a cookies file.",
            fmt::arg("browser", name));
    }
    if (error.find("does not look like a Netscape format cookies file") != std::string_view::npos) {
        return tr(
            "The cookies file is not a cookies.txt file in the Netscape format that browsers' "
            "export add-ons write. Export the cookies again, or choose no cookies on the Network "
            "tab of Settings.");
    }
    return std::nullopt;
}

std::string format_error_message(std::string_view error, std::string_view /*url*/) {
    const std::string text = unicode::strip_space(error);
    if (text.empty()) {
        return tr("Download failed due to an unknown error.");
    }
    if (auto cookies = cookies_error_message(text)) {
        return *cookies;
    }
    // Every text the rules look for is ASCII, so ASCII lower-casing finds them all.
    const std::string lower = unicode::ascii_lower(text);
    for (const ErrorRule& rule : ERROR_RULES) {
        if (contains_any(lower, rule.any_of) &&
            (is_empty(rule.and_any_of) || contains_any(lower, rule.and_any_of))) {
            return rule.append_error ? tr_format(rule.message, fmt::arg("error", text))
                                     : tr(rule.message);
        }
    }
    // TRANSLATORS: {error} is the downloader's own error text, in English.
    return tr_format("Download failed: {error}", fmt::arg("error", text));
}

std::string tool_failure_reason(const std::vector<std::string>& lines) {
    // Where the tool's advice to its own developers' users begins; it means nothing to ours.
    static constexpr std::array<std::string_view, 3> BOILERPLATE = {
        "please report this issue on", "confirm you are on the latest version",
        "and filling out the appropriate issue template"};
    std::vector<std::string> reasons;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = unicode::strip_space(lines[i]);
        if (!line.starts_with("ERROR:")) {
            continue;
        }
        // Some errors' text is on the line after a bare "ERROR:".
        if (line == "ERROR:" && i + 1 < lines.size() &&
            !unicode::strip_space(lines[i + 1]).starts_with("ERROR:")) {
            const std::string text = unicode::strip_space(lines[++i]);
            line.push_back(' ');
            line.append(text);
        }
        // ASCII only, so that positions in the lowered text are positions in the line.
        const std::string lower = unicode::ascii_lower(line);
        std::size_t cut = line.size();
        for (const auto marker : BOILERPLATE) {
            cut = std::min(cut, lower.find(marker));
        }
        line.resize(cut);
        while (!line.empty() && (line.back() == ';' || line.back() == ',' || line.back() == ' ' ||
                                 line.back() == '\t')) {
            line.pop_back();
        }
        if (line != "ERROR:" && std::find(reasons.begin(), reasons.end(), line) == reasons.end()) {
            reasons.push_back(std::move(line));
        }
    }
    if (reasons.empty()) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            const std::string line = unicode::strip_space(*it);
            const bool progress =
                line.starts_with("[download]") && line.find('%') != std::string::npos;
            if (!line.empty() && !progress) {
                return line;
            }
        }
        return {};
    }
    std::string text;
    for (const auto& reason : reasons) {
        text += (text.empty() ? "" : "\n") + reason;
    }
    return text;
}

}  // namespace tavisk
