#include "app/utils/url_utils.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavisk {
namespace {

// The scheme comes out in lower case while the network location keeps its case. Only a semicolon
// in the last path segment starts the params, so "/a;b/c;d=1" gives path "/a;b/c" and params
// "d=1". The fragment begins at the first "#", which leaves the later "?" of "#b?c" inside it.
// Text before a colon is a scheme only if it is well formed: "1a:b" starts with a digit and "a
// b:c" holds a space, so both stay whole as paths. Nothing is trimmed or percent-decoded here.
TEST(UrlUtilsTest, SplitsByTheGenericSyntax) {
    struct Case {
        std::string url;
        UrlParts expected;
    };
    // The expected values are positional: scheme, netloc, path, params, query, fragment.
    const std::vector<Case> cases{
        {"https://www.youtube.com/watch?v=abc&list=PL1#t=10",
         {"https", "www.youtube.com", "/watch", "", "v=abc&list=PL1", "t=10"}},
        {"HTTPS://Example.COM:8080/a;b/c;d=1?q=1#f",
         {"https", "Example.COM:8080", "/a;b/c", "d=1", "q=1", "f"}},
        {"http://user:pw@Host.com", {"http", "user:pw@Host.com", "", "", "", ""}},
        {"https://x.com/p;q?a#b?c", {"https", "x.com", "/p", "q", "a", "b?c"}},
        {"https://x.com?q#f", {"https", "x.com", "", "", "q", "f"}},
        {"https://x.com#f/g?h", {"https", "x.com", "", "", "", "f/g?h"}},
        {"https://[::1]:8080/x", {"https", "[::1]:8080", "/x", "", "", ""}},
        {"https://[fe80::1%25eth0]/", {"https", "[fe80::1%25eth0]", "/", "", "", ""}},
        {"https://[v1.fe]/", {"https", "[v1.fe]", "/", "", "", ""}},
        {"https://[::ffff:192.0.2.1]/", {"https", "[::ffff:192.0.2.1]", "/", "", "", ""}},
        {"https://", {"https", "", "", "", "", ""}},
        {"//host/path", {"", "host", "/path", "", "", ""}},
        {"mailto:x@y", {"mailto", "", "x@y", "", "", ""}},
        {"example.com/path", {"", "", "example.com/path", "", "", ""}},
        {"1a:b", {"", "", "1a:b", "", "", ""}},
        {"a b:c", {"", "", "a b:c", "", "", ""}},
        {" https://x.com", {"", "", " https://x.com", "", "", ""}},
        {"https://x.com/%7Euser?A=%41", {"https", "x.com", "/%7Euser", "", "A=%41", ""}},
        {"", {"", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parts = split_url(c.url);
        // Must be an ASSERT: it leaves the test before the lines below dereference an empty
        // optional, at the cost of skipping the remaining rows.
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->scheme, c.expected.scheme);
        EXPECT_EQ(parts->netloc, c.expected.netloc);
        EXPECT_EQ(parts->path, c.expected.path);
        EXPECT_EQ(parts->params, c.expected.params);
        EXPECT_EQ(parts->query, c.expected.query);
        EXPECT_EQ(parts->fragment, c.expected.fragment);
    }
}

TEST(UrlUtilsTest, RefusesNetworkLocationsThatCannotBeSplit) {
    const std::vector<std::string> urls{
        "https://[::1/x",            // unclosed bracket
        "https://]x/",               // lone closing bracket
        "https://x]y[z/",            // brackets the wrong way round
        "https://[1.2.3.4]/",        // IPv4 in brackets
        "https://[example.com]/",    // not an IP literal
        "https://[1::2::3]/",        // two gaps
        "https://[1:2:3:4:5:6:7]/",  // too few groups
        "https://[12345::]/",        // group too long
        "https://[fe80::1%]/",       // empty zone
        "https://[::1.2.3.04]/",     // leading zero in the IPv4 tail
        "https://a.com\u2100b/",     // U+2100 normalises to "a/c"
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        // EXPECT rather than ASSERT lets the remaining URLs run after a failure, and the trace
        // tells which one failed.
        EXPECT_FALSE(split_url(url).has_value());
    }
    // The same texts after the network location are plain path, query or fragment.
    EXPECT_TRUE(split_url("https://x.com/[::1").has_value());
    EXPECT_TRUE(split_url("https://x.com/?q=]#[").has_value());
}

TEST(UrlUtilsTest, IsValidUrl) {
    struct Case {
        std::string url;
        bool valid;
    };
    const std::vector<Case> cases{
        {"https://www.youtube.com/watch?v=abc", true},
        {"http://example.com", true},
        {"  https://example.com/x \n", true},
        {"\u00a0https://example.com\u3000", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"hTTp://example.com", true},
        {"https://[::1]/", true},
        {"https://", false},
        {"https:///path", false},
        {"example.com", false},
        {"www.example.com/watch", false},
        {"ftp://example.com/file", false},
        {"FTP://example.com", false},
        {"javascript:alert(1)", false},
        {"https:example.com", false},
        {"https://[::1/", false},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_valid_url(c.url), c.valid);
    }
}

// Letter case, "%20" and the fragment must survive, and no scheme is added to a bare
// "example.com". Input of whitespace alone becomes empty.
TEST(UrlUtilsTest, NormalizeUrlOnlyTrims) {
    EXPECT_EQ(normalize_url("  https://Example.com/A%20b?x=1#F  "),
              "https://Example.com/A%20b?x=1#F");
    EXPECT_EQ(normalize_url("\t\u3000example.com\n"), "example.com");
    EXPECT_EQ(normalize_url(""), "");
    EXPECT_EQ(normalize_url(" \n "), "");
}

// User info and port stay part of the result, and the password is lower-cased with the rest.
// Without "//" there is no network location, so "example.com/path" gives an empty string, the same
// answer as a URL that cannot be split.
TEST(UrlUtilsTest, ExtractDomainGivesTheLowerCasedNetworkLocation) {
    struct Case {
        std::string url;
        std::string domain;
    };
    const std::vector<Case> cases{
        {"https://WWW.Example.COM/path", "www.example.com"},
        {"http://User:PW@Host.com:8080/x", "user:pw@host.com:8080"},
        {"https://[::1]:443/", "[::1]:443"},
        {"example.com/path", ""},
        {"https://[::1/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(extract_domain(c.url), c.domain);
    }
}

TEST(UrlUtilsTest, IsPlaylistUrlLooksForIndicatorsInAnyLetterCase) {
    struct Case {
        std::string url;
        bool playlist;
    };
    const std::vector<Case> cases{
        {"https://www.youtube.com/playlist?list=PL123", true},
        {"https://www.youtube.com/watch?v=abc", true},  // a single video counts too
        {"https://www.youtube.com/watch?V=abc", true},
        {"https://x.com/?LIST=1", true},
        {"https://www.youtube.com/@someone/videos", true},
        {"https://www.youtube.com/channel/UC123", true},
        {"https://vimeo.com/12345", false},
        {"https://x.com/channel", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_playlist_url(c.url), c.playlist);
    }
}

TEST(UrlUtilsTest, GetCleanUrlDropsTrackingParameters) {
    struct Case {
        std::string url;
        std::string clean;
    };
    const std::vector<Case> cases{
        {"https://x.com/a?utm_source=tw&v=1&utm_medium=social", "https://x.com/a?v=1"},
        {"https://x.com/a?utm_source=tw&UTM_CAMPAIGN=x#frag", "https://x.com/a#frag"},
        {"https://x.com/a?ref=utm_term_is_here&b=2", "https://x.com/a?b=2"},
        {"https://x.com/a?v=1&&w=2", "https://x.com/a?v=1&&w=2"},
        {"  https://x.com/a?v=1  ", "https://x.com/a?v=1"},
        {"HTTPS://X.com/a;p=1?v=1", "https://X.com/a?v=1"},
        {"https://x.com/a#frag", "https://x.com/a#frag"},
        {"https://x.com/a;p?#", "https://x.com/a;p?#"},
        {"https://x.com/a?v=1#", "https://x.com/a?v=1"},
        {"not a url?utm_source=1", "://not a url"},
        {"https://[::1/a?utm_source=1", "https://[::1/a?utm_source=1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(get_clean_url(c.url), c.clean);
    }
}

}  // namespace
}  // namespace tavisk
