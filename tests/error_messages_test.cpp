/*
 * Turns texts of failed downloads into sentences for the user and checks the wording. One table of
 * error texts goes through format_error_message; a second goes through cookies_error_message, and
 * where that gives a sentence, format_error_message must give the same one. The tests share no
 * state, so their order does not matter. Each table entry is traced by its own error text, so a
 * failing check names the input that caused it.
 */
#include "app/core/error_messages.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {
namespace {

// The sentences are spelled out here instead of being taken from the program, so a change of
// wording there fails the test until it is repeated here. Case::expected turns them into
// std::string, which makes the checks compare characters and not pointers.
constexpr const char* UNSUPPORTED =
    "This URL is not supported by the downloader. The site may use a media delivery method that "
    "is not currently recognized.";
constexpr const char* FORBIDDEN =
    "Access denied (HTTP 403 Forbidden). The site may block automated downloads.";
constexpr const char* NOT_FOUND =
    "Media not found (HTTP 404). The URL may be invalid or the media may have been removed.";
constexpr const char* UNAUTHORIZED =
    "Authentication required (HTTP 401). This media requires login or a subscription.";
constexpr const char* LOGIN = "Login or authentication is required for this media.";
constexpr const char* DRM = "Download unavailable: this media appears to be DRM protected.";
constexpr const char* REGION = "This media is not available in your region.";
constexpr const char* PRIVATE = "This media is private and cannot be downloaded.";
constexpr const char* RATE_LIMITED = "Rate limited by the server (HTTP 429). Try again later.";
constexpr const char* CONNECTION =
    "Connection failed or timed out. Check your internet connection.";
constexpr const char* NO_MEDIA = "No downloadable media found on this page.";
constexpr const char* CANCELLED = "Download cancelled by user.";
constexpr const char* UNKNOWN = "Download failed due to an unknown error.";

TEST(ErrorMessagesTest, MapsErrorTextsToSentencesInRowOrder) {
    struct Case {
        std::string error;
        std::string expected;
    };
    // "not available" alone does not mean DRM: the text about this site does, the one about a
    // requested format falls through to the general sentence. The ffprobe text also holds "not
    // found" but must still get the FFmpeg sentence. In the trimming entries, \xc2\xa0 is a
    // no-break space and \xe3\x80\x80 an ideographic space in UTF-8, so trimming has to go beyond
    // ASCII, and a text of such spaces alone counts as empty.
    const std::vector<Case> cases = {
        // One text per row.
        {"ERROR: Unsupported URL: https://example.com/page", UNSUPPORTED},
        {"ERROR: No extractor found", UNSUPPORTED},
        {"ERROR: unable to download video data: HTTP Error 403: Forbidden", FORBIDDEN},
        {"Server said FORBIDDEN", FORBIDDEN},
        {"ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install",
         "FFmpeg/FFprobe error: ERROR: Postprocessing: ffprobe and ffmpeg not found. Please "
         "install"},
        {"ERROR: HTTP Error 404: Not Found", NOT_FOUND},
        {"fetch gave 404 Not Found", NOT_FOUND},
        {"HTTP Error 401", UNAUTHORIZED},
        {"Unauthorized", UNAUTHORIZED},
        {"This video requires LOGIN", LOGIN},
        {"Sign in to confirm your age", LOGIN},
        {"ERROR: This video is DRM protected", DRM},
        {"This content is not available on this site", DRM},
        {"The uploader has not made this video available in your country (geo restricted)", REGION},
        {"Video is GEO-BLOCKED", REGION},
        {"ERROR: Private video", PRIVATE},
        {"HTTP Error 429: Too Many Requests", RATE_LIMITED},
        {"too many redirects", RATE_LIMITED},
        {"Connection reset by peer", CONNECTION},
        {"Read timeout", CONNECTION},
        {"The read operation timed out", CONNECTION},
        {"ERROR: No media found", NO_MEDIA},
        {"No video formats found!", NO_MEDIA},
        {"no formats to choose from", NO_MEDIA},
        {"Download Cancelled", CANCELLED},
        {"ERROR: Something unexpected", "Download failed: ERROR: Something unexpected"},
        {"", UNKNOWN},

        // The earlier row wins where several fit.
        {"HTTP Error 403: Forbidden; please login", FORBIDDEN},
        {"ffmpeg exited after HTTP Error 404",
         "FFmpeg/FFprobe error: ffmpeg exited after HTTP "
         "Error 404"},
        {"Unsupported URL behind a login", UNSUPPORTED},
        {"HTTP Error 401: Unauthorized, please login", UNAUTHORIZED},
        {"Connection cancelled", CONNECTION},

        // "geo" alone does not decide; the later rows still apply.
        {"geo check passed", "Download failed: geo check passed"},
        {"geo check says private", PRIVATE},
        // Substring tests, not words.
        {"xxprivatexx", PRIVATE},
        {"ERROR: Requested format is not available",
         "Download failed: ERROR: Requested format is not available"},

        // Trimmed, and the message keeps the text's own letter case.
        {"  \t Weird Failure \r\n", "Download failed: Weird Failure"},
        {"\xc2\xa0Odd\xe3\x80\x80", "Download failed: Odd"},
        {" \t\r\n ", UNKNOWN},
        {"\xe3\x80\x80", UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(format_error_message(c.error, "https://example.com/watch?v=1"), c.expected);
    }
}

// The tool's own words for cookies it could not read, as it prints them at the end of a
// traceback; the cookies rows come before the connection and "not found" rows their texts also fit.
TEST(ErrorMessagesTest, CookiesThatCannotBeReadAreSaidPlainly) {
    // Starts with a space and "or" because the browser's name is put in front: "Firefox" gives
    // "Firefox or the chosen profile was not found".
    const std::string missing_browser =
        " or the chosen profile was not found for this user. Choose another browser or profile "
        "on the Network tab of Settings, or use a cookies file.";
    const std::string not_cookies =
        "The cookies file is not a cookies.txt file in the Netscape format that browsers' export "
        "add-ons write. Export the cookies again, or choose no cookies on the Network tab of "
        "Settings.";
    struct Case {
        std::string error;
        // nullopt means that the text is not about unreadable cookies and is left to the other
        // rows.
        std::optional<std::string> expected;
    };
    // The browser's name is taken out of the text: firefox becomes "Firefox" and chrome "Chrome",
    // while safari stays as the tool wrote it. "cookies database" without the words before it is
    // not enough for a match.
    const std::vector<Case> cases = {
        {"FileNotFoundError: could not find firefox cookies database in /home/u/.mozilla/firefox",
         "The cookies could not be read: Firefox" + missing_browser},
        {"FileNotFoundError: could not find chrome cookies database in "
         "\"/home/u/.config/google-chrome\" (connection timed out)",
         "The cookies could not be read: Chrome" + missing_browser},
        {"could not find safari cookies database",
         "The cookies could not be read: safari" + missing_browser},
        {"http.cookiejar.LoadError: '/tmp/c.txt' does not look like a Netscape format cookies "
         "file",
         not_cookies},
        {"ERROR: HTTP Error 404: Not Found", std::nullopt},
        {"cookies database", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(cookies_error_message(c.error), c.expected);
        // Texts without a cookies sentence are checked only for nullopt here, since there is no
        // value to compare with.
        if (c.expected) {
            EXPECT_EQ(format_error_message(c.error), *c.expected);
        }
    }
}

// The URL holds "private", "login" and "403", which would select other sentences if they stood in
// the error text. Getting the general sentence shows that only the error text is searched, and
// leaving the URL out must change nothing.
TEST(ErrorMessagesTest, UrlNeverTakesPartInTheChoice) {
    EXPECT_EQ(format_error_message("Odd", "https://private.example/login/403"),
              "Download failed: Odd");
    EXPECT_EQ(format_error_message("Odd"), "Download failed: Odd");
}

}  // namespace
}  // namespace tavisk
