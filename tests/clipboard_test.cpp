// Classifying clipboard text: which links count as media links, with look-alike hosts that a
// plain substring test would let through.

#include "app/utils/clipboard.h"

#include <gtest/gtest.h>
#include <string>

namespace tavisk {
namespace {

// Whole messages are compared, so a change of wording in the classifier must be made here too.
const std::string EMPTY = "Clipboard is empty.";
const std::string NOT_MEDIA = "URL in clipboard is not a recognized media URL.";
const std::string NOT_URL = "Clipboard contains text that is not a URL.";

std::string media(const std::string& url) {
    return "Media URL detected in clipboard: " + url;
}

TEST(ClipboardTest, ClassifiesTextByTheHostOfItsLink) {
    // has_url is true for media links only, yet url carries the trimmed text even when that is
    // another site's link or no link at all. The text must begin with the link: one that starts
    // with a word is refused although a link follows it.
    const struct {
        std::string text;
        bool has_url;
        std::string url;
        std::string message;
    } cases[] = {
        {"", false, "", EMPTY},
        {" \t\r\n ", false, "", EMPTY},
        // Media hosts, exactly or as a sub-domain, in any letter case.
        {"https://www.youtube.com/watch?v=1", true, "https://www.youtube.com/watch?v=1",
         media("https://www.youtube.com/watch?v=1")},
        {"  https://youtu.be/abc\r\n", true, "https://youtu.be/abc", media("https://youtu.be/abc")},
        {"\n\thttps://m.youtube.com/watch?v=1\n", true, "https://m.youtube.com/watch?v=1",
         media("https://m.youtube.com/watch?v=1")},
        {"HTTPS://WWW.YOUTUBE.COM/watch?v=1", true, "HTTPS://WWW.YOUTUBE.COM/watch?v=1",
         media("HTTPS://WWW.YOUTUBE.COM/watch?v=1")},
        {"https://music.apple.com/us/album/1", true, "https://music.apple.com/us/album/1",
         media("https://music.apple.com/us/album/1")},
        {"https://www.x.com/a", true, "https://www.x.com/a", media("https://www.x.com/a")},
        {"https://fb.watch/abc", true, "https://fb.watch/abc", media("https://fb.watch/abc")},
        {"https://v.qq.com/x/1.html", true, "https://v.qq.com/x/1.html",
         media("https://v.qq.com/x/1.html")},
        {"http://user@www.youtube.com:8080/watch", true, "http://user@www.youtube.com:8080/watch",
         media("http://user@www.youtube.com:8080/watch")},
        {"https://www.youtube.com./watch", true, "https://www.youtube.com./watch",
         media("https://www.youtube.com./watch")},
        // Look-alikes: the domain appears, but not as the host or one of its parents.
        {"https://www.netflix.com/x", false, "https://www.netflix.com/x", NOT_MEDIA},
        {"https://dropbox.com/?u=youtube.com", false, "https://dropbox.com/?u=youtube.com",
         NOT_MEDIA},
        {"https://notyoutube.com/watch", false, "https://notyoutube.com/watch", NOT_MEDIA},
        {"https://fox.com/a", false, "https://fox.com/a", NOT_MEDIA},
        {"https://youtube.com.evil.example/w", false, "https://youtube.com.evil.example/w",
         NOT_MEDIA},
        {"https://youtube.com@evil.example/w", false, "https://youtube.com@evil.example/w",
         NOT_MEDIA},
        {"https://evil.example/youtube.com", false, "https://evil.example/youtube.com", NOT_MEDIA},
        {"https://www.apple.com/music", false, "https://www.apple.com/music", NOT_MEDIA},
        {"https://qq.com/", false, "https://qq.com/", NOT_MEDIA},
        {"https://[::1]/youtube.com", false, "https://[::1]/youtube.com", NOT_MEDIA},
        // Not a web link at all.
        {"youtube.com/watch?v=1", false, "youtube.com/watch?v=1", NOT_URL},
        {"ftp://youtube.com/a", false, "ftp://youtube.com/a", NOT_URL},
        {"see https://youtube.com/watch", false, "see https://youtube.com/watch", NOT_URL},
        {"https://", false, "https://", NOT_URL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ClipboardStatus status = classify_clipboard_text(c.text);
        EXPECT_EQ(status.has_url, c.has_url);
        EXPECT_EQ(status.url, c.url);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(is_media_url(c.text), c.has_url);
        // The two short forms must agree with the full status, but detect_media_url gives an empty
        // string where url would still hold a text that is no media link.
        EXPECT_EQ(detect_media_url(c.text), c.has_url ? c.url : "");
    }
}

}  // namespace
}  // namespace tavisk
