// The engine with the real yt-dlp and ffmpeg against the fixture media site.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/core/engine.h"
#include "app/core/ffmpeg.h"
#include "app/core/js_runtime.h"
#include "app/core/ytdlp_command.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"

#include "engine_download_recorder.h"
#include "engine_network_checks.h"
#include "fixture_site.h"
#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FixtureSite;

// Returned by value, so a test that changes a setting, as the details test does with its analysis
// time-out, changes it on its own engine and leaves the other tests alone.
YtdlpEngine real_engine() {
    return YtdlpEngine({EngineLocation::Kind::Program, "yt-dlp"});
}

using Outcome = test::DownloadOutcome;
using test::download;
using test::names_in;

TEST(EngineIntegrationTest, AnalysesFilesPagesAndFeeds) {
    auto& site = FixtureSite::shared();
    const auto engine = real_engine();

    // The address is the media file itself, with no page to name it, so the title is the file's
    // name without its ending and there is just the one format.
    const auto file = engine.extract_info(site.url("/media/clip.mp4"));
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->is_playlist);
    EXPECT_EQ(file->title, "clip");
    EXPECT_EQ(file->formats.size(), 1u);

    const auto page = engine.extract_info(site.url("/page/unicode.html"));
    ASSERT_TRUE(page.has_value());
    // The title is spelt as UTF-8 bytes. The literal is cut where a letter that is also a hex
    // digit follows an escape: "\xaf" and "c" written together would be read as the single escape
    // \xafc, which does not fit a char.
    EXPECT_EQ(page->title,
              "Caf\xc3\xa9 \xc3\x9cn\xc3\xaf"
              "c\xc3\xb6"
              "d\xc3\xa9 \xe2\x80\x93 "
              "\xe2\x98\x95 Morning");

    // The second argument is all that differs between this call and the one after it. With false,
    // an entry must already carry its title and the address of its media; with true, the entry's
    // own id is checked as well.
    const auto flat = engine.extract_info(site.url("/feed/podcast.xml"), false);
    ASSERT_TRUE(flat.has_value());
    EXPECT_TRUE(flat->is_playlist);
    EXPECT_EQ(flat->playlist_title, "Tavisk Test Podcast");
    ASSERT_EQ(flat->playlist_entries.size(), 3u);
    EXPECT_EQ(flat->playlist_entries[2].title, "Episode 3 \xe2\x80\x93 Caf\xc3\xa9 Chime");
    EXPECT_EQ(flat->playlist_entries[0].url, site.url("/media/tone.webm"));

    const auto full = engine.extract_info(site.url("/feed/podcast.xml"), true);
    ASSERT_TRUE(full.has_value());
    ASSERT_EQ(full->playlist_entries.size(), 3u);
    EXPECT_EQ(full->playlist_entries[1].id, "clip");
}

TEST(EngineIntegrationTest, ErrorAnswersFailAnalysisWithTheToolsWords) {
    auto& site = FixtureSite::shared();
    try {
        real_engine().extract_info(site.url("/status/404/clip.mp4"));
        ADD_FAILURE() << "analysis of a 404 answer succeeded";
    } catch (const ExtractionError& e) {
        // rfind with position 0 can match at the very start only, so a result of 0 means "begins
        // with". The start is the engine's own wording, and what follows from "ERROR: " on is the
        // tool's line.
        EXPECT_EQ(std::string(e.what()).rfind("yt-dlp extraction failed: ERROR: ", 0), 0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("HTTP Error 404"), std::string::npos);
    }
}

// The tone is mono: at the best quality, 256k, libvorbis refuses it and the conversion runs
// again at the encoder's fallback.
TEST(EngineIntegrationTest, AudioIsConvertedByFfmpegAndTheSourceRemoved) {
    auto& site = FixtureSite::shared();
    // fallback says how often the log must report a second conversion: once for the ogg row, whose
    // first attempt is refused, and not at all for the mp3 row.
    const struct {
        const char* format;
        const char* quality;
        const char* codec;
        bool fallback;
    } cases[] = {
        {"mp3", "192", "mp3", false},
        {"ogg", "best", "vorbis", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        test::TempDir dir;
        Outcome outcome;
        // Made before the download starts, because the line counted further down is written while
        // the download runs.
        test::LogCapture log;
        download(real_engine(), outcome, site.url("/media/tone.webm"), dir.path(), "audio",
                 c.format, c.quality);
        ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
        const std::string name = std::string("tone.") + c.format;
        ASSERT_EQ(outcome.completions.size(), 1u);
        EXPECT_EQ(outcome.completions[0], (dir / name).string());
        // The exact listing is what shows that the source was removed: a tone.webm left beside
        // tone.mp3 would make two names.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
        EXPECT_TRUE(outcome.saw_status("converting"));
        EXPECT_TRUE(outcome.saw_status("converted"));
        const auto lines = log.lines();
        // Counted and not just searched for, so that a repeat of the fallback fails the ogg row as
        // surely as a needless one fails the mp3 row.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.find("converting again with") != std::string::npos;
                                }),
                  c.fallback ? 1 : 0);
        const auto info = ffmpeg_processor().get_media_info(dir / name);
        ASSERT_TRUE(info.has_value());
        // The file's ending would be right even if the sound had only been renamed, so the codec
        // is read from the stream itself.
        EXPECT_EQ((*info)["streams"][0]["codec_name"], c.codec);
    }
}

// The options of a download reach the tool: one second of the three-second clip, tagged with
// the page's title.
TEST(EngineIntegrationTest, TheToolTakesATimeRangeAndEmbedsTheTags) {
    auto& site = FixtureSite::shared();
    test::TempDir dir;
    Outcome outcome;
    // The quality and the empty cancel flag equal their defaults; they are spelt out because the
    // options come after them in the parameter list.
    download(real_engine(), outcome, site.url("/page/ascii.html"), dir.path(), "video", "mp4",
             "best", nullptr, test::one_second_tagged());
    test::expect_one_second_tagged(outcome, dir.path());
}

TEST(EngineIntegrationTest, TheToolWritesSubtitlesBesideTheVideoOrIntoIt) {
    test::expect_subtitles_as_asked(real_engine(), FixtureSite::shared());
}

TEST(EngineIntegrationTest, TheToolEmbedsChaptersAndSplitsAtThem) {
    test::expect_chapters_embedded_and_split(real_engine(), FixtureSite::shared());
}

// No site is passed in: the check makes a FixtureSite for itself, because it reads the site's
// lists of served and refused requests and expects the served one to be empty at first.
TEST(EngineIntegrationTest, TheToolSendsTheCookiesFile) {
    test::expect_cookies_file_sent(real_engine());
}

TEST(EngineIntegrationTest, CookiesThatCannotBeHadAreSaidPlainly) {
    test::expect_cookie_failures_said_plainly(real_engine());
}

TEST(EngineIntegrationTest, TheToolGoesThroughTheProxy) {
    test::expect_proxy_used(real_engine());
}

TEST(EngineIntegrationTest, AnalysisGoesThroughTheProxyWithTheCookies) {
    test::expect_analysis_through_the_users_network(real_engine());
}

TEST(EngineIntegrationTest, BothPlaylistPassesGoThroughTheProxyWithTheCookies) {
    test::expect_playlist_passes_through_the_users_network(real_engine());
}

TEST(EngineIntegrationTest, AnalysisReadsAPrivateCopyOfTheCookiesThatGoesWithIt) {
    test::expect_private_cookies_copy_during_analysis(real_engine());
}

TEST(EngineIntegrationTest, TheToolTakesSponsorBlockOptionsAndKeepsTheWholeClip) {
    test::expect_sponsorblock_accepted(real_engine());
}

// Entries arrive one by one as the tool visits their pages; a cancelled pass stops the tool at
// once, and the analysis time-out ends it with what has arrived.
TEST(EngineIntegrationTest, PlaylistDetailsArriveEntryByEntryAndStopWhenAsked) {
    // A site of this test's own and not the shared one: pages served are counted below, and other
    // tests also fetch entries of the slow feed from the shared site.
    FixtureSite site;
    test::expect_entry_details(real_engine(), site);

    // Asks the site afresh at each call, so two calls can be compared. The pages of the
    // three-entry feed above are in the count too, which does no harm because just the difference
    // between two readings matters.
    const auto pages_served = [&] {
        return nlohmann::json::parse(site.get("/stats/slow"))["served"].size();
    };
    const std::string slow = site.url("/feed/slow.xml?n=40&delay_ms=300");
    CancelFlag cancel;
    int heard = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(real_engine().fetch_entry_details(
                  slow,
                  [&](const PlaylistEntry&) {
                      // The flag is set from inside the callback for the first entry. The count of
                      // exactly 1 therefore also shows that no further entry is handed over once
                      // the flag is set, even if the tool had already printed one.
                      ++heard;
                      cancel.set();
                  },
                  cancel),
              YtdlpEngine::DetailsEnd::Cancelled);
    EXPECT_EQ(heard, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    const auto served = pages_served();
    // At 300 ms a page, 1.2 s is time for about four more pages. A tool still running would raise
    // the site's count, which the returned call alone could not reveal.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(pages_served(), served) << "the tool went on after the pass was cancelled";

    // Long enough for the tool to start and reach its first page on a busy machine, far too
    // short for 200 pages of 300 ms.
    YtdlpEngine engine = real_engine();
    engine.set_analysis_timeout(std::chrono::seconds(8));
    // Nothing sets this flag, so the pass can end as TimedOut but not as Cancelled. The count is
    // put back to 0 because both passes add to the same variable.
    CancelFlag never;
    heard = 0;
    EXPECT_EQ(engine.fetch_entry_details(
                  site.url("/feed/slow.xml?n=200&delay_ms=300"),
                  [&](const PlaylistEntry&) { ++heard; }, never),
              YtdlpEngine::DetailsEnd::TimedOut);
    // Bounded on both sides: at least one entry shows that what arrived before the time-out is
    // kept, and fewer than 200 that the pass was cut short. With one page after another at 300 ms
    // each, 8 s has room for 26 at most, while all 200 would take 60 s.
    EXPECT_GE(heard, 1);
    EXPECT_LT(heard, 200);
}

// A DASH manifest lists picture and sound as streams of their own, so the tool downloads two files
// and joins them. The completion has to name the joined file and neither of the parts.
TEST(EngineIntegrationTest, SeparateStreamsAreMergedIntoMkv) {
    auto& site = FixtureSite::shared();
    test::TempDir dir;
    Outcome outcome;
    download(real_engine(), outcome, site.url("/dash/clip.mpd"), dir.path(), "video", "mkv");
    ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    ASSERT_EQ(outcome.completions.size(), 1u);
    EXPECT_EQ(outcome.completions[0], (dir / "clip.mkv").string());
    // The merge line named the file; the separate streams are gone.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip.mkv"});
}

TEST(EngineIntegrationTest, WebmAskedOfAnMp4SourceIsConvertedByFfmpeg) {
    auto& site = FixtureSite::shared();
    test::TempDir dir;
    Outcome outcome;
    download(real_engine(), outcome, site.url("/media/clip.mp4"), dir.path(), "video", "webm");
    ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    ASSERT_EQ(outcome.completions.size(), 1u);
    EXPECT_EQ(outcome.completions[0], (dir / "clip.webm").string());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip.webm"});
    const auto info = ffmpeg_processor().get_media_info(dir / "clip.webm");
    ASSERT_TRUE(info.has_value());
    // This is ffprobe's single name for the Matroska family, to which WebM belongs. An MP4 that
    // had merely been given the new ending would be reported under another name.
    EXPECT_EQ((*info)["format"]["format_name"], "matroska,webm");
}

TEST(EngineIntegrationTest, NamesFromTitlesArriveIntactAndFitTheFileSystem) {
    auto& site = FixtureSite::shared();
    const auto engine = real_engine();
    const struct {
        const char* page;
        std::string expected_name;  // empty: only bounded
    } cases[] = {
        {"/page/unicode.html",
         "Caf\xc3\xa9 \xc3\x9cn\xc3\xaf"
         "c\xc3\xb6"
         "d\xc3\xa9 \xe2\x80\x93 \xe2\x98\x95 Morning.mp4"},
        {"/page/ascii.html", "Morning Walk in the Park.mp4"},
        {"/page/long-title.html", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        test::TempDir dir;
        Outcome outcome;
        download(engine, outcome, site.url(c.page), dir.path(), "video", "mp4");
        ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
        ASSERT_EQ(outcome.completions.size(), 1u);
        ASSERT_TRUE(outcome.completions[0].has_value());
        // The value may be taken here because the assertion just above ends the test when the
        // completion carries no path.
        const fs::path final_path = *outcome.completions[0];
        EXPECT_TRUE(fs::is_regular_file(final_path));
        EXPECT_EQ(final_path.parent_path(), dir.path());
        // 255 bytes is the longest name that common Linux file systems take. size() counts bytes
        // and not letters, so an "é" in the title uses up two of them.
        EXPECT_LE(final_path.filename().string().size(), 255u);
        if (!c.expected_name.empty()) {
            EXPECT_EQ(final_path.filename().string(), c.expected_name);
        } else {
            EXPECT_EQ(final_path.extension(), ".mp4");
            // The lower bound catches a title that was cut far more than needed: a name of twenty
            // bytes would pass the limit of 255 but not this.
            EXPECT_GT(final_path.filename().string().size(), 150u);
        }
    }
}

TEST(EngineIntegrationTest, FailedDownloadsCarryTheToolsLastLines) {
    auto& site = FixtureSite::shared();
    const auto engine = real_engine();
    // The first two rows expect the site's HTTP answer in the message. The last expects the
    // sentence with which the tool ends its ten retries, since a 500 is tried again before the
    // download is given up.
    const struct {
        const char* page;
        const char* words;
    } cases[] = {
        {"/broken/403.html", "HTTP Error 403: Forbidden"},
        {"/broken/429.html", "HTTP Error 429: Too Many Requests"},
        {"/broken/500.html", "Giving up after 10 retries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        test::TempDir dir;
        Outcome outcome;
        download(engine, outcome, site.url(c.page), dir.path(), "video", "mp4");
        EXPECT_TRUE(outcome.completions.empty());
        ASSERT_EQ(outcome.errors.size(), 1u);
        const std::string& message = outcome.errors[0];
        // The start is the engine's sentence with the tool's exit code, and the tool's own lines
        // follow it. Nine line breaks at most, as counted below, keep the whole message to ten
        // lines.
        EXPECT_EQ(message.rfind("yt-dlp failed (exit code 1): ", 0), 0u) << message;
        EXPECT_NE(message.find(c.words), std::string::npos) << message;
        EXPECT_LE(std::count(message.begin(), message.end(), '\n'), 9);
    }
}

// Looks through the command lines of the running processes. The arguments in cmdline are separated
// by zero bytes, which the string keeps, so each search covers them all. An entry that is no
// process, or one that has just ended, reads as empty and matches nothing. The address is part of
// the test because some other yt-dlp may be running on the machine.
bool ytdlp_running_for(const std::string& url) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(url) != std::string::npos && cmdline.find("yt-dlp") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(EngineIntegrationTest, CancelStopsTheToolAtOnceAndKeepsThePartialFile) {
    auto& site = FixtureSite::shared();
    test::TempDir dir;
    // The address asks for 8 MB at 65536 bytes a second, about two minutes of download, so the
    // file cannot be complete before the test has cancelled it.
    const std::string url = site.url("/slow/throttled.mp4?rate=65536&mb=8");
    // The test and the download share this flag: the worker passes a copy of the pointer on, and
    // setting the flag here is seen there.
    auto cancel = std::make_shared<CancelFlag>();
    Outcome outcome;
    std::atomic<bool> returned{false};
    // The download call returns only when the download is over, so it needs a thread of its own.
    // The flag set after it lets the test wait for the return with a limit, which join() cannot
    // do.
    std::thread worker([&] {
        download(real_engine(), outcome, url, dir.path(), "video", "mp4", "best", cancel);
        returned = true;
    });
    // Waits for more than 1 percent, so that the tool is really receiving data and has a partial
    // file on the disk by the time it is cancelled. The progress list is read under the outcome's
    // mutex because the worker's callbacks may be adding to it.
    ASSERT_TRUE(test::wait_for(
        [&] {
            std::lock_guard lock(outcome.mutex);
            return std::any_of(outcome.progress.begin(), outcome.progress.end(),
                               [](const ProgressInfo& p) { return p.percent > 1; });
        },
        60s));
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel->set();
    // The wait allows 10 s although less than one is demanded, so that a slow stop is reported as
    // a measured time by the next check.
    ASSERT_TRUE(test::wait_for([&] { return returned.load(); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
    worker.join();
    // Asked once the call has returned: by then the process must be gone, and not just told to
    // stop.
    EXPECT_FALSE(ytdlp_running_for(url));
    EXPECT_EQ(outcome.errors, std::vector<std::string>{"Download cancelled by user."});
    EXPECT_TRUE(outcome.completions.empty());
    // Exactly one file, and its name has the ".part" that yt-dlp gives to unfinished downloads, so
    // the data received so far was neither deleted nor passed off as a finished video.
    const auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find(".part"), std::string::npos) << names[0];
}

TEST(EngineIntegrationTest, HostileEntryUrlsRunNothing) {
    auto& site = FixtureSite::shared();
    test::TempDir dir;
    const fs::path marker = dir / "pwned";
    // Read as an option, this text would make the tool run touch and create the marker file. The
    // marker's absence is therefore the evidence that it was read as an address.
    const std::string hostile = "--exec=touch " + marker.string();

    // Straight into the tool's command line, the URL stays a URL.
    ytdlp::DownloadArgs args;
    args.program = "yt-dlp";
    args.url = hostile;
    args.output_template = (dir / "%(title)s.%(ext)s").string();
    args.format_spec = "best";
    args.media_type = "video";
    // Runs the command line without the engine, so the check holds for what download_args builds,
    // whatever the engine itself does with an address beforehand. The run has to fail, since the
    // text is no address that could be downloaded.
    const auto direct = run_process(ytdlp::download_args(args), 60s);
    EXPECT_NE(direct.exit_code, 0);
    EXPECT_FALSE(fs::exists(marker));

    // And through a remote playlist: the feed offers it (and a local file) as entries.
    const auto feed =
        real_engine().extract_info(site.url("/feed/custom.xml?url=--exec%3Dtouch%20" +
                                            marker.string() + "&url=file%3A%2F%2F%2Fetc%2Fpasswd"));
    ASSERT_TRUE(feed.has_value());
    ASSERT_EQ(feed->playlist_entries.size(), 2u);
    for (const auto& entry : feed->playlist_entries) {
        SCOPED_TRACE(entry.url);
        Outcome outcome;
        download(real_engine(), outcome, entry.url, dir.path(), "audio", "mp3");
        EXPECT_EQ(outcome.errors.size(), 1u);
    }
    EXPECT_FALSE(fs::exists(marker));
    // Stricter than the marker check: the folder must hold no output or partial file either, so
    // nothing of the local file was copied into it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// Listens on 127.0.0.1 and counts the connections it is offered.
class CountingListener {
  public:
    // The port is left at 0, which makes the system pick a free one, and getsockname then reads
    // the choice back into the same structure. The thread starts last, when the socket is
    // listening and the port is known.
    CountingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // Waits for at most 50 ms at a time, so that the loop soon looks at stop_ again. A
                // plain accept would block until somebody connected, and the destructor's join
                // with it.
                if (::poll(&p, 1, 50) > 0) {
                    const int client = ::accept(fd_, nullptr, nullptr);
                    if (client >= 0) {
                        // Counted and closed without an answer. A client that takes this listener
                        // for its proxy gets nothing through it, but its attempt has been seen.
                        ++connections_;
                        ::close(client);
                    }
                }
            }
        });
    }
    // The order matters: the thread is told to stop and has ended before the socket is closed.
    // Closed earlier, the descriptor's number could be given to another file while the thread
    // still polls it.
    ~CountingListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    // Atomic, as is the counter, because the test's thread and the listening thread both use them
    // without a lock.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

std::string smuggle_proxy(const std::string& url, int proxy_port) {
    // {"http_headers": {"Ytdl-request-proxy": "http://127.0.0.1:<port>"}}, form-encoded.
    return url +
           "#__youtubedl_smuggle=%7B%22http_headers%22%3A+%7B%22Ytdl-request-proxy%22%3A+%22http%"
           "3A%2F%2F127.0.0.1%3A" +
           std::to_string(proxy_port) + "%22%7D%7D";
}

TEST(EngineIntegrationTest, RequestHeadersSmuggledInAnEntryUrlAreDropped) {
    auto& site = FixtureSite::shared();
    CountingListener proxy;
    const std::string url = smuggle_proxy(site.url("/media/tone.webm"), proxy.port());

    // The fault is real: the tool itself follows the smuggled proxy.
    const auto unguarded =
        run_process({"yt-dlp", "--dump-single-json", "--no-warnings", "--", url}, 60s);
    // The control for the rest of the test: an unchanged count after the engine's download means
    // something only if the same address, given straight to the tool, does reach the listener.
    EXPECT_GT(proxy.connections(), 0) << unguarded.std_err;

    // The control run has already been counted, so the engine's download is measured against this
    // number and not against zero.
    const int before = proxy.connections();
    test::TempDir dir;
    Outcome outcome;
    download(real_engine(), outcome, url, dir.path(), "audio", "opus");
    EXPECT_EQ(proxy.connections(), before);
    // The download must also succeed. Dropping the headers may not spoil the address, and a
    // request sent through the listener would have ended without an answer.
    EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    EXPECT_EQ(outcome.completions.size(), 1u);
}

// ---------------------------------------------------------------- the JavaScript runtime

// A yt-dlp that writes each command line it is started with (after a "--- run" line) into
// args.log in folder. Without a version it is the real tool, the arguments untouched. With one
// it stands in for a yt-dlp of that release: it answers --version, prints header for -v, and
// otherwise runs the real tool without the options that only newer releases take.
fs::path recording_ytdlp(const fs::path& folder, const std::string& version = {},
                         const std::string& header = {}) {
    const auto real = platform::find_executable("yt-dlp");
    // An EXPECT and not an ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. Without a real tool the script falls back to the bare name further down.
    EXPECT_TRUE(real.has_value());
    // The arguments are logged first, before anything is taken out of them, so args.log shows what
    // the engine passed and not what the real tool received. Each argument gets a line of its own,
    // and the log is appended to, so one folder collects all the runs of a test.
    std::string script =
        "#!/bin/sh\n"
        "{ echo '--- run'; printf '%s\\n' \"$@\"; } >> '" +
        (folder / "args.log").string() + "'\n";
    if (!version.empty()) {
        // Kept in a file that the script prints, so that the line breaks and quotes of the header
        // need no quoting for the shell.
        test::write_file(folder / "header.txt", header);
        // The loop walks over the arguments as they were at its start. Each round takes the first
        // one away and puts it back at the end unless it is to be dropped, so the rest keep their
        // order. From "--js-runtimes deno -- URL" the first two rounds drop the option and then
        // its value, and the last two leave "-- URL".
        script += "if [ \"$#\" = 1 ] && [ \"$1\" = --version ]; then echo " + version +
                  "; exit 0; fi\n"
                  "if [ \"$1\" = -v ]; then cat '" +
                  (folder / "header.txt").string() +
                  "' >&2; exit 2; fi\n"
                  "skip=0\n"
                  "for a in \"$@\"; do\n"
                  "  shift\n"
                  "  if [ $skip = 1 ]; then skip=0; continue; fi\n"
                  "  case \"$a\" in --js-runtimes|--remote-components) skip=1; continue;; esac\n"
                  "  set -- \"$@\" \"$a\"\n"
                  "done\n";
    }
    // exec replaces the shell by the real tool, so the exit code and any signal sent to the
    // process are the tool's own.
    script += "exec '" + real.value_or(fs::path("yt-dlp")).string() + "' \"$@\"\n";
    const fs::path program = folder / "yt-dlp";
    test::write_file(program, script);
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// The counterpart of the script's logging: each marker line opens a new list and the lines after
// it are that run's arguments. A run without arguments gives an empty list, and a log that does
// not exist gives no runs.
std::vector<std::vector<std::string>> recorded_runs(const fs::path& folder) {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(folder / "args.log");
    for (std::string line; std::getline(in, line);) {
        if (line == "--- run") {
            runs.emplace_back();
        } else if (!runs.empty()) {
            runs.back().push_back(line);
        }
    }
    return runs;
}

// The runtime options of one command line, and whether all of them come before the address.
std::vector<std::string> runtime_words(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    // The address follows the "--" word. Where there is none, this is the end of the arguments,
    // and every option counts as standing before it.
    const auto end = std::find(args.begin(), args.end(), "--");
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == "--js-runtimes" || *it == "--remote-components") {
            // A misplaced option is returned with a remark in front, so that it cannot equal the
            // expected words and the failure explains itself. "--js-runtimes deno:/x -- URL" gives
            // the option and "deno:/x"; with "--" in front, the first word becomes "(after the
            // address) --js-runtimes".
            words.push_back(it < end && it + 1 < end ? *it : "(after the address) " + *it);
            words.push_back(it + 1 < args.end() ? *(it + 1) : "(missing)");
        }
    }
    return words;
}

// The runs an engine makes for the user: both analyses of a feed, its details pass, a video
// download, and an audio download whose conversion FFmpeg (made unavailable) cannot make, so
// that the tool converts it in a second run. Every one must succeed.
void run_everything(YtdlpEngine& engine, const FixtureSite& site, const fs::path& folder) {
    FFmpegProcessor no_ffmpeg(folder);
    no_ffmpeg.set_locators(std::nullopt, std::nullopt);
    ASSERT_TRUE(engine.extract_info(site.url("/feed/podcast.xml"), false).has_value());
    ASSERT_TRUE(engine.extract_info(site.url("/feed/podcast.xml"), true).has_value());
    CancelFlag cancel;
    EXPECT_EQ(engine.fetch_entry_details(
                  site.url("/feed/slow.xml?n=2&delay_ms=0"), [](const PlaylistEntry&) {}, cancel),
              YtdlpEngine::DetailsEnd::Complete);
    {
        test::TempDir dir;
        Outcome outcome;
        download(engine, outcome, site.url("/media/clip.mp4"), dir.path(), "video", "mp4");
        ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    }
    // Set only now, so that the video download above still has the usual FFmpeg.
    engine.set_ffmpeg(&no_ffmpeg);
    test::TempDir dir;
    Outcome outcome;
    download(engine, outcome, site.url("/page/audio.html"), dir.path(), "audio", "mp3");
    // Taken back before the assertion, which may leave the function at once: the engine outlives
    // no_ffmpeg and would be left with a pointer to an object that is gone.
    engine.set_ffmpeg(nullptr);
    ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Sine Tone Sketch.mp3"});
}

// The command lines of run_everything, by what they were: "--version", "-v", the analyses and
// the details pass, the downloads and the tool's own conversion.
std::map<std::string, std::vector<std::vector<std::string>>> runs_by_kind(
    const std::vector<std::vector<std::string>>& runs) {
    std::map<std::string, std::vector<std::vector<std::string>>> kinds;
    for (const auto& args : runs) {
        const auto has = [&](const std::string& word) {
            return std::find(args.begin(), args.end(), word) != args.end();
        };
        // The first match decides, so the order counts: a run with "-x" is a conversion even if it
        // also has "-f". What matches nothing is called "details", so an unexpected run shows up
        // there. Only whole arguments are compared, and an address that contains "-f" does not
        // count.
        const std::string kind = has("--version")            ? "version"
                                 : has("-v")                 ? "header"
                                 : has("--dump-single-json") ? "analysis"
                                 : has("-x")                 ? "conversion"
                                 : has("-f")                 ? "download"
                                                             : "details";
        kinds[kind].push_back(args);
    }
    return kinds;
}

// Debian 12's yt-dlp predates the runtime options and would refuse them: it is never given
// them, no runtime is looked for or run for it, and it is not asked for its header.
TEST(EngineIntegrationTest, DebiansYtdlpIsNeverGivenTheRuntimeOptions) {
    auto& site = FixtureSite::shared();
    test::TempDir tool;
    test::TempDir data;
    YtdlpEngine engine({EngineLocation::Kind::Program, recording_ytdlp(tool.path()).string()});
    fs::create_directories(data / "tools");
    // A working deno is put where the engine's own runtime is looked for, as the next test shows
    // by finding it there. That it stays unused here is therefore a decision and not a lack of
    // one.
    const fs::path own = test::write_answering_program(
        data / "tools", "deno", "deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)\n");
    std::vector<std::string> asked;
    // The search records each name it is asked for and would answer with a usable program, so the
    // empty list below shows that no search was made, and not that one failed.
    const auto setup = probe_js_setup(engine, data.path(), [&](const std::string& name) {
        asked.push_back(name);
        return std::optional<fs::path>(own);
    });
    // The test needs an installed yt-dlp from before these options. With a newer one it ends here
    // and says which version it found.
    ASSERT_FALSE(js_runtime::knows_runtimes(setup.support.ytdlp_version))
        << "this machine's yt-dlp is " << setup.support.ytdlp_version;
    EXPECT_EQ(setup.runtime, std::nullopt);
    EXPECT_FALSE(test::answered_args(own).has_value());
    EXPECT_TRUE(asked.empty()) << testing::PrintToString(asked);
    engine.set_js_setup(setup);

    run_everything(engine, site, tool.path());
    const auto kinds = runs_by_kind(recorded_runs(tool.path()));
    // count() looks without adding anything, whereas indexing a map creates an empty entry for a
    // missing key.
    EXPECT_EQ(kinds.count("header"), 0u);
    std::size_t runs = 0;
    for (const auto& [kind, list] : kinds) {
        for (const auto& args : list) {
            ++runs;
            EXPECT_EQ(runtime_words(args), std::vector<std::string>{})
                << kind << ": " << testing::PrintToString(args);
        }
    }
    // Its version, three analysis runs, two downloads and the conversion.
    EXPECT_EQ(runs, 7u) << testing::PrintToString(recorded_runs(tool.path()));
}

// A yt-dlp of a release that knows the options is given the runtime on every run for the user,
// before the address, and asked to fetch the solver scripts only when its header lacks them.
TEST(EngineIntegrationTest, ANewerYtdlpIsGivenTheRuntimeOnEveryRun) {
    auto& site = FixtureSite::shared();
    const std::string libraries =
        "Cryptodome-3.11.0, brotli-1.0.9, certifi-2022.09.24, mutagen-1.46.0, requests-2.28.1";
    // The header's list of libraries is the only thing that differs between the rows: yt_dlp_ejs
    // in it means that the solver scripts are there.
    const struct {
        const char* name;
        std::string libraries;
        bool has_scripts;
    } cases[] = {
        {"with the solver scripts", libraries + ", yt_dlp_ejs-0.3.1", true},
        {"without them", libraries, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tool;
        test::TempDir data;
        YtdlpEngine engine(
            {EngineLocation::Kind::Program,
             recording_ytdlp(tool.path(), "2025.12.08", test::ytdlp_verbose_header(c.libraries))
                 .string()});
        fs::create_directories(data / "tools");
        const fs::path own = test::write_answering_program(
            data / "tools", "deno", "deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)\n");
        // The search finds nothing, so the runtime can come from the data folder's tools alone,
        // which the managed flag and the path then confirm.
        const auto setup =
            probe_js_setup(engine, data.path(), [](const std::string&) { return std::nullopt; });
        EXPECT_EQ(setup.support, (js_runtime::ScriptSupport{"2025.12.08", true, c.has_scripts}));
        ASSERT_TRUE(setup.runtime.has_value());
        EXPECT_TRUE(setup.runtime->managed);
        EXPECT_EQ(setup.runtime->path, own);
        engine.set_js_setup(setup);

        run_everything(engine, site, tool.path());
        // The exact words wanted on every run: the runtime with its full path, and the permission
        // to fetch scripts only in the row whose header lacks them. Comparing whole lists also
        // catches an option given twice.
        std::vector<std::string> expected = {"--js-runtimes", "deno:" + own.string()};
        if (!c.has_scripts) {
            expected.insert(expected.end(), {"--remote-components", "ejs:github"});
        }
        auto kinds = runs_by_kind(recorded_runs(tool.path()));
        // The header was read once: no configuration, no address, and the option it must know.
        EXPECT_EQ(kinds["header"], (std::vector<std::vector<std::string>>{
                                       {"-v", "--ignore-config", "--js-runtimes", "deno"}}));
        EXPECT_EQ(kinds["analysis"].size(), 2u);
        EXPECT_EQ(kinds["details"].size(), 1u);
        EXPECT_EQ(kinds["download"].size(), 2u);
        EXPECT_EQ(kinds["conversion"].size(), 1u);
        // The version and header runs are left out. They are questions about the tool itself, and
        // the header run names "deno" without the path that is expected here.
        for (const char* kind : {"analysis", "details", "download", "conversion"}) {
            for (const auto& args : kinds[kind]) {
                EXPECT_EQ(runtime_words(args), expected)
                    << kind << ": " << testing::PrintToString(args);
            }
        }
    }
}

// A build that calls itself new but refuses the option by name (a repackaged older yt-dlp, as
// the zip applications of the update's tests are) is run as an old one: every run would
// otherwise be refused.
TEST(EngineIntegrationTest, AYtdlpThatRefusesTheOptionIsRunAsAnOldOne) {
    auto& site = FixtureSite::shared();
    test::TempDir tool;
    test::TempDir data;
    YtdlpEngine engine({EngineLocation::Kind::Program,
                        recording_ytdlp(tool.path(), "2025.12.08",
                                        "Usage: yt-dlp [OPTIONS] URL [URL...]\n\n"
                                        "yt-dlp: error: no such option: --js-runtimes\n")
                            .string()});
    fs::create_directories(data / "tools");
    const fs::path own = test::write_answering_program(
        data / "tools", "deno", "deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)\n");
    // No program comes from the search, but a working deno does lie in the data folder. The
    // missing runtime below thus follows from the refused option and not from having none to
    // offer.
    const auto setup = probe_js_setup(engine, data.path(),
                                      [](const std::string&) { return std::optional<fs::path>(); });
    // The version is kept as the tool stated it. Only the two abilities are false, so it is the
    // refusal and not the release date that decides.
    EXPECT_EQ(setup.support, (js_runtime::ScriptSupport{"2025.12.08", false, false}));
    EXPECT_EQ(setup.runtime, std::nullopt);
    EXPECT_FALSE(js_runtime::needs_managed_runtime(setup));
    engine.set_js_setup(setup);

    run_everything(engine, site, tool.path());
    auto kinds = runs_by_kind(recorded_runs(tool.path()));
    EXPECT_EQ(kinds["header"].size(), 1u);  // the one run that asks about the option
    // This run does name the option, as its purpose is to ask about it, and would fail the loop
    // below, which allows the option on no run.
    kinds.erase("header");
    EXPECT_EQ(kinds["analysis"].size(), 2u);
    for (const auto& [kind, list] : kinds) {
        for (const auto& args : list) {
            EXPECT_EQ(runtime_words(args), std::vector<std::string>{})
                << kind << ": " << testing::PrintToString(args);
        }
    }
}

}  // namespace
}  // namespace tavisk
