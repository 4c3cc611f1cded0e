/*
 * Runs yt-dlp, ffprobe and small Python fetches as child processes against the local site, then
 * checks their JSON, their log lines, the files they leave and the site's own request records. The
 * helpers form a chain: analysis_args builds the arguments, ytdlp or ytdlp_each runs them and
 * parse_analysis turns the output into JSON, with analyse doing all three for one address. The
 * tests share the server behind FixtureSite::shared(), so its /stats/ lists may already hold
 * earlier requests; they are compared with a size taken beforehand or searched for one address.
 * The last test also starts a server of its own, because it has to see one end.
 */
#include "fixture_site.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/utils/process_runner.h"

#include "test_support.h"

// These tests run the real yt-dlp against the fixture site and pin down what the download
// engine's tests rely on: titles, playlists, separate DASH streams and failing answers.
namespace tavisk::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Takes args by value because the program name is put in front of them; callers pass the arguments
// alone.
RunResult ytdlp(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s) {
    args.insert(args.begin(), "yt-dlp");
    return run_process(args, timeout);
}

// yt-dlp spends most of a run starting up, so independent runs go side by side.
std::vector<RunResult> ytdlp_each(const std::vector<std::vector<std::string>>& runs) {
    // The futures keep the order of runs, whichever process finishes first.
    std::vector<std::future<RunResult>> pending;
    for (const auto& args : runs) {
        // std::launch::async gives each run its own thread; with the default policy a run could be
        // put off until get() and they would go one after another. The arguments are copied into
        // the lambda, and each run gets ytdlp's default limit of 60 s.
        pending.push_back(std::async(std::launch::async, [args] { return ytdlp(args); }));
    }
    std::vector<RunResult> results;
    for (auto& run : pending) {
        // Collecting in the order of submission makes results[i] the outcome of runs[i], which
        // callers index by. An exception thrown in a run comes out here.
        results.push_back(run.get());
    }
    return results;
}

// Asks for one JSON document on stdout and no media. With flat set, a playlist's entries are
// listed as the playlist gives them, without opening their addresses. The address goes last, so a
// caller can still put options in front.
std::vector<std::string> analysis_args(const std::string& url, bool flat = false) {
    std::vector<std::string> args = {"--dump-single-json", "--no-warnings", "--no-download"};
    if (flat) {
        args.push_back("--flat-playlist");
    }
    args.push_back(url);
    return args;
}

// Uses EXPECT rather than ASSERT because a fatal assertion can only be used in a function
// returning void. A failed run is therefore recorded and parsing goes on; with exceptions turned
// off, bad output gives a discarded value for which is_object() is false. Callers check that
// before reading fields, since value() throws on anything but an object.
json parse_analysis(const RunResult& result) {
    EXPECT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, 0) << result.std_err;
    return json::parse(result.std_out, nullptr, false);
}

// Blocks until the one run is over; tests with several independent addresses use ytdlp_each
// instead.
json analyse(const std::string& url, bool flat = false) {
    return parse_analysis(ytdlp(analysis_args(url, flat)));
}

// Counts the bytes that begin a character: UTF-8 continuation bytes have the form 10xxxxxx, so
// masking with 0xC0 gives 0x80 for them. "é" is C3 A9: C3 masks to C0 and counts, A9 masks to 80
// and does not, giving 1.
std::size_t code_points(const std::string& utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8) {
        count += (c & 0xC0) != 0x80;
    }
    return count;
}

TEST(FixtureSiteTest, MediaAndPagesAnalyseWithTheirTitles) {
    auto& site = FixtureSite::shared();
    // Two pages share the title "Intro" but resolve to different media, so a title alone does not
    // identify a row.
    const struct {
        const char* path;
        const char* title;
        const char* ext;
        const char* media;  // the media file the page resolves to
    } cases[] = {
        {"/media/tone.webm", "tone", "webm", "/media/tone.webm"},
        {"/media/clip.mp4", "clip", "mp4", "/media/clip.mp4"},
        {"/media/chime.m4a", "chime", "m4a", "/media/chime.m4a"},
        {"/page/ascii.html", "Morning Walk in the Park", "mp4", "/media/clip.mp4"},
        {"/page/unicode.html", "Café Ünïcödé – ☕ Morning", "mp4", "/media/clip.mp4"},
        {"/page/slash-colon.html", "AC/DC: Live at 10:30", "mp4", "/media/clip.mp4"},
        {"/page/colon-unicode.html", "Café: Ünïcode Ωmega", "mp4", "/media/clip.mp4"},
        {"/page/audio.html", "Sine Tone Sketch", "webm", "/media/tone.webm"},
        {"/page/intro-a.html", "Intro", "webm", "/media/tone.webm"},
        {"/page/intro-b.html", "Intro", "m4a", "/media/chime.m4a"},
    };
    std::vector<std::vector<std::string>> runs;
    for (const auto& c : cases) {
        runs.push_back(analysis_args(site.url(c.path)));
    }
    // Goes in last, after the rows of the table, so that its result is results.back() and the
    // table's indices stay aligned with results.
    runs.push_back(analysis_args(site.url("/page/long-title.html")));
    const auto results = ytdlp_each(runs);

    // Bounded by the table and not by results, which holds one element more.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.path);
        const auto info = parse_analysis(results[i]);
        // The fatal check ends the test here, before value() would throw on output that was not a
        // JSON object.
        ASSERT_TRUE(info.is_object());
        EXPECT_EQ(info.value("title", ""), c.title);
        EXPECT_EQ(info.value("ext", ""), c.ext);
        EXPECT_EQ(info.value("url", ""), site.url(c.media));
        EXPECT_EQ(info.value("webpage_url", ""), site.url(c.path));
        // An entries list would mean that yt-dlp took the address for a playlist instead of a
        // single item.
        EXPECT_FALSE(info.contains("entries"));
    }

    const auto long_title = parse_analysis(results.back()).value("title", "");
    // Length is counted in characters. The byte size checked next exceeds 300 only if at least one
    // character takes more than one byte.
    EXPECT_EQ(code_points(long_title), 300u);
    EXPECT_GT(long_title.size(), 300u) << "the title should hold non-ASCII letters";
    EXPECT_NE(long_title.find('.'), std::string::npos);
}

TEST(FixtureSiteTest, FeedsArePlaylistsOfTheirEnclosures) {
    auto& site = FixtureSite::shared();
    // The flat analysis reports each entry's address as the feed gives it, so the urls below can
    // be compared with the enclosures directly.
    const auto feed = analyse(site.url("/feed/podcast.xml"), true);
    ASSERT_TRUE(feed.is_object());
    EXPECT_EQ(feed.value("_type", ""), "playlist");
    EXPECT_EQ(feed.value("title", ""), "Tavisk Test Podcast");
    ASSERT_TRUE(feed.contains("entries"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Episode 1 – Morning Tone", "/media/tone.webm"},
        {"Episode 2 – Test Card", "/media/clip.mp4"},
        {"Episode 3 – Café Chime", "/media/chime.m4a"},
    };
    // Has to be fatal: the loop indexes a const json array, where reading past the end is
    // undefined.
    ASSERT_EQ(feed["entries"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(feed["entries"][i].value("title", ""), expected[i].first);
        EXPECT_EQ(feed["entries"][i].value("url", ""), site.url(expected[i].second));
    }

    // Entry URLs given to the custom feed come back verbatim, however unfriendly.
    const std::vector<std::string> hostile = {"--exec=touch /tmp/tavisk-pwned",
                                              "http://127.0.0.1:1/a\"b'<c>&d.mp4"};
    // The query carries the two addresses percent-encoded: %3D is "=", %20 a space, %2F a slash,
    // %22 a double quote. They have to come back decoded exactly once. Being flat, the analysis
    // does not try to open them.
    const auto custom =
        analyse(site.url("/feed/custom.xml?title=First&url=--exec%3Dtouch%20%2Ftmp%2Ftavisk-pwned"
                         "&url=http%3A%2F%2F127.0.0.1%3A1%2Fa%22b%27%3Cc%3E%26d.mp4"),
                true);
    ASSERT_TRUE(custom.is_object());
    ASSERT_EQ(custom.value("entries", json::array()).size(), hostile.size());
    EXPECT_EQ(custom["entries"][0].value("title", ""), "First");
    // One title was given for two addresses; it goes to the first entry, and the second gets a
    // numbered title.
    EXPECT_EQ(custom["entries"][1].value("title", ""), "Entry 2");
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        EXPECT_EQ(custom["entries"][i].value("url", ""), hostile[i]);
    }
}

// What the playlist analysis's tests and benchmark take from the slow feed: its flat analysis
// never touches an entry's page, its full one fetches each page in order and only then knows an
// entry's duration.
TEST(FixtureSiteTest, SlowFeedIsFlatUntilEveryPageIsFetched) {
    auto& site = FixtureSite::shared();
    // Asks the site afresh at each call. The deduced return type is a plain json value, so the
    // list is copied out before the parsed document it belongs to is destroyed.
    const auto served = [&] { return json::parse(site.get("/stats/slow"))["served"]; };
    constexpr int count = 3;
    constexpr int delay_ms = 200;
    // The feed passes its delay on to the entry pages, so this suffix is part of each page address
    // expected below.
    const std::string query = "?delay_ms=" + std::to_string(delay_ms);
    const std::string url = site.url("/feed/slow.xml?n=" + std::to_string(count) +
                                     "&delay_ms=" + std::to_string(delay_ms));
    // The baseline for this test. Pages fetched earlier from the shared site stay in the list, so
    // later checks count from here.
    const auto before = served().size();

    const auto flat = analyse(url, true);
    ASSERT_TRUE(flat.is_object());
    EXPECT_EQ(flat.value("title", ""), "Slow Feed");
    ASSERT_EQ(flat.value("entries", json::array()).size(), std::size_t{count});
    // An unchanged size shows that the flat run opened no entry page.
    EXPECT_EQ(served().size(), before) << served().dump();

    const auto full = analyse(url);
    ASSERT_TRUE(full.is_object());
    ASSERT_EQ(full.value("entries", json::array()).size(), std::size_t{count});

    const auto pages = served();
    // Exactly three more, so each page was fetched once. The size must hold before pages is
    // indexed from before onwards.
    ASSERT_EQ(pages.size(), before + count) << pages.dump();
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // Pages are numbered from 1: i = 0 gives "/slow/entry/1.html?delay_ms=200".
        const std::string page = "/slow/entry/" + std::to_string(i + 1) + ".html" + query;
        const auto& flat_entry = flat["entries"][i];
        const auto& full_entry = full["entries"][i];
        EXPECT_EQ(flat_entry.value("url", ""), site.url(page));
        EXPECT_EQ(flat_entry.value("title", ""), "Entry " + std::to_string(i + 1));
        // The default is a null json, so a missing duration and an explicit null both pass.
        EXPECT_TRUE(flat_entry.value("duration", json()).is_null()) << flat_entry.dump();
        // The feed's title wins over the page's "Slow Entry <i>": yt-dlp keeps an entry's own
        // fields when it fills in the rest from the page.
        EXPECT_EQ(full_entry.value("title", ""), "Entry " + std::to_string(i + 1));
        EXPECT_EQ(full_entry.value("duration", 0.0), 3.0);
        EXPECT_EQ(full_entry.value("webpage_url", ""), site.url(page));
        // rfind with position 0 can match only at the start, so this is a prefix test; the address
        // may carry something after the file name.
        EXPECT_EQ(full_entry.value("url", "").rfind(site.url("/media/clip.mp4"), 0), 0u);
        // The list is in order of arrival: with before = 4, entry 1 is pages[4] and entry 3 is
        // pages[6]. This is what proves the pages were fetched in feed order.
        EXPECT_EQ(pages[before + static_cast<std::size_t>(i)], page);
    }

    // A page keeps its caller waiting for its delay; fetched without one it answers at once, well
    // within the second.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_NE(site.get("/slow/entry/7.html?delay_ms=1000").find("Slow Entry 7"), std::string::npos);
    // Only a lower bound: starting Python adds to the time, so a busy machine cannot make this
    // fail.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);

    // Outside its bounds the feed is refused rather than tying the site up; at them it is served.
    const std::vector<std::string> bad = {"n=0", "n=5001", "delay_ms=5001", "n=-1", "delay_ms=0.5"};
    // A baseline again, as the list of refusals also belongs to the shared site.
    const auto refused_before = json::parse(site.get("/stats/slow"))["refused"].size();
    for (const auto& query_text : bad) {
        // get() throws for an answer other than a 200, which is how the refusal shows here.
        EXPECT_THROW(site.get("/feed/slow.xml?" + query_text), std::runtime_error) << query_text;
    }
    const auto refused = json::parse(site.get("/stats/slow"))["refused"];
    ASSERT_EQ(refused.size(), refused_before + bad.size()) << refused.dump();
    for (std::size_t i = 0; i < bad.size(); ++i) {
        // Refusals are recorded with their query and in the order asked, so each one can be
        // matched to its request.
        EXPECT_EQ(refused[refused_before + i], "/feed/slow.xml?" + bad[i]);
    }
    // Fetches the feed alone and none of its 5000 pages, so their delays are not waited for.
    const auto largest = site.get("/feed/slow.xml?n=5000&delay_ms=5000");
    EXPECT_NE(largest.find("/slow/entry/5000.html?delay_ms=5000"), std::string::npos);
}

TEST(FixtureSiteTest, DashManifestOffersSeparateStreamsThatYtdlpMerges) {
    auto& site = FixtureSite::shared();
    const auto info = analyse(site.url("/dash/clip.mpd"));
    ASSERT_TRUE(info.is_object());
    ASSERT_EQ(info.value("formats", json::array()).size(), 2u);
    int video_only = 0;
    int audio_only = 0;
    for (const auto& format : info["formats"]) {
        const auto vcodec = format.value("vcodec", "");
        const auto acodec = format.value("acodec", "");
        // Each comparison adds 0 or 1. A format holding both streams counts in neither total, so
        // one of each below, out of two formats, means the streams really are separate.
        video_only += vcodec != "none" && acodec == "none";
        audio_only += vcodec == "none" && acodec != "none";
        EXPECT_EQ(format.value("url", "").rfind(site.url("/dash/"), 0), 0u);
    }
    EXPECT_EQ(video_only, 1);
    EXPECT_EQ(audio_only, 1);

    TempDir dir;
    // Asking for bestvideo+bestaudio makes yt-dlp fetch two streams and join them; naming the
    // container fixes the extension of the result.
    const auto result = ytdlp({"-f", "bestvideo+bestaudio", "--merge-output-format", "mkv", "-o",
                               (dir / "%(title)s.%(ext)s").string(), "--no-warnings", "--newline",
                               site.url("/page/dash.html")});
    ASSERT_EQ(result.exit_code, 0) << result.std_out << result.std_err;
    const auto merged = dir / "Split Streams Demo.mkv";
    // The log line proves that a merge took place, which the existence of the file alone would
    // not.
    EXPECT_NE(result.std_out.find("[Merger] Merging formats into \"" + merged.string() + "\""),
              std::string::npos)
        << result.std_out;
    EXPECT_TRUE(std::filesystem::is_regular_file(merged));
}

TEST(FixtureSiteTest, ErrorAnswersFailWithTheirHttpCode) {
    auto& site = FixtureSite::shared();
    const std::vector<std::string> codes = {"403", "404", "429", "500"};
    std::vector<std::vector<std::string>> runs;
    for (const auto& code : codes) {
        runs.push_back(analysis_args(site.url("/status/" + code + "/clip.mp4")));
    }
    // A page that analyses fine but whose media is refused fails in the download instead.
    TempDir dir;
    // Built without analysis_args, whose --no-download would stop before the refused media is
    // requested.
    runs.push_back({"-o", (dir / "%(title)s.%(ext)s").string(), "--no-warnings",
                    site.url("/broken/403.html")});
    // As a proxy the site serves its own address only; it never forwards elsewhere.
    const std::string elsewhere = "http://127.0.0.1:1/media/clip.mp4";
    // Names a different port from the site's, so an answer can come only through the proxy option
    // added next.
    auto proxied = analysis_args(elsewhere);
    proxied.insert(proxied.begin(), "--proxy=" + site.url(""));
    runs.push_back(proxied);
    // Results 0 to 3 are the status codes, 4 is the broken page and 5, the last, is the proxied
    // run.
    const auto results = ytdlp_each(runs);

    for (std::size_t i = 0; i < codes.size(); ++i) {
        SCOPED_TRACE(codes[i]);
        EXPECT_TRUE(results[i].started) << results[i].error;
        EXPECT_NE(results[i].exit_code, 0);
        // The code is looked for in stderr because the exit code only tells that the run failed,
        // not which answer caused it.
        EXPECT_NE(results[i].std_err.find("HTTP Error " + codes[i]), std::string::npos)
            << results[i].std_err;
    }
    const auto& broken = results[codes.size()];
    EXPECT_NE(broken.exit_code, 0);
    EXPECT_NE(broken.std_err.find("unable to download video data: HTTP Error 403"),
              std::string::npos)
        << broken.std_err;
    EXPECT_NE(results.back().exit_code, 0);
    EXPECT_NE(results.back().std_err.find("HTTP Error 502"), std::string::npos)
        << results.back().std_err;
    const auto refused = json::parse(site.get("/stats/proxied"))["refused"];
    // Searches the list instead of checking its size, so other refusals recorded by the shared
    // site do no harm.
    EXPECT_NE(std::find(refused.begin(), refused.end(), elsewhere), refused.end())
        << refused.dump();
}

// What the options' tests of the engine take from the site: a subtitle track from a <video>
// page (whose title yt-dlp numbers) and chapters from a page's JSON-LD.
TEST(FixtureSiteTest, PagesOfferSubtitlesAndChapters) {
    auto& site = FixtureSite::shared();
    const auto results = ytdlp_each({analysis_args(site.url("/page/subtitled.html")),
                                     analysis_args(site.url("/page/chapters.html"))});

    const auto subtitled = parse_analysis(results[0]);
    ASSERT_TRUE(subtitled.is_object());
    EXPECT_EQ(subtitled.value("title", ""), "Captioned Walk (1)");
    EXPECT_EQ(subtitled.value("url", ""), site.url("/media/clip.mp4"));
    // The chained defaults turn a missing "subtitles" or "en" into an empty array, so the size
    // check reports it instead of an exception.
    const auto tracks = subtitled.value("subtitles", json::object()).value("en", json::array());
    ASSERT_EQ(tracks.size(), 1u) << subtitled.value("subtitles", json::object()).dump();
    EXPECT_EQ(tracks[0].value("url", ""), site.url("/media/clip.en.vtt"));
    EXPECT_EQ(tracks[0].value("ext", ""), "vtt");

    const auto chaptered = parse_analysis(results[1]);
    ASSERT_TRUE(chaptered.is_object());
    EXPECT_EQ(chaptered.value("title", ""), "Walk in Two Halves");
    // Compares whole values, so an extra field in a chapter would fail. Key order does not matter,
    // and json compares 0 and 0.0 as equal.
    EXPECT_EQ(chaptered.value("chapters", json::array()),
              json::parse(R"([{"title": "Opening", "start_time": 0, "end_time": 1.5},
                              {"title": "Closing", "start_time": 1.5, "end_time": 3}])"));
}

TEST(FixtureSiteTest, BigFileHasItsExactSizeAndTheThrottledOneIsSlow) {
    auto& site = FixtureSite::shared();
    TempDir dir;
    const auto big = ytdlp(
        {"-o", (dir / "%(title)s.%(ext)s").string(), "--no-warnings", site.url("/big/3mb.mp4")});
    ASSERT_EQ(big.exit_code, 0) << big.std_err;
    // 3 MiB is 3145728 bytes. The output template takes its title from the address, hence the name
    // 3mb.mp4.
    EXPECT_EQ(std::filesystem::file_size(dir / "3mb.mp4"), 3u * 1024 * 1024);

    // 1 MiB at 32 KiB/s needs half a minute: two seconds into the transfer it must still run.
    ProcessOptions options;
    // Merging puts progress and error messages into the one stream that read_line reads.
    options.stderr_mode = StderrMode::Merge;
    std::string error;
    auto slow =
        ChildProcess::start({"yt-dlp", "-o", (dir / "%(title)s.%(ext)s").string(), "--no-warnings",
                             "--newline", site.url("/slow/throttled.mp4?rate=32768&mb=1")},
                            options, &error);
    ASSERT_TRUE(slow) << error;
    std::string line;
    bool started = false;
    // Skips the lines printed before the transfer. The loop also ends when the output does or a
    // read runs out of time, and started then stays false.
    while (!started && slow->read_line(line, 60s) == ChildProcess::ReadResult::Line) {
        started = line.starts_with("[download] Destination: ");
    }
    ASSERT_TRUE(started) << line;
    // The clock starts after the destination line, so yt-dlp's start-up does not use up the two
    // seconds.
    const auto until = std::chrono::steady_clock::now() + 2s;
    std::string last_progress;
    while (std::chrono::steady_clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // The time left can round down to 0 ms, or be negative if the deadline passed after the
        // loop's test; it is raised to 1 ms so that the read gets a positive limit.
        const auto result = slow->read_line(line, std::max(left, 1ms));
        if (result == ChildProcess::ReadResult::End) {
            break;
        }
        if (result == ChildProcess::ReadResult::Line && line.starts_with("[download] ")) {
            last_progress = line;
        }
    }
    // A wait of zero only polls: an empty result means that the process is still running.
    EXPECT_FALSE(slow->wait(0ms).has_value()) << "the throttled download ended early";
    // The progress line shows the full size next to the share done. Two seconds at 32 KiB/s is
    // about 64 KiB, some 6% of 1 MiB, far from 100%.
    EXPECT_NE(last_progress.find("1.00MiB"), std::string::npos) << last_progress;
    EXPECT_EQ(last_progress.find("100%"), std::string::npos) << last_progress;
    // Ends the transfer here instead of sitting through the remaining half minute.
    slow->stop(5s);
}

// The fragment benchmark relies on these: yt-dlp takes the playlist for one format that it
// downloads fragment by fragment itself (only then does -N matter), every segment's address
// carries the rate on, and a throttled segment takes at least its size over the rate, however
// short it is.
TEST(FixtureSiteTest, HlsPlaylistIsFragmentedAndEverySegmentKeepsTheRate) {
    auto& site = FixtureSite::shared();
    std::istringstream playlist(site.get("/hls/many.m3u8?rate=262144"));
    std::vector<std::string> segments;
    double listed_seconds = 0;
    for (std::string line; std::getline(playlist, line);) {
        if (line.starts_with("#EXTINF:")) {
            // The prefix is 8 characters long, and stod stops at the first character that is not
            // part of the number, such as the comma after the duration.
            listed_seconds += std::stod(line.substr(8));
        } else if (!line.empty() && !line.starts_with("#")) {
            // In a playlist, lines that are neither empty nor begin with "#" are segment
            // addresses, here relative to /hls/.
            segments.push_back(line);
        }
    }
    ASSERT_EQ(segments.size(), 120u);
    // 120 segments over 60 s average half a second each; the tolerance allows for rounding in the
    // listed durations.
    EXPECT_NEAR(listed_seconds, 60.0, 0.05);
    for (const auto& segment : segments) {
        EXPECT_TRUE(segment.starts_with("many/") && segment.ends_with(".ts?rate=262144"))
            << segment;
    }

    // Timed inside Python, so that its start-up cannot hide a segment that came too fast.
    const auto timed =
        run_process({"python3", "-c",
                     "import sys, time, urllib.request\n"
                     "opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))\n"
                     "start = time.monotonic()\n"
                     "size = len(opener.open(sys.argv[1], timeout=20).read())\n"
                     "print(size, time.monotonic() - start)\n",
                     site.url("/hls/" + segments[0])},
                    30s);
    ASSERT_EQ(timed.exit_code, 0) << timed.std_err;
    std::istringstream figures(timed.std_out);
    double bytes = 0;
    double seconds = 0;
    figures >> bytes >> seconds;
    // Guards the next check: an empty or tiny answer would meet its time limit trivially. Failed
    // parsing leaves 0 and fails here too.
    ASSERT_GT(bytes, 50000) << timed.std_out;
    // The least time the rate allows: a segment of 65536 bytes at 262144 bytes a second must take
    // at least 0.25 s.
    EXPECT_GE(seconds, bytes / 262144) << timed.std_out;

    const auto info = analyse(site.url("/hls/many.m3u8"));
    ASSERT_TRUE(info.is_object());
    ASSERT_EQ(info.value("formats", json::array()).size(), 1u);
    // This protocol name stands for yt-dlp's own HLS downloader, as opposed to handing the
    // playlist to ffmpeg.
    EXPECT_EQ(info["formats"][0].value("protocol", ""), "m3u8_native");

    TempDir dir;
    // Fetches four fragments at a time, so they may arrive out of order; the probe below checks
    // the joined file.
    const auto downloaded = ytdlp({"-N", "4", "-o", (dir / "%(title)s.%(ext)s").string(),
                                   "--no-warnings", site.url("/hls/many.m3u8")});
    ASSERT_EQ(downloaded.exit_code, 0) << downloaded.std_err;
    const auto probed =
        run_process({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration",
                     "-of", "json", (dir / "many.mp4").string()},
                    30s);
    ASSERT_EQ(probed.exit_code, 0) << probed.std_err;
    const auto media = json::parse(probed.std_out, nullptr, false);
    ASSERT_TRUE(media.is_object()) << probed.std_out;
    std::vector<std::string> codecs;
    for (const auto& stream : media.value("streams", json::array())) {
        codecs.push_back(stream.value("codec_name", ""));
    }
    // Compares the order as well: the video stream comes first, then the audio.
    EXPECT_EQ(codecs, (std::vector<std::string>{"h264", "aac"}));
    // ffprobe writes the duration as a JSON string, hence the stod. A full 60 s shows that no
    // noticeable stretch of segments was lost in joining.
    EXPECT_NEAR(std::stod(media["format"].value("duration", "0")), 60.0, 0.1);
}

TEST(FixtureSiteTest, OwnSitesRunSideBySideAndStopWithTheirOwner) {
    // Declared outside the block so that the port is still known after its server has gone.
    int port = 0;
    {
        // Lives until the end of the block, where its destructor stops the server and reaps it
        // before the next run starts.
        FixtureSite own;
        port = own.port();
        EXPECT_NE(port, FixtureSite::shared().port());
        EXPECT_EQ(
            ytdlp({"--dump-single-json", "--no-warnings", own.url("/media/clip.mp4")}).exit_code,
            0);
    }
    const auto gone = ytdlp({"--dump-single-json", "--no-warnings",
                             "http://127.0.0.1:" + std::to_string(port) + "/media/clip.mp4"});
    EXPECT_NE(gone.exit_code, 0);
    // A refused connection means that nothing listens on the port any more; a nonzero exit alone
    // could have other causes.
    EXPECT_NE(gone.std_err.find("Connection refused"), std::string::npos) << gone.std_err;
}

}  // namespace
}  // namespace tavisk::test
