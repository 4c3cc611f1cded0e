/*
 * Checks how the settings window's form is filled from the stored settings and written back, and
 * how the installed tools are described in rows. The form holds its choices as list positions, so
 * the tests write a settings file in a temporary folder, load it, change the form, save it and
 * read the file again through a new store. Translated lists may change the labels but not the
 * stored values. The later tests run a scripted program in the place of yt-dlp and FFmpeg and
 * compare the resulting rows by text and order.
 */
#include "app/config/settings_form.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "app/config/settings.h"
#include "app/core/engine.h"
#include "app/core/ffmpeg.h"
#include "app/core/js_runtime.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// One setting with its JSON value, used both as input for store_with and as the expected result of
// on_disk. Section and key are bare pointers and must outlive the object, which string literals
// do.
struct Stored {
    const char* section;
    const char* key;
    Json value;
};

// GoogleTest makes a new fixture object for each TEST_F, so each test has a temporary folder of
// its own and no settings file carries over. Within one test, repeated saves and store_with calls
// share the folder.
class SettingsFormTest : public ::testing::Test {
  protected:
    // This has to follow the store's own layout, config/settings.json below the folder given to
    // Settings. Otherwise store_with would write a file that no store reads, and the check that no
    // file exists would prove nothing.
    fs::path settings_file() const { return dir_ / "config" / "settings.json"; }
    // The folder that the form shows when no other is stored. It is converted to UTF-8 because the
    // form holds folders as text.
    std::string media_folder() const { return path_to_utf8(dir_ / "media"); }

    // A settings file holding exactly these values (over the defaults), and a store over it.
    Settings store_with(const std::vector<Stored>& values) {
        // Indexing with a new section creates it, and further values of the same section join it.
        // Keys that are not listed stay out of the file and come from the defaults.
        Json document = Json::object();
        for (const Stored& v : values) {
            document[v.section][v.key] = v.value;
        }
        fs::create_directories(dir_ / "config");
        // The whole file is replaced, so values from an earlier call in the same test are gone. It
        // must be on disk before the store over it is made.
        write_file(settings_file(), document.dump(2));
        return Settings(dir_.path());
    }

    // What is on disk now, read by a fresh store.
    Json on_disk(const char* section, const char* key) const {
        // A new store each time looks past whatever the store under test holds in memory. A key
        // that is missing from the file gives its default here, so an expected value proves a
        // write only if it differs from that default.
        return Settings(dir_.path()).get(section, key);
    }

    // The base folder for each Settings object of a test. The settings file and the media folder
    // both lie below it.
    TempDir dir_;
};

// Every control away from its default, with an entry that sits neither first nor last where
// the list allows it, so that an off-by-one in any conversion shows.
SettingsForm changed_form(const std::string& folder) {
    SettingsForm form;
    form.language = 3;  // "Español", after "System language", "English" and "Deutsch"
    form.output_folder = folder;
    // Both folder boxes stand for the one stored output folder, and loading fills both from it.
    // They must hold the same text here, or the form would not come back equal.
    form.out_output_folder = folder;
    form.duplicate = 2;
    form.check_updates = false;
    form.resume_on_start = true;
    // These are places and not values: place 3 of the concurrent list is 4, and place 4 of the
    // retry list 0, 1, 2, 3, 5 is 5.
    form.concurrent = 3;
    form.retry = 4;
    form.speed = 2;
    form.dup_detect = 1;
    form.filename_template = 3;
    // The template text is stored apart from the name of the chosen template, so it is kept even
    // though another entry, place 3, is selected.
    form.custom_template = "%(artist)s - %(title)s";
    form.organization = 5;
    form.audio_format = 2;
    form.audio_quality = 4;
    form.video_format = 2;
    form.video_quality = 5;
    form.meta_edit = true;
    form.default_artist = "Édith & Co ♫";
    form.default_album = "Live";
    form.default_genre = "Chanson";
    form.norm_enabled = true;
    form.norm_mode = 1;
    // Place 2 is stored as the text "-23", while the interval at place 4 further down is stored as
    // the number 10. The JSON type is part of what has to match.
    form.target_lufs = 2;
    form.notif_enabled = false;
    form.notif_started = false;
    form.notif_completed = true;
    form.notif_failed = false;
    form.notif_cancelled = true;
    form.notif_playlist = false;
    form.screen_reader = false;
    form.interval = 4;
    form.options.subtitles = "embed";
    form.options.subtitle_languages = "de,fr";
    form.options.automatic_subtitles = true;
    form.options.subtitle_format = "vtt";
    form.options.embed_chapters = form.options.embed_cover = true;
    form.options.proxy = "socks5://127.0.0.1:1080";
    form.options.cookies = "browser";
    form.options.cookies_browser = "vivaldi";
    form.options.cookies_profile = "Work";
    form.options.sponsorblock = "mark";
    form.options.sponsorblock_categories = {"intro", "music_offtopic"};
    return form;
}

// What changed_form stores: the setting values, not the labels shown.
std::vector<Stored> changed_form_values(const std::string& folder) {
    // These values are written out by hand and must be kept in step with changed_form. They cover
    // part of the form. Fields that are not listed, such as the default album and the proxy, are
    // checked by loading the saved form again.
    return {
        {"general", "default_output_folder", folder},
        {"general", "language", "es"},
        {"general", "duplicate_file_behavior", "skip"},
        {"general", "check_updates", false},
        {"download", "resume_on_start", true},
        {"subtitles", "default_subtitle_option", "embed"},
        {"network", "cookies_browser", "vivaldi"},
        {"sponsorblock", "categories", Json::array({"intro", "music_offtopic"})},
        {"download", "concurrent_downloads", 4},
        {"download", "retry_count", 5},
        {"download", "speed_limit", 1048576},
        {"duplicate_detection", "mode", "always"},
        {"audio", "default_format", "flac"},
        {"audio", "default_quality", "128"},
        {"video", "default_format", "webm"},
        {"video", "default_quality", "480"},
        {"filename", "template_name", "artist_album_title"},
        {"filename", "template", "%(artist)s - %(title)s"},
        {"organization", "mode", "by_artist_album"},
        {"metadata", "edit_before_download", true},
        {"metadata", "default_artist", "Édith & Co ♫"},
        {"normalization", "enabled", true},
        {"normalization", "mode", "loudness"},
        {"normalization", "target_lufs", "-23"},
        {"notifications", "notify_completed", true},
        {"notifications", "notify_failed", false},
        {"accessibility", "screen_reader_announcements", false},
        {"accessibility", "progress_announce_interval", 10},
    };
}

// The comparison of whole forms would also pass if saving and loading were off in the same way,
// for example both by one place. The loop closes that gap by comparing the file with literal
// values.
TEST_F(SettingsFormTest, SaveThenLoadGivesBackEveryControl) {
    const std::string folder = path_to_utf8(dir_ / "my downloads");
    const SettingsForm form = changed_form(folder);
    Settings settings(dir_.path());
    save_settings_form(form, settings);

    EXPECT_EQ(load_settings_form(Settings(dir_.path())), form);
    for (const Stored& s : changed_form_values(folder)) {
        SCOPED_TRACE(std::string(s.section) + "/" + s.key);
        EXPECT_EQ(on_disk(s.section, s.key), s.value);
    }
}

// A German catalogue for the entries of the choices, as the window would put in place.
const test::ScopedCatalogue::Texts GERMAN_CHOICE_LABELS = {
    {"System language", "Systemsprache"},
    {"Rename", "Umbenennen"},
    {"Overwrite", "Überschreiben"},
    {"Skip", "Überspringen"},
    {"1 MB/s", "1 MB/s (de)"},
    {"Always download again", "Immer neu herunterladen"},
    {"Artist - Album - Title", "Künstler - Album - Titel"},
    {"By Artist/Album", "Nach Künstler/Album"},
    {"128 kbps", "128 kbit/s"},
    {"Best Available", "Beste verfügbare"},
    {"Loudness Normalization (EBU R128)", "Lautheitsnormalisierung (EBU R128)"},
    {"-23 LUFS (Broadcast)", "-23 LUFS (Rundfunk)"},
    {"'' is not a whole number", "'' ist keine ganze Zahl"},
};

TEST_F(SettingsFormTest, TranslatedEntriesStoreAndSelectTheSameValues) {
    const std::string folder = path_to_utf8(dir_ / "my downloads");
    // These lists are taken before a catalogue is in place and compared with new ones at the end,
    // so lists that were built once and kept in German would show.
    const SettingsChoiceLists english = settings_choice_lists();
    {
        // The enclosing block sets the life of the catalogue. The English checks after it rely on
        // this object being gone by then.
        const test::ScopedCatalogue german(GERMAN_CHOICE_LABELS);
        // The entries follow the translator in place, also after being shown in English...
        const SettingsChoiceLists lists = settings_choice_lists();
        using List = std::vector<std::string> SettingsChoiceLists::*;
        // The pointer to member picks one of the lists, so a single table can cover them all with
        // a place and the expected text.
        struct Shown {
            List list;
            std::size_t index;
            const char* text;
        };
        // The speed "2 MB/s" has no entry in the catalogue and shows that a label without a
        // translation comes through unchanged. "Best Available" is looked up in both quality
        // lists.
        for (const Shown& shown : std::vector<Shown>{
                 {&SettingsChoiceLists::language, 0, "Systemsprache"},
                 {&SettingsChoiceLists::duplicate, 0, "Umbenennen"},
                 {&SettingsChoiceLists::duplicate, 1, "Überschreiben"},
                 {&SettingsChoiceLists::duplicate, 2, "Überspringen"},
                 {&SettingsChoiceLists::speed, 2, "1 MB/s (de)"},
                 {&SettingsChoiceLists::speed, 3, "2 MB/s"},
                 {&SettingsChoiceLists::dup_detect, 1, "Immer neu herunterladen"},
                 {&SettingsChoiceLists::filename_template, 3, "Künstler - Album - Titel"},
                 {&SettingsChoiceLists::organization, 5, "Nach Künstler/Album"},
                 {&SettingsChoiceLists::audio_quality, 0, "Beste verfügbare"},
                 {&SettingsChoiceLists::audio_quality, 4, "128 kbit/s"},
                 {&SettingsChoiceLists::video_quality, 0, "Beste verfügbare"},
                 {&SettingsChoiceLists::norm_mode, 1, "Lautheitsnormalisierung (EBU R128)"},
                 {&SettingsChoiceLists::target_lufs, 2, "-23 LUFS (Rundfunk)"},
             }) {
            SCOPED_TRACE(shown.text);
            // This must be an ASSERT: with a place past the end, the next line would read outside
            // the vector, so the test has to stop.
            ASSERT_LT(shown.index, (lists.*shown.list).size());
            EXPECT_EQ((lists.*shown.list)[shown.index], shown.text);
        }

        // ... while what the form stores and selects does not.
        Settings settings(dir_.path());
        // Saving and loading both happen with the German labels in place. A conversion that went
        // by the shown text would store a German word here or fail to find its entry again.
        save_settings_form(changed_form(folder), settings);
        for (const Stored& s : changed_form_values(folder)) {
            SCOPED_TRACE(std::string(s.section) + "/" + s.key);
            EXPECT_EQ(on_disk(s.section, s.key), s.value);
        }
        EXPECT_EQ(load_settings_form(Settings(dir_.path())), changed_form(folder));

        // Every entry of the choices that once stored their label's text, one by one.
        struct Choice {
            // The field to set and the values expected in the file, in the order of the list:
            // selecting place i must store values[i]. Numbers are stored as JSON numbers and words
            // in lower case.
            int SettingsForm::*field;
            const char* section;
            const char* key;
            std::vector<Json> values;
        };
        // Place and value drift apart in two of the lists. Retry has no 4, so place 4 stores 5,
        // and the interval stores 5 at place 3 and 10 at place 4.
        for (const Choice& choice : std::vector<Choice>{
                 {&SettingsForm::duplicate,
                  "general",
                  "duplicate_file_behavior",
                  {"rename", "overwrite", "skip"}},
                 {&SettingsForm::concurrent, "download", "concurrent_downloads", {1, 2, 3, 4, 5}},
                 {&SettingsForm::retry, "download", "retry_count", {0, 1, 2, 3, 5}},
                 {&SettingsForm::audio_format,
                  "audio",
                  "default_format",
                  {"mp3", "wav", "flac", "aac", "m4a", "opus", "ogg"}},
                 {&SettingsForm::video_format,
                  "video",
                  "default_format",
                  {"mp4", "mkv", "webm", "mov"}},
                 {&SettingsForm::interval,
                  "accessibility",
                  "progress_announce_interval",
                  {1, 2, 3, 5, 10}},
             }) {
            for (std::size_t i = 0; i < choice.values.size(); ++i) {
                SCOPED_TRACE(std::string(choice.section) + "/" + choice.key + " = " +
                             choice.values[i].dump());
                // Each pass starts from the full changed form and alters one field, so a failure
                // belongs to that choice alone. The store is shared, and each save replaces the
                // value of the pass before.
                SettingsForm form = changed_form(folder);
                form.*choice.field = static_cast<int>(i);
                save_settings_form(form, settings);
                EXPECT_EQ(on_disk(choice.section, choice.key), choice.values[i]);
                EXPECT_EQ(load_settings_form(Settings(dir_.path())).*choice.field,
                          static_cast<int>(i));
            }
        }

        // The sentence for a number choice without a selection is the catalogue's.
        SettingsForm unselected = changed_form(folder);
        // -1 stands for no selection. There is no number to store for it, so the save throws, and
        // the message quotes the empty text of the missing entry.
        unselected.retry = -1;
        try {
            save_settings_form(unselected, settings);
            // ADD_FAILURE records the failure without leaving the test, so the English checks
            // after the block still run.
            ADD_FAILURE() << "saved without a retry count";
        } catch (const SettingsFormError& error) {
            EXPECT_STREQ(error.what(), "'' ist keine ganze Zahl");
        }
    }
    // Without the translator the entries are English again.
    const SettingsChoiceLists after = settings_choice_lists();
    // The second set of lists is made after the catalogue has gone and must equal the first. The
    // last check pins one list to literal words, since two equal lists could still both be wrong.
    EXPECT_EQ(after.duplicate, english.duplicate);
    EXPECT_EQ(after.speed, english.speed);
    EXPECT_EQ(after.language, english.language);
    EXPECT_EQ(english.duplicate, (std::vector<std::string>{"Rename", "Overwrite", "Skip"}));
}

TEST_F(SettingsFormTest, DefaultsLoadAsTheResetValues) {
    // Nothing has been written to the folder yet, so the form consists of defaults alone. The
    // default folder appears in both folder boxes.
    const SettingsForm loaded = load_settings_form(Settings(dir_.path()));
    EXPECT_EQ(loaded.output_folder, media_folder());
    EXPECT_EQ(loaded.out_output_folder, media_folder());
    EXPECT_EQ(loaded.duplicate, 0);
    EXPECT_EQ(loaded.custom_template, "%(title)s");
    // Reset puts back what a fresh installation shows.
    EXPECT_EQ(reset_settings_form(loaded, dir_.path()), loaded);
}

TEST_F(SettingsFormTest, ChoicesLoadByExactMatchOrStayEmpty) {
    struct Case {
        Stored stored;
        int SettingsForm::*field;
        // The expected place, or -1 when the stored value is not on the list. Duplicate detection
        // differs: an unknown word or a value of another type gives place 0, which is "ask".
        int expected;
    };
    // The duplicate behaviour and the formats ignore case, so "OverWrite" gives 1 and "MOV" gives
    // 3, but the template name "Title" finds nothing. Stored values are compared and not labels:
    // "320" is found, "320 kbps" is not. Loudness is compared as text, so neither the number -16
    // nor "-16.0" matches. Numbers must be on the list: 4 retries give -1, and 5 gives place 4.
    const std::vector<Case> cases = {
        {{"general", "duplicate_file_behavior", "OverWrite"}, &SettingsForm::duplicate, 1},
        {{"general", "duplicate_file_behavior", "ignore"}, &SettingsForm::duplicate, -1},
        {{"download", "concurrent_downloads", 8}, &SettingsForm::concurrent, -1},
        {{"download", "concurrent_downloads", 5}, &SettingsForm::concurrent, 4},
        {{"download", "retry_count", 4}, &SettingsForm::retry, -1},
        {{"download", "retry_count", 5}, &SettingsForm::retry, 4},
        {{"download", "speed_limit", 1000}, &SettingsForm::speed, -1},
        {{"download", "speed_limit", 10485760}, &SettingsForm::speed, 5},
        {{"duplicate_detection", "mode", "skip"}, &SettingsForm::dup_detect, 2},
        {{"duplicate_detection", "mode", "sometimes"}, &SettingsForm::dup_detect, 0},
        {{"duplicate_detection", "mode", 2}, &SettingsForm::dup_detect, 0},
        {{"filename", "template_name", "site_title"}, &SettingsForm::filename_template, 6},
        {{"filename", "template_name", "Title"}, &SettingsForm::filename_template, -1},
        {{"organization", "mode", "by_playlist"}, &SettingsForm::organization, 6},
        {{"organization", "mode", "By Site"}, &SettingsForm::organization, -1},
        {{"audio", "default_format", "Ogg"}, &SettingsForm::audio_format, 6},
        {{"audio", "default_format", "aiff"}, &SettingsForm::audio_format, -1},
        {{"audio", "default_quality", "320"}, &SettingsForm::audio_quality, 1},
        {{"audio", "default_quality", "320 kbps"}, &SettingsForm::audio_quality, -1},
        {{"video", "default_format", "MOV"}, &SettingsForm::video_format, 3},
        {{"video", "default_quality", "360"}, &SettingsForm::video_quality, 6},
        {{"video", "default_quality", "4320"}, &SettingsForm::video_quality, -1},
        {{"normalization", "mode", "loudness"}, &SettingsForm::norm_mode, 1},
        {{"normalization", "mode", "Off"}, &SettingsForm::norm_mode, -1},
        {{"normalization", "target_lufs", "-24"}, &SettingsForm::target_lufs, 3},
        {{"normalization", "target_lufs", -16}, &SettingsForm::target_lufs, -1},
        {{"normalization", "target_lufs", "-16.0"}, &SettingsForm::target_lufs, -1},
        {{"accessibility", "progress_announce_interval", 10}, &SettingsForm::interval, 4},
        {{"accessibility", "progress_announce_interval", 4}, &SettingsForm::interval, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored.section) + "/" + c.stored.key + " = " +
                     c.stored.value.dump());
        // The file is written anew with this one value, so the other settings are at their
        // defaults and the cases do not affect each other.
        const SettingsForm form = load_settings_form(store_with({c.stored}));
        EXPECT_EQ(form.*c.field, c.expected);
    }
}

TEST_F(SettingsFormTest, ValuesOfTheWrongTypeLoadWithoutHarm) {
    // Switches are read by truthiness: the number 0 and the empty text are off, and "yes" is on.
    // Free text turns a number into its digits and null into an empty text. A folder that is not
    // text gives the default folder.
    Settings settings = store_with({
        {"general", "duplicate_file_behavior", 3},
        {"general", "check_updates", 0},
        {"general", "default_output_folder", 17},
        {"audio", "default_format", Json::array({"mp3"})},
        {"metadata", "default_artist", 42},
        {"metadata", "default_album", nullptr},
        {"metadata", "edit_before_download", "yes"},
        {"notifications", "notify_failed", ""},
        {"duplicate_detection", "mode", Json::object()},
    });
    const SettingsForm form = load_settings_form(settings);
    EXPECT_EQ(form.output_folder, media_folder());
    EXPECT_EQ(form.duplicate, 0);  // read as its default, "rename"
    EXPECT_FALSE(form.check_updates);
    EXPECT_EQ(form.audio_format, 0);
    EXPECT_EQ(form.default_artist, "42");
    EXPECT_EQ(form.default_album, "");
    EXPECT_TRUE(form.meta_edit);
    EXPECT_FALSE(form.notif_failed);
    EXPECT_EQ(form.dup_detect, 0);

    // Saving writes what the form shows, so the odd values are replaced by proper ones: the object
    // becomes "ask", the 3 becomes "rename", and the number 42 becomes the text "42", which is a
    // different JSON value.
    save_settings_form(form, settings);
    EXPECT_EQ(on_disk("duplicate_detection", "mode"), "ask");
    EXPECT_EQ(on_disk("general", "duplicate_file_behavior"), "rename");
    EXPECT_EQ(on_disk("metadata", "default_artist"), "42");
}

TEST_F(SettingsFormTest, OutputFolderStoresOnlyAChosenFolder) {
    const std::string chosen = path_to_utf8(dir_ / "chosen");
    const std::string typed = path_to_utf8(dir_ / "typed");
    // The texts of the two folder boxes and what the save must store. The general box decides
    // whenever it holds something, and the output box counts only when that one is empty. A result
    // that is the default folder is stored as an empty text.
    struct Case {
        const char* name;
        std::string general;
        std::string output;
        std::string stored;
    };
    // Folders are compared as paths, so a trailing separator still means the default folder. In
    // the second row the general box already decides, and the folder typed in the other box is not
    // used although the stored text ends up empty.
    std::vector<Case> cases = {
        {"default folder", media_folder(), "", ""},
        {"default folder with a trailing separator", media_folder() + "/", typed, ""},
        {"general wins", chosen, typed, chosen},
        {"output when general is empty", "", typed, typed},
        {"output that is the default folder", "", media_folder(), ""},
        {"both cleared", "", "", ""},
    };
    // An earlier default folder is treated like the current one and stored as an empty text. Where
    // the constant is empty, the row would only repeat the one with both boxes cleared.
    if (!LEGACY_DEFAULT_OUTPUT.empty()) {
        cases.push_back({"older default", path_to_utf8(LEGACY_DEFAULT_OUTPUT), "", ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file starts out with another folder, so an empty text found afterwards was written
        // by the save and is not merely a missing key.
        Settings settings = store_with({{"general", "default_output_folder", "/before"}});
        SettingsForm form = load_settings_form(settings);
        form.output_folder = c.general;
        form.out_output_folder = c.output;
        save_settings_form(form, settings);
        EXPECT_EQ(on_disk("general", "default_output_folder"), c.stored);
    }
}

TEST_F(SettingsFormTest, CustomTemplateIsTrimmedAndNeverStoredEmpty) {
    struct Case {
        std::string typed;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"", "%(album)s"},
        {" \t\u3000", "%(album)s"},
        {"  %(artist)s - %(title)s \n", "%(artist)s - %(title)s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The stored template differs from the default "%(title)s". That tells keeping the stored
        // text apart from falling back to the default.
        Settings settings = store_with({{"filename", "template", "%(album)s"}});
        SettingsForm form = load_settings_form(settings);
        EXPECT_EQ(form.custom_template, "%(album)s");
        form.custom_template = c.typed;
        // The genre is trimmed as well, and it is stored in the same save even when the template
        // is left as it was.
        form.default_genre = "  Jazz  ";
        save_settings_form(form, settings);
        EXPECT_EQ(on_disk("filename", "template"), c.stored);
        EXPECT_EQ(on_disk("metadata", "default_genre"), "Jazz");
    }
}

TEST_F(SettingsFormTest, NumericChoiceWithoutSelectionStopsTheSaveWhereItStands) {
    // 8 is not on the list of concurrent downloads and loads as no selection. The other stored
    // values differ from what the form is given below, so each one shows whether the save got as
    // far as its step.
    Settings settings = store_with({
        {"download", "concurrent_downloads", 8},
        {"download", "retry_count", 0},
        {"audio", "default_format", "wav"},
        {"accessibility", "progress_announce_interval", 2},
    });
    SettingsForm form = load_settings_form(settings);
    // The rest of the test rests on this missing selection, so it stops here if the value was
    // found after all.
    ASSERT_EQ(form.concurrent, -1);
    form.output_folder = path_to_utf8(dir_ / "chosen");
    form.check_updates = false;
    form.duplicate = 1;
    form.retry = 4;
    form.audio_format = 0;

    try {
        save_settings_form(form, settings);
        // FAIL leaves the test at once, because the checks that follow describe a save that
        // stopped halfway.
        FAIL() << "the save went through";
    } catch (const SettingsFormError& error) {
        EXPECT_STREQ(error.what(), "'' is not a whole number");
    }
    // Stored before the failing step...
    EXPECT_EQ(on_disk("general", "default_output_folder"), form.output_folder);
    // The save writes setting by setting and takes nothing back when it throws. The general
    // settings come before the concurrent downloads, so their new values are already in the file.
    EXPECT_EQ(on_disk("general", "check_updates"), false);
    EXPECT_EQ(on_disk("general", "duplicate_file_behavior"), "overwrite");
    // ... and nothing from it on.
    EXPECT_EQ(on_disk("download", "concurrent_downloads"), 8);
    // Place 4 was a valid retry choice, but its step comes after the one that failed. The old 0 is
    // still there, and 5 arrives only with the second save.
    EXPECT_EQ(on_disk("download", "retry_count"), 0);
    EXPECT_EQ(on_disk("audio", "default_format"), "wav");

    // The last numeric choice fails too, once everything before it is stored.
    form.concurrent = 1;
    // The concurrent downloads now have a selection, so the save runs on through the retry count
    // and the notifications and stops at the interval. Its stored 2 stays.
    form.interval = -1;
    EXPECT_THROW(save_settings_form(form, settings), SettingsFormError);
    EXPECT_EQ(on_disk("download", "retry_count"), 5);
    EXPECT_EQ(on_disk("notifications", "notify_playlist"), true);
    EXPECT_EQ(on_disk("accessibility", "progress_announce_interval"), 2);
}

TEST_F(SettingsFormTest, ChoicesWithNothingToStoreKeepTheStoredValue) {
    // Apart from the duplicate detection mode, none of these values is on its list, so they load
    // without a selection. The loudness of -16 is a number where the list has texts. It must still
    // be a number afterwards, which shows that the save left it alone.
    Settings settings = store_with({
        {"normalization", "target_lufs", -16},
        {"download", "speed_limit", 1234},
        {"audio", "default_quality", "96"},
        {"video", "default_quality", "4320"},
        {"organization", "mode", "by_year"},
        {"normalization", "mode", "peak"},
        {"filename", "template_name", "custom"},
        {"duplicate_detection", "mode", "skip"},
    });
    SettingsForm form = load_settings_form(settings);
    // The stored "skip" was loaded as place 2. A place past the end must be treated like no
    // selection and not be used to read from the list.
    form.dup_detect = 3;  // outside the list
    save_settings_form(form, settings);
    for (const Stored& s : std::vector<Stored>{
             {"normalization", "target_lufs", -16},
             {"download", "speed_limit", 1234},
             {"audio", "default_quality", "96"},
             {"video", "default_quality", "4320"},
             {"organization", "mode", "by_year"},
             {"normalization", "mode", "peak"},
             {"filename", "template_name", "custom"},
             {"duplicate_detection", "mode", "skip"},
         }) {
        SCOPED_TRACE(std::string(s.section) + "/" + s.key);
        EXPECT_EQ(on_disk(s.section, s.key), s.value);
    }
}

TEST_F(SettingsFormTest, FormatsWithoutSelectionStoreTheEmptyText) {
    // Formats and the duplicate behaviour differ from the choices in the test above. With no
    // selection they do not keep the stored value but replace it with an empty text. None of these
    // three words is on its list, so all three load as -1.
    Settings settings = store_with({{"audio", "default_format", "aiff"},
                                    {"video", "default_format", "avi"},
                                    {"general", "duplicate_file_behavior", "ask"}});
    save_settings_form(load_settings_form(settings), settings);
    EXPECT_EQ(on_disk("audio", "default_format"), "");
    EXPECT_EQ(on_disk("video", "default_format"), "");
    EXPECT_EQ(on_disk("general", "duplicate_file_behavior"), "");
}

// A proxy, a language list or a filename template that cannot be used is said in one sentence,
// and nothing of the form is stored.
TEST_F(SettingsFormTest, AnOptionThatCannotBeUsedStoresNothing) {
    const std::string template_sentence =
        "The filename template must be a file name such as %(artist)s - %(title)s: it cannot "
        "hold /, \\ or .., which would lead out of the output folder.";
    // One store serves all the cases. Since none of them may write anything, the file must still
    // be missing after the last one.
    Settings settings(dir_.path());
    // Each pair holds one change to a form that is otherwise accepted and the exact sentence
    // expected for it, so the sentence can come only from that change.
    for (const auto& [change, sentence] :
         std::vector<std::pair<std::function<void(SettingsForm&)>, std::string>>{
             {[](SettingsForm& f) { f.options.proxy = "proxy.example:8080"; },
              "The proxy must be an address such as http://127.0.0.1:8080 or "
              "socks5://proxy.example:1080 (http, https or socks5)."},
             {[](SettingsForm& f) {
                  f.options.subtitles = "download";
                  // The entries are patterns, as en.* in the sentence shows, and an opening
                  // bracket alone is not a complete one. Only the entry that fails is quoted, not
                  // the valid "en" before it.
                  f.options.subtitle_languages = "en,(";
              },
              "The subtitle language list is not valid at \"(\": give languages such as en, en.* "
              "or de,fr separated by commas."},
             {[](SettingsForm& f) { f.custom_template = "../../victim/%(title)s"; },
              template_sentence},
             {[](SettingsForm& f) { f.custom_template = " %(artist)s\\%(title)s "; },
              template_sentence},
         }) {
        SettingsForm form = changed_form(path_to_utf8(dir_ / "elsewhere"));
        change(form);
        try {
            save_settings_form(form, settings);
            ADD_FAILURE() << "saved: " << sentence;
        } catch (const SettingsFormError& error) {
            // sentence is a std::string, so this compares the text and not two pointers.
            EXPECT_EQ(error.what(), sentence);
        }
        // The form also holds a new output folder, which is among the first things a save writes.
        // That no file exists shows that these checks run before the first write, unlike a missing
        // number choice, which stops the save halfway.
        EXPECT_FALSE(fs::exists(settings_file()));
    }
}

TEST_F(SettingsFormTest, ResetRestoresFactoryValuesButNotDuplicatesOrMetadata) {
    Settings settings(dir_.path());
    save_settings_form(changed_form("/somewhere/else"), settings);
    // The raw content is kept for the last check: a reset returns a new form and leaves storing it
    // to a later save.
    const std::string bytes = read_file(settings_file());
    const SettingsForm before = load_settings_form(Settings(dir_.path()));
    // With the folder gone, the check below proves that the reset creates it. remove_all does not
    // mind if there was no such folder.
    fs::remove_all(dir_ / "media");

    const SettingsForm reset = reset_settings_form(before, dir_.path());

    EXPECT_EQ(reset.output_folder, media_folder());
    EXPECT_EQ(reset.out_output_folder, media_folder());
    EXPECT_TRUE(fs::is_directory(dir_ / "media"));
    const auto& lists = settings_choice_lists();
    // The labels are compared because places say little here: "3" and "5" are both at place 3 of
    // their lists.
    EXPECT_EQ(lists.retry[reset.retry], "3");
    EXPECT_EQ(lists.interval[reset.interval], "5");
    EXPECT_EQ(lists.target_lufs[reset.target_lufs], "-16 LUFS (Podcasts)");
    EXPECT_EQ(lists.dup_detect[reset.dup_detect], "Ask before downloading again");
    // The language stays: a reset should not leave its user with a language they cannot read.
    EXPECT_EQ(lists.language[reset.language], "Español");
    EXPECT_EQ(reset.custom_template, "%(title)s");
    // The choices whose factory value is the first entry. changed_form set each of them to another
    // place, so a field that the reset forgot would show.
    for (int SettingsForm::*first :
         {&SettingsForm::concurrent, &SettingsForm::speed, &SettingsForm::filename_template,
          &SettingsForm::organization, &SettingsForm::audio_format, &SettingsForm::audio_quality,
          &SettingsForm::video_format, &SettingsForm::video_quality, &SettingsForm::norm_mode}) {
        EXPECT_EQ(reset.*first, 0);
    }
    // The switches that are on after a reset. Some of them were already on in the changed form.
    // The others, such as check_updates and screen_reader, were off and have to be turned back.
    for (bool SettingsForm::*ticked :
         {&SettingsForm::check_updates, &SettingsForm::notif_enabled, &SettingsForm::notif_started,
          &SettingsForm::notif_completed, &SettingsForm::notif_failed,
          &SettingsForm::notif_cancelled, &SettingsForm::notif_playlist,
          &SettingsForm::screen_reader}) {
        EXPECT_TRUE(reset.*ticked);
    }
    EXPECT_FALSE(reset.norm_enabled);
    EXPECT_FALSE(reset.resume_on_start);
    // The options are compared as a whole with a default-constructed set, which covers the
    // subtitles, proxy, cookies and SponsorBlock values that changed_form had filled in.
    EXPECT_EQ(reset.options, DownloadOptions{});

    // These fields must come through from the form passed in. The checks mean something because
    // changed_form moved each of them away from its default, for example the duplicate choice to
    // place 2.
    EXPECT_EQ(reset.duplicate, before.duplicate);
    EXPECT_EQ(reset.meta_edit, before.meta_edit);
    EXPECT_EQ(reset.default_artist, before.default_artist);
    EXPECT_EQ(reset.default_album, before.default_album);
    EXPECT_EQ(reset.default_genre, before.default_genre);

    EXPECT_EQ(read_file(settings_file()), bytes);
}

TEST(SettingsFormLists, ChoicesAndLabels) {
    // The form keeps places, so the order of these lists is part of its meaning. An entry that is
    // inserted or moved shifts the places after it, and the stored values behind them have to
    // shift along.
    const auto& lists = settings_choice_lists();
    EXPECT_EQ(lists.retry, (std::vector<std::string>{"0", "1", "2", "3", "5"}));
    EXPECT_EQ(lists.interval, (std::vector<std::string>{"1", "2", "3", "5", "10"}));
    EXPECT_EQ(lists.video_format, (std::vector<std::string>{"MP4", "MKV", "WEBM", "MOV"}));
    EXPECT_EQ(lists.audio_format.front(), "MP3");
    EXPECT_EQ(lists.filename_template.front(), "Title only");
    EXPECT_EQ(lists.duplicate, (std::vector<std::string>{"Rename", "Overwrite", "Skip"}));
    EXPECT_EQ(check_updates_label(), "Check for updates on tavisk.org when the program starts");
    // The name of the notification service depends on the platform, so the expected label is put
    // together at run time.
    EXPECT_EQ(notifications_enabled_label(),
              "Enable " + std::string(platform::notification_service_name()) + " notifications");
}

TEST(SettingsFormEngines, PathRowsOnlyForToolsFoundAtAFullPath) {
    using Kind = ComponentRow::Kind;
    // The two tool locations and the path rows expected for them after the three version rows. No
    // location means that the tool was not found.
    struct Case {
        const char* name;
        std::optional<std::string> ffmpeg;
        std::optional<std::string> ffprobe;
        std::vector<ComponentRow> extra;
    };
    // A bare name is left to the search path and gets no path row, and neither does a missing
    // tool. In the last case FFmpeg has no such row, so the one of FFprobe moves up to place 3.
    const std::vector<Case> cases = {
        {"bare names", "ffmpeg", "ffprobe", {}},
        {"not found", std::nullopt, std::nullopt, {}},
        {"beside the executable",
         "/opt/tavisk/ffmpeg",
         "/opt/tavisk/ffprobe",
         {{Kind::Path, "FFmpeg path:", "/opt/tavisk/ffmpeg"},
          {Kind::Path, "FFprobe path:", "/opt/tavisk/ffprobe"}}},
        {"one of each",
         "ffmpeg",
         "/opt/tavisk/ffmpeg/ffprobe",
         {{Kind::Path, "FFprobe path:", "/opt/tavisk/ffmpeg/ffprobe"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fields are filled by position, so their order in the struct matters: three versions,
        // the two tool paths, then the rest. The empty ones add no rows, which is why the count
        // below is exactly three plus the extra ones.
        const auto rows = component_rows({"2025.01.01",
                                          "ffmpeg version 7",
                                          "ffprobe version 7",
                                          c.ffmpeg,
                                          c.ffprobe,
                                          {},
                                          std::nullopt,
                                          {},
                                          {},
                                          {}});
        // The rows are read by index from here on, so a wrong count has to end the test.
        ASSERT_EQ(rows.size(), 3 + c.extra.size());
        EXPECT_EQ(rows[0].name, "yt-dlp:");
        EXPECT_EQ(rows[0].value, "2025.01.01");
        EXPECT_EQ(rows[1].name, "FFmpeg:");
        EXPECT_EQ(rows[1].value, "ffmpeg version 7");
        EXPECT_EQ(rows[2].name, "FFprobe:");
        EXPECT_EQ(rows[2].value, "ffprobe version 7");
        for (std::size_t i = 0; i < c.extra.size(); ++i) {
            EXPECT_EQ(rows[3 + i].kind, c.extra[i].kind);
            EXPECT_EQ(rows[3 + i].name, c.extra[i].name);
            EXPECT_EQ(rows[3 + i].value, c.extra[i].value);
        }
    }
}

TEST(SettingsFormEngines, ComponentsAskTheToolsThemselves) {
    // The script makes the program print two lines. The doubled backslash passes \n on as two
    // characters, and the scripted tool turns them into a line break.
    test::ScriptedTool tool({"out stand-in version 4.2\\nconfiguration: none\\n"});
    FFmpegProcessor ffmpeg(fs::temp_directory_path());

    const fs::path program = fs::absolute(fs::temp_directory_path() / "tavisk-program");
    ffmpeg.set_locators(std::nullopt, std::nullopt);
    // An engine without a location and a processor without tools give the texts for missing tools.
    // Passing a plain folder as the last argument selects the portable layout, whose rows are
    // checked at the end.
    const InstalledComponents missing =
        installed_components(YtdlpEngine(EngineLocation{}), ffmpeg, program);
    EXPECT_EQ(missing.ytdlp_version, "Not installed");
    EXPECT_EQ(missing.ffmpeg_version, "FFmpeg not found");
    EXPECT_EQ(missing.ffprobe_version, "FFprobe not found");
    EXPECT_EQ(missing.ytdlp_copy, "None");
    // yt-dlp, which copy, FFmpeg, FFprobe, the layout, then where settings and the log are.
    EXPECT_EQ(component_rows(missing).size(), 7u);

    // The same scripted program now answers for FFmpeg as well as for yt-dlp, so both versions
    // come from one output. FFprobe stays missing.
    ffmpeg.set_locators(test::ScriptedTool::program(), std::nullopt);
    // The folders are given directly and not taken from the environment, so the expected paths do
    // not depend on who runs the test.
    platform::UserFolders user{"/home/u/.config", "/home/u/.cache", "/home/u/.local/state",
                               "/home/u/.local/share", "/home/u/Downloads"};
    const InstalledComponents found = installed_components(
        YtdlpEngine(EngineLocation{EngineLocation::Kind::Program, test::ScriptedTool::program()}),
        ffmpeg, AppFolders::installed("/usr/bin", user));
    // The two versions are treated differently: the answer of yt-dlp is kept with both lines and
    // loses only its final line break, while that of FFmpeg is cut to its first line.
    EXPECT_EQ(found.ytdlp_version, "stand-in version 4.2\nconfiguration: none");
    EXPECT_EQ(found.ffmpeg_version, "stand-in version 4.2");
    EXPECT_EQ(found.ffmpeg_path, test::ScriptedTool::program());
    const auto rows = component_rows(found);
    // The rows in the order shown: versions and layout first, then the paths. The output is not a
    // version of yt-dlp that can be read, so the runtime row says that none is used. FFprobe has
    // no path row because it was not found.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"yt-dlp:", "stand-in version 4.2\nconfiguration: none"},
        {"yt-dlp in use:", "The copy beside the program"},
        {"JavaScript runtime:", "Not used: the version of yt-dlp could not be read"},
        {"FFmpeg:", "stand-in version 4.2"},
        {"FFprobe:", "FFprobe not found"},
        {"Layout:", "Installed (files are kept in the user's own folders)"},
        {"yt-dlp path:", test::ScriptedTool::program()},
        {"FFmpeg path:", test::ScriptedTool::program()},
        {"Settings folder:", path_to_utf8(fs::path(user.config) / "tavisk-media-downloader")},
        {"Log file:",
         path_to_utf8(fs::path(user.state) / "tavisk-media-downloader" / "tavisk.log")},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].first);
        EXPECT_EQ(rows[i].value, expected[i].second) << rows[i].name;
    }
    const auto portable_rows = component_rows(missing);
    // Without yt-dlp there is no runtime row, and without tools there are no tool paths. The
    // layout is therefore at place 4, directly followed by the settings folder and the log file,
    // both below the program's folder.
    EXPECT_EQ(portable_rows[4].value, "Portable (every file is kept in the program's folder)");
    EXPECT_EQ(portable_rows[5].value, path_to_utf8(program / "config"));
    EXPECT_EQ(portable_rows[6].value, path_to_utf8(program / "tavisk.log"));
}

// The runtime's row follows the row of the yt-dlp it serves, its path the yt-dlp's path.
TEST(SettingsFormEngines, TheJavaScriptRuntimeRowsFollowYtdlpsOwn) {
    // An empty runtime text leaves out the runtime row, and a missing path leaves out the path
    // row. FFprobe is a bare name in these cases, so no path row for it is expected.
    const struct {
        const char* name;
        std::string runtime;
        std::optional<std::string> path;
        std::vector<std::string> names;
    } cases[] = {
        {"a runtime found",
         "Node 22.1.0 on the search path",
         "/opt/node/bin/node",
         {"yt-dlp:", "yt-dlp in use:", "JavaScript runtime:", "FFmpeg:", "FFprobe:", "Layout:",
          "yt-dlp path:", "JavaScript runtime path:", "FFmpeg path:", "Settings folder:",
          "Log file:"}},
        {"none found",
         "None: YouTube may miss formats",
         std::nullopt,
         {"yt-dlp:", "yt-dlp in use:", "JavaScript runtime:", "FFmpeg:", "FFprobe:", "Layout:",
          "yt-dlp path:", "FFmpeg path:", "Settings folder:", "Log file:"}},
        {"no yt-dlp to ask",
         "",
         std::nullopt,
         {"yt-dlp:", "yt-dlp in use:", "FFmpeg:", "FFprobe:", "Layout:", "yt-dlp path:",
          "FFmpeg path:", "Settings folder:", "Log file:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first ten fields are filled by position and stay the same for each case. The two
        // runtime fields are set by name below.
        InstalledComponents components{"2025.12.08",
                                       "ffmpeg version 7",
                                       "ffprobe version 7",
                                       "/opt/tavisk/ffmpeg",
                                       "ffprobe",
                                       "The copy beside the program",
                                       "/opt/tavisk/yt-dlp",
                                       "Portable (every file is kept in the program's folder)",
                                       "/opt/tavisk/config",
                                       "/opt/tavisk/tavisk.log"};
        components.js_runtime = c.runtime;
        components.js_runtime_path = c.path;
        const auto rows = component_rows(components);
        // The names are collected in order and compared as one list, so a row that is missing,
        // extra or misplaced is caught by a single check.
        std::vector<std::string> names;
        for (const auto& row : rows) {
            names.push_back(row.name);
            if (row.name == "JavaScript runtime:") {
                EXPECT_EQ(row.kind, ComponentRow::Kind::Version);
                EXPECT_EQ(row.value, c.runtime);
            } else if (row.name == "JavaScript runtime path:") {
                EXPECT_EQ(row.kind, ComponentRow::Kind::Path);
                // Comparing a text with an optional is true only if the optional holds that text,
                // so a path row without an expected path fails as well.
                EXPECT_EQ(row.value, c.path);
            }
        }
        EXPECT_EQ(names, c.names);
    }
}

// The runtime the engine was given is what the tab reports; without one, the tab finds it as the
// program would, the program's own Deno first.
TEST(SettingsFormEngines, TheJavaScriptRuntimeIsTheEnginesOrFoundAsTheProgramWould) {
    FFmpegProcessor ffmpeg(fs::temp_directory_path());
    ffmpeg.set_locators(std::nullopt, std::nullopt);
    TempDir program;
    // The program's own copies are looked for in the tools folder below its folder, so the folder
    // has to exist before Deno is put there.
    fs::create_directories(program / "tools");
    const fs::path own = test::write_answering_program(
        program / "tools", "deno", "deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)\n");
    // A yt-dlp of a release that knows runtimes, whose header lists no solver scripts.
    test::ScriptedTool tool({"out 2025.12.08\\n"});
    // No runtime setup is given to the engine yet, so the first call has to look for one itself.
    YtdlpEngine engine(
        EngineLocation{EngineLocation::Kind::Program, test::ScriptedTool::program()});

    const InstalledComponents probed = installed_components(engine, ffmpeg, program.path());
    EXPECT_EQ(probed.ytdlp_version, "2025.12.08");
    EXPECT_EQ(probed.js_runtime,
              "Deno 2.5.6, the program's own copy, kept current; yt-dlp fetches its solver "
              "scripts from GitHub");
    // The next line dereferences the optional, which is undefined when it is empty, so the test
    // must stop here.
    ASSERT_TRUE(probed.js_runtime_path.has_value());
    // Both paths are case-folded because the spelling of a found file may differ in case where the
    // file system ignores it.
    EXPECT_EQ(platform::case_folded(path_from_utf8(*probed.js_runtime_path)),
              platform::case_folded(own));
    // One run gives both answers: with -v yt-dlp prints a header that holds its version and, with
    // the runtime offered, what it knows of the solver scripts.
    EXPECT_EQ(tool.args(), test::as_started({test::ScriptedTool::program(), "-v", "--ignore-config",
                                             "--js-runtimes", "deno"}));

    js_runtime::Setup setup;
    setup.support = {"2025.12.08", true, true};
    setup.runtime =
        js_runtime::Runtime{js_runtime::Kind::Node, fs::absolute("node"), "22.1.0", false};
    // From now on the engine has a runtime of its own. The Deno in the tools folder is still
    // there, but it must no longer be chosen.
    engine.set_js_setup(setup);
    const InstalledComponents given = installed_components(engine, ffmpeg, program.path());
    EXPECT_EQ(given.js_runtime, "Node 22.1.0 on the search path");
    EXPECT_EQ(given.js_runtime_path, path_to_utf8(fs::absolute("node")));
    // Only the version was asked for this time.
    EXPECT_EQ(tool.args(), test::as_started({test::ScriptedTool::program(), "--version"}));

    // Without a yt-dlp there is nothing for a runtime to serve. Both fields stay empty although
    // Deno still lies in the tools folder.
    const InstalledComponents missing =
        installed_components(YtdlpEngine(EngineLocation{}), ffmpeg, program.path());
    EXPECT_EQ(missing.js_runtime, "");
    EXPECT_EQ(missing.js_runtime_path, std::nullopt);
}

TEST(SettingsFormEngines, WhichYtdlpIsInUseInWords) {
    const fs::path dir = fs::absolute(fs::temp_directory_path() / "tavisk-program");
    // executable_name gives the file name the platform uses, which ends in .exe on Windows, so the
    // paths below are right on each system.
    const fs::path file = path_from_utf8(platform::executable_name("yt-dlp"));
    const fs::path managed = dir / "tools" / file;
    const fs::path shouted = dir / "TOOLS" / path_from_utf8(platform::executable_name("YT-DLP"));
    const char* own = "The program's own copy, kept current";
    const char* beside = "The copy beside the program";
    // The path in capitals names the managed copy only where file names ignore case. Elsewhere it
    // is a different file, and the words expected for it change with this value.
    const bool names_ignore_case = platform::case_folded(shouted) == platform::case_folded(managed);
    // A bare name means the search path. Among the full paths only tools/yt-dlp below the
    // program's folder is the program's own copy. The others here read as the copy beside it.
    const struct {
        EngineLocation location;
        const char* words;
    } cases[] = {
        {{EngineLocation::Kind::None, ""}, "None"},
        {{EngineLocation::Kind::InProcess, ""}, "The yt-dlp library inside the program"},
        {{EngineLocation::Kind::Program, "yt-dlp"}, "The system's copy, on the search path"},
        {{EngineLocation::Kind::Program, path_to_utf8(managed)}, own},
        {{EngineLocation::Kind::Program, path_to_utf8(shouted)}, names_ignore_case ? own : beside},
        {{EngineLocation::Kind::Program, path_to_utf8(dir / file)}, beside},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_ytdlp_copy(c.location, dir), c.words) << c.location.program;
    }
}

// A bare name that starts the very copy beside the program (as Windows' search always does, and
// a search path holding the program's folder does here) is that copy: the Engines tab must not
// call it the system's. One elsewhere on the search path still is the system's.
TEST(SettingsFormEngines, ACopyBesideTheProgramFoundByItsBareNameIsCalledSo) {
    const test::ScriptedTool answering({"out 2099.01.02", "exit 0"});
    const std::string name = platform::executable_name("yt-dlp");
    // Puts a runnable yt-dlp into a folder by copying the scripted program under that name. The
    // owner's rights are added to those the copy already has, so that it can be started.
    const auto install = [&name](const fs::path& folder) {
        fs::copy_file(path_from_utf8(test::ScriptedTool::program()), folder / name);
        fs::permissions(folder / name, fs::perms::owner_all, fs::perm_options::add);
    };
    test::TempDir program;
    test::TempDir elsewhere;
    install(program.path());
    install(elsewhere.path());
    // Both folders have a copy, so only the search path differs. In the first case the bare name
    // leads to the program's folder and the location must hold the full path. In the second it
    // stays the bare name, even though there is a copy beside the program.
    const struct {
        const char* name;
        fs::path search_path;
        std::string program;
        const char* words;
    } cases[] = {
        {"the search path names the program's folder", program.path(),
         path_to_utf8(fs::absolute(program / name)), "The copy beside the program"},
        {"the search path has a copy of its own", elsewhere.path(), "yt-dlp",
         "The system's copy, on the search path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // PATH holds this single folder for the length of one pass, so a yt-dlp installed on the
        // machine that runs the test cannot be found in its place.
        const test::ScopedVariable path("PATH", path_to_utf8(c.search_path));
        const EngineLocation location = YtdlpEngine::_find_ytdlp(program.path(), nullptr);
        EXPECT_EQ(location.kind, EngineLocation::Kind::Program);
        EXPECT_EQ(location.program, c.program);
        // The words are derived from the location just found. A bare name left in it for the first
        // case would be described as the system's copy.
        EXPECT_EQ(describe_ytdlp_copy(location, program.path()), c.words);
    }
}

}  // namespace
}  // namespace tavisk
