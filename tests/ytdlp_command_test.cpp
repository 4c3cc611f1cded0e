/*
 * Pins down the command lines handed to yt-dlp and the values that go into them. The argument
 * tests mostly compare whole vectors, so a changed order, a missing option or an extra one fails.
 * One rule runs through them: the URL comes last, right after a lone double dash, and whatever
 * varies goes before that dash. The later tests cover the speed limit, request headers packed into
 * a URL's fragment, the byte bound on file names and the output folder.
 */
#include "app/core/ytdlp_command.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavisk::ytdlp {
namespace {

using Args = std::vector<std::string>;

// The third argument chooses the kind of listing: false adds --flat-playlist, true leaves it out.
// Chosen entries are joined by commas into one argument, so {1, 3, 10} becomes 1,3,10.
TEST(YtdlpCommandTest, AnalysisArgumentsEndWithTheUrlAfterADoubleDash) {
    EXPECT_EQ(analysis_args("yt-dlp", "https://a.test/v", false, std::nullopt),
              (Args{"yt-dlp", "--dump-single-json", "--no-warnings", "--no-download",
                    "--flat-playlist", "--", "https://a.test/v"}));
    EXPECT_EQ(analysis_args("/opt/yt-dlp", "https://a.test/v", true, std::vector<int>{1, 3, 10}),
              (Args{"/opt/yt-dlp", "--dump-single-json", "--no-warnings", "--no-download",
                    "--playlist-items", "1,3,10", "--", "https://a.test/v"}));
    // A URL that looks like an option stays the last, lone argument.
    const auto hostile = analysis_args("yt-dlp", "--exec=touch /tmp/x", false, std::nullopt);
    // yt-dlp takes everything after a lone double dash as a URL, so the --exec here is not read as
    // an option. With the dash any earlier, an option in between would be read as a URL too.
    EXPECT_EQ(hostile[hostile.size() - 2], "--");
    EXPECT_EQ(hostile.back(), "--exec=touch /tmp/x");
}

// The network's arguments go before the URL in both passes of a playlist.
TEST(YtdlpCommandTest, AnalysisAndDetailsPassesTakeTheNetworkBeforeTheUrl) {
    const Args network = {"--proxy=socks5://127.0.0.1:1080", "--cookies=/tmp/c/cookies.txt"};
    EXPECT_EQ(analysis_args("yt-dlp", "https://a.test/list", false, std::nullopt, network),
              (Args{"yt-dlp", "--dump-single-json", "--no-warnings", "--no-download",
                    "--flat-playlist", "--proxy=socks5://127.0.0.1:1080",
                    "--cookies=/tmp/c/cookies.txt", "--", "https://a.test/list"}));
    // The URL starts with a dash to show that this pass guards it as well. The print template asks
    // for one JSON object per entry, and --ignore-errors lets the listing go on past an entry that
    // fails.
    EXPECT_EQ(entry_details_args("yt-dlp", "-https://a.test/list", network),
              (Args{"yt-dlp", "--print=%(.{playlist_index,id,title,duration,thumbnail})j",
                    "--no-warnings", "--ignore-errors", "--proxy=socks5://127.0.0.1:1080",
                    "--cookies=/tmp/c/cookies.txt", "--", "-https://a.test/list"}));
}

TEST(YtdlpCommandTest, DownloadArgumentsInTheirOrder) {
    DownloadArgs plain;
    plain.program = "yt-dlp";
    plain.url = "https://a.test/v";
    plain.output_template = "/out/%(title).200B.%(ext)s";
    plain.format_spec = "bestaudio/best";
    plain.media_type = "audio";
    plain.output_format = "mp3";
    EXPECT_EQ(
        download_args(plain),
        (Args{"yt-dlp", "-f", "bestaudio/best", "-o", "/out/%(title).200B.%(ext)s", "--no-warnings",
              "--newline", "--progress", "-N", "4", "--", "https://a.test/v"}));

    // Copied from the plain request, so the added arguments are due to the fields changed below.
    // The plain one names mp3 but gets no merge option, as that belongs to video. The limit of
    // 1048576 is 1024 * 1024 and becomes 1024K.
    DownloadArgs everything = plain;
    everything.media_type = "video";
    everything.output_format = "mkv";
    everything.speed_limit = 1048576;
    everything.single_media = true;
    everything.subtitles = true;
    everything.playlist_items = std::vector<int>{2, 5};
    EXPECT_EQ(download_args(everything), (Args{"yt-dlp",
                                               "-f",
                                               "bestaudio/best",
                                               "-o",
                                               "/out/%(title).200B.%(ext)s",
                                               "--no-warnings",
                                               "--newline",
                                               "--progress",
                                               "-N",
                                               "4",
                                               "--limit-rate",
                                               "1024K",
                                               "--no-playlist",
                                               "--merge-output-format",
                                               "mkv",
                                               "--write-subs",
                                               "--write-auto-subs",
                                               "--sub-lang",
                                               "en",
                                               "--playlist-items",
                                               "2,5",
                                               "--",
                                               "https://a.test/v"}));

    // Without an output format the option must go together with its value, as a bare
    // --merge-output-format would swallow the next argument.
    DownloadArgs video_without_format = everything;
    video_without_format.output_format = std::nullopt;
    const auto args = download_args(video_without_format);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--merge-output-format"), 0);
}

TEST(YtdlpCommandTest, AudioFallbackArguments) {
    EXPECT_EQ(audio_fallback_args("yt-dlp", "mp3", "/out/%(title)s.%(ext)s", "https://a.test/v"),
              (Args{"yt-dlp", "-x", "--audio-format", "mp3", "-f", "bestaudio/best", "-o",
                    "/out/%(title)s.%(ext)s", "--no-warnings", "--no-playlist", "--",
                    "https://a.test/v"}));
    // The download's options go with its fallback, before the URL.
    EXPECT_EQ(audio_fallback_args("yt-dlp", "mp3", "/o", "https://a.test/v", {"--proxy=-x"}),
              (Args{"yt-dlp", "-x", "--audio-format", "mp3", "-f", "bestaudio/best", "-o", "/o",
                    "--no-warnings", "--no-playlist", "--proxy=-x", "--", "https://a.test/v"}));
    // The audio of the language chosen for the download, and only a language code becomes one.
    const struct {
        std::string language;
        const char* selector;
    } languages[] = {
        {"de", "bestaudio[language=de]/best[language=de]"},
        {"pt-BR", "bestaudio[language=pt-BR]/best[language=pt-BR]"},
        {"", "bestaudio/best"},
        {"de]+bestaudio/--exec", "bestaudio/best"},
        {"-o/tmp/x", "bestaudio/best"},
        {std::string(10240, 'a'), "bestaudio/best"},
    };
    for (const auto& c : languages) {
        SCOPED_TRACE(c.language.substr(0, 30));
        EXPECT_EQ(audio_fallback_args("yt-dlp", "mp3", "/o", "https://a.test/v", {}, c.language),
                  (Args{"yt-dlp", "-x", "--audio-format", "mp3", "-f", c.selector, "-o", "/o",
                        "--no-warnings", "--no-playlist", "--", "https://a.test/v"}));
    }
}

TEST(YtdlpCommandTest, OptionsComeAfterTheOwnArgumentsAndBeforeTheUrl) {
    DownloadArgs request;
    request.program = "yt-dlp";
    request.url = "-https://a.test/v";
    request.output_template = "/o";
    request.format_spec = "best";
    request.media_type = "video";
    request.options = {"--embed-metadata", "--proxy=--exec=x"};
    EXPECT_EQ(download_args(request),
              (Args{"yt-dlp", "-f", "best", "-o", "/o", "--no-warnings", "--newline", "--progress",
                    "-N", "4", "--embed-metadata", "--proxy=--exec=x", "--", "-https://a.test/v"}));
}

// The limit is divided by 1024 and rounded to a whole number, ties going to the even neighbour:
// 2560 / 1024 = 2.5 gives 2K, while 1000 / 1024, about 0.98, gives 1K. Zero and negative limits
// give no arguments at all.
TEST(YtdlpCommandTest, SpeedLimitInKibRoundedHalfToEven) {
    const struct {
        long long limit;
        Args args;
    } cases[] = {
        {0, {}},
        {-5, {}},
        {512000, {"--limit-rate", "500K"}},
        {1048576, {"--limit-rate", "1024K"}},
        {10485760, {"--limit-rate", "10240K"}},
        {1536, {"--limit-rate", "2K"}},  // 1.5 goes to the even 2
        {2560, {"--limit-rate", "2K"}},  // 2.5 goes to the even 2
        {1000, {"--limit-rate", "1K"}},
        {100, {"--limit-rate", "0K"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(speed_args(c.limit), c.args);
    }
}

// Packs JSON into a URL fragment in yt-dlp's own form. Bytes other than letters and digits are
// percent-encoded, so an opening brace becomes %7B.
std::string smuggled(const nlohmann::json& data) {
    std::string encoded;
    // unsigned char keeps bytes above 127 positive, which std::isalnum requires and which holds
    // %02X to two digits. The buffer then fits the percent sign, both digits and the closing null.
    for (unsigned char c : data.dump()) {
        if (std::isalnum(c) != 0) {
            encoded += static_cast<char>(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            encoded += buffer;
        }
    }
    return "#__youtubedl_smuggle=" + encoded;
}

// Reverses smuggled() and also takes a plus sign for a space, so form-style encoding is read too.
// The 21 characters skipped are the marker up to and including its equals sign.
nlohmann::json smuggled_payload(const std::string& url) {
    const auto at = url.find("#__youtubedl_smuggle=");
    EXPECT_NE(at, std::string::npos) << url;
    std::string text = url.substr(at + 21);
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i] == '+' ? ' ' : text[i];
        }
    }
    return nlohmann::json::parse(decoded);
}

TEST(YtdlpCommandTest, SmuggledRequestHeadersAreDroppedAndTheRestKept) {
    const std::string base = "https://a.test/feed/1.mp4";
    EXPECT_EQ(strip_smuggled_headers(base), base);
    EXPECT_EQ(strip_smuggled_headers(base + "#t=10"), base + "#t=10");

    const nlohmann::json data = {
        {"force_videoid", "clip 1"},
        {"http_headers", {{"Ytdl-request-proxy", "http://127.0.0.1:9"}, {"Cookie", "a=b"}}}};
    const std::string cleaned = strip_smuggled_headers(base + smuggled(data));
    // rfind from position 0 can match only at the start, so this tests a prefix: the real URL is
    // unchanged and still carries a fragment.
    ASSERT_EQ(cleaned.rfind(base + "#__youtubedl_smuggle=", 0), 0u) << cleaned;
    EXPECT_EQ(smuggled_payload(cleaned), (nlohmann::json{{"force_videoid", "clip 1"}}));
    EXPECT_EQ(cleaned.find("127.0.0.1"), std::string::npos);

    // Unreadable payloads go as a whole.
    EXPECT_EQ(strip_smuggled_headers(base + "#__youtubedl_smuggle=%7Bnot-json"), base);
    // %5B1%5D decodes to [1], which is sound JSON but not an object, so it holds no entries to
    // keep.
    EXPECT_EQ(strip_smuggled_headers(base + "#__youtubedl_smuggle=%5B1%5D"), base);
    EXPECT_EQ(strip_smuggled_headers(base + "#__youtubedl_smuggle"), base);
}

// The figures fit a budget of 200 bytes for the name without its extension. Text around the fields
// is taken off first and the rest is split evenly, rounded down: two fields with a 3-byte
// separator get (200 - 3) / 2 = 98 each. A field with its own format, such as 03d, stays as
// written and costs 20 bytes, giving 200 - 3 - 20 = 177. A doubled percent counts as the one byte
// it prints, so 100%% and a space take 5 and leave 195.
TEST(YtdlpCommandTest, NameTemplatesAreBoundedInBytesWithoutChangingTheirShape) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"default", "%(title)s.%(ext)s", "%(title).200B.%(ext)s"},
        {"two fields share the room", "%(artist,uploader|Unknown)s - %(title)s.%(ext)s",
         "%(artist,uploader|Unknown).98B - %(title).98B.%(ext)s"},
        {"a formatted field keeps its form", "%(playlist_index)03d - %(title)s.%(ext)s",
         "%(playlist_index)03d - %(title).177B.%(ext)s"},
        {"a literal percent is text", "100%% %(title)s.%(ext)s", "100%% %(title).195B.%(ext)s"},
        {"no field at all", "plain.%(ext)s", "plain.%(ext)s"},
        {"an unclosed field is text", "%(title", "%(title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bound_name_template(c.in), c.out);
    }
}

TEST(YtdlpCommandTest, OutputFolderIsAPathNotATemplate) {
    // The folder and the name are joined by the platform's own separator, unless the folder
    // already ends in one.
    const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
    // yt-dlp expands the whole output argument as a template, so a percent sign in the folder is
    // doubled to print as one, while those in the name keep their meaning. The name is bounded on
    // the way as well.
    const struct {
        std::string folder;
        std::string out;
    } cases[] = {
        {"/home/u/50% off", "/home/u/50%% off" + sep + "%(title).200B.%(ext)s"},
        {"/out/", "/out/%(title).200B.%(ext)s"},
        {"out" + sep, "out" + sep + "%(title).200B.%(ext)s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(command_line_output_template(c.folder, "%(title)s.%(ext)s"), c.out);
    }
}

}  // namespace
}  // namespace tavisk::ytdlp
