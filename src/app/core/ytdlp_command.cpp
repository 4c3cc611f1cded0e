/*
 * Builds the argument lists with which yt-dlp is run, one function for each kind of run: analysis,
 * entry details, download and audio fallback. Each list starts with the program and the options
 * set here, then takes the caller's own, then "--" and the url, so that a url beginning with a
 * dash is not read as an option. Urls pass through strip_smuggled_headers on the way in. Output
 * names are prepared separately: command_line_output_template joins folder and name and has
 * bound_name_template limit the length. Nothing is run here and no state is kept.
 */
#include "app/core/ytdlp_command.h"

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/core/audio_language.h"

namespace tavisk::ytdlp {

namespace {

constexpr std::string_view SMUGGLE_MARK = "#__youtubedl_smuggle";
constexpr std::string_view SMUGGLE_KEY = "__youtubedl_smuggle";
constexpr std::string_view EXTENSION_PART = ".%(ext)s";

// Bytes the name part of a template may fill, leaving room in a 255-byte file name for the
// extension and the tool's own suffixes while it works (".f137.webm.part-Frag12").
constexpr std::size_t NAME_BYTES = 200;

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Form decoding as a query string is read: "+" is a space, "%XX" a byte.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, which is "/". A "%" without two hex digits after it,
            // such as "%zz" or a final "%4", goes to the branch below and is copied as it stands.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string form_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '.' || c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

std::string join_numbers(const std::vector<int>& numbers) {
    std::string text;
    for (int number : numbers) {
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(number);
    }
    return text;
}

// Where the "%(...)" field that starts at pos ends (one past its conversion letter), or npos.
std::size_t field_end(const std::string& text, std::size_t pos) {
    // On "%(title)s" from 0 the bracket is at 7 and the letter at 8, so the result is 9. The
    // letter itself is not checked; the caller looks at it.
    const std::size_t close = text.find(')', pos + 2);
    if (close == std::string::npos) {
        return std::string::npos;
    }
    std::size_t end = close + 1;
    // Flags, width and precision, then the conversion letter.
    while (end < text.size() &&
           std::string_view("#0-+ .0123456789*").find(text[end]) != std::string_view::npos) {
        ++end;
    }
    return end < text.size() ? end + 1 : std::string::npos;
}

}  // namespace

std::string strip_smuggled_headers(const std::string& url) {
    if (url.find(SMUGGLE_MARK) == std::string::npos) {
        return url;
    }
    // Cannot be npos, as the mark found above contains a "#".
    const std::size_t hash = url.rfind('#');
    const std::string base = url.substr(0, hash);
    const std::string_view fragment = std::string_view(url).substr(hash + 1);

    std::optional<std::string> payload;
    std::size_t start = 0;
    while (start <= fragment.size() && !payload) {
        const std::size_t amp = fragment.find('&', start);
        const std::string_view pair = fragment.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && form_decode(pair.substr(0, eq)) == SMUGGLE_KEY) {
            payload = form_decode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        start = amp + 1;
    }
    if (!payload) {
        return base;
    }
    // Parsing without exceptions turns bad JSON into a discarded value, which is not an object, so
    // the url then goes on without its fragment.
    nlohmann::json data = nlohmann::json::parse(*payload, nullptr, false);
    if (!data.is_object()) {
        return base;
    }
    // Only the headers go; the payload's other keys are kept and encoded again, so
    // {"http_headers":{},"a":1} ends up as %7B%22a%22%3A1%7D. Other pairs in the fragment are
    // dropped. Erasing a missing key does nothing.
    data.erase("http_headers");
    return base + "#" + std::string(SMUGGLE_KEY) + "=" +
           form_encode(data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Limits the length of a finished name by giving each plain text field an equal share of
// NAME_BYTES. In "%(title)s [%(id)s].%(ext)s" the literals " [" and "]" take 3 bytes, 197 remain,
// and the two fields get 98 each: "%(title).98B [%(id).98B].%(ext)s". The B conversion cuts by
// bytes, not characters, which is what NAME_BYTES counts.
std::string bound_name_template(const std::string& name_template) {
    std::string body = name_template;
    std::string tail;
    if (body.size() >= EXTENSION_PART.size() &&
        body.compare(body.size() - EXTENSION_PART.size(), EXTENSION_PART.size(), EXTENSION_PART) ==
            0) {
        tail = std::string(EXTENSION_PART);
        body.resize(body.size() - EXTENSION_PART.size());
    }

    // First pass: which fields are plain text fields, and how many bytes the rest takes.
    struct Field {
        std::size_t begin;
        std::size_t end;
        bool bounded;
    };
    std::vector<Field> fields;
    std::size_t literal_bytes = 0;
    for (std::size_t pos = 0; pos < body.size();) {
        // Tested before "%(", so that "%%(title)s" stays literal text; the pair becomes one "%" in
        // the name and so counts as one byte.
        if (body.compare(pos, 2, "%%") == 0) {
            literal_bytes += 1;
            pos += 2;
            continue;
        }
        if (body.compare(pos, 2, "%(") == 0) {
            const std::size_t end = field_end(body, pos);
            if (end != std::string::npos) {
                const std::size_t close = body.find(')', pos + 2);
                // Only "%(...)s" with nothing between ")" and "s": a field the user already
                // formatted keeps its own form.
                const bool plain_text = end == close + 2 && body[close + 1] == 's' &&
                                        body.compare(pos, 7, "%(ext)s") != 0;
                fields.push_back({pos, end, plain_text});
                if (!plain_text) {
                    // Its value's length is unknown; count the field's own text as a guess.
                    literal_bytes += end - pos;
                }
                pos = end;
                continue;
            }
        }
        literal_bytes += 1;
        ++pos;
    }
    std::size_t bounded_count = 0;
    for (const auto& field : fields) {
        bounded_count += field.bounded ? 1 : 0;
    }
    if (bounded_count == 0) {
        return name_template;
    }
    const std::size_t room = literal_bytes < NAME_BYTES ? NAME_BYTES - literal_bytes : 0;
    // No field gets less than 16 bytes, even when the literals leave no room: 10 fields in a room
    // of 100 would come to 10 each and get 16 instead.
    const std::size_t share = std::max<std::size_t>(room / bounded_count, 16);

    std::string out;
    std::size_t copied = 0;
    for (const auto& field : fields) {
        if (!field.bounded) {
            continue;
        }
        // Stops short of the "s", which the precision and "B" then replace. copied moves past it,
        // so the text up to the next bounded field, including fields left alone, is copied
        // unchanged.
        out.append(body, copied, field.end - 1 - copied);  // up to ")" included
        out += '.';
        out += std::to_string(share);
        out += 'B';
        copied = field.end;
    }
    out.append(body, copied, std::string::npos);
    return out + tail;
}

std::string command_line_output_template(const std::string& output_folder,
                                         const std::string& name_template) {
    std::string folder;
    for (char c : output_folder) {
        folder += c;
        // yt-dlp expands the whole string as a template, so a "%" in the folder is doubled to stay
        // literal: "100%" becomes "100%%". The name part keeps its fields.
        if (c == '%') {
            folder += '%';
        }
    }
    const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
    // An empty folder gets no separator, which would otherwise turn a relative name into one at
    // the root.
    if (!folder.empty() && folder.back() != separator && folder.back() != '/') {
        folder += separator;
    }
    return folder + bound_name_template(name_template);
}

std::vector<std::string> analysis_args(const std::string& program, const std::string& url,
                                       bool process,
                                       const std::optional<std::vector<int>>& playlist_items,
                                       const std::vector<std::string>& options) {
    std::vector<std::string> args = {program, "--dump-single-json", "--no-warnings",
                                     "--no-download"};
    if (!process) {
        args.emplace_back("--flat-playlist");
    }
    if (playlist_items) {
        args.emplace_back("--playlist-items");
        args.push_back(join_numbers(*playlist_items));
    }
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("--");
    args.push_back(strip_smuggled_headers(url));
    return args;
}

std::vector<std::string> entry_details_args(const std::string& program, const std::string& url,
                                            const std::vector<std::string>& options) {
    // The template prints one JSON object with just these fields for each entry. --print also
    // keeps yt-dlp from downloading, and --ignore-errors lets the run go on past an entry that
    // fails.
    std::vector<std::string> args = {program,
                                     "--print=%(.{playlist_index,id,title,duration,thumbnail})j",
                                     "--no-warnings", "--ignore-errors"};
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("--");
    args.push_back(strip_smuggled_headers(url));
    return args;
}

std::vector<std::string> speed_args(long long speed_limit) {
    if (speed_limit <= 0) {
        return {};
    }
    // yt-dlp reads K as 1024 bytes, so 1500000 bytes a second is 1464.84, rounded to "1465K".
    const double kib = std::nearbyint(static_cast<double>(speed_limit) / 1024.0);
    return {"--limit-rate", std::to_string(static_cast<long long>(kib)) + "K"};
}

std::vector<std::string> download_args(const DownloadArgs& request) {
    // --newline puts each progress report on a line of its own, so the output can be read line by
    // line. -N 4 fetches up to four fragments at a time.
    std::vector<std::string> args = {
        request.program, "-f",        request.format_spec, "-o", request.output_template,
        "--no-warnings", "--newline", "--progress",        "-N", "4"};
    for (auto& argument : speed_args(request.speed_limit)) {
        args.push_back(std::move(argument));
    }
    if (request.single_media) {
        args.emplace_back("--no-playlist");
    }
    if (request.media_type == "video" && request.output_format && !request.output_format->empty()) {
        args.emplace_back("--merge-output-format");
        args.push_back(*request.output_format);
    }
    if (request.subtitles) {
        args.insert(args.end(), {"--write-subs", "--write-auto-subs", "--sub-lang", "en"});
    }
    if (request.playlist_items) {
        args.emplace_back("--playlist-items");
        args.push_back(join_numbers(*request.playlist_items));
    }
    args.insert(args.end(), request.options.begin(), request.options.end());
    args.emplace_back("--");
    args.push_back(strip_smuggled_headers(request.url));
    return args;
}

std::string language_filter(std::string_view language) {
    // The code came from a site and went through a file: it is checked here again, where it
    // becomes part of the selector, so that nothing but a language code is ever written there.
    const std::string code = usable_language_code(language);
    // A code found unusable gives no filter at all, rather than "[language=]", so the selection
    // goes on without regard to language.
    return code.empty() ? std::string() : "[language=" + code + "]";
}

// With the filter "[language=de]" this gives "bestaudio[language=de]/best[language=de]". The
// filter is repeated because "/" separates independent choices: the second, a format with sound
// and picture, is tried when no audio-only format matches.
std::string fallback_audio_selector(std::string_view language) {
    const std::string filter = language_filter(language);
    return "bestaudio" + filter + "/best" + filter;
}

// -x keeps only the sound, so the selector's second choice, which may carry a picture, still ends
// as an audio file in output_format.
std::vector<std::string> audio_fallback_args(const std::string& program,
                                             const std::string& output_format,
                                             const std::string& output_template,
                                             const std::string& url,
                                             const std::vector<std::string>& options,
                                             std::string_view audio_language) {
    std::vector<std::string> args = {program,
                                     "-x",
                                     "--audio-format",
                                     output_format,
                                     "-f",
                                     fallback_audio_selector(audio_language),
                                     "-o",
                                     output_template,
                                     "--no-warnings",
                                     "--no-playlist"};
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("--");
    args.push_back(strip_smuggled_headers(url));
    return args;
}

}  // namespace tavisk::ytdlp
