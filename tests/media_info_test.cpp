/*
 * Feeds JSON documents to parse_media_info and compares the records that come back, from a
 * complete video through playlists and missing values to documents of the wrong shape. The second
 * argument is the address that was analysed: original_url repeats it as passed, and it fills in
 * when the document gives no usable webpage_url. The larger tests are tables of named cases run by
 * one loop. The hostile cases build their expectation from empty_record() plus the few members a
 * case changes, and a mismatch is printed through PrintTo.
 */
#include "app/core/media_info.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace tavisk {

// Failures print the record as JSON rather than as raw bytes; static, so that no other test
// file's printer for the same record can clash with it.
static void PrintTo(const MediaInfo& info, std::ostream* os) {
    // The lists are built first so that the record further down can take them as finished values.
    // EXPECT_EQ compares with the record's own operator==, not with this text, so a member absent
    // here can make two records differ without showing in the output.
    nlohmann::json formats = nlohmann::json::array();
    for (const auto& f : info.formats) {
        formats.push_back({{"format_id", f.format_id},
                           {"ext", f.ext},
                           {"resolution", f.resolution},
                           {"width", f.width},
                           {"height", f.height},
                           {"fps", f.fps},
                           {"vcodec", f.vcodec},
                           {"acodec", f.acodec},
                           {"abr", f.abr},
                           {"vbr", f.vbr},
                           {"filesize", f.filesize},
                           {"note", f.note}});
    }
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& e : info.playlist_entries) {
        entries.push_back({{"index", e.index},
                           {"id", e.id},
                           {"title", e.title},
                           {"url", e.url},
                           {"duration", e.duration},
                           {"thumbnail", e.thumbnail}});
    }
    // Each element is a pair that starts with a text, which nlohmann's rule for braced lists turns
    // into an object rather than a list of lists. The dump afterwards replaces invalid UTF-8
    // instead of throwing, so a record with damaged text can still be printed.
    const nlohmann::json record = {
        {"url", info.url},
        {"title", info.title},
        {"duration", info.duration},
        {"thumbnail", info.thumbnail},
        {"uploader", info.uploader},
        {"description", info.description},
        {"is_playlist", info.is_playlist},
        {"playlist_title", info.playlist_title},
        {"playlist_count", info.playlist_count},
        {"playlist_entries", entries},
        {"formats", formats},
        {"width", info.width},
        {"height", info.height},
        {"ext", info.ext},
        {"original_url", info.original_url},
        {"webpage_url", info.webpage_url},
    };
    *os << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

using nlohmann::json;

// Passed as the analysed address by most tests here, and so the expected url and webpage_url where
// a document has no usable address of its own.
const std::string WATCH_URL = "https://example.com/watch?v=abc";

// The record for a document that gives nothing: what every hostile case starts from.
MediaInfo empty_record() {
    MediaInfo info;
    // With no webpage_url in the document, the three addresses are the analysed one. "Unknown" is
    // what a missing title reads as; the remaining members keep their defaults, is_playlist
    // included.
    info.url = WATCH_URL;
    info.title = "Unknown";
    info.original_url = WATCH_URL;
    info.webpage_url = WATCH_URL;
    return info;
}

// What a format object holding just an id parses to: absent codecs read "none". The resolution
// stays empty all the same, because "audio only" is expected where the document itself says "none"
// for vcodec, not where that text was filled in.
FormatInfo bare_format(std::string id) {
    FormatInfo format;
    format.format_id = std::move(id);
    format.vcodec = "none";
    format.acodec = "none";
    return format;
}

// The document lists three formats and two are expected: the one whose id is "default" is left
// out. Uploader and channel are both given, and the uploader wins.
TEST(MediaInfoTest, SingleVideoFillsEveryFieldAndDropsTheDefaultFormat) {
    const json document = json::parse(R"({
        "webpage_url": "https://example.com/watch?v=abc&feature=share",
        "title": "Tavisk Demo", "duration": 212.5, "thumbnail": "https://img.example/t.jpg",
        "uploader": "Uploader", "channel": "Channel", "description": "About it",
        "ext": "webm", "width": 1920.0, "height": 1080, "extractor": "generic",
        "formats": [
            {"format_id": "default", "ext": "mp4", "vcodec": "avc1"},
            {"format_id": "140", "ext": "m4a", "vcodec": "none", "acodec": "mp4a.40.2",
             "abr": 129.5, "filesize": null, "filesize_approx": 3400000,
             "format_note": "medium", "language": "en", "language_preference": 10},
            {"format_id": "137", "ext": "mp4", "resolution": "1920x1080", "width": 1920,
             "height": 1080, "fps": 29.97, "vcodec": "avc1.640028", "acodec": "none",
             "vbr": 4400.25, "filesize": 50000000, "filesize_approx": 1, "format_note": "1080p"}
        ]})");
    // The two leading spaces have to come back in original_url, which shows that it is kept
    // exactly as passed. The url member comes from the document's webpage_url and has none.
    const std::string analysed = "  https://example.com/watch?v=abc&feature=share";

    const MediaInfo info = parse_media_info(document, analysed);

    MediaInfo expected;
    expected.url = "https://example.com/watch?v=abc&feature=share";
    expected.title = "Tavisk Demo";
    expected.duration = 212.5;
    expected.thumbnail = "https://img.example/t.jpg";
    expected.uploader = "Uploader";
    expected.description = "About it";
    // The document writes the width as 1920.0; a float with a whole value is accepted for an
    // integer member.
    expected.width = 1920;
    expected.height = 1080;
    expected.ext = "webm";
    expected.original_url = analysed;
    expected.webpage_url = expected.url;
    // The values are positional, so they depend on the order in which FormatInfo declares its
    // members. Format 140 has a null filesize and takes the approximate 3400000, and its given
    // vcodec "none" makes the resolution "audio only". Format 137 keeps its exact 50000000 over
    // the approximate 1, and without a language it ends with an empty text and the preference -1.
    expected.formats = {
        {"140", "m4a", "audio only", 0, 0, 0, "none", "mp4a.40.2", 129.5, 0, 3400000, "", "medium",
         "en", 10},
        {"137", "mp4", "1920x1080", 1920, 1080, 29.97, "avc1.640028", "none", 0, 4400.25, 50000000,
         "", "1080p", "", -1},
    };
    EXPECT_EQ(info, expected);
}

// Two kinds of fallback are kept apart. The uploader gives way to the channel when it is missing,
// null or empty, while webpage_url and title give way when missing or null but not when empty: an
// empty webpage_url is expected to yield an empty url, not WATCH_URL.
TEST(MediaInfoTest, TopLevelFallbacks) {
    struct Case {
        const char* name;
        json document;
        // Expected for both url and webpage_url, which have to agree in these cases.
        std::string url;
        std::string title;
        std::string uploader;
        double duration;
    };
    // json::object() is spelled out in the first row because empty braces would give a null value,
    // which is a different input.
    const std::vector<Case> cases = {
        {"nothing given", json::object(), WATCH_URL, "Unknown", "", 0},
        {"empty uploader takes the channel",
         {{"uploader", ""}, {"channel", "Channel"}},
         WATCH_URL,
         "Unknown",
         "Channel",
         0},
        {"null uploader takes the channel",
         {{"uploader", nullptr}, {"channel", "C"}},
         WATCH_URL,
         "Unknown",
         "C",
         0},
        {"uploader wins over channel",
         {{"uploader", "U"}, {"channel", "C"}},
         WATCH_URL,
         "Unknown",
         "U",
         0},
        {"empty channel stays empty",
         {{"uploader", ""}, {"channel", ""}},
         WATCH_URL,
         "Unknown",
         "",
         0},
        {"null values count as missing",
         {{"webpage_url", nullptr}, {"title", nullptr}, {"duration", nullptr}},
         WATCH_URL,
         "Unknown",
         "",
         0},
        {"empty texts are kept where only missing falls back",
         {{"webpage_url", ""}, {"title", ""}},
         "",
         "",
         "",
         0},
        {"zero duration", {{"duration", 0}}, WATCH_URL, "Unknown", "", 0},
    };
    for (const auto& c : cases) {
        // Puts the case's name into a failure message; the line number alone would not tell which
        // row failed.
        SCOPED_TRACE(c.name);
        const MediaInfo info = parse_media_info(c.document, WATCH_URL);
        EXPECT_EQ(info.url, c.url);
        EXPECT_EQ(info.webpage_url, c.url);
        EXPECT_EQ(info.original_url, WATCH_URL);
        EXPECT_EQ(info.title, c.title);
        EXPECT_EQ(info.uploader, c.uploader);
        EXPECT_EQ(info.duration, c.duration);
        EXPECT_FALSE(info.is_playlist);
        EXPECT_TRUE(info.formats.empty());
    }
}

// A null entry yields no record but still uses up a position and counts: four elements give
// playlist_count 4 and entries numbered 1, 3 and 4.
TEST(MediaInfoTest, PlaylistKeepsPositionsAcrossNullEntries) {
    const json document = json::parse(R"({
        "title": "Mix", "webpage_url": "https://example.com/list",
        "entries": [
            {"id": "a", "url": "https://example.com/a", "duration": 61.5,
             "thumbnail": "https://img.example/a.jpg"},
            null,
            {"id": "c", "title": "Third", "url": "", "webpage_url": "https://example.com/c",
             "duration": 0},
            {"id": "d", "title": "Fourth", "duration": null}
        ]})");

    const MediaInfo info = parse_media_info(document, WATCH_URL);

    EXPECT_TRUE(info.is_playlist);
    EXPECT_EQ(info.title, "Mix");
    EXPECT_EQ(info.playlist_title, "Mix");
    EXPECT_EQ(info.playlist_count, 4);
    // Entry "a" has no title and gets "Item " with its position. For "c" the empty url gives way
    // to webpage_url, so inside an entry an empty address does fall back, unlike at the top level.
    // Entry "d" has no address at all, and its null duration reads as 0.
    const std::vector<PlaylistEntry> expected = {
        {1, "a", "Item 1", "https://example.com/a", 61.5, "https://img.example/a.jpg"},
        {3, "c", "Third", "https://example.com/c", 0, ""},
        {4, "d", "Fourth", "", 0, ""},
    };
    EXPECT_EQ(info.playlist_entries, expected);
}

// A playlist is recognised by entries being present and not null, whatever it holds: an empty list
// and a list of nulls both make one, a null value does not.
TEST(MediaInfoTest, PlaylistEdges) {
    const MediaInfo empty = parse_media_info(json::parse(R"({"entries": []})"), WATCH_URL);
    EXPECT_TRUE(empty.is_playlist);
    EXPECT_EQ(empty.playlist_count, 0);
    // The same missing title has two defaults, "Playlist" for the playlist's title and "Unknown"
    // for the record's.
    EXPECT_EQ(empty.playlist_title, "Playlist");
    EXPECT_EQ(empty.title, "Unknown");

    const MediaInfo nulls =
        parse_media_info(json::parse(R"({"entries": [null, null]})"), WATCH_URL);
    EXPECT_TRUE(nulls.is_playlist);
    EXPECT_EQ(nulls.playlist_count, 2);
    EXPECT_TRUE(nulls.playlist_entries.empty());

    // The title is given here, yet playlist_title stays empty, since it is filled in for playlists
    // alone.
    const MediaInfo single =
        parse_media_info(json::parse(R"({"title": "One", "entries": null})"), WATCH_URL);
    EXPECT_FALSE(single.is_playlist);
    EXPECT_EQ(single.playlist_title, "");
}

// A missing or empty vcodec ends up as "none" just like a given "none", but the given one alone
// turns an absent resolution into "audio only". The decision therefore has to use the value in the
// document, before the default is filled in. The comparison is case-sensitive: "NONE" is kept as
// it is and does not count.
TEST(MediaInfoTest, FormatFallbacks) {
    struct Case {
        const char* name;
        json format;
        std::string resolution;
        std::string vcodec;
        std::string acodec;
        // A filesize that is null or 0 gives way to filesize_approx, whose fraction is cut off: 0
        // with 5.9 gives 5. An exact size above zero wins, so 10 with 20 gives 10.
        long long filesize;
    };
    const std::vector<Case> cases = {
        {"audio only", {{"vcodec", "none"}, {"acodec", "opus"}}, "audio only", "none", "opus", 0},
        {"no codecs at all", json::object(), "", "none", "none", 0},
        {"empty vcodec is not audio only", {{"vcodec", ""}}, "", "none", "none", 0},
        {"vcodec NONE is not audio only", {{"vcodec", "NONE"}}, "", "NONE", "none", 0},
        {"resolution given wins",
         {{"vcodec", "none"}, {"resolution", "720p"}},
         "720p",
         "none",
         "none",
         0},
        {"null resolution falls back",
         {{"vcodec", "none"}, {"resolution", nullptr}},
         "audio only",
         "none",
         "none",
         0},
        {"null size takes the approximate one",
         {{"filesize", nullptr}, {"filesize_approx", 777}},
         "",
         "none",
         "none",
         777},
        {"zero size takes the approximate one",
         {{"filesize", 0}, {"filesize_approx", 5.9}},
         "",
         "none",
         "none",
         5},
        {"exact size wins", {{"filesize", 10}, {"filesize_approx", 20}}, "", "none", "none", 10},
        {"no size at all", {{"filesize", 0}, {"filesize_approx", nullptr}}, "", "none", "none", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The explicit json::array keeps the one format inside a list; plain braces around a
        // single json value can be taken as a copy of that value.
        const MediaInfo info = parse_media_info({{"formats", json::array({c.format})}}, WATCH_URL);
        // The lines below read element 0, which an empty list does not have. A failure here leaves
        // the whole test, later rows included.
        ASSERT_EQ(info.formats.size(), 1u);
        EXPECT_EQ(info.formats[0].resolution, c.resolution);
        EXPECT_EQ(info.formats[0].vcodec, c.vcodec);
        EXPECT_EQ(info.formats[0].acodec, c.acodec);
        EXPECT_EQ(info.formats[0].filesize, c.filesize);
    }
}

// For these documents the parser must neither throw nor give up on the whole record: an unusable
// value counts as missing, and its usable neighbours still come through.
TEST(MediaInfoTest, HostileDocumentsGiveSensibleRecords) {
    struct Case {
        const char* name;
        json document;
        MediaInfo expected;
    };
    std::vector<Case> cases;
    // Starts each expectation from a fresh empty_record() and lets adjust change it, so a row
    // states just its differences. The parameter is auto because each lambda has a type of its
    // own.
    const auto add = [&cases](const char* name, json document, auto adjust) {
        MediaInfo expected = empty_record();
        adjust(expected);
        cases.push_back({name, std::move(document), std::move(expected)});
    };
    const auto unchanged = [](MediaInfo&) {};

    // The list does contain an object with a title, but only the outermost value counts, so that
    // title must not be found.
    add("document is a list", json::parse(R"([{"title": "x"}])"), unchanged);
    add("document is a text", json("title"), unchanged);
    add("document is null", json(nullptr), unchanged);
    add("document is a number", json(42), unchanged);

    // Text members take numbers and booleans by their JSON spelling, 4.5 becoming "4.5", while
    // lists and objects count as missing; that is why the uploader object gives way to channel 7,
    // read as "7". Numeric members do not take texts: "12" and "1920" leave their defaults.
    add("wrong types at the top",
        json::parse(R"({"title": 123, "webpage_url": ["https://x"], "duration": "12",
                        "thumbnail": true, "uploader": {"name": "u"}, "channel": 7,
                        "description": {}, "ext": 4.5, "width": "1920", "height": 1080.0})"),
        [](MediaInfo& e) {
            e.title = "123";
            e.thumbnail = "true";
            e.uploader = "7";
            e.ext = "4.5";
            e.height = 1080;
        });
    // A boolean is not read as 1 or 0 by a numeric member, while a text member takes its spelling,
    // here "false".
    add("booleans where numbers belong",
        json::parse(R"({"duration": true, "width": true, "uploader": false, "channel": false})"),
        [](MediaInfo& e) { e.uploader = "false"; });

    // The value is not null, so the record becomes a playlist, but an object is no list: its one
    // member is neither counted nor read as an entry.
    add("entries is an object", json::parse(R"({"title": "P", "entries": {"a": {"id": "a"}}})"),
        [](MediaInfo& e) {
            e.title = "P";
            e.is_playlist = true;
            e.playlist_title = "P";
        });
    add("entries is a text", json::parse(R"({"entries": "abc"})"), [](MediaInfo& e) {
        e.is_playlist = true;
        e.playlist_title = "Playlist";
    });
    add("entries is false", json::parse(R"({"entries": false})"), [](MediaInfo& e) {
        e.is_playlist = true;
        e.playlist_title = "Playlist";
    });
    // All six elements count, usable or not. The one object stands fourth, which gives it both the
    // index 4 and the title "Item 4".
    add("entries hold things that are not objects",
        json::parse(R"({"entries": [null, "https://x", 5, {"id": "d", "url": "u"}, [], true]})"),
        [](MediaInfo& e) {
            e.is_playlist = true;
            e.playlist_title = "Playlist";
            e.playlist_count = 6;
            e.playlist_entries = {{4, "d", "Item 4", "u", 0, ""}};
        });
    // The id 12 becomes text, but the url 0 is treated as not given and lets webpage_url step in.
    // The object as title counts as missing, hence "Item 1", and the text "5" is no duration.
    add("entry fields of the wrong type",
        json::parse(R"({"entries": [{"id": 12, "title": {"x": 1}, "url": 0,
                        "webpage_url": "w", "duration": "5", "thumbnail": []}]})"),
        [](MediaInfo& e) {
            e.is_playlist = true;
            e.playlist_title = "Playlist";
            e.playlist_count = 1;
            e.playlist_entries = {{1, "12", "Item 1", "w", 0, ""}};
        });

    add("formats is an object", json::parse(R"({"formats": {"format_id": "18"}})"), unchanged);
    add("formats is a text", json::parse(R"({"formats": "18"})"), unchanged);
    // Of seven elements two are kept: four are not objects and one has the id "default". The
    // numbers 18 and 720 turn into texts, while the lists and objects given as codecs and note
    // fall back to the defaults that bare_format() sets or leaves.
    add("formats hold things that are not objects",
        json::parse(R"({"formats": [1, null, "x", [], {"format_id": "default"}, {"format_id": 18},
                        {"format_id": "22", "vcodec": ["avc1"], "acodec": {"a": 1},
                         "fps": "30", "abr": null, "resolution": 720, "format_note": []}]})"),
        [](MediaInfo& e) {
            e.formats = {bare_format("18"), bare_format("22")};
            e.formats[1].resolution = "720";
        });

    // Lists inside the lists are not unpacked: the inner format and entry are ignored. The outer
    // entries list still has one element, hence the count 1 without an entry.
    add("nested garbage", json::parse(R"({"title": {"deep": [[[[{"a": null}]]]]},
                        "formats": [[{"format_id": "1"}]], "entries": [[{"id": "a"}]],
                        "description": [[[]]]})"),
        [](MediaInfo& e) {
            e.is_playlist = true;
            e.playlist_title = "Playlist";
            e.playlist_count = 1;
        });

    // Floating members keep values of any finite size, while integers outside their type's range
    // leave the default instead of wrapping: the height 2147483648 is one more than a 32-bit int
    // holds.
    add("huge numbers",
        json::parse(R"({"duration": 1e308, "width": 1e300, "height": 18446744073709551615,
                        "formats": [{"format_id": "x", "width": -1e20, "height": 2147483648,
                                     "fps": 1e308, "filesize": 18446744073709551615,
                                     "filesize_approx": 9223372036854775807, "abr": -1,
                                     "vbr": 99999999999999999999999999}]})"),
        [](MediaInfo& e) {
            e.duration = 1e308;
            FormatInfo format = bare_format("x");
            format.fps = 1e308;
            // The exact size, 18446744073709551615, does not fit a long long and counts as
            // missing. The approximate one, 9223372036854775807, is precisely the largest value
            // that does.
            format.filesize = std::numeric_limits<long long>::max();
            format.abr = -1;
            // Too long for a 64-bit integer, the number is read by the JSON parser as a double,
            // and the nearest double is 1e26.
            format.vbr = 1e26;
            e.formats = {format};
        });
    // Fractions are cut off, not rounded: 1080.7 gives 1080. Both ends of the int range are still
    // accepted, and 2147483647.9 fits because what remains after the cut is the maximum itself.
    add("integers as floats are truncated", json::parse(R"({"width": 1920.0, "height": 1080.7,
                        "formats": [{"format_id": "f", "width": -2147483648.0,
                                     "height": 2147483647.9, "filesize": 1234.9}]})"),
        [](MediaInfo& e) {
            e.width = 1920;
            e.height = 1080;
            FormatInfo format = bare_format("f");
            format.width = std::numeric_limits<int>::min();
            format.height = std::numeric_limits<int>::max();
            format.filesize = 1234;
            e.formats = {format};
        });

    // Built as values because JSON text has no way to write NaN or infinity. The title falls back
    // to "Unknown" instead of reading "nan", and the approximate size 1e19 is finite but beyond a
    // long long, so the size stays at its default.
    json not_finite = {{"title", std::nan("")},
                       {"duration", std::numeric_limits<double>::infinity()},
                       {"width", std::nan("")},
                       {"formats",
                        {{{"format_id", "n"},
                          {"fps", -std::numeric_limits<double>::infinity()},
                          {"filesize", std::nan("")},
                          {"filesize_approx", 1e19}}}}};
    add("numbers that are not finite", std::move(not_finite),
        [](MediaInfo& e) { e.formats = {bare_format("n")}; });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the macro so that the result can be compared afterwards. Should the
        // parser throw, the record stays empty and the comparison fails as well, since the
        // expected one has its addresses set.
        MediaInfo info;
        EXPECT_NO_THROW(info = parse_media_info(c.document, WATCH_URL));
        EXPECT_EQ(info, c.expected);
    }
}

}  // namespace
}  // namespace tavisk
