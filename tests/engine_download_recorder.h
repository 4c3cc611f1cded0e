#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/engine.h"
#include "app/core/ffmpeg.h"
#include "app/utils/process_runner.h"

#include "fixture_site.h"
#include "test_support.h"

// Defined entirely here, as fixture_site.h is: the test binary links no helper units of its own.
namespace tavisk::test {

// What one download reported through its three callbacks, which may come from several threads.
struct DownloadOutcome {
    std::mutex mutex;
    std::vector<ProgressInfo> progress;
    std::vector<std::optional<std::string>> completions;
    std::vector<std::string> errors;
    std::atomic<bool> result{false};

    bool saw(const std::function<bool(const ProgressInfo&)>& test) {
        std::lock_guard lock(mutex);
        return std::any_of(progress.begin(), progress.end(), test);
    }
    bool saw_status(const std::string& status) {
        return saw([&](const ProgressInfo& p) { return p.status == status; });
    }
};

// Runs one download through the queue's entry point of the engine, recording into outcome.
inline void download(const YtdlpEngine& engine, DownloadOutcome& outcome, const std::string& url,
                     const std::filesystem::path& folder, const std::string& media_type,
                     const std::string& format, const std::string& quality = "best",
                     CancelEvent cancel = nullptr, const DownloadOptions& options = {}) {
    outcome.result = engine.download_with_format_conversion(
        url, folder.string(), media_type, format, quality,
        [&](const ProgressInfo& p) {
            std::lock_guard lock(outcome.mutex);
            outcome.progress.push_back(p);
        },
        [&](const std::optional<std::string>& path) {
            std::lock_guard lock(outcome.mutex);
            outcome.completions.push_back(path);
        },
        [&](const std::string& message) {
            std::lock_guard lock(outcome.mutex);
            outcome.errors.push_back(message);
        },
        std::move(cancel), false, 0, std::nullopt, options);
}

// A clip and its tags, as the options of a download should leave them: the part from 1 s to
// 2 s of the 3 s fixture clip, titled by its page.
inline DownloadOptions one_second_tagged() {
    DownloadOptions options;
    options.range_start = 1;
    options.range_end = 2;
    options.embed_metadata = true;
    return options;
}

// What a download of the fixture page with one_second_tagged() must leave: one file of about a
// second whose title tag is the page's.
inline void expect_one_second_tagged(DownloadOutcome& outcome, const std::filesystem::path& dir) {
    ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    ASSERT_EQ(outcome.completions.size(), 1u);
    const auto info = ffmpeg_processor().get_media_info(dir / "Morning Walk in the Park.mp4");
    ASSERT_TRUE(info.has_value()) << testing::PrintToString(names_in(dir));
    const double seconds = std::stod((*info)["format"]["duration"].get<std::string>());
    EXPECT_NEAR(seconds, 1.0, 0.5);
    EXPECT_EQ((*info)["format"]["tags"]["title"], "Morning Walk in the Park");
}

// Makes folder the working folder of the process, and so of the tool it starts, while it lives:
// a file the tool writes beside itself instead of into the download folder lands there, where a
// test can see it, and not in the build folder.
class WorkingFolder {
  public:
    explicit WorkingFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    std::filesystem::path previous_;
};

// -1 when ffprobe cannot read the file.
inline double seconds_of(const std::filesystem::path& file) {
    const auto info = ffmpeg_processor().get_media_info(file);
    return info ? std::stod((*info)["format"]["duration"].get<std::string>()) : -1;
}

// ffprobe's "codec_type" of each stream of a file, in order; a subtitle stream's language
// follows its type ("subtitle:eng").
inline std::vector<std::string> stream_types(const std::filesystem::path& file) {
    std::vector<std::string> types;
    if (const auto info = ffmpeg_processor().get_media_info(file)) {
        for (const auto& stream : (*info)["streams"]) {
            std::string type = stream.value("codec_type", "");
            if (type == "subtitle") {
                type += ":" + stream.value("tags", nlohmann::json::object()).value("language", "");
            }
            types.push_back(type);
        }
    }
    return types;
}

// The JSON of `ffprobe -show_chapters`: the program's own media information leaves them out.
inline nlohmann::json chapters_of(const std::filesystem::path& file) {
    const auto run = run_process(
        {"ffprobe", "-v", "error", "-print_format", "json", "-show_chapters", file.string()},
        std::chrono::seconds(30));
    const auto parsed = nlohmann::json::parse(run.std_out, nullptr, false);
    return parsed.is_object() ? parsed.value("chapters", nlohmann::json::array())
                              : nlohmann::json::array();
}

// The first subtitle stream of a file as SRT text, as a player would show it.
inline std::string subtitle_text_of(const std::filesystem::path& file) {
    return run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:s:0",
                        "-f", "srt", "-"},
                       std::chrono::seconds(30))
        .std_out;
}

// Empty for a missing file, which the folder's listing has reported already.
inline std::string text_of(const std::filesystem::path& file) {
    try {
        return read_file(file);
    } catch (const std::exception&) {
        return {};
    }
}

// The subtitles of /page/subtitled.html (a <video> page, which yt-dlp titles "... (1)"), as
// the user asks for them: an SRT file beside the video, or a stream inside an MKV and nothing
// beside it. Either way the site's two cues must reach the user.
inline void expect_subtitles_as_asked(const YtdlpEngine& engine, const FixtureSite& site) {
    const struct {
        const char* mode;
        const char* format;
        bool embedded;
    } cases[] = {
        {"download", "mp4", false},
        {"embed", "mkv", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        DownloadOutcome outcome;
        DownloadOptions options;
        options.subtitles = c.mode;
        download(engine, outcome, site.url("/page/subtitled.html"), dir.path(), "video", c.format,
                 "best", nullptr, options);
        ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
        ASSERT_EQ(outcome.completions.size(), 1u);
        ASSERT_TRUE(outcome.completions[0].has_value());
        const std::filesystem::path video = *outcome.completions[0];
        EXPECT_EQ(video.parent_path(), dir.path());
        EXPECT_EQ(video.extension().string(), std::string(".") + c.format);

        const std::string beside = video.stem().string() + ".en.srt";
        std::vector<std::string> expected = {video.filename().string()};
        if (!c.embedded) {
            expected.push_back(beside);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir.path()), expected);

        // Named as English, so that a player offers it by its language.
        std::vector<std::string> streams = {"video", "audio"};
        if (c.embedded) {
            streams.emplace_back("subtitle:eng");
        }
        EXPECT_EQ(stream_types(video), streams);
        const std::string text = c.embedded ? subtitle_text_of(video) : text_of(dir / beside);
        if (!c.embedded) {
            // SRT's own timing, with the comma. Inside a file the cues move with the file's
            // start time (the sound's priming), so only their words are compared there.
            EXPECT_NE(text.find("00:00:00,200 --> 00:00:01,400"), std::string::npos) << text;
        }
        EXPECT_NE(text.find("Hello from the park"), std::string::npos) << text;
        EXPECT_NE(text.find("Goodbye from the park"), std::string::npos) << text;
    }
}

// The chapters of /page/chapters.html ("Opening" 0-1.5 s, "Closing" 1.5-3 s): embedded, they are
// the file's chapters; split, each is a file of its own in the download folder, beside the whole
// video, and nothing is written anywhere else.
inline void expect_chapters_embedded_and_split(const YtdlpEngine& engine, const FixtureSite& site) {
    const std::string name = "Walk in Two Halves";
    const char* titles[] = {"Opening", "Closing"};
    {
        SCOPED_TRACE("embedded");
        TempDir dir;
        DownloadOutcome outcome;
        DownloadOptions options;
        options.embed_chapters = true;
        download(engine, outcome, site.url("/page/chapters.html"), dir.path(), "video", "mp4",
                 "best", nullptr, options);
        ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
        ASSERT_EQ(outcome.completions.size(), 1u);
        EXPECT_EQ(outcome.completions[0], (dir / (name + ".mp4")).string());
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name + ".mp4"});
        const auto chapters = chapters_of(dir / (name + ".mp4"));
        ASSERT_EQ(chapters.size(), 2u) << chapters.dump();
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(chapters[i]["tags"].value("title", ""), titles[i]);
            EXPECT_NEAR(std::stod(chapters[i].value("start_time", "-1")), 1.5 * i, 0.1);
            EXPECT_NEAR(std::stod(chapters[i].value("end_time", "-1")), 1.5 * (i + 1), 0.1);
        }
    }
    {
        SCOPED_TRACE("split");
        TempDir dir;
        TempDir elsewhere;
        DownloadOutcome outcome;
        DownloadOptions options;
        options.split_chapters = true;
        {
            WorkingFolder working(elsewhere.path());
            download(engine, outcome, site.url("/page/chapters.html"), dir.path(), "video", "mp4",
                     "best", nullptr, options);
        }
        ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
        EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{});
        ASSERT_EQ(outcome.completions.size(), 1u);
        EXPECT_EQ(outcome.completions[0], (dir / (name + ".mp4")).string());
        const auto names = names_in(dir.path());
        EXPECT_EQ(names.size(), 3u) << testing::PrintToString(names);
        EXPECT_NEAR(seconds_of(dir / (name + ".mp4")), 3.0, 0.5);
        for (int i = 0; i < 2; ++i) {
            // A chapter's file: the download's name, the chapter's number and its title.
            const std::string start = name + " - 00" + std::to_string(i + 1) + " " + titles[i];
            const auto file = std::find_if(names.begin(), names.end(), [&](const auto& n) {
                return n.starts_with(start) && n.ends_with(".mp4");
            });
            ASSERT_NE(file, names.end()) << start << " in " << testing::PrintToString(names);
            EXPECT_NEAR(seconds_of(dir / *file), 1.5, 0.5) << *file;
        }
    }
}

// A Netscape cookies file that gives 127.0.0.1 the session the site's /members/ routes want.
inline void write_member_cookies(const std::filesystem::path& file) {
    write_file(file,
               "# Netscape HTTP Cookie File\n"
               "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\ttavisk_session\tmember-7f3a9c\n");
}

// The site's record of one of its /stats/ routes: {"served": [...], "refused": [...]}.
inline nlohmann::json site_stats(const FixtureSite& site, const std::string& name) {
    return nlohmann::json::parse(site.get("/stats/" + name));
}

inline bool holds(const nlohmann::json& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The members' page and its media are refused without the cookie; with the cookies file the
// download succeeds, and the site saw the cookie on the media request itself. The tool writes
// its cookies back into the file it reads; the user's own file must come out as it went in.
inline void expect_cookies_file_sent(const YtdlpEngine& engine) {
    FixtureSite site;
    TempDir dir;
    const auto cookies = dir / "cookies.txt";
    write_member_cookies(cookies);
    const std::string given = read_file(cookies);
    {
        SCOPED_TRACE("without cookies");
        TempDir folder;
        DownloadOutcome outcome;
        download(engine, outcome, site.url("/members/page.html"), folder.path(), "video", "mp4");
        EXPECT_TRUE(outcome.completions.empty());
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_NE(outcome.errors[0].find("403"), std::string::npos) << outcome.errors[0];
        const auto stats = site_stats(site, "members");
        EXPECT_TRUE(holds(stats["refused"], "/members/page.html")) << stats.dump();
        EXPECT_TRUE(stats["served"].empty()) << stats.dump();
    }
    {
        SCOPED_TRACE("with the cookies file");
        TempDir folder;
        DownloadOutcome outcome;
        DownloadOptions options;
        options.cookies = "file";
        options.cookies_file = cookies.string();
        download(engine, outcome, site.url("/members/page.html"), folder.path(), "video", "mp4",
                 "best", nullptr, options);
        ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
        ASSERT_EQ(outcome.completions.size(), 1u);
        EXPECT_EQ(outcome.completions[0], (folder / "Members Walk.mp4").string());
        EXPECT_NEAR(seconds_of(folder / "Members Walk.mp4"), 3.0, 0.5);
        const auto stats = site_stats(site, "members");
        EXPECT_TRUE(holds(stats["served"], "/members/clip.mp4")) << stats.dump();
        EXPECT_EQ(read_file(cookies), given);
    }
}

// Cookies that cannot be had end the download with a sentence the user can act on: a browser
// with no profile in the user's home folder (an empty one here, so no real browser is read), and
// a file that is no cookies file.
inline void expect_cookie_failures_said_plainly(const YtdlpEngine& engine) {
    FixtureSite site;
    TempDir home;
    const ScopedVariable home_folder("HOME", home.path().string());
    write_file(home / "not-cookies.txt", "this is no cookies file\n");

    const struct {
        const char* source;
        const char* expected_start;
    } cases[] = {
        {"browser", "The cookies could not be read: Firefox or the chosen profile was not found"},
        {"file", "The cookies file is not a cookies.txt file in the Netscape format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir folder;
        DownloadOutcome outcome;
        DownloadOptions options;
        options.cookies = c.source;
        options.cookies_browser = "firefox";
        options.cookies_file = (home / "not-cookies.txt").string();
        download(engine, outcome, site.url("/page/ascii.html"), folder.path(), "video", "mp4",
                 "best", nullptr, options);
        EXPECT_TRUE(outcome.completions.empty());
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(outcome.errors[0].rfind(c.expected_start, 0), 0u) << outcome.errors[0];
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(read_file(home / "not-cookies.txt"), "this is no cookies file\n");
}

// The site is the download's proxy, for its own address only, and lists what it served as one:
// the page and its media must be there. (A no_proxy variable naming 127.0.0.1 in the
// environment makes the tool pass any proxy by, and this fail.)
inline void expect_proxy_used(const YtdlpEngine& engine) {
    FixtureSite site;
    TempDir dir;
    DownloadOutcome outcome;
    DownloadOptions options;
    options.proxy = site.url("");
    download(engine, outcome, site.url("/page/ascii.html"), dir.path(), "video", "mp4", "best",
             nullptr, options);
    ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    ASSERT_EQ(outcome.completions.size(), 1u);
    EXPECT_NEAR(seconds_of(dir / "Morning Walk in the Park.mp4"), 3.0, 0.5);
    const auto stats = site_stats(site, "proxied");
    EXPECT_TRUE(holds(stats["served"], "/page/ascii.html")) << stats.dump();
    EXPECT_TRUE(holds(stats["served"], "/media/clip.mp4")) << stats.dump();
    EXPECT_TRUE(stats["refused"].empty()) << stats.dump();
}

// yt-dlp asks SponsorBlock only about media of the extractors it knows, and the fixture site's is
// not one of them: both modes must still be taken and leave the whole clip, with its sound. The
// download goes through the site as its proxy, so that a request for segments could not leave
// 127.0.0.1 and would show among the refused ones.
inline void expect_sponsorblock_accepted(const YtdlpEngine& engine) {
    FixtureSite site;
    for (const char* mode : {"mark", "remove"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        DownloadOutcome outcome;
        DownloadOptions options;
        options.sponsorblock = mode;
        options.sponsorblock_categories = {"sponsor", "intro"};
        options.proxy = site.url("");
        download(engine, outcome, site.url("/page/ascii.html"), dir.path(), "video", "mp4", "best",
                 nullptr, options);
        ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
        ASSERT_EQ(outcome.completions.size(), 1u);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Morning Walk in the Park.mp4"});
        const auto file = dir / "Morning Walk in the Park.mp4";
        EXPECT_NEAR(seconds_of(file), 3.0, 0.2);
        EXPECT_EQ(stream_types(file), (std::vector<std::string>{"video", "audio"}));
    }
    const auto stats = site_stats(site, "proxied");
    EXPECT_TRUE(holds(stats["served"], "/page/ascii.html")) << stats.dump();
    EXPECT_TRUE(stats["refused"].empty()) << stats.dump();
}

// The details pass of a playlist whose entries are pages: each entry arrives with its position
// and the duration only its page gives, in order, and the pass says it is complete.
inline void expect_entry_details(const YtdlpEngine& engine, const FixtureSite& site) {
    std::vector<PlaylistEntry> heard;
    CancelFlag cancel;
    EXPECT_EQ(engine.fetch_entry_details(
                  site.url("/feed/slow.xml?n=3&delay_ms=0"),
                  [&](const PlaylistEntry& e) { heard.push_back(e); }, cancel),
              YtdlpEngine::DetailsEnd::Complete);
    ASSERT_EQ(heard.size(), 3u);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const PlaylistEntry& entry = heard[static_cast<std::size_t>(i) - 1];
        EXPECT_EQ(entry.index, i);
        EXPECT_EQ(entry.title, "Entry " + std::to_string(i));
        EXPECT_NEAR(entry.duration, 3, 0.01);
    }
}

}  // namespace tavisk::test
