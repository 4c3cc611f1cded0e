// The download options: what the settings give, the checks of the values a user types, and the
// tool's arguments for each option and their combinations.

#include "app/core/download_options.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/config/settings.h"

#include "test_support.h"

namespace tavisk {
namespace {

using Args = std::vector<std::string>;

TEST(DownloadOptionsTest, DefaultsAskTheToolForNothing) {
    std::vector<std::string> notes;
    EXPECT_EQ(ytdlp::option_args({}, "video", "mp4", &notes), Args{});
    EXPECT_EQ(ytdlp::option_args({}, "audio", "mp3", &notes), Args{});
    EXPECT_TRUE(notes.empty());
    test::TempDir dir;
    EXPECT_EQ(download_options_from(Settings(dir.path())), DownloadOptions{});
}

TEST(DownloadOptionsTest, EachOptionAndCombinationAsArguments) {
    struct Case {
        const char* what;
        DownloadOptions options;
        const char* media_type;
        const char* container;
        Args args;
        std::vector<std::string> notes;
    };
    const auto with = [](auto change) {
        DownloadOptions options;
        change(options);
        return options;
    };
    const Args srt = {"--write-subs", "--sub-langs=en.*", "--sub-format=srt/best",
                      "--convert-subs=srt"};
    const std::vector<Case> cases = {
        {"subtitles as files",
         with([](auto& o) { o.subtitles = "download"; }),
         "video",
         "mp4",
         srt,
         {}},
        {"automatic subtitles in VTT, two languages",
         with([](auto& o) {
             o.subtitles = "download";
             o.automatic_subtitles = true;
             o.subtitle_format = "vtt";
             o.subtitle_languages = "de,fr";
         }),
         "video",
         "mkv",
         {"--write-subs", "--write-auto-subs", "--sub-langs=de,fr", "--sub-format=vtt/best",
          "--convert-subs=vtt"},
         {}},
        {"subtitles as the site has them",
         with([](auto& o) {
             o.subtitles = "download";
             o.subtitle_format = "best";
         }),
         "video",
         "mp4",
         {"--write-subs", "--sub-langs=en.*"},
         {}},
        {"embedded in mkv",
         with([](auto& o) { o.subtitles = "embed"; }),
         "video",
         "mkv",
         [&] {
             Args a = srt;
             a.push_back("--embed-subs");
             a.push_back("--compat-options=no-keep-subs");
             return a;
         }(),
         {}},
        {"embedded in a container without subtitles",
         with([](auto& o) { o.subtitles = "embed"; }),
         "video",
         "avi",
         srt,
         {"Subtitles are kept as separate files: AVI files cannot hold them."}},
        {"subtitles for audio",
         with([](auto& o) { o.subtitles = "embed"; }),
         "audio",
         "mp3",
         {},
         {"Subtitles are not downloaded for an audio download."}},
        {"chapters, split, tags and cover",
         with([](auto& o) {
             o.embed_chapters = o.split_chapters = o.embed_metadata = o.embed_cover = true;
         }),
         "audio",
         "m4a",
         {"--embed-chapters", "--split-chapters", "--embed-metadata", "--embed-thumbnail"},
         {}},
        {"a proxy that looks like an option stays a value",
         with([](auto& o) { o.proxy = "-o /tmp/x"; }),
         "video",
         "mp4",
         {"--proxy=-o /tmp/x"},
         {}},
        {"cookies from a browser profile",
         with([](auto& o) {
             o.cookies = "browser";
             o.cookies_browser = "chromium";
             o.cookies_profile = "Profile 1";
         }),
         "video",
         "mp4",
         {"--cookies-from-browser=chromium:Profile 1"},
         {}},
        {"cookies from a file",
         with([](auto& o) {
             o.cookies = "file";
             o.cookies_file = "/home/user/cookies.txt";
         }),
         "audio",
         "mp3",
         {"--cookies=/home/user/cookies.txt"},
         {}},
        {"SponsorBlock marks",
         with([](auto& o) {
             o.sponsorblock = "mark";
             o.sponsorblock_categories = {"sponsor", "intro"};
         }),
         "video",
         "mp4",
         {"--sponsorblock-mark=sponsor,intro"},
         {}},
        {"SponsorBlock removes",
         with([](auto& o) { o.sponsorblock = "remove"; }),
         "video",
         "mp4",
         {"--sponsorblock-remove=sponsor"},
         {}},
        {"a range from a start to the end",
         with([](auto& o) { o.range_start = 90; }),
         "audio",
         "mp3",
         {"--download-sections=*90-inf", "--force-keyframes-at-cuts"},
         {}},
        {"a range from the beginning",
         with([](auto& o) { o.range_end = 3725.5; }),
         "video",
         "mp4",
         {"--download-sections=*0-3725.5", "--force-keyframes-at-cuts"},
         {}},
        {"values that would choose an option of the tool are not taken",
         with([](auto& o) {
             o.sponsorblock = "api";
             o.subtitles = "write";
             o.cookies = "browser";
             o.cookies_browser = "firefox --exec touch";
             o.range_start = -5;
         }),
         "video",
         "mp4",
         {"--cookies-from-browser=firefox"},
         {}},
        {"everything at once",
         with([](auto& o) {
             o.subtitles = "embed";
             o.embed_metadata = true;
             o.proxy = "socks5://127.0.0.1:1080";
             o.sponsorblock = "mark";
             o.range_start = 1;
             o.range_end = 2;
         }),
         "video",
         "webm",
         {"--write-subs", "--sub-langs=en.*", "--sub-format=srt/best", "--convert-subs=srt",
          "--embed-subs", "--compat-options=no-keep-subs", "--embed-metadata",
          "--proxy=socks5://127.0.0.1:1080", "--sponsorblock-mark=sponsor",
          "--download-sections=*1-2", "--force-keyframes-at-cuts"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> notes;
        EXPECT_EQ(ytdlp::option_args(c.options, c.media_type, c.container, &notes), c.args);
        EXPECT_EQ(notes, c.notes);
        // An analysis of the page reaches it as the download would, and asks for nothing else.
        std::vector<std::string> network;
        std::copy_if(c.args.begin(), c.args.end(), std::back_inserter(network),
                     [](const std::string& argument) {
                         return argument.starts_with("--proxy=") ||
                                argument.starts_with("--cookies");
                     });
        EXPECT_EQ(ytdlp::network_args(c.options), network);
    }
}

TEST(DownloadOptionsTest, ProxiesAndLanguageListsAreCheckedBeforeUse) {
    for (const char* good : {"", "http://127.0.0.1:8080", "HTTPS://proxy.example",
                             "socks5://user@10.0.0.1:1080/", "socks5h://[::1]:9050"}) {
        EXPECT_EQ(proxy_problem(good), std::nullopt) << good;
    }
    for (const char* secret :
         {"socks5://user:secret@10.0.0.1:1080/", "http://a:b@proxy:3128", "http://user:@proxy"}) {
        EXPECT_EQ(proxy_problem(secret),
                  "The proxy address cannot hold a password: it would be kept in the clear in the "
                  "settings file. Give the address without the password.")
            << secret;
    }
    for (const char* bad : {"127.0.0.1:8080", "ftp://proxy.example", "http://", "http://a b",
                            "http://host:99999", "--proxy", "http://host/path"}) {
        EXPECT_NE(proxy_problem(bad), std::nullopt) << bad;
    }
    for (const char* good : {"en", "en.*", "de,fr", "en.*,-live_chat", "all,-en", "pt-BR"}) {
        EXPECT_EQ(languages_problem(good), std::nullopt) << good;
    }
    for (const char* bad : {"", "en,,fr", "en(", "en;rm -rf", "-", "de fr"}) {
        EXPECT_NE(languages_problem(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(*languages_problem("en,(x"),
              "The subtitle language list is not valid at \"(x\": give languages such as en, "
              "en.* or de,fr separated by commas.");

    DownloadOptions options;
    options.cookies = "file";
    EXPECT_EQ(options_problem(options), "Choose the cookies file, or choose no cookies.");
    options.cookies = "none";
    options.subtitles = "download";
    options.subtitle_languages = "en(";
    EXPECT_NE(options_problem(options), std::nullopt);
    options.subtitles = "none";  // an unused list is not checked
    EXPECT_EQ(options_problem(options), std::nullopt);
}

// A settings file edited by hand, or written by an older version, can hold what the dialog
// refuses: the window's Download and Analyze stop with the dialog's sentence and the tab to change
// it on.
TEST(DownloadOptionsTest, StoredSettingsTheDialogWouldRefuseNameTheirTab) {
    struct Case {
        std::vector<std::tuple<const char*, const char*, Json>> stored;
        std::optional<std::string> sentence;
    };
    const Case cases[] = {
        {{{"network", "proxy", "--exec=touch /tmp/x"}},
         "The proxy must be an address such as http://127.0.0.1:8080 or "
         "socks5://proxy.example:1080 (http, https or socks5). Change it on the Network tab of "
         "Settings."},
        {{{"network", "proxy", "http://user:secret@proxy:3128"}},
         "The proxy address cannot hold a password: it would be kept in the clear in the settings "
         "file. Give the address without the password. Change it on the Network tab of Settings."},
        {{{"subtitles", "default_subtitle_option", "embed"}, {"subtitles", "languages", "en,("}},
         "The subtitle language list is not valid at \"(\": give languages such as en, en.* or "
         "de,fr separated by commas. Change it on the Subtitles tab of Settings."},
        // Without subtitles the list is not used.
        {{{"subtitles", "languages", "en,("}}, std::nullopt},
        {{{"network", "cookies", "file"}},
         "Choose the cookies file, or choose no cookies, on the Network tab of Settings."},
        {{{"sponsorblock", "mode", "mark"}, {"sponsorblock", "categories", Json::array({"all"})}},
         "Tick at least one SponsorBlock category, or switch SponsorBlock off, on the "
         "SponsorBlock tab of Settings."},
        {{{"network", "proxy", "socks5://127.0.0.1:1080"},
          {"network", "cookies", "file"},
          {"network", "cookies_file", "/home/user/cookies.txt"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        Settings settings(dir.path());
        for (const auto& [section, key, value] : c.stored) {
            settings.set(section, key, value);
        }
        EXPECT_EQ(settings_options_problem(settings), c.sentence);
    }
}

TEST(DownloadOptionsTest, TimesAndRanges) {
    const std::pair<const char*, std::optional<double>> times[] = {
        {"0", 0},
        {"90", 90},
        {"1:30", 90},
        {"01:02:03", 3723},
        {"100:00:00", 360000},
        {"", std::nullopt},
        {"1:60", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"1:", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& [text, seconds] : times) {
        EXPECT_EQ(parse_clock_time(text), seconds) << text;
    }
    EXPECT_EQ(clock_time_text(3723.9), "1:02:03");

    std::optional<double> start, end;
    EXPECT_EQ(read_time_range("", "", start, end), std::nullopt);
    EXPECT_FALSE(start || end);
    EXPECT_EQ(read_time_range("1:00", "", start, end), std::nullopt);
    EXPECT_EQ(start, 60);
    EXPECT_FALSE(end);
    EXPECT_EQ(read_time_range("", "0:30", start, end), std::nullopt);
    EXPECT_FALSE(start);
    EXPECT_EQ(end, 30);
    EXPECT_EQ(read_time_range("2:00", "1:00", start, end),
              "The end time 0:01:00 is not after the start time 0:02:00.");
    EXPECT_EQ(read_time_range("soon", "", start, end),
              "The start time \"soon\" is not a time: write it as hours:minutes:seconds, for "
              "example 1:05:30.");
}

TEST(DownloadOptionsTest, SettingsOfTheWrongTypeOrUnknownReadAsDefaults) {
    test::TempDir dir;
    Settings settings(dir.path());
    settings.set("subtitles", "default_subtitle_option", "embed");
    settings.set("subtitles", "languages", "de");
    settings.set("subtitles", "automatic", true);
    settings.set("subtitles", "format", "ass");  // unknown: the default
    settings.set("tags", "embed_cover", "yes");  // not a boolean: off
    settings.set("tags", "embed_metadata", true);
    settings.set("network", "proxy", "http://127.0.0.1:3128");
    settings.set("network", "cookies", "browser");
    settings.set("network", "cookies_browser", "netscape");  // unknown: the default
    settings.set("sponsorblock", "mode", "remove");
    settings.set("sponsorblock", "categories", Json::array({"intro", "bogus", 3, "outro"}));
    const DownloadOptions options = download_options_from(settings);
    EXPECT_EQ(options.subtitles, "embed");
    EXPECT_EQ(options.subtitle_languages, "de");
    EXPECT_TRUE(options.automatic_subtitles);
    EXPECT_EQ(options.subtitle_format, "srt");
    EXPECT_FALSE(options.embed_cover);
    EXPECT_TRUE(options.embed_metadata);
    EXPECT_EQ(options.proxy, "http://127.0.0.1:3128");
    EXPECT_EQ(options.cookies, "browser");
    EXPECT_EQ(options.cookies_browser, "firefox");
    EXPECT_EQ(options.sponsorblock, "remove");
    EXPECT_EQ(options.sponsorblock_categories, (std::vector<std::string>{"intro", "outro"}));
}

}  // namespace
}  // namespace tavisk
