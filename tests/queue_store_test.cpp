// The queue file: its form, what a start-up makes of damaged and hostile files, the restart of a
// queue through it, and when the saver writes.

#include "app/core/queue_store.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/core/engine.h"
#include "app/core/ytdlp_command.h"
#include "app/utils/file_utils.h"
#include "app/utils/unicode.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;

// Builds an entry whose values differ from what a missing or bad field reads as, so that a field
// lost on the way to the file and back shows up: the speed limit, for example, is not 0 and the
// retry count is not 0. Three fields follow the state: only a failed item has a message, and only
// a completed one has a filename and a progress of 100 instead of 41.5.
DownloadItem sample(const std::string& id, std::string_view state) {
    DownloadItem item;
    item.id = id;
    item.url = "https://media.example/watch?v=" + id;
    item.title = "Café ☕ " + id;
    item.media_type = "audio";
    item.format_name = "ogg";
    item.quality = "192";
    item.output_folder = "/home/user/Music/Lectures";
    item.filename_template = "%(title)s [%(id)s]";
    item.speed_limit = 500000;
    item.state = std::string(state);
    item.error_message = state == ITEM_FAILED ? "HTTP Error 404" : "";
    item.retry_count = 2;
    item.playlist_index = 7;
    // The fraction .25 has an exact binary form, as do the .5 values below, so the tests can
    // compare with plain equality while still noticing a writer that drops decimals.
    item.timestamp = 1765000000.25;
    item.progress = state == ITEM_COMPLETED ? 100 : 41.5;
    item.filename = state == ITEM_COMPLETED ? "/home/user/Music/Lectures/x.ogg" : "";
    // An entry that says nothing usable here reads as true, so only false proves that the value
    // was stored.
    item.single_media = false;
    item.options.subtitles = "embed";
    // The quotes inside the text must be escaped in the file, or the JSON around them would break.
    item.options.subtitle_languages = "de,\"fr\"";
    item.options.embed_cover = true;
    item.options.proxy = "socks5://127.0.0.1:1080";
    item.options.cookies = "file";
    item.options.cookies_file = "/home/user/cookies ☕.txt";
    item.options.sponsorblock = "remove";
    item.options.sponsorblock_categories = {"intro", "outro"};
    item.options.range_end = 90.5;
    item.options.audio_language = "pt-BR";
    return item;
}

// Wraps raw entries in a valid envelope, so that parse_queue_file() gets past its checks of the
// whole file and the test reaches the handling of single entries. Entries go in unchecked, which
// lets tests write values that a DownloadItem could not hold.
std::string file_with(const nlohmann::json& items) {
    return nlohmann::json{{"version", QUEUE_FILE_VERSION}, {"items", items}}.dump();
}

// Checks the round trip in two parts: fields that must come back unchanged in whatever state the
// item was saved, then state, held and message, which the reader changes on purpose depending on
// the saved state and on its second argument.
TEST(QueueFileTest, EveryFieldComesBackAndRunningItemsWaitForTheUser) {
    const std::vector<DownloadItem> saved = {
        sample("0a", ITEM_DOWNLOADING), sample("0b", ITEM_QUEUED), sample("0c", ITEM_FAILED),
        sample("0d", ITEM_COMPLETED),   sample("0e", ITEM_PAUSED), sample("0f", ITEM_CONVERTING),
    };
    const RestoredQueue restored = parse_queue_file(queue_file_text(saved), false);
    // The loop below indexes both lists with the same number, so a differing size has to stop the
    // test here. It also relies on the order of the entries being kept.
    ASSERT_EQ(restored.items.size(), saved.size());
    EXPECT_EQ(restored.dropped, 0);
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const DownloadItem& a = saved[i];
        const DownloadItem& b = restored.items[i];
        SCOPED_TRACE(a.id);
        EXPECT_EQ(b.id, a.id);
        EXPECT_EQ(b.url, a.url);
        EXPECT_EQ(b.title, a.title);
        EXPECT_EQ(b.media_type, a.media_type);
        EXPECT_EQ(b.format_name, a.format_name);
        EXPECT_EQ(b.quality, a.quality);
        EXPECT_EQ(b.output_folder, a.output_folder);
        EXPECT_EQ(b.filename_template, a.filename_template);
        EXPECT_EQ(b.speed_limit, a.speed_limit);
        EXPECT_EQ(b.retry_count, a.retry_count);
        EXPECT_EQ(b.playlist_index, a.playlist_index);
        EXPECT_EQ(b.timestamp, a.timestamp);
        EXPECT_EQ(b.progress, a.progress);
        EXPECT_EQ(b.filename, a.filename);
        EXPECT_EQ(b.single_media, a.single_media);
        // Compares all options in one go through their equality operator, so it covers just those
        // that the operator looks at.
        EXPECT_EQ(b.options, a.options);
    }
    // (saved state, resume_on_start) -> restored state, held, message
    struct Case {
        // Position in the saved list above: 0 was downloading, 1 queued, 2 failed, 3 completed, 4
        // paused and 5 converting.
        std::size_t index;
        bool resume;
        std::string_view state;
        bool held;
        std::string message;
    };
    // Without resuming, an item that was running comes back paused with a note, while a queued one
    // stays queued but held. With resuming, both are queued, not held and carry no note. Failed,
    // completed and paused items keep their state either way, and a failed one keeps its own
    // message.
    const Case cases[] = {
        {0, false, ITEM_PAUSED, false, std::string(INTERRUPTED_NOTE)},
        {5, false, ITEM_PAUSED, false, std::string(INTERRUPTED_NOTE)},
        {1, false, ITEM_QUEUED, true, std::string(WAITING_NOTE)},
        {0, true, ITEM_QUEUED, false, ""},
        {1, true, ITEM_QUEUED, false, ""},
        {2, true, ITEM_FAILED, false, "HTTP Error 404"},
        {2, false, ITEM_FAILED, false, "HTTP Error 404"},
        {3, false, ITEM_COMPLETED, false, ""},
        {4, true, ITEM_PAUSED, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(saved[c.index].state + (c.resume ? " resumed" : " held"));
        // The file is parsed anew for each case, because the resume flag acts while reading and
        // not on a queue already restored.
        const DownloadItem item = parse_queue_file(queue_file_text(saved), c.resume).items[c.index];
        EXPECT_EQ(item.state, c.state);
        EXPECT_EQ(item.held, c.held);
        EXPECT_EQ(item.error_message, c.message);
    }
}

// Sends each text through writer and reader in two fields. Quotes, backslashes and control
// characters must come back as they were; a byte that is not valid UTF-8 cannot, and is replaced
// by U+FFFD, the three bytes EF BF BD, instead of making the whole save fail.
TEST(QueueFileTest, AnyTextASiteGivesIsWrittenAsValidJson) {
    const std::pair<std::string, std::string> cases[] = {
        {"say \"hi\"", "say \"hi\""},
        {"back\\slash C:\\Music", "back\\slash C:\\Music"},
        {"tab\tnew\nline\r", "tab\tnew\nline\r"},
        {std::string("\x01\x1f\x7f", 3), std::string("\x01\x1f\x7f", 3)},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"Ærøskøbing ☕ 𝄞", "Ærøskøbing ☕ 𝄞"},
    };
    for (const auto& [title, read_back] : cases) {
        SCOPED_TRACE(title);
        DownloadItem item = sample("0a", ITEM_PAUSED);
        item.title = title;
        item.error_message = title;
        // JSON has no form for NaN, so the writer has to put something else there; what counts is
        // that the file stays readable and the progress comes back as 0.
        item.progress = std::nan("");
        // at() throws if the entry was dropped, which fails the test instead of reading past the
        // end of an empty list.
        const DownloadItem back = parse_queue_file(queue_file_text({item}), false).items.at(0);
        EXPECT_EQ(back.title, read_back);
        EXPECT_EQ(back.error_message, read_back);
        EXPECT_EQ(back.progress, 0);
    }
    // An empty queue is a valid file, unlike the empty text refused in the next test.
    EXPECT_TRUE(parse_queue_file(queue_file_text({}), false).items.empty());
}

// Faults of the file as a whole throw, in contrast to faults of a single entry, which cost only
// that entry. The caller can thus tell an unreadable file from an empty queue.
TEST(QueueFileTest, FilesThatAreNoQueueAreRefused) {
    const std::string good = queue_file_text({sample("0a", ITEM_QUEUED)});
    // Besides broken JSON, this covers well-formed JSON of the wrong shape: a list at the top, a
    // version that is absent, given as text or not the known one, and items that are absent or an
    // object instead of a list.
    const std::string cases[] = {
        "",
        good.substr(0, good.size() / 2),
        "queue: [1, 2]",
        "[]",
        R"({"items": []})",
        R"({"version": "1", "items": []})",
        R"({"version": 2, "items": []})",
        R"({"version": 1})",
        R"({"version": 1, "items": {"0a": {}}})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_queue_file(text, false), std::runtime_error);
    }
}

// Ten entries go in. Six are dropped: the one that is plain text, and those whose address is ftp,
// file, an option, absent or a number. Four stay: the first, "07", the one with the path-like id
// and the repeated "01". In those, each bad value is replaced on its own and its neighbours are
// kept.
TEST(QueueFileTest, BadEntriesAndValuesLoseOnlyThemselves) {
    const nlohmann::json entries = nlohmann::json::array({
        {{"id", "01"}, {"url", "https://a.example/1"}, {"future_key", {1, 2}}},
        "not an entry",
        {{"id", "02"}, {"url", "ftp://a.example/2"}},
        {{"id", "03"}, {"url", "file:///etc/passwd"}},
        {{"id", "04"}, {"url", "--exec=touch /tmp/x"}},
        {{"id", "05"}},
        {{"id", "06"}, {"url", 42}},
        {{"id", "07"},
         {"url", "http://a.example/7"},
         {"title", 5},
         {"speed_limit", "fast"},
         {"retry_count", -4},
         {"progress", 250},
         {"state", "Exploded"},
         {"mode", nullptr}},
        {{"id", "../../escape"},
         {"url", "https://a.example/8"},
         // Texts that would name options of the tool if they were taken as they are.
         {"options",
          {{"sponsorblock", "api"},
           {"cookies", "browser"},
           {"cookies_browser", "firefox --exec x"},
           {"sponsorblock_categories", {"sponsor", "all"}},
           {"range_start", "soon"},
           {"range_end", -3}}}},
        {{"id", "01"}, {"url", "https://a.example/9"}},
    });
    // The envelope is valid, so nothing here may throw.
    const RestoredQueue restored = parse_queue_file(file_with(entries), false);
    EXPECT_EQ(restored.dropped, 6);
    // The checks below index up to 3, so a wrong count must end the test.
    ASSERT_EQ(restored.items.size(), 4u);
    EXPECT_EQ(restored.items[0].id, "01");
    const DownloadItem& odd = restored.items[1];
    EXPECT_EQ(odd.url, "http://a.example/7");
    EXPECT_EQ(odd.title, "");
    EXPECT_EQ(odd.speed_limit, 0);
    EXPECT_EQ(odd.retry_count, 0);
    // Out-of-range numbers are pulled to the nearest limit, 250 to 100 and the retry count of -4
    // to 0, while text where a number belongs reads as 0.
    EXPECT_EQ(odd.progress, 100);
    // An unknown state falls back to queued, and since this file is read without resuming, the
    // item is also held: a damaged state cannot start a download by itself.
    EXPECT_EQ(odd.state, ITEM_QUEUED);
    EXPECT_TRUE(odd.held);
    EXPECT_TRUE(odd.single_media);
    // A path-like id and a repeated one are replaced by fresh hexadecimal ids.
    for (const auto* item : {&restored.items[2], &restored.items[3]}) {
        EXPECT_EQ(item->id.size(), 8u);
        EXPECT_EQ(item->id.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // The first entry with an id keeps it, as checked above for items[0]; the later one has to
    // give way, since two items must not share one id.
    EXPECT_NE(restored.items[3].id, "01");
    const DownloadOptions& hostile = restored.items[2].options;
    // Each option is judged separately: the unknown mode turns into "off", the valid cookie source
    // stays, the browser text is not passed on as written, and only the unknown category is
    // removed from its list.
    EXPECT_EQ(hostile.sponsorblock, "off");
    EXPECT_EQ(hostile.cookies, "browser");
    EXPECT_EQ(hostile.cookies_browser, "firefox");
    EXPECT_EQ(hostile.sponsorblock_categories, std::vector<std::string>{"sponsor"});
    // Text and a negative number both leave the range unset, so neither end reaches the tool.
    EXPECT_FALSE(hostile.range_start || hostile.range_end);
    EXPECT_EQ(restored.items[0].options, DownloadOptions{});
    // All four kept entries are unfinished, so the first number equals the size of the list; the
    // second is the dropped count.
    EXPECT_EQ(restore_sentence(restored),
              "4 unfinished downloads restored; 6 saved downloads could not be used and were "
              "left out (the log says why).");
}

// An entry's type, format and quality must be ones the window offers: the format becomes the
// file's extension and the tool's conversion target, so text of the file's own there could put
// a file anywhere.
TEST(QueueFileTest, ChoicesTheWindowDoesNotOfferLeaveTheEntryOut) {
    struct Case {
        std::string type;
        std::string format;
        std::string quality;
        bool kept;
    };
    // The three values are checked in combination: "mp3" is a known format, yet not for a video,
    // and "1080" is a known quality, yet not for audio. Looking up each value in one common list
    // would let those two through.
    const Case cases[] = {
        {"audio", "opus", "original", true},
        {"video", "webm", "1440", true},
        {"audio", "x/../../../elsewhere/song.mp3", "best", false},
        {"video", "mp4/../../x", "best", false},
        {"podcast", "mp3", "best", false},
        {"video", "mp3", "best", false},   // an audio format for a video
        {"audio", "flac", "1080", false},  // a video quality for audio
        {"video", "mp4", "best --exec=x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.format + " " + c.quality);
        // A fresh capture for each case, set up before parsing, keeps a message logged for an
        // earlier entry from counting for this one.
        test::LogCapture log;
        const RestoredQueue restored = parse_queue_file(file_with({{{"id", "0a"},
                                                                    {"url", "https://a.example/1"},
                                                                    {"type", c.type},
                                                                    {"format", c.format},
                                                                    {"quality", c.quality}}}),
                                                        false);
        EXPECT_EQ(restored.items.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(restored.dropped, c.kept ? 0 : 1);
        // Checked in both directions: a dropped entry must be explained in the log, and a kept one
        // must not be reported as left out.
        EXPECT_EQ(log.contains("left out"), !c.kept);
    }
}

// The audio language becomes part of the tool's format selector: a file that may have been
// written by anyone keeps a language code and nothing else, and the entry keeps its download with
// the tool's own choice of audio.
TEST(QueueFileTest, AStoredAudioLanguageIsKeptOnlyWhenItIsALanguageCode) {
    // The stored value is JSON and not a string, so that a number and a list can stand where text
    // is expected. A null marks the case in which the key is not written at all.
    const struct {
        const char* name;
        nlohmann::json stored;
        std::string restored;
    } cases[] = {
        {"a language", "de", "de"},
        {"a language and its region", "en-US", "en-US"},
        {"absent", nullptr, ""},
        {"a selector of its own", "de]+bestaudio/--exec", ""},
        {"an option", "-o/tmp/x", ""},
        {"10 KB of letters", std::string(10240, 'a'), ""},
        {"not a language", "und", ""},
        {"a number", 7, ""},
        {"a list", nlohmann::json::array({"de"}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json options = {{"subtitles", "none"}};
        // Leaving the key out tests an absent option; writing null would test a wrong type
        // instead.
        if (!c.stored.is_null()) {
            options["audio_language"] = c.stored;
        }
        const RestoredQueue restored = parse_queue_file(file_with({{{"id", "0a"},
                                                                    {"url", "https://a.example/1"},
                                                                    {"type", "video"},
                                                                    {"format", "mkv"},
                                                                    {"quality", "best"},
                                                                    {"options", options}}}),
                                                        false);
        // A bad language costs only the language: in contrast to a bad type, format or quality,
        // the entry itself stays.
        ASSERT_EQ(restored.items.size(), 1u);
        const DownloadItem& item = restored.items[0];
        EXPECT_EQ(item.options.audio_language, c.restored);

        // Whatever the tool is given for this item: its selectors for video and audio, its
        // options, the second run's.
        std::vector<std::string> args = ytdlp::option_args(item.options, "video", "mkv");
        // Both kinds are asked for, since a video and an audio download get their selectors
        // separately and each has to carry the language.
        for (const char* type : {"video", "audio"}) {
            args.push_back(
                YtdlpEngine::get_format_spec(type, "mkv", "best", item.options.audio_language));
        }
        const auto fallback = ytdlp::audio_fallback_args("yt-dlp", "mp3", "/o", item.url, {},
                                                         item.options.audio_language);
        args.insert(args.end(), fallback.begin(), fallback.end());
        const bool chosen = !c.restored.empty();
        // A valid language must occur in exactly three arguments: the video selector, the audio
        // selector and the selector of the fallback run. For "de" the search is for
        // "[language=de]". The general options add none, and without a language there must be no
        // such filter anywhere.
        EXPECT_EQ(std::count_if(args.begin(), args.end(),
                                [&](const std::string& arg) {
                                    return arg.find("[language=" + c.restored + "]") !=
                                           std::string::npos;
                                }),
                  chosen ? 3 : 0);
        // Only a refused text can be searched for; the number and the list have no text of their
        // own, and a kept language is supposed to appear.
        if (c.stored.is_string() && !chosen) {
            const std::string text = c.stored.get<std::string>();
            for (const auto& arg : args) {
                // The message is cut to 80 characters because one case stores 10,240 letters,
                // which would flood the output on failure.
                EXPECT_EQ(arg.find(text), std::string::npos) << arg.substr(0, 80);
            }
        }
        // Written back as it was read.
        EXPECT_EQ(parse_queue_file(queue_file_text(restored.items), false).items[0].options,
                  item.options);
    }
}

// The template must not lead out of the output folder; the entry keeps its download, named by
// the default template.
TEST(QueueFileTest, AFilenameTemplateThatNamesAFolderReadsAsTheDefault) {
    // Both kinds of slash count as naming a folder, whatever the platform, and the whole template
    // is then replaced, not just the part before the last slash: "%(artist)s" is gone from the
    // second result. A template without slashes stays as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"../../victim/%(title)s", "%(title)s"},
        {"%(artist)s\\..\\%(title)s", "%(title)s"},
        {"%(artist)s - %(title)s", "%(artist)s - %(title)s"},
        {"", ""},
    };
    for (const auto& [stored, read] : cases) {
        SCOPED_TRACE(stored);
        // The entry has no id either, and that alone does not drop it.
        const RestoredQueue restored = parse_queue_file(
            file_with({{{"url", "https://a.example/1"}, {"filename_template", stored}}}), false);
        ASSERT_EQ(restored.items.size(), 1u);
        EXPECT_EQ(restored.items[0].filename_template, read);
    }
}

// The staging folder is named after the id, and Windows and macOS file systems do not tell
// "AB12" from "ab12".
TEST(QueueFileTest, IdsThatDifferOnlyInCaseNeverShareAStagingFolder) {
    // Ids are lowered while reading, so the first three all become "ab12": the first keeps it and
    // the other two must get new ones. "Cd34" clashes with nothing and is merely lowered to
    // "cd34".
    const RestoredQueue restored =
        parse_queue_file(file_with({{{"id", "AB12"}, {"url", "https://a.example/1"}},
                                    {{"id", "ab12"}, {"url", "https://a.example/2"}},
                                    {{"id", "aB12"}, {"url", "https://a.example/3"}},
                                    {{"id", "Cd34"}, {"url", "https://a.example/4"}}}),
                         false);
    ASSERT_EQ(restored.items.size(), 4u);
    EXPECT_EQ(restored.items[0].id, "ab12");
    EXPECT_EQ(restored.items[3].id, "cd34");
    std::set<std::string> folders;
    for (const auto& item : restored.items) {
        // Lowering the paths before they enter the set makes it count folders the way a file
        // system that ignores case would. Two folders differing only in case would fall together
        // and leave fewer than four.
        folders.insert(
            unicode::ascii_lower(path_to_utf8(DownloadQueue::staging_folder("/out", item.id))));
    }
    EXPECT_EQ(folders.size(), 4u);
}

// Follows the file through load_queue_file(): a missing file is an ordinary first start, a damaged
// one is moved to a free name beside it with its content intact, and the user is told where it
// went.
TEST(QueueFileTest, DamagedFilesAreSetAsideNeverLost) {
    test::TempDir dir;
    const fs::path file = queue_file_path(dir.path());
    // No file gives an empty queue without an exception, and the sentence is empty as there is
    // nothing to tell.
    EXPECT_TRUE(load_queue_file(dir.path(), false).items.empty());
    EXPECT_EQ(restore_sentence(load_queue_file(dir.path(), false)), "");

    test::write_file(file, "{\"version\": 1, \"items\": [");
    const RestoredQueue first = load_queue_file(dir.path(), false);
    EXPECT_TRUE(first.items.empty());
    EXPECT_EQ(first.set_aside, path_from_utf8(path_to_utf8(file) + ".bad"));
    EXPECT_EQ(test::read_file(first.set_aside), "{\"version\": 1, \"items\": [");
    // The file is moved, not copied, so the next save under the usual name cannot overwrite the
    // damaged content.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(restore_sentence(first), "The saved queue could not be read and was set aside as " +
                                           path_to_utf8(first.set_aside) +
                                           "; the queue starts empty.");

    // A second damaged file keeps the first one's copy.
    test::write_file(file, R"({"version": 99, "items": []})");
    // This file is well-formed JSON, but its version is refused, so it is set aside like a broken
    // one. As ".bad" is taken, it gets ".bad.2".
    const RestoredQueue second = load_queue_file(dir.path(), false);
    EXPECT_EQ(second.set_aside, path_from_utf8(path_to_utf8(file) + ".bad.2"));
    EXPECT_EQ(test::read_file(first.set_aside), "{\"version\": 1, \"items\": [");
    EXPECT_EQ(test::read_file(second.set_aside), R"({"version": 99, "items": []})");
}

// Only completed items count as finished. Of the four states in the second list, failed, queued
// and cancelled make 3. A queue holding nothing but completed items gives no sentence, and a
// dropped entry is reported even when there is no unfinished one to mention.
TEST(QueueFileTest, SentenceCountsWhatIsUnfinished) {
    RestoredQueue restored;
    restored.items = {sample("01", ITEM_PAUSED)};
    EXPECT_EQ(restore_sentence(restored), "1 unfinished download restored.");
    restored.items = {sample("01", ITEM_COMPLETED), sample("02", ITEM_FAILED),
                      sample("03", ITEM_QUEUED), sample("04", ITEM_CANCELLED)};
    EXPECT_EQ(restore_sentence(restored), "3 unfinished downloads restored.");
    restored.items = {sample("01", ITEM_COMPLETED)};
    EXPECT_EQ(restore_sentence(restored), "");
    restored.dropped = 1;
    EXPECT_EQ(restore_sentence(restored),
              "1 saved download could not be used and was left out (the log says why).");
}

// ---------------------------------------------------------------- the saver

TEST(QueueSaverTest, UserChangesAreWrittenAtOnceProgressOnlyWhenDueOrAtClose) {
    test::TempDir dir;
    const fs::path file = dir / "queue.json";
    std::mutex mutex;
    std::vector<DownloadItem> items = {sample("01", ITEM_DOWNLOADING)};
    // The saver fetches the items through this function when it writes, which may be on another
    // thread than the test's, so both sides take the mutex and the saver gets a copy.
    auto snapshot = [&] {
        std::lock_guard lock(mutex);
        return items;
    };
    // An interval no test run reaches: any write seen comes from an urgent change or the close.
    QueueSaver saver(file, snapshot, 3600);
    // However many progress notices arrive, they only mark the queue as changed; none of them may
    // cause a write before the interval is over.
    for (int i = 0; i < 1000; ++i) {
        saver.changed(QueueChange::Updated);
    }
    EXPECT_EQ(saver.writes(), 0u);
    EXPECT_FALSE(fs::exists(file));

    for (const QueueChange change :
         {QueueChange::Added, QueueChange::Removed, QueueChange::Reordered}) {
        // The count is taken before the change is announced. Taken afterwards, it might already
        // include the write being waited for.
        const std::size_t before = saver.writes();
        {
            std::lock_guard lock(mutex);
            // An item is appended for all three kinds, so each write can be told from the last by
            // its number of entries. The ids run on from the size: "02", "03", "04".
            items.push_back(sample("0" + std::to_string(items.size() + 1), ITEM_QUEUED));
        }
        // Called after the lock is released, because the snapshot needs the same mutex, and after
        // the list was changed, so that the write includes the new item.
        saver.changed(change);
        // The write happens in the background, so the test polls for it; reading the file earlier
        // could find the previous state or no file.
        ASSERT_TRUE(test::wait_for([&] { return saver.writes() > before; }));
        EXPECT_EQ(parse_queue_file(test::read_file(file), false).items.size(), items.size());
    }

    // The last progress is written by close, once; nothing after it.
    const std::size_t before = saver.writes();
    {
        std::lock_guard lock(mutex);
        items[0].progress = 77;
    }
    saver.changed(QueueChange::Updated);
    // Closing must flush the pending progress: with this interval, 77 would otherwise never reach
    // the file.
    saver.close();
    EXPECT_EQ(saver.writes(), before + 1);
    EXPECT_EQ(parse_queue_file(test::read_file(file), false).items[0].progress, 77);
    // After closing, even an urgent change is ignored, and a second close writes nothing more, so
    // the count stays the same.
    saver.changed(QueueChange::Added);
    saver.close();
    EXPECT_EQ(saver.writes(), before + 1);
}

TEST(QueueSaverTest, ProgressIsWrittenOnceTheIntervalHasPassed) {
    test::TempDir dir;
    QueueSaver saver(
        dir / "queue.json", [] { return std::vector{sample("01", ITEM_QUEUED)}; }, 0.05);
    // Neither an urgent change nor a close is involved here, so the write can only come from the
    // short interval running out.
    saver.changed(QueueChange::Updated);
    EXPECT_TRUE(test::wait_for([&] { return saver.writes() == 1; }));
}

TEST(QueueSaverTest, NoticeWithoutChangeWritesNothingAtClose) {
    test::TempDir dir;
    QueueSaver saver(dir / "queue.json", [] { return std::vector<DownloadItem>{}; });
    // Without a call to changed() there is nothing to save, so closing must not even create a
    // file; writing the empty snapshot would put an empty queue on disk.
    saver.close();
    EXPECT_EQ(saver.writes(), 0u);
    EXPECT_FALSE(fs::exists(dir / "queue.json"));
}

}  // namespace
}  // namespace tavisk
