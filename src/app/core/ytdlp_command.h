#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Building yt-dlp's command lines, kept apart from running them so that every argument list can
// be checked as a list. Every list ends in "--" and the URL: a URL chosen by a remote site (a
// playlist entry) that begins with "-" is then a URL and never an option.
namespace tavisk::ytdlp {

// yt-dlp honours request headers (a proxy among them) that a URL carries in its
// "#__youtubedl_smuggle=" fragment, so a remote playlist could pick where our requests go. The
// fragment's harmless data stays; its "http_headers" go. An unreadable fragment is dropped.
std::string strip_smuggled_headers(const std::string& url);

// The output template for the command line: the folder with its "%" escaped (it is a path, not
// a template), then the file-name template whose text fields are limited in bytes, so that a
// very long title still gives a name the file system accepts. Short values come out as before.
std::string command_line_output_template(const std::string& output_folder,
                                         const std::string& name_template);

// Limits every "%(...)s" field of a file-name template (except the extension) to a share of the
// bytes a file name may use, in yt-dlp's byte-limited form "%(field).NB".
std::string bound_name_template(const std::string& name_template);

// options: the network's arguments (network_args), placed before the URL.
std::vector<std::string> analysis_args(const std::string& program, const std::string& url,
                                       bool process,
                                       const std::optional<std::vector<int>>& playlist_items,
                                       const std::vector<std::string>& options = {});

// The full pass of a playlist that prints each entry's position, id, title, duration and
// thumbnail as one JSON line as soon as the entry is done, going on past entries that fail.
// options as for analysis_args.
std::vector<std::string> entry_details_args(const std::string& program, const std::string& url,
                                            const std::vector<std::string>& options = {});

struct DownloadArgs {
    std::string program;
    std::string url;
    std::string output_template;  // already joined to the output folder
    std::string format_spec;
    std::string media_type;
    std::optional<std::string> output_format;
    bool subtitles = false;
    std::optional<std::vector<int>> playlist_items;
    bool single_media = false;
    long long speed_limit = 0;
    // Further options (option_args), placed before the URL.
    std::vector<std::string> options;
};

std::vector<std::string> download_args(const DownloadArgs& args);

// The format filter that takes only the audio of language, "[language=de]"; nothing when
// language is empty or not a language code, which leaves the tool's own choice.
std::string language_filter(std::string_view language);

// The audio the second run takes: the best, or the best in language (language_filter).
std::string fallback_audio_selector(std::string_view language);

// The second run that lets the tool itself extract and convert the audio, of audio_language
// when one was chosen. options: option_args of the download, placed before the URL.
std::vector<std::string> audio_fallback_args(const std::string& program,
                                             const std::string& output_format,
                                             const std::string& output_template,
                                             const std::string& url,
                                             const std::vector<std::string>& options = {},
                                             std::string_view audio_language = {});

// "--limit-rate" and the limit in KiB (nearest, halves to even) with "K"; nothing for 0 or less.
std::vector<std::string> speed_args(long long speed_limit);

}  // namespace tavisk::ytdlp
