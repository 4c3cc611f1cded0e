/*
 * Checks how file name templates are looked up, vetted, translated for yt-dlp and filled in from
 * metadata, and how the resulting text becomes a file name that is legal and not yet taken. It
 * also covers the texts shown for durations, sizes and sites. Most tests walk a table of inputs
 * and expected outputs, with a trace that tells which row failed. The sanitizer is tested twice:
 * by exact results, and by rules that must hold for random text built from awkward pieces.
 */
#include "app/core/filename_templates.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/utils/unicode.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(FilenameTemplatesTest, PresetTablesShareOneOrder) {
    const std::vector<std::string_view> keys{
        "title",    "artist_title", "number_title", "artist_album_title", "playlist_index_title",
        "original", "site_title"};
    // Ends the test on a size mismatch, since the loop below indexes both tables by the position
    // in keys.
    ASSERT_EQ(TEMPLATES.size(), keys.size());
    ASSERT_EQ(TEMPLATE_DESCRIPTIONS.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_EQ(TEMPLATES[i].key, keys[i]);
        EXPECT_EQ(TEMPLATE_DESCRIPTIONS[i].key, keys[i]);
        EXPECT_EQ(get_template_pattern(keys[i]), TEMPLATES[i].text);
        EXPECT_EQ(get_template_description(keys[i]), TEMPLATE_DESCRIPTIONS[i].text);
    }
    EXPECT_EQ(get_template_pattern("artist_album_title"), "%(artist)s - %(album)s - %(title)s");
    EXPECT_EQ(get_template_description("number_title"), "01 - Title");
    // An unknown or empty key gives no value instead of some default preset.
    EXPECT_FALSE(get_template_pattern("custom").has_value());
    EXPECT_FALSE(get_template_description("").has_value());
}

// A template names one file in the output folder: "/", "\" and ".." would let it name another.
TEST(FilenameTemplatesTest, TemplatesThatCouldNameAnotherFolderAreRefused) {
    // No problem text means that the template is usable. The dots in "%(a..b)s" are part of a
    // field's name, not literal text, so they do not count.
    for (const char* usable : {"", "%(title)s", "%(artist)s - %(title)s", "%(title)s.%(ext)s",
                               "a.%(title)s.b",  // a dot on each side of a field makes no ".."
                               "%(a..b)s", "100%% %(title)s"}) {
        EXPECT_EQ(filename_template_problem(usable), std::nullopt) << usable;
    }
    // One forbidden piece in the literal text is enough, wherever it stands. The message is
    // compared word for word and is the same for each refusal.
    for (const char* refused : {
             "../../victim/%(title)s", "%(title)s/..", "/etc/%(title)s", "Music/%(title)s",
             "%(artist)s\\%(title)s", "..%(title)s", "%(title)s..",
             "%(title|../x)s",   // a field's default text is the template's own
             "%(title&a\\b|)s",  // and so is its replacement text
             "%(title..",        // no field: all of it is outside one
             "%(title)d..",      // only "%(...)s" is a field
         }) {
        EXPECT_EQ(filename_template_problem(refused),
                  "The filename template must be a file name such as %(artist)s - %(title)s: it "
                  "cannot hold /, \\ or .., which would lead out of the output folder.")
            << refused;
    }
}

TEST(FilenameTemplatesTest, ToYtdlpTemplateTranslatesEveryOccurrence) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // In yt-dlp syntax a comma lists fields to try in turn and "|" starts the default, so a
    // missing artist becomes the uploader and then "Unknown". Only exact "%(name)s" matches are
    // translated: "%(artist)d" and "%(Artist)s" pass through, as do fields without a special rule.
    // A "/" also passes, because refusing it is the job of filename_template_problem.
    const std::vector<Case> cases{
        {"%(artist)s - %(title)s", "%(artist,uploader|Unknown)s - %(title)s"},
        {"%(site)s - %(title)s", "%(webpage_url_domain,extractor_key)s - %(title)s"},
        {"%(original_filename)s", "%(title)s"},
        {"%(track_number)s - %(title)s", "%(track_number,playlist_index|00)s - %(title)s"},
        {"%(playlist_index)s %(album)s", "%(playlist_index|00)s %(album|Unknown)s"},
        {"%(artist)s/%(artist)s", "%(artist,uploader|Unknown)s/%(artist,uploader|Unknown)s"},
        {"%(title)s [%(year)s] %(id)s", "%(title)s [%(year)s] %(id)s"},
        {"%(artist)d %(Artist)s", "%(artist)d %(Artist)s"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(to_ytdlp_template(c.input), c.expected);
    }
}

TEST(FilenameTemplatesTest, SanitizeFilename) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // One short of the limit of 200, so that the next character lands right on the cut. For x199 +
    // " y" the cut keeps 200 characters, the last a space, which is then trimmed to leave 199:
    // trimming has to happen after the cut as well.
    const std::string x199(199, 'x');
    // Compatibility decomposition has to come before the search for forbidden characters, or a
    // full-width solidus would turn into "/" too late to be replaced. Forbidden characters,
    // controls and underscores become spaces, and runs of white space shrink to one: "a_b__c"
    // gives "a b c". Text with nothing left becomes "untitled". The row with the NUL passes its
    // length of 7, as the string would otherwise end at the NUL.
    const std::vector<Case> cases{
        {"", "untitled"},
        {"Artist - Song", "Artist - Song"},
        {"AC/DC", "AC DC"},
        {"a_b__c", "a b c"},
        {"__init__.py", "init .py"},
        {"_.hidden", ".hidden"},  // dots go before underscores turn into spaces
        {"name._", "name."},
        {"  ..name..  ", "name"},
        {"What? <Really> \"yes\" | no * 2:1", "What Really yes no 2 1"},
        {"/etc/passwd", "etc passwd"},
        {"C:\\x", "C x"},
        {"..", "untitled"},
        {".", "untitled"},
        {". . .", "untitled"},
        {"<>:\"/\\|?*", "untitled"},
        {std::string("a\0b\x1f"
                     "c\x7f"
                     "d",
                     7),
         "a b c\x7f"
         "d"},
        {"tab\there\nnew\r", "tab here new"},
        {"\uFB01le", "file"},
        {"\uFF21\uFF22\uFF23\uFF11", "ABC1"},
        {"caf\u00e9", "cafe\u0301"},
        {"cafe\u0301", "cafe\u0301"},
        {"a\u00a0b\u3000c", "a b c"},
        {"\u3000 title \u00a0", "title"},
        {"a\u2028b\u0085c", "a b c"},
        {"\u2024\u2024", "untitled"},             // one dot leaders become ".."
        {"\uFF0Fetc\uFF0Fpasswd", "etc passwd"},  // full-width solidus becomes "/"
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {std::string(250, 'x'), std::string(200, 'x')},
        {x199 + " y", x199},
        {x199 + ".y", x199},
        {std::string(198, 'x') + " .y", std::string(198, 'x')},
        {x199 + "\u00e9", x199 + "e"},  // decomposition first, then the cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_filename(c.name), c.expected);
    }
    // Each ill-formed byte reads as one U+FFFD, which counts and is cut like any character.
    EXPECT_EQ(sanitize_filename(std::string(150, 'x') + std::string(100, '\xE2')),
              std::string(150, 'x') + unicode::encode_utf8(std::u32string(50, U'\uFFFD')));
    // The limit counts code points, not bytes: 300 bad bytes become 300 U+FFFD and are cut to 200,
    // which take 600 bytes in UTF-8.
    EXPECT_EQ(unicode::code_point_count(sanitize_filename(std::string(300, '\xC3'))), 200u);
}

// The guarantees every caller relies on, whatever the text was.
void expect_safe_component(const std::string& name) {
    // Must be an ASSERT: front() and back() below are undefined on empty text.
    ASSERT_FALSE(name.empty());
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_NE(name.find_first_not_of(". "), std::string::npos);
    const std::u32string cps = unicode::decode_utf8(name);
    // Decoding and encoding again has to give the same bytes, which is how ill-formed output shows
    // up.
    EXPECT_EQ(unicode::encode_utf8(cps), name) << "not well-formed UTF-8";
    EXPECT_LE(cps.size(), MAX_FILENAME_LENGTH);
    EXPECT_FALSE(unicode::is_space(cps.front()));
    EXPECT_FALSE(unicode::is_space(cps.back()));
    for (const char32_t cp : cps) {
        EXPECT_FALSE(cp < 0x20 ||
                     std::u32string_view(U"<>:\"/\\|?*").find(cp) != std::u32string_view::npos)
            << "code point " << static_cast<std::uint32_t>(cp);
        EXPECT_FALSE(unicode::is_space(cp) && cp != U' ');
    }
    EXPECT_EQ(name.find("  "), std::string::npos);
    EXPECT_EQ(name.find('_'), std::string::npos);
}

// Random joins reach mixtures that no table lists, such as a cut that lands next to a dot or a
// space. The s suffix on "\0" matters: without it that piece would be an empty string.
TEST(FilenameTemplatesTest, SanitizeFilenameGivesASafeComponentForHostileText) {
    // Pieces that have broken file names before: separators, drive letters, controls, dots,
    // white space of every kind, compatibility forms that decompose into any of these, and
    // ill-formed UTF-8.
    const std::vector<std::string> pieces{"/",          "\\",        "..",     ".",
                                          " ",          "_",         ":",      "C:",
                                          "\0"s,        "\x01",      "\x1f",   "\t",
                                          "\n",         "\x7f",      "\u00a0", "\u3000",
                                          "\u2028",     "\u0085",    "\u200b", "\uFB01",
                                          "\uFF0F",     "\uFF3C",    "\u2024", "\u2025",
                                          "\uFE52",     "\uFF0E",    "\u2100", "e\u0301",
                                          "\u00e9",     "\xFF",      "\xC3",   "\xED\xA0\x80",
                                          "\U0001F600", "a",         "Z",      "9",
                                          "-",          "%(title)s", "CON",    "<",
                                          ">",          "?",         "*",      "|",
                                          "\""};
    // The seed is fixed and the standard defines this generator's output, so a failing round can
    // be repeated. Plain % is used because the results of the standard distributions differ
    // between libraries.
    std::mt19937 random(20240615);
    for (int round = 0; round < 600; ++round) {
        std::string text;
        // The first 500 rounds join 0 to 11 pieces, the last 100 up to 259, enough to pass the
        // length limit.
        const std::size_t count = random() % (round < 500 ? 12 : 260);
        for (std::size_t i = 0; i < count; ++i) {
            text += pieces[random() % pieces.size()];
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        expect_safe_component(sanitize_filename(text));
    }
}

TEST(FilenameTemplatesTest, ApplyFilenameTemplate) {
    using Metadata = std::map<std::string, std::string>;
    struct Case {
        std::string pattern;
        Metadata metadata;
        std::string format;
        std::string expected;
    };
    const std::string three = "%(artist)s - %(album)s - %(title)s";
    // A missing field takes one separator with it, so three without an album gives "A - T", but
    // two missing in a row still leave "A - - T". A missing title reads "Untitled", while an empty
    // one ends as the sanitizer's "untitled". Patterns that cannot be filled in, such as
    // "%(title)d", "%s" or a lone "%", fall back to the title. The extension is added in lower
    // case, unless the name already ends in it in either case: "Song.MP3" stays as it is.
    const std::vector<Case> cases{
        {three, {{"artist", "A"}, {"album", "B"}, {"title", "T"}}, "mp4", "A - B - T.mp4"},
        {three, {{"artist", "A"}, {"title", "T"}}, "mp4", "A - T.mp4"},
        {three, {{"title", "T"}}, "mp4", "T.mp4"},
        {three, {{"album", "B"}, {"title", "T"}}, "mp4", "B - T.mp4"},
        {"%(artist)s - %(album)s - %(genre)s - %(title)s",
         {{"artist", "A"}, {"title", "T"}},
         "mp4",
         "A - - T.mp4"},
        {"%(foo)s - %(title)s", {{"artist", "A"}, {"title", "T/x"}}, "mp4", "T x.mp4"},
        {"%(title)d", {{"title", "Song"}}, "mp4", "Song.mp4"},
        {"%(title)s %", {{"title", "Song"}}, "mp4", "Song.mp4"},
        {"%s", {{"title", "Song"}}, "mp4", "Song.mp4"},
        {"%(title)s 100%%", {{"title", "Song"}}, "mp4", "Song 100%.mp4"},
        {"%(title)s", {{"title", "Song.MP3"}}, "mp3", "Song.MP3"},
        {"%(title)s", {{"title", "T"}}, "M4A", "T.m4a"},
        {"%(track_number)s - %(title)s",
         {{"title", "T"}, {"track_number", "01"}},
         "flac",
         "01 - T.flac"},
        {"%(original_filename)s", {}, "mp4", "Untitled.mp4"},
        {"%(original_filename)s", {{"title", "Clip"}}, "webm", "Clip.webm"},
        {"%(original_filename)s",
         {{"title", "Clip"}, {"original_filename", "VID-0042"}},
         "webm",
         "VID-0042.webm"},
        {"%(artist)s - %(original_filename)s",
         {{"title", "Clip"}, {"artist", "A"}, {"original_filename", "take 2"}},
         "mp3",
         "A - take 2.mp3"},
        {"%(original_filename)s",
         {{"title", "Clip"}, {"original_filename", ""}},
         "webm",
         "Clip.webm"},  // an empty name falls back to the title
        {"%(title)s", {{"title", ""}}, "mp4", "untitled.mp4"},  // present but empty stays empty
        {"%(artist)s", {{"title", ""}, {"artist", "-"}}, "mp4", "untitled.mp4"},
        {" - %(artist)s\u3000-\u3000%(title)s - ", {{"title", "T"}}, "mp4", "T.mp4"},
        {"%(year)s - %(title)s", {{"title", "T"}, {"year", "1999"}}, "ogg", "1999 - T.ogg"},
        {"%(site)s - %(title)s",
         {{"title", "Video: Part 1"}, {"site", "youtube"}},
         "mkv",
         "youtube - Video Part 1.mkv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " -> " + c.expected);
        EXPECT_EQ(apply_filename_template(c.pattern, c.metadata, c.format), c.expected);
    }
    // Without a format the extension is mp4.
    EXPECT_EQ(apply_filename_template("%(title)s", {{"title", "T"}}), "T.mp4");
}

TEST(FilenameTemplatesTest, GetUniqueFilepath) {
    test::TempDir dir;
    test::write_file(dir / "song.mp3", "x");
    test::write_file(dir / "song (1).mp3", "x");
    test::write_file(dir / ".profile", "x");
    test::write_file(dir / "archive.tar.gz", "x");
    fs::create_directory(dir / "folder");
    // Links cannot be made everywhere, so the check that needs this one runs only if it exists.
    const bool links = test::make_symlink(dir / "missing-target", dir / "dangling.txt");

    EXPECT_EQ(get_unique_filepath(dir.path(), "free.mp3"), dir / "free.mp3");
    EXPECT_EQ(get_unique_filepath(dir.path(), "free.mp3", "skip"), dir / "free.mp3");
    EXPECT_EQ(get_unique_filepath(dir.path(), "song.mp3"), dir / "song (2).mp3");
    EXPECT_EQ(get_unique_filepath(dir.path(), "song.mp3", "overwrite"), dir / "song.mp3");
    EXPECT_FALSE(get_unique_filepath(dir.path(), "song.mp3", "skip").has_value());
    // The dot that starts ".profile" does not begin an extension, so the number goes last. "ask"
    // numbers the name without asking anyone. In "archive.tar.gz" only ".gz" counts as the
    // extension.
    EXPECT_EQ(get_unique_filepath(dir.path(), ".profile", "ask"), dir / ".profile (1)");
    EXPECT_EQ(get_unique_filepath(dir.path(), "archive.tar.gz"), dir / "archive.tar (1).gz");
    EXPECT_EQ(get_unique_filepath(dir.path(), "folder"), dir / "folder (1)");
    if (links) {
        // A link that leads nowhere still takes its name.
        EXPECT_EQ(get_unique_filepath(dir.path(), "dangling.txt"), dir / "dangling (1).txt");
    }
}

TEST(FilenameTemplatesTest, FormatDurationString) {
    struct Case {
        std::optional<double> seconds;
        std::string expected;
    };
    // Anything that is not a finite number above zero is "Unknown". Fractions are dropped, not
    // rounded: 3725.5 is 3600 + 2 * 60 + 5.5 and gives "1h 2m 5s". Hours appear from 3600 on and
    // never turn into days, so 90061 gives 25 hours.
    const std::vector<Case> cases{
        {std::nullopt, "Unknown"},
        {0.0, "Unknown"},
        {-5.0, "Unknown"},
        {std::numeric_limits<double>::quiet_NaN(), "Unknown"},
        {std::numeric_limits<double>::infinity(), "Unknown"},
        {0.4, "0m 0s"},
        {59.9, "0m 59s"},
        {61.0, "1m 1s"},
        {3599.99, "59m 59s"},
        {3600.0, "1h 0m 0s"},
        {3725.5, "1h 2m 5s"},
        {90061.0, "25h 1m 1s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_duration_string(c.seconds), c.expected);
    }
}

TEST(FilenameTemplatesTest, FormatFilesize) {
    struct Case {
        std::int64_t bytes;
        std::string expected;
    };
    // The unit is chosen from the exact count before rounding, so 1048575, one byte short of a
    // megabyte, prints as "1024.0 KB". GB is the largest unit and has two decimals, the others
    // one. Negative counts stay in bytes.
    const std::vector<Case> cases{
        {0, "0 B"},
        {1023, "1023 B"},
        {-1, "-1 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // 1.25 rounds half to even, as Python does
        {1331, "1.3 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5905580032, "5.50 GB"},
        {std::numeric_limits<std::int64_t>::max(), "8589934592.00 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_filesize(c.bytes), c.expected);
    }
    EXPECT_EQ(format_filesize(1023), "1023 B");
    EXPECT_EQ(format_filesize(2048u), "2.0 KB");
    // This value has to stay unsigned; read as a signed number it would be -1 and print as "-1 B".
    EXPECT_EQ(format_filesize(std::numeric_limits<std::uint64_t>::max()), "17179869184.00 GB");
}

TEST(FilenameTemplatesTest, FormatFilesizeOfFractionalSizesPrintsLikePython) {
    struct Case {
        double bytes;
        std::string expected;
    };
    // Below 1024 a double prints as Python's repr does: the shortest digits that read back as the
    // same value, ".0" on whole numbers, and an exponent below 1e-4 or from 1e16 up. Each negative
    // value is below 1024, so even -1e20 stays in bytes. NaN is not less than any limit and so
    // ends up in the last unit.
    const std::vector<Case> cases{
        {0.0, "0.0 B"},
        {-0.0, "-0.0 B"},
        {512.0, "512.0 B"},
        {512.5, "512.5 B"},
        {0.1, "0.1 B"},
        {1e-05, "1e-05 B"},
        {0.0001, "0.0001 B"},
        {1023.9999999999999, "1023.9999999999999 B"},
        {-1e20, "-1e+20 B"},
        {-1.5e16, "-1.5e+16 B"},
        {-1234567890123456.0, "-1234567890123456.0 B"},
        {1024.0, "1.0 KB"},
        {1536.7, "1.5 KB"},
        {1073741824.0, "1.00 GB"},
        {std::numeric_limits<double>::infinity(), "inf GB"},
        {-std::numeric_limits<double>::infinity(), "-inf B"},
        {std::numeric_limits<double>::quiet_NaN(), "nan GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_filesize(c.bytes), c.expected);
    }
}

TEST(FilenameTemplatesTest, GetSiteFromUrl) {
    struct Case {
        std::string url;
        std::string site;
    };
    const std::vector<Case> cases{
        {"https://www.youtube.com/watch?v=x", "youtube"},
        {"https://music.youtube.com/x", "youtube"},
        {"https://WWW.BBC.co.uk/news", "co"},
        {"https://soundcloud.com/a", "soundcloud"},
        {"http://localhost:8080/x", "localhost:8080"},
        {"https://www.example.com:8443/", "example"},
        {"https://user@www.vimeo.com/1", "vimeo"},
        {"https://www.com/", "com"},
        {"https://192.168.1.20/", "1"},
        {"https://example.com./", "com"},
        {"https://.com/", ""},
        {"example.com/path", ""},
        {"", ""},
        {"https://[::1/", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(get_site_from_url(c.url), c.site);
    }
}

}  // namespace
}  // namespace tavisk
