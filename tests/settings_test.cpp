/*
 * These tests drive a Settings object over a JSON file at config/settings.json under a temporary
 * portable folder and pin what it returns and what it writes. Most of them put bytes on disk
 * first, construct Settings on that folder, read through the typed accessors or get(), then call
 * set() and parse the file again. Since set() saves the merged data at once, a second Settings on
 * the same folder shows what reached the disk rather than what is held in memory. The defaults are
 * spelled out as a section list, an accessor checklist and one complete file text, so a changed
 * default has to be changed in each place that names it.
 */
#include "app/config/settings.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/file_utils.h"
#include "app/utils/platform.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The order counts as well as the names: tests compare this list with the key order of the loaded
// data and of the saved file. A new default section must be inserted at the position where it is
// written.
const std::vector<std::string> DEFAULT_SECTIONS = {
    "general",       "download", "audio",        "video",    "subtitles",     "accessibility",
    "notifications", "filename", "organization", "metadata", "normalization", "duplicate_detection",
    "tags",          "network",  "sponsorblock",
};

// Keys come back in the order the object iterates them, unsorted on purpose, so that comparisons
// also catch a change of order.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives entries in no specified order, so they are sorted to allow
    // comparison with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The text as the settings file holds it: with the platform's line ends.
std::string with_line_ends(const std::string& text) {
    // With a line end of "\r\n", "a\nb" becomes "a\r\nb"; with "\n" the text comes out unchanged.
    std::string converted;
    for (const char c : text) {
        if (c == '\n') {
            converted += platform::line_end();
        } else {
            converted += c;
        }
    }
    return converted;
}

// What every typed accessor gives when nothing usable is stored.
void expect_accessor_defaults(const Settings& settings, const fs::path& portable) {
    // This is the one default that depends on where the program lives, which is why the portable
    // folder is passed in.
    EXPECT_EQ(settings.default_output_folder(), (portable / "media").string());
    EXPECT_EQ(settings.duplicate_behavior(), "rename");
    EXPECT_EQ(settings.concurrent_downloads(), 1);
    EXPECT_EQ(settings.retry_count(), 3);
    EXPECT_EQ(settings.speed_limit(), 0);
    EXPECT_EQ(settings.default_audio_format(), "mp3");
    EXPECT_EQ(settings.default_audio_quality(), "best");
    EXPECT_EQ(settings.default_video_format(), "mp4");
    EXPECT_EQ(settings.default_video_quality(), "best");
    EXPECT_TRUE(settings.screen_reader_announcements());
    EXPECT_EQ(settings.progress_announce_interval(), 5);
    EXPECT_EQ(settings.filename_template(), "%(title)s");
    EXPECT_EQ(settings.filename_template_name(), "title");
    EXPECT_EQ(settings.organization_mode(), "none");
    EXPECT_FALSE(settings.normalization_enabled());
    EXPECT_EQ(settings.normalization_mode(), "off");
    EXPECT_EQ(settings.target_lufs(), "-16");
    EXPECT_EQ(settings.duplicate_detection_mode(), "ask");
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own dir_ and
// no settings file.
class SettingsTest : public ::testing::Test {
  protected:
    fs::path settings_file() const { return dir_ / "config" / "settings.json"; }

    // Creates the config folder itself because tests call this before any Settings exists. Calling
    // it again replaces the previous file, which the table-driven tests rely on.
    void write_settings(const std::string& bytes) {
        fs::create_directories(dir_ / "config");
        write_file(settings_file(), bytes);
    }

    TempDir dir_;
};

TEST_F(SettingsTest, WithoutAFileEverythingIsDefaultAndNothingIsWritten) {
    Settings settings(dir_.path());
    expect_accessor_defaults(settings, dir_.path());
    EXPECT_TRUE(fs::is_directory(dir_ / "media"));
    EXPECT_TRUE(fs::is_directory(dir_ / "config" / "temp"));
    // The temp folder's default is stored as a full path, unlike the output folder, whose stored
    // default is an empty string resolved on reading.
    EXPECT_EQ(settings.get("download", "temp_directory"), (dir_ / "config" / "temp").string());
    EXPECT_EQ(settings.get("general", "check_updates"), true);
    EXPECT_EQ(settings.get("notifications", "notify_playlist"), true);
    EXPECT_EQ(settings.get("metadata", "edit_before_download"), false);
    EXPECT_EQ(keys_of(settings.data()), DEFAULT_SECTIONS);
    // Checked after construction and a round of reads, so neither of them may save; the file first
    // appears with a set().
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(settings.config_path(), settings_file());
}

// Pins the whole layout: two-space indent, section and key order, letters such as ö left
// unescaped, and the platform's line ends.
TEST_F(SettingsTest, FirstSetWritesTheWholeFileByteForByte) {
    Settings settings(dir_.path());
    ASSERT_TRUE(settings.set("metadata", "default_artist", "Björk"));

    // The raw string stops right after the closing brace, so the saved file must not end with a
    // line break either.
    std::string expected = R"({
  "general": {
    "default_output_folder": "",
    "duplicate_file_behavior": "rename",
    "language": "en",
    "check_updates": true
  },
  "download": {
    "concurrent_downloads": 1,
    "retry_count": 3,
    "temp_directory": @TEMP@,
    "speed_limit": 0,
    "resume_on_start": false
  },
  "audio": {
    "default_format": "mp3",
    "default_quality": "best"
  },
  "video": {
    "default_format": "mp4",
    "default_quality": "best"
  },
  "subtitles": {
    "default_subtitle_option": "none",
    "languages": "en.*",
    "automatic": false,
    "format": "srt"
  },
  "accessibility": {
    "screen_reader_announcements": true,
    "progress_announce_interval": 5
  },
  "notifications": {
    "enabled": true,
    "notify_started": true,
    "notify_completed": true,
    "notify_failed": true,
    "notify_cancelled": true,
    "notify_playlist": true
  },
  "filename": {
    "template": "%(title)s",
    "template_name": "title"
  },
  "organization": {
    "mode": "none"
  },
  "metadata": {
    "edit_before_download": false,
    "default_artist": "Björk",
    "default_album": "",
    "default_genre": ""
  },
  "normalization": {
    "enabled": false,
    "mode": "off",
    "target_lufs": "-16"
  },
  "duplicate_detection": {
    "mode": "ask"
  },
  "tags": {
    "embed_chapters": false,
    "split_chapters": false,
    "embed_metadata": false,
    "embed_cover": false
  },
  "network": {
    "proxy": "",
    "cookies": "none",
    "cookies_browser": "firefox",
    "cookies_profile": "",
    "cookies_file": ""
  },
  "sponsorblock": {
    "mode": "off",
    "categories": [
      "sponsor"
    ]
  }
})";
    // The 6 is the length of "@TEMP@". The placeholder stands without quotes because dump()
    // supplies them and also escapes the path, so a backslash in it appears doubled as it does in
    // the file.
    expected.replace(expected.find("@TEMP@"), 6,
                     Json(path_to_utf8(dir_ / "config" / "temp")).dump());
    EXPECT_EQ(read_file(settings_file()), with_line_ends(expected));
    // The atomic save leaves no temporary sibling behind.
    EXPECT_EQ(folder_entries(dir_ / "config"), (std::vector<std::string>{"settings.json", "temp"}));
}

TEST_F(SettingsTest, PartialFileMergesOverDefaultsAndKeepsItsTempFolderWhenMoved) {
    write_settings(R"({"download": {"speed_limit": 1048576}})");
    {
        Settings settings(dir_.path());
        EXPECT_EQ(settings.speed_limit(), 1048576);
        EXPECT_EQ(settings.concurrent_downloads(), 1);
        EXPECT_EQ(settings.default_audio_format(), "mp3");
        // The file named just speed_limit, yet it sits fourth here: stored values are laid into
        // the default section, which keeps its own key order.
        EXPECT_EQ(keys_of(*settings.get("download")),
                  (std::vector<std::string>{"concurrent_downloads", "retry_count", "temp_directory",
                                            "speed_limit", "resume_on_start"}));
        // Saving one audio key writes the merged whole, so the default temp folder is now in the
        // file as a full path. The rest of the test depends on that.
        ASSERT_TRUE(settings.set("audio", "default_format", "flac"));
    }
    const Json saved = Json::parse(read_file(settings_file()));
    EXPECT_EQ(keys_of(saved), DEFAULT_SECTIONS);
    const std::string old_temp = (dir_ / "config" / "temp").string();
    EXPECT_EQ(saved["download"]["temp_directory"], old_temp);

    // The installation is moved: the stored temp folder is kept, the media folder follows.
    TempDir moved;
    fs::create_directories(moved / "config");
    fs::copy_file(settings_file(), moved / "config" / "settings.json");
    Settings settings(moved.path());
    // The stored path wins over the default of the new location, which would be config/temp under
    // moved.
    EXPECT_EQ(settings.get("download", "temp_directory"), old_temp);
    EXPECT_EQ(settings.speed_limit(), 1048576);
    EXPECT_EQ(settings.default_audio_format(), "flac");
    // The saved output folder is an empty string, so it is worked out from the folder this object
    // was given.
    EXPECT_EQ(settings.default_output_folder(), (moved / "media").string());
}

// Default keys come first in default order, then unknown ones in file order, then those added by
// set(). So "language" stays third in "general" although the file has it between extra_two and
// extra_one.
TEST_F(SettingsTest, UnknownSectionsAndKeysSurviveInTheFilesOrder) {
    write_settings(R"({"zeta": {"b": 1, "a": [true]},
                       "general": {"extra_two": 2, "language": "fr", "extra_one": {"x": null}},
                       "alpha": "text"})");
    Settings settings(dir_.path());
    settings.set("general", "added_later", "z");
    settings.set("new_section", "key", 1.5);

    const Json saved = Json::parse(read_file(settings_file()));
    std::vector<std::string> sections = DEFAULT_SECTIONS;
    // "zeta" precedes "alpha" because the file has them that way round; a sorting JSON type would
    // fail here.
    sections.insert(sections.end(), {"zeta", "alpha", "new_section"});
    EXPECT_EQ(keys_of(saved), sections);
    EXPECT_EQ(
        keys_of(saved["general"]),
        (std::vector<std::string>{"default_output_folder", "duplicate_file_behavior", "language",
                                  "check_updates", "extra_two", "extra_one", "added_later"}));
    EXPECT_EQ(keys_of(saved["zeta"]), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(saved["general"]["language"], "fr");
    // A null inside an unknown value is data to keep, not a sign that the key should be dropped.
    EXPECT_EQ(saved["general"]["extra_one"], Json::parse(R"({"x": null})"));
    EXPECT_EQ(saved["alpha"], "text");
    EXPECT_EQ(saved["new_section"]["key"], 1.5);
}

TEST_F(SettingsTest, NonAsciiFolderIsWrittenUnescapedAndReadBackIdentically) {
    // The name goes through the UTF-8 helpers in both directions, so the test does not depend on
    // the platform's narrow text encoding.
    const std::string folder = path_to_utf8(dir_ / path_from_utf8("Música für Ångström"));
    {
        Settings settings(dir_.path());
        settings.set("general", "default_output_folder", folder);
    }
    const std::string text = read_file(settings_file());
    EXPECT_NE(text.find("Música für Ångström"), std::string::npos);
    EXPECT_FALSE(test::has_unicode_escape(text)) << text;

    // A new object has to get the folder from disk, which proves the round trip rather than the
    // first object's memory.
    Settings settings(dir_.path());
    EXPECT_EQ(settings.get("general", "default_output_folder"), folder);
    EXPECT_EQ(settings.default_output_folder(), folder);
}

// A file is taken whole or not at all. The truncated case already holds a complete "language":
// "de" and the two-documents case a complete first object, yet both must read as "en".
TEST_F(SettingsTest, UnusableFileIsIgnoredAndLeftUntouchedUntilTheNextSet) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // empty: no file at all
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"white space only", " \n\t"},
        {"not UTF-8 inside a string", "{\"general\": {\"language\": \"caf\xe9\"}}"},
        {"not UTF-8 at all", "\xff\xfe{}"},
        {"truncated", "{\"general\": {\"language\": \"de\", \"check_upd"},
        {"not JSON", "language = de"},
        {"two documents", "{\"general\": {\"language\": \"de\"}} {}"},
        {"comment", "{\"general\": {\"language\": \"de\"} // why\n}"},
        {"JSON array", "[{\"general\": {\"language\": \"de\"}}]"},
        {"JSON string", "\"general\""},
        {"JSON number", "42"},
        {"JSON null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, since the set() at the end of one would otherwise leave a
        // valid file for the next.
        TempDir portable;
        const fs::path file = portable / "config" / "settings.json";
        if (c.bytes) {
            fs::create_directories(portable / "config");
            write_file(file, *c.bytes);
        }

        Settings settings(portable.path());
        expect_accessor_defaults(settings, portable.path());
        EXPECT_EQ(settings.get("general", "language"), "en");
        EXPECT_EQ(keys_of(settings.data()), DEFAULT_SECTIONS);
        // An explicit second load must leave the bad bytes alone just as the constructor did.
        settings.load();
        if (c.bytes) {
            EXPECT_EQ(read_file(file), *c.bytes);
        } else {
            EXPECT_FALSE(fs::exists(file));
        }

        // The first set() replaces the unusable text with a full file: the defaults plus this one
        // change.
        ASSERT_TRUE(settings.set("general", "language", "de"));
        const Json saved = Json::parse(read_file(file));
        EXPECT_EQ(keys_of(saved), DEFAULT_SECTIONS);
        EXPECT_EQ(saved["general"]["language"], "de");
    }
}

// Reading and storing are kept apart: the typed accessors fall back to defaults, while get() and
// the saved file keep the odd values.
TEST_F(SettingsTest, WrongTypesReadAsDefaultsAndAreSavedBackAsTheyWere) {
    const std::string bytes = R"({
        "download": "fast",
        "audio": {"default_format": 3, "default_quality": null},
        "general": {"default_output_folder": 7, "duplicate_file_behavior": ["x"]},
        "accessibility": {"screen_reader_announcements": "yes", "progress_announce_interval": true},
        "normalization": {"enabled": 1, "target_lufs": -16},
        "filename": [],
        "duplicate_detection": {"mode": {"ask": true}}
    })";
    write_settings(bytes);
    Settings settings(dir_.path());
    expect_accessor_defaults(settings, dir_.path());
    // "download" is a string here, so it has no keys and the caller's fallback is returned.
    EXPECT_EQ(settings.get("download", "speed_limit", 9), 9);
    EXPECT_EQ(settings.get("filename", "template"), nullptr);
    // With a section name alone, get() returns a pointer, which is not null even though the
    // section is a string and not an object.
    ASSERT_NE(settings.get("download"), nullptr);
    EXPECT_EQ(*settings.get("download"), "fast");
    // get() hands back the stored number, whereas target_lufs() answers with text.
    EXPECT_EQ(settings.get("normalization", "target_lufs"), -16);
    EXPECT_EQ(read_file(settings_file()), bytes);

    // "general" is an object, so this adds one key to it and leaves the wrongly typed values
    // beside it and in other sections as they were.
    ASSERT_TRUE(settings.set("general", "language", "de"));
    Json saved = Json::parse(read_file(settings_file()));
    EXPECT_EQ(saved["download"], "fast");
    EXPECT_EQ(saved["filename"], Json::array());
    EXPECT_EQ(saved["audio"]["default_format"], 3);
    EXPECT_EQ(saved["normalization"]["target_lufs"], -16);
    EXPECT_EQ(saved["general"]["default_output_folder"], 7);

    // Setting a key of a section held as something else makes the section an object.
    ASSERT_TRUE(settings.set("download", "speed_limit", 512000));
    EXPECT_EQ(settings.speed_limit(), 512000);
    EXPECT_EQ(settings.concurrent_downloads(), 1);
    saved = Json::parse(read_file(settings_file()));
    // The string is replaced by an object holding just the new key. The other download defaults
    // are not written back, so the 1 from concurrent_downloads() above comes from the accessor.
    EXPECT_EQ(saved["download"], Json::parse(R"({"speed_limit": 512000})"));
}

// A template from the file is checked as the dialog checks a typed one: one that would lead out
// of the output folder reads as the default.
TEST_F(SettingsTest, AFilenameTemplateThatNamesAFolderReadsAsTheDefault) {
    // The first two contain a slash and fall back to the default; the third shows that a template
    // differing from the default is kept when it names no folder.
    const std::pair<std::string, std::string> cases[] = {
        {"../../victim/%(title)s", "%(title)s"},
        {"/etc/%(title)s", "%(title)s"},
        {"%(album)s - %(title)s", "%(album)s - %(title)s"},
    };
    for (const auto& [stored, read] : cases) {
        SCOPED_TRACE(stored);
        // The nested braces build {"filename": {"template": stored}}, and dump() takes care of any
        // escaping.
        write_settings(Json{{"filename", {{"template", stored}}}}.dump());
        EXPECT_EQ(Settings(dir_.path()).filename_template(), read);
    }
}

// The range is checked before negatives become 0: -2147483649 lies one below the int range and
// gives the default 3, not 0. Likewise 18446744073709551615 would wrap to -1 if cut down to an
// int, and must give 3. For 2.5 the 3 is the default, not a rounding.
TEST_F(SettingsTest, IntegerAccessorsTakeOnlyIntegralNumbersThatFit) {
    struct Case {
        // Raw JSON text pasted into the file, so "\"5\"" is stored as a string and "true" as a
        // boolean.
        const char* stored;
        int expected;
    };
    // A negative count is read as none.
    const std::vector<Case> cases = {
        {"4", 4},
        {"-1", 0},
        {"-3", 0},
        {"0", 0},
        {"3.0", 3},
        {"2.5", 3},
        {"\"5\"", 3},
        {"true", 3},
        {"null", 3},
        {"2147483647", 2147483647},
        {"2147483648", 3},
        {"-2147483649", 3},
        {"18446744073709551615", 3},
        {"1e300", 3},
        {"-0.0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        write_settings(std::string(R"({"download": {"retry_count": )") + c.stored + "}}");
        Settings settings(dir_.path());
        EXPECT_EQ(settings.retry_count(), c.expected);
    }
}

TEST_F(SettingsTest, GetGivesTheLiveSectionAndDefaultsForWhatIsMissing) {
    Settings settings(dir_.path());
    // The pointer leads into the live data: writing through it is seen by the next get() but saves
    // nothing.
    Json* general = settings.get("general");
    ASSERT_NE(general, nullptr);
    (*general)["language"] = "sv";
    EXPECT_EQ(settings.get("general", "language"), "sv");
    EXPECT_EQ(settings.get("nowhere"), nullptr);
    // With a key but no fallback, a missing value compares equal to null; with a fallback, as on
    // the next line, the fallback comes back.
    EXPECT_EQ(settings.get("nowhere", "key"), nullptr);
    EXPECT_EQ(settings.get("nowhere", "key", "fallback"), "fallback");
    EXPECT_EQ(settings.get("general", "nokey", false), false);

    // Load starts again from untouched defaults.
    settings.load();
    EXPECT_EQ(settings.get("general", "language"), "en");

    // set() creates a section that does not exist yet, and the new object below finds it on disk.
    ASSERT_TRUE(settings.set("brand_new", "flag", true));
    ASSERT_NE(settings.get("brand_new"), nullptr);
    EXPECT_EQ(settings.get("brand_new", "flag"), true);
    Settings reloaded(dir_.path());
    EXPECT_EQ(reloaded.get("brand_new", "flag"), true);
}

TEST_F(SettingsTest, MediaAndLegacyFoldersMeanNoFolderChosen) {
    Settings settings(dir_.path());
    // Removed after construction so that the last check of this test shows the later calls making
    // the folder again.
    fs::remove(dir_ / "media");
    const std::string media = (dir_ / "media").string();
    // This is worked out from the text of the paths alone. If they have different roots, such as
    // two drives, the result is empty, and an empty path is expected to count as the default too.
    const fs::path relative_media = (dir_ / "media").lexically_relative(fs::current_path());

    struct Case {
        std::string path;
        bool expected;
    };
    // Different spellings of the media folder must match, but its subfolder, its parent and
    // "media2" must not, so comparing prefixes would not do.
    std::vector<Case> cases = {
        {"", true},
        {media, true},
        {media + "/", true},
        {(dir_ / "media//").string(), true},
        {(dir_ / "config" / ".." / "media").string(), true},
        {(dir_ / "." / "media" / ".").string(), true},
        {relative_media.string(), true},
        {(dir_ / "media" / "sub").string(), false},
        {dir_.path().string(), false},
        {(dir_ / "media2").string(), false},
        // The same folder exactly where file names ignore case.
        {(dir_ / "MEDIA").string(),
         platform::case_folded("MEDIA") == platform::case_folded("media")},
    };
    // With an empty legacy path the second entry would be a bare "/", which must not count as the
    // default, so these cases are added just where such a path exists.
    if (!LEGACY_DEFAULT_OUTPUT.empty()) {
        cases.push_back({LEGACY_DEFAULT_OUTPUT.string(), true});
        cases.push_back({LEGACY_DEFAULT_OUTPUT.string() + "/", true});
        cases.push_back({LEGACY_DEFAULT_OUTPUT.parent_path().string(), false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(settings.is_default_output_folder(c.path), c.expected);
        settings.set("general", "default_output_folder", c.path);
        // A chosen folder comes back exactly as it was stored, while every spelling of the default
        // comes back as the one media path.
        EXPECT_EQ(settings.default_output_folder(), c.expected ? media : c.path);
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "media"));
}

TEST_F(SettingsTest, UnwritablePortableFolderKeepsChangesInMemory) {
    // A regular file in the place of a parent folder means nothing can be created beneath it,
    // whatever rights the user has.
    write_file(dir_ / "plain", "x");
    for (const fs::path& portable : {dir_ / "plain" / "app", fs::path("/proc/tavisk-nope")}) {
        SCOPED_TRACE(portable.string());
        // The optional lets the constructor run inside the no-throw check while the object stays
        // alive for the checks after it.
        std::optional<Settings> settings;
        ASSERT_NO_THROW(settings.emplace(portable));
        EXPECT_EQ(settings->speed_limit(), 0);
        // The path is still reported although the folder cannot be made, so callers must not take
        // it as proof that the folder exists.
        EXPECT_EQ(settings->default_output_folder(), (portable / "media").string());

        // Starts as true so that the check below can pass only through the value set() returned.
        bool saved = true;
        ASSERT_NO_THROW(saved = settings->set("download", "speed_limit", 2097152));
        EXPECT_FALSE(saved);
        // A false result means the change is not on disk, not that it was refused: it stays in
        // force for this object.
        EXPECT_EQ(settings->speed_limit(), 2097152);
        EXPECT_EQ(settings->get("download", "speed_limit"), 2097152);
        EXPECT_FALSE(fs::exists(portable / "config" / "settings.json"));
    }
    EXPECT_EQ(read_file(dir_ / "plain"), "x");
}

TEST_F(SettingsTest, TextThatIsNotUtf8IsSavedWithReplacementCharacters) {
    Settings settings(dir_.path());
    bool saved = false;
    // The bytes FF and FE cannot occur in UTF-8. Each becomes its own U+FFFD, stored as EF BF BD,
    // so the four bytes given here are read back as eight.
    ASSERT_NO_THROW(saved = settings.set("metadata", "default_album", std::string("ab\xff\xfe")));
    EXPECT_TRUE(saved);
    Settings reloaded(dir_.path());
    EXPECT_EQ(reloaded.get("metadata", "default_album"), "ab\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tavisk
