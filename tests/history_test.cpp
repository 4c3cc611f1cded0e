/*
 * Checks the download history kept in config/history.json below a base folder, through its public
 * calls and through the bytes it leaves on disk. Each test works in a temporary folder of its own:
 * it builds a history there, or first plants a file for the history to load, then makes changes
 * and reads the file back. Two orders run through the tests and must not be mixed up: the file and
 * the lookups go from oldest to newest, entries() from newest to oldest. Changes are expected on
 * disk as soon as the call returns, so a second history on the same folder stands for a restart.
 */
#include "app/core/history.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/platform.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Expected file text is built with the platform's own line end, because the tests compare the
// saved bytes exactly.
const std::string NL(platform::line_end());

// Keeps the order of the input, so comparing the result checks the order of the records as well as
// which ones are there.
std::vector<std::string> titles_of(const std::vector<HistoryEntryPtr>& entries) {
    std::vector<std::string> titles;
    for (const auto& entry : entries) {
        titles.push_back(entry->title);
    }
    return titles;
}

// Read just before and just after a call, this gives the two bounds between which an id made from
// the clock must lie.
long long unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Checks the shape alone: the whole text must fit, so "2020-01-02 03:04:05" passes and a trailing
// zone would not, but a month of 99 would still get through.
bool is_local_time_text(const std::string& text) {
    static const std::regex FORM(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    return std::regex_match(text, FORM);
}

// One record as the file lays it out; values are given already in their JSON form.
std::string record_text(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string text = "  {" + NL;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        text += "    \"" + fields[i].first + "\": \"" + fields[i].second + "\"";
        // Each field but the last is followed by a comma. The closing brace gets neither comma nor
        // line end, so the caller joins two records with "," and NL and ends the last with NL and
        // "]".
        text += (i + 1 < fields.size() ? "," : "") + NL;
    }
    return text + "  }";
}

class DownloadHistoryTest : public ::testing::Test {
  protected:
    fs::path history_file() const { return dir_ / "config" / "history.json"; }

    // Call this before building the history under test, which reads the file while it is
    // constructed. The folder is made here because no history has created it yet.
    void write_history(const std::string& bytes) {
        fs::create_directories(dir_ / "config");
        write_file(history_file(), bytes);
    }

    // The test framework makes a new fixture object for each test, so no test sees a history file
    // left by another.
    TempDir dir_;
};

TEST_F(DownloadHistoryTest, ConstructionCreatesTheConfigFolderButNoFile) {
    DownloadHistory history(dir_.path());
    EXPECT_TRUE(fs::is_directory(dir_ / "config"));
    // An empty history is not saved on construction; the file first appears with the first change.
    EXPECT_FALSE(fs::exists(history_file()));
    EXPECT_EQ(history.file_path(), history_file());
    EXPECT_EQ(history.count(), 0u);
    EXPECT_TRUE(history.entries().empty());
}

TEST_F(DownloadHistoryTest, FileIsWrittenByteForByteInTheOrderOfAdding) {
    DownloadHistory history(dir_.path());
    // The remainder keeps the last 12 digits, as the id does: 1'712'345'678'901 becomes
    // 712'345'678'901.
    const long long before = unix_millis() % 1'000'000'000'000LL;
    const auto first =
        history.add("Café \"Live\" \\ Ünïcödé 日本語 🎵", "https://example.com/watch?v=1&t=2",
                    "example.com/watch?v=1", "Café.mp3", "/media/Café.mp3", "mp3", "Completed",
                    "3:25", "audio", "320", "example");
    const auto second = history.add("Second\tline\nend\x01", "https://example.org/b", "", "", "",
                                    "mp4", "Failed", "", "video");
    const long long after = unix_millis() % 1'000'000'000'000LL;

    // The id is the last 12 digits of the Unix time in milliseconds at the call.
    for (const auto& entry : {first, second}) {
        // Checked before the conversion, so that a wrong length stops the test with the id in the
        // message.
        ASSERT_EQ(entry->id.size(), 12u) << entry->id;
        const long long id = std::stoll(entry->id);
        EXPECT_GE(id, before);
        EXPECT_LE(id, after);
        EXPECT_TRUE(is_local_time_text(entry->date_time)) << entry->date_time;
    }

    // This fixes the order of the keys and the escaping: quotes, backslashes and control
    // characters are escaped, while accented letters, Japanese text and the emoji stay as plain
    // UTF-8. Changing either would alter the format of the file.
    const std::string expected = "[" + NL +
                                 record_text({{"id", first->id},
                                              {"title", "Café \\\"Live\\\" \\\\ Ünïcödé 日本語 🎵"},
                                              {"url", "https://example.com/watch?v=1&t=2"},
                                              {"original_url", "example.com/watch?v=1"},
                                              {"date_time", first->date_time},
                                              {"final_filename", "Café.mp3"},
                                              {"output_path", "/media/Café.mp3"},
                                              {"format_name", "mp3"},
                                              {"status", "Completed"},
                                              {"duration", "3:25"},
                                              {"media_type", "audio"},
                                              {"quality", "320"},
                                              {"site", "example"}}) +
                                 "," + NL +
                                 record_text({{"id", second->id},
                                              {"title", "Second\\tline\\nend\\u0001"},
                                              {"url", "https://example.org/b"},
                                              {"original_url", ""},
                                              {"date_time", second->date_time},
                                              {"final_filename", ""},
                                              {"output_path", ""},
                                              {"format_name", "mp4"},
                                              {"status", "Failed"},
                                              {"duration", ""},
                                              {"media_type", "video"},
                                              {"quality", ""},
                                              {"site", ""}}) +
                                 NL + "]";
    EXPECT_EQ(read_file(history_file()), expected);

    // The atomic save leaves no temporary sibling behind.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir_ / "config")) {
        names.push_back(item.path().filename().string());
    }
    // The folder must hold exactly this one name, so a leftover under any other name fails the
    // test.
    EXPECT_EQ(names, std::vector<std::string>{"history.json"});

    // Text that is not UTF-8 is written with U+FFFD in its place; the record in memory keeps
    // its bytes.
    const auto broken = history.add("Caf\xE9");
    // In UTF-8 the byte E9 opens a three-byte character, but here the text ends after it. The file
    // therefore gets EF BF BD, which is U+FFFD, while the record returned by add still has the
    // single byte.
    EXPECT_EQ(broken->title, "Caf\xE9");
    EXPECT_EQ(Json::parse(read_file(history_file()))[2]["title"], "Caf\xEF\xBF\xBD");

    history.clear_all();
    // Clearing keeps the file and writes an empty array, with no line end between the brackets.
    EXPECT_EQ(read_file(history_file()), "[]");
    EXPECT_EQ(history.count(), 0u);
}

TEST_F(DownloadHistoryTest, EveryFieldSurvivesAReloadIncludingNonAsciiText) {
    // Filled by copying the record, so the comparison below does not lean on the first history,
    // which is gone by then.
    HistoryEntry written;
    {
        DownloadHistory history(dir_.path());
        written = *history.add("Ünïcödé – 日本語の歌 🎵 Ελληνικά", "https://example.com/ü?q=é",
                               "example.com/ü", "Ünïcödé.flac", "/tmp/Ünïcödé/Ünïcödé.flac", "flac",
                               "Cancelled", "1:02:03", "audio", "best", "example");
        history.add("Plain", "https://example.com/plain");
    }
    const std::string bytes = read_file(history_file());
    EXPECT_NE(bytes.find("日本語の歌 🎵"), std::string::npos);
    EXPECT_FALSE(test::has_unicode_escape(bytes)) << bytes;

    DownloadHistory reloaded(dir_.path());
    ASSERT_EQ(reloaded.count(), 2u);
    // entries() starts with the newest record, so the one added first is at the back.
    const HistoryEntry& read = *reloaded.entries().back();
    EXPECT_EQ(read.id, written.id);
    EXPECT_EQ(read.title, written.title);
    EXPECT_EQ(read.url, written.url);
    EXPECT_EQ(read.original_url, written.original_url);
    EXPECT_EQ(read.date_time, written.date_time);
    EXPECT_EQ(read.final_filename, written.final_filename);
    EXPECT_EQ(read.output_path, written.output_path);
    EXPECT_EQ(read.format_name, written.format_name);
    EXPECT_EQ(read.status, written.status);
    EXPECT_EQ(read.duration, written.duration);
    EXPECT_EQ(read.media_type, written.media_type);
    EXPECT_EQ(read.quality, written.quality);
    EXPECT_EQ(read.site, written.site);
    // "Plain" was added without a status, so this checks both the default of add and that it was
    // saved.
    EXPECT_EQ(reloaded.entries().front()->status, "Completed");

    // Loading alone does not rewrite the file.
    EXPECT_EQ(read_file(history_file()), bytes);

    // Loaded records are written back exactly as the JSON writer lays out the whole array.
    reloaded.add("Third – ü");
    const std::string after = read_file(history_file());
    // An indent of 2 and no ASCII escaping match the layout of the file. The dump breaks lines
    // with "\n" alone, so the platform's line end is put in before comparing.
    std::string dumped = Json::parse(after).dump(2, ' ', false);
    // The search goes on behind the inserted line end. With "\r\n", a "\n" at 10 becomes "\r\n" at
    // 10 and 11 and the search resumes at 12; resuming at 11 would find the same "\n" again
    // without end.
    for (std::size_t at = dumped.find('\n'); at != std::string::npos;
         at = dumped.find('\n', at + NL.size())) {
        dumped.replace(at, 1, NL);
    }
    EXPECT_EQ(after, dumped);
    // Up to the line end and "]" that closed the array, the records already saved stay as
    // they were.
    const std::size_t kept = bytes.size() - NL.size() - 1;
    // With a one-byte line end, the last two bytes of the old file are left out. From there the
    // files must differ, since the new one continues with a comma and the third record.
    EXPECT_EQ(after.substr(0, kept), bytes.substr(0, kept));
}

TEST_F(DownloadHistoryTest, EntriesAreNewestFirstAndLookupsFollowFileOrder) {
    DownloadHistory history(dir_.path());
    const auto a = history.add("Alpha Song", "https://x.test/a");
    history.add("Beta SONG", "https://x.test/b", "", "", "", "", "Failed");
    history.add("Gamma", "https://x.test/a");

    EXPECT_EQ(titles_of(history.entries()),
              (std::vector<std::string>{"Gamma", "Beta SONG", "Alpha Song"}));
    // This compares the pointers, not the fields: entries() must hand out the very record that add
    // returned.
    EXPECT_EQ(history.entries()[2], a) << "records are shared, not copied";
    const Json file = Json::parse(read_file(history_file()));
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[0]["title"], "Alpha Song");
    EXPECT_EQ(file[2]["title"], "Gamma");

    // Lookups give the oldest match first, the reverse of entries(). The address must match in
    // case too, as the next check shows.
    EXPECT_EQ(titles_of(history.find_by_url("https://x.test/a")),
              (std::vector<std::string>{"Alpha Song", "Gamma"}));
    EXPECT_TRUE(history.find_by_url("https://x.test/A").empty());
    // A title matches when it contains the text in any case: "song" is found in both "Song" and
    // "SONG".
    EXPECT_EQ(titles_of(history.find_by_title("song")),
              (std::vector<std::string>{"Alpha Song", "Beta SONG"}));
    // The empty text is part of every title, so this returns all records in file order. Other
    // tests use it to list a history that way.
    EXPECT_EQ(titles_of(history.find_by_title("")),
              (std::vector<std::string>{"Alpha Song", "Beta SONG", "Gamma"}));
    EXPECT_TRUE(history.find_by_title("delta").empty());

    // Records made in the same millisecond share an id; the first in file order is found.
    EXPECT_EQ(history.get_entry(a->id), a);
    // An unknown id gives a null pointer, so callers must test the result before using it.
    EXPECT_EQ(history.get_entry("no such id"), nullptr);
}

TEST_F(DownloadHistoryTest, RemoveTakesTheFirstMatchAndSavesOnlyWhenSomethingWentAway) {
    // Records made in one millisecond share an id; the file stands in for that.
    write_history(
        "[{\"id\": \"7\", \"title\": \"First seven\"}, {\"id\": \"8\", \"title\": "
        "\"Eight\"}, {\"id\": \"7\", \"title\": \"Second seven\"}]");
    DownloadHistory loaded(dir_.path());
    const std::string before = read_file(history_file());

    // With no match the call returns false, and the planted file must keep its own one-line
    // layout; a save would have laid it out anew.
    EXPECT_FALSE(loaded.remove("9"));
    EXPECT_EQ(read_file(history_file()), before);
    EXPECT_EQ(loaded.count(), 3u);

    // One call takes away one record: the first "7" goes and the second stays, although both have
    // the same id.
    EXPECT_TRUE(loaded.remove("7"));
    EXPECT_EQ(titles_of(loaded.entries()), (std::vector<std::string>{"Second seven", "Eight"}));
    const Json file = Json::parse(read_file(history_file()));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0]["title"], "Eight");
    EXPECT_EQ(file[1]["title"], "Second seven");
    // With the first "7" gone, the same id now leads to the record that was hidden behind it.
    EXPECT_EQ(loaded.get_entry("7")->title, "Second seven");
}

TEST_F(DownloadHistoryTest, WasDownloadedMatchesCompletedRecordsByUrlOrCaseFoldedTitle) {
    DownloadHistory history(dir_.path());
    history.add("École de Musique", "https://v.test/1");
    history.add("Failed Title", "https://v.test/2", "", "", "", "", "Failed");
    history.add("ПРИВЕТ МИР", "https://v.test/3");
    history.add("Cancelled Title", "https://v.test/4", "", "", "", "", "Cancelled");
    // A status in lower case, to show that it is compared exactly even though titles are not.
    history.add("Lower completed", "https://v.test/5", "", "", "", "", "completed");
    history.add("École de Musique", "https://v.test/6");

    struct Case {
        const char* name;
        std::string url;
        std::string title;
        // Records are told apart by address, because two of them share the title "École de
        // Musique".
        std::vector<std::string> expected_urls;
    };
    // A completed record counts when its address or its title matches. In the row with different
    // records, the address brings in record 3 and the title records 1 and 6; the answer is 1, 3,
    // 6, in file order and not in the order of the matches. A record matched both ways appears
    // once.
    const std::vector<Case> cases = {
        {"url alone", "https://v.test/3", "", {"https://v.test/3"}},
        {"url compared exactly", "https://V.test/3", "", {}},
        {"url of a failed record", "https://v.test/2", "", {}},
        {"title of a failed record", "", "Failed Title", {}},
        {"title of a cancelled record", "", "cancelled title", {}},
        {"status must be exactly Completed", "https://v.test/5", "Lower completed", {}},
        {"accented capitals fold",
         "https://other",
         "ÉCOLE DE MUSIQUE",
         {"https://v.test/1", "https://v.test/6"}},
        {"lower case matches capitals",
         "",
         "école de musique",
         {"https://v.test/1", "https://v.test/6"}},
        {"cyrillic folds", "", "привет мир", {"https://v.test/3"}},
        {"title must be whole, not a part", "", "École", {}},
        {"url and title on one record count once",
         "https://v.test/1",
         "École de Musique",
         {"https://v.test/1", "https://v.test/6"}},
        {"url and title on different records",
         "https://v.test/3",
         "école de musique",
         {"https://v.test/1", "https://v.test/3", "https://v.test/6"}},
        {"neither given", "", "", {}},
        {"nothing matches", "https://v.test/9", "Unknown", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> urls;
        for (const auto& entry : history.was_downloaded(c.url, c.title)) {
            urls.push_back(entry->url);
        }
        EXPECT_EQ(urls, c.expected_urls) << c.name;
    }
}

TEST_F(DownloadHistoryTest, StatsCountExactStatusTexts) {
    DownloadHistory history(dir_.path());
    EXPECT_EQ(history.get_stats().total, 0u);
    // Seven records, of which only four fall under a counted status: the empty text, "completed"
    // and "Paused" add to the total alone, so the three counts need not sum to it.
    for (const char* status :
         {"Completed", "Completed", "Failed", "Cancelled", "", "completed", "Paused"}) {
        history.add("t", "u", "", "", "", "", status);
    }
    const HistoryStats stats = history.get_stats();
    EXPECT_EQ(stats.total, 7u);
    EXPECT_EQ(stats.completed, 2u);
    EXPECT_EQ(stats.failed, 1u);
    EXPECT_EQ(stats.cancelled, 1u);
}

TEST_F(DownloadHistoryTest, MissingKeysGetTheirLoadDefaultsWithoutRewritingTheFile) {
    const std::string bytes = R"([
  {"title": "Only a title", "url": "https://d.test/1"},
  {"id": "", "date_time": "", "status": "", "title": "Empty id and time"},
  {"id": "123", "date_time": "2020-01-02 03:04:05", "status": "Failed"}
])";
    write_history(bytes);
    // The clock is read around the construction because missing ids are made while the file loads.
    const long long before = unix_millis() % 1'000'000'000'000LL;
    DownloadHistory history(dir_.path());
    const long long after = unix_millis() % 1'000'000'000'000LL;
    ASSERT_EQ(history.count(), 3u);
    // The newest comes first, so index 2 is the first record of the file and index 0 the last.
    const auto entries = history.entries();
    const HistoryEntry& only_title = *entries[2];
    const HistoryEntry& empty_id = *entries[1];
    const HistoryEntry& full = *entries[0];

    for (const HistoryEntry* entry : {&only_title, &empty_id}) {
        ASSERT_EQ(entry->id.size(), 12u);
        EXPECT_GE(std::stoll(entry->id), before);
        EXPECT_LE(std::stoll(entry->id), after);
        EXPECT_TRUE(is_local_time_text(entry->date_time)) << entry->date_time;
    }
    // A missing status key reads as Completed, unlike a status that is present but empty.
    EXPECT_EQ(only_title.status, "Completed");
    EXPECT_EQ(only_title.original_url, "");
    EXPECT_EQ(only_title.output_path, "");
    EXPECT_EQ(only_title.site, "");
    // Only id and date_time count as missing when empty; an empty status stays empty.
    EXPECT_EQ(empty_id.status, "");
    EXPECT_EQ(full.id, "123");
    EXPECT_EQ(full.date_time, "2020-01-02 03:04:05");
    EXPECT_EQ(full.title, "");

    // The defaulted status counts as Completed for the duplicate check.
    EXPECT_EQ(titles_of(history.was_downloaded("https://d.test/1")),
              std::vector<std::string>{"Only a title"});
    // The file still has no ids for two records at this point; the generated ones exist only in
    // memory.
    EXPECT_EQ(read_file(history_file()), bytes);

    // The fresh id is written back by the next save, and read again as it was written.
    history.add("New");
    const Json file = Json::parse(read_file(history_file()));
    EXPECT_EQ(file[0]["id"], only_title.id);
    EXPECT_EQ(file[0]["date_time"], only_title.date_time);
    DownloadHistory reloaded(dir_.path());
    // This holds only because the save stored the id. Had the key still been missing, the load
    // would have made a new one from the clock.
    EXPECT_EQ(reloaded.entries().back()->id, only_title.id);
}

TEST_F(DownloadHistoryTest, DamagedFilesGiveWhatCanBeKeptAndStayUntouchedUntilTheNextChange) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> kept_titles;
    };
    // Only finished objects directly inside a top-level array are kept: "thr" is cut off and
    // dropped, "nested" and "inner" sit too deep. The binary row passes its length of 4, since its
    // text starts with a zero byte and would otherwise be taken as empty.
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"not JSON", "this is not json", {}},
        {"binary bytes", std::string("\x00\xff\xfe\x01", 4), {}},
        {"an object, not an array", R"({"title": "x", "url": "y"})", {}},
        {"a string, not an array", R"("[{\"title\": \"x\"}]")", {}},
        {"an object holding an array", R"({"history": [{"title": "inner"}]})", {}},
        {"non-objects skipped",
         R"([1, "two", null, true, [{"title": "nested"}], {"title": "kept"}])",
         {"kept"}},
        {"cut short inside the third record",
         R"([{"title": "one"}, {"title": "two", "url": "u"}, {"title": "thr)",
         {"one", "two"}},
        {"cut short after a comma", R"([{"title": "one"},)", {"one"}},
        {"trailing garbage after the array", R"([{"title": "a"}] garbage)", {"a"}},
        {"bytes that are not UTF-8",
         "[{\"title\": \"Caf\xE9\"}, {\"title\": \"next\"}]",
         {"Caf\xEF\xBF\xBD", "next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces what the previous row left behind, so each row starts from its own damaged
        // bytes.
        write_history(c.bytes);
        {
            DownloadHistory history(dir_.path());
            // Listed through the empty title search because kept_titles is in file order, which
            // entries() would reverse.
            EXPECT_EQ(titles_of(history.find_by_title("")), c.kept_titles);
            // Reading does not write.
            history.was_downloaded("u", "one");
            history.get_stats();
            history.entries();
            EXPECT_FALSE(history.remove("no such id"));
            EXPECT_EQ(read_file(history_file()), c.bytes);

            // The first real change rewrites the whole file from the records in memory, so
            // whatever could not be read is gone from disk after this.
            history.add("after damage", "https://after.test");
            EXPECT_EQ(history.count(), c.kept_titles.size() + 1);
        }
        // The file must now parse as a whole, which shows that none of the damaged text was
        // carried over.
        const Json file = Json::parse(read_file(history_file()));
        ASSERT_TRUE(file.is_array());
        std::vector<std::string> titles;
        for (const auto& record : file) {
            titles.push_back(record["title"]);
        }
        std::vector<std::string> expected = c.kept_titles;
        expected.push_back("after damage");
        EXPECT_EQ(titles, expected);
    }
}

TEST_F(DownloadHistoryTest, ValuesOfTheWrongTypeReadAsTextOrAsMissing) {
    write_history(R"([{"id": 42, "title": 3.50, "url": null, "status": true, "duration": -7,
                      "quality": ["best"], "site": {"name": "x"}, "format_name": "mp3",
                      "unknown_key": "dropped"}])");
    DownloadHistory history(dir_.path());
    ASSERT_EQ(history.count(), 1u);
    const HistoryEntry& entry = *history.entries().front();
    EXPECT_EQ(entry.id, "42");
    // The trailing zero shows that the number's own text is kept; going through a floating-point
    // value would give 3.5.
    EXPECT_EQ(entry.title, "3.50");
    EXPECT_EQ(entry.url, "");
    EXPECT_EQ(entry.status, "true");
    EXPECT_EQ(entry.duration, "-7");
    // Lists and objects have no plain text form here and read as missing, just as the null address
    // does; numbers and true are taken as text.
    EXPECT_EQ(entry.quality, "");
    EXPECT_EQ(entry.site, "");
    EXPECT_EQ(entry.format_name, "mp3");

    history.add("second");
    const Json file = Json::parse(read_file(history_file()));
    // The planted record had nine keys, one of them unknown. Saving writes the full set of 13
    // known keys and nothing else.
    EXPECT_EQ(file[0].size(), 13u);
    EXPECT_FALSE(file[0].contains("unknown_key"));
    // The title was a number in the planted file and is now a JSON string, so its text no longer
    // changes on later loads.
    EXPECT_EQ(file[0]["title"], "3.50");
}

TEST_F(DownloadHistoryTest, AFileThatCannotBeWrittenLeavesTheHistoryWorkingInMemory) {
    // A folder where the file belongs: it can be neither read nor replaced.
    fs::create_directories(history_file());
    // Construction must succeed even though a folder blocks the path; the history simply starts
    // empty.
    DownloadHistory history(dir_.path());
    EXPECT_EQ(history.count(), 0u);
    // The save behind this call cannot succeed, yet add must still return the record, and the
    // lookups below must find it.
    const auto entry = history.add("kept in memory", "https://m.test");
    EXPECT_EQ(history.count(), 1u);
    EXPECT_EQ(history.get_entry(entry->id), entry);
    EXPECT_EQ(history.was_downloaded("https://m.test").size(), 1u);
    EXPECT_TRUE(fs::is_directory(history_file()));
    // Removal reports what happened in memory, so it is true although this save fails as well.
    EXPECT_TRUE(history.remove(entry->id));
    EXPECT_EQ(history.count(), 0u);
}

TEST_F(DownloadHistoryTest, ConcurrentAddsKeepEveryRecord) {
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 25;
    // Holds 4 × 25 = 100 titles, from "t0-0" to "t3-24". Only the main thread fills it, so it
    // needs no lock while the workers run.
    std::set<std::string> expected;
    {
        DownloadHistory history(dir_.path());
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            // t is captured by value because the loop goes on changing it while the thread runs.
            // The history is captured by reference and must outlive the threads, which the joins
            // below ensure.
            threads.emplace_back([&history, t] {
                for (int i = 0; i < PER_THREAD; ++i) {
                    const std::string title = fmt::format("t{}-{}", t, i);
                    history.add(title, "https://c.test/" + title);
                    // Readers run alongside the writers.
                    history.was_downloaded("", title);
                    history.get_stats();
                }
            });
            for (int i = 0; i < PER_THREAD; ++i) {
                expected.insert(fmt::format("t{}-{}", t, i));
            }
        }
        // All threads must end before the checks, or the count could be read while records are
        // still being added.
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(history.count(), expected.size());
        const auto titles = titles_of(history.entries());
        // The threads interleave differently on each run, so the titles are compared as sets; the
        // count above rules out a title stored twice.
        EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()), expected);
        // A hundred adds take a few milliseconds; each still has an id of its own.
        std::set<std::string> ids;
        for (const auto& entry : history.entries()) {
            EXPECT_EQ(entry->id.size(), 12u);
            ids.insert(entry->id);
        }
        // The set drops repeats, so equal sizes mean that no two records share an id.
        EXPECT_EQ(ids.size(), expected.size());
    }
    // Reads what the last save left. A save that wrote an older state over a newer one would show
    // here as missing titles.
    DownloadHistory reloaded(dir_.path());
    const auto titles = titles_of(reloaded.entries());
    // Checked beside the set, which would hide a record written twice.
    EXPECT_EQ(titles.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()), expected);
}

TEST_F(DownloadHistoryTest, FileExistsAndFolderPathDeriveFromTheOutputPath) {
    const fs::path folder = dir_ / "Müsik";
    fs::create_directories(folder);
    write_file(folder / "song.mp3", "x");
    const std::string folder_text = folder.string();

    struct Case {
        std::string output_path;
        bool exists;
        std::string folder;
    };
    // Only a regular file counts as existing: the third row names a real folder and expects false,
    // with its parent as the folder. An empty path and a bare file name have no parent, so their
    // folder is empty.
    const std::vector<Case> cases = {
        {folder_text + "/song.mp3", true, folder_text},
        {folder_text + "/gone.mp3", false, folder_text},
        {folder_text, false, dir_.path().string()},
        {"", false, ""},
        {"song.mp3", false, ""},
    };
    for (const auto& c : cases) {
        // Built by hand without a history, since both answers must follow from output_path alone.
        HistoryEntry entry;
        entry.output_path = c.output_path;
        EXPECT_EQ(entry.file_exists(), c.exists) << c.output_path;
        EXPECT_EQ(entry.folder_path(), c.folder) << c.output_path;
    }
}

}  // namespace
}  // namespace tavisk
