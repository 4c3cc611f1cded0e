/*
 * Turns text from outside the window into checked web addresses and builds the sentences that
 * report the result. Command-line arguments, a second start's JSON message and the lines of a URL
 * list each take their own path, and all of them meet in is_web_address, which decides what counts
 * as an address. What fails is kept as text or as a line number, so that refused_sentence and
 * list_queued_sentence can tell the user about it. No state is held between calls.
 */
#include "app/core/address_intake.h"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/app_info.h"
#include "app/core/translation.h"
#include "app/utils/atomic_file.h"
#include "app/utils/file_utils.h"
#include "app/utils/unicode.h"
#include "app/utils/url_utils.h"

namespace tavisk::intake {

namespace {

// How much of a refused argument a sentence repeats: enough to recognise it.
constexpr std::size_t QUOTED_CODE_POINTS = 60;
// How many bad line numbers a sentence lists before it gives the rest as a count.
constexpr std::size_t LISTED_LINES = 5;

// The encoding is repaired first, because an argument may hold any bytes, and the cut counts code
// points so that it never splits one. A text of 60 code points is shown whole; one of 61 becomes
// its first 60 and an ellipsis.
std::string in_quotes(std::string_view text) {
    const std::string valid = unicode::to_valid_utf8(text);
    if (unicode::code_point_count(valid) <= QUOTED_CODE_POINTS) {
        return fmt::format("\"{}\"", valid);
    }
    return fmt::format("\"{}…\"", unicode::first_code_points(valid, QUOTED_CODE_POINTS));
}

// "4", "4 and 9", "4, 9, 12, 15, 20 and 37 more".
std::string line_numbers(const std::vector<std::size_t>& lines) {
    // lines must not be empty, because words.back() is read below; list_queued_sentence returns
    // before the call when there are no bad lines. Eight lines give six words, five numbers and "3
    // more", and the last word is attached with "and".
    std::vector<std::string> words;
    const std::size_t listed = std::min(lines.size(), LISTED_LINES);
    for (std::size_t i = 0; i < listed; ++i) {
        words.push_back(std::to_string(lines[i]));
    }
    if (lines.size() > listed) {
        const std::size_t more = lines.size() - listed;
        // TRANSLATORS: the last of a list of line numbers, "4, 9, 12, 15, 20 and 37 more".
        words.push_back(trn_format("{count} more", "{count} more", more, fmt::arg("count", more)));
    }
    if (words.size() == 1) {
        return words.front();
    }
    std::string text;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        text += (i == 0 ? "" : ", ") + words[i];
    }
    // TRANSLATORS: the end of a list of line numbers: "4, 9 and 12", "4 and 9".
    return tr_format("{numbers} and {last}", fmt::arg("numbers", text),
                     fmt::arg("last", words.back()));
}

bool has_control_or_space(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, a platform with signed char would see the bytes of non-ASCII
        // characters as negative, so below 0x20, and refuse such addresses.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

}  // namespace

// The cheap tests run first, so is_valid_url sees only text of a bounded size in valid UTF-8.
// Comparing the repaired text with the original is the UTF-8 test: a difference means that some
// bytes were invalid.
bool is_web_address(std::string_view text) {
    return !text.empty() && text.size() <= MAX_ADDRESS_BYTES && !has_control_or_space(text) &&
           unicode::to_valid_utf8(text) == text && is_valid_url(text);
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    bool options_end = false;
    for (const std::string& arg : args) {
        // The first "--" is consumed here. From then on nothing is an option, so a later "--help"
        // or a second "--" is judged as an address and ends up refused.
        if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && (arg == "--help" || arg == "-h")) {
            line.help = true;
        } else if (!options_end && (arg == "--version" || arg == "-V")) {
            line.version = true;
        } else if (const std::string address = unicode::strip_space(arg); is_web_address(address)) {
            // The trimmed form is stored, while a refused argument is kept untrimmed so that it
            // can be quoted as given.
            line.addresses.push_back(address);
        } else {
            line.refused.push_back(arg);
        }
    }
    return line;
}

std::string usage_text(std::string_view program_name) {
    return tr_format(
        // TRANSLATORS: the text of --help; the options (-h, --help, -V, --version) stay as they
        // are, and the lines are at most 80 characters long.
        "Usage: {program} [ADDRESS...]\n"
        "\n"
        "Starts {app}. One web address (http or https) is analysed in the window; several\n"
        "are queued for download with the window's current choices. When the program is\n"
        "already running, the addresses go to its window instead.\n"
        "\n"
        "  -h, --help     print this help and exit\n"
        "  -V, --version  print the version and exit\n",
        fmt::arg("program", program_name), fmt::arg("app", APP_NAME));
}

std::string version_text() {
    return fmt::format("{} {}\n", APP_NAME, APP_VERSION);
}

std::string refused_sentence(const std::vector<std::string>& refused) {
    if (refused.empty()) {
        return {};
    }
    if (refused.size() == 1) {
        // TRANSLATORS: {argument} is what was given on the command line, in quotes.
        return tr_format("{argument} is not a web address and was not queued.",
                         fmt::arg("argument", in_quotes(refused.front())));
    }
    // A count of one has returned above, but trn_format takes both English forms, and the count
    // picks the form a translation uses.
    return trn_format(
        // TRANSLATORS: {first} is the first of them, as given on the command line, in quotes.
        "{count} argument was not a web address and was not queued: {first}.",
        "{count} arguments were not web addresses and were not queued, the first {first}.",
        refused.size(), fmt::arg("count", refused.size()),
        fmt::arg("first", in_quotes(refused.front())));
}

std::string received_sentence(std::size_t count) {
    return trn_format("{count} address received.", "{count} addresses received.", count,
                      fmt::arg("count", count));
}

// Refused arguments are stored as given and may not be valid UTF-8, for which dump() throws by
// default; the replace handler writes a replacement character instead. MAX_MESSAGE_ADDRESSES is
// applied in decode_hand_over, not here.
std::string encode_hand_over(const HandOver& hand_over) {
    return nlohmann::json{{"addresses", hand_over.addresses}, {"refused", hand_over.refused}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A single bad entry refuses the whole message, so the caller never gets part of one. The parser
// is told not to throw: broken JSON gives a discarded value, which is not an object and fails the
// first test.
std::optional<HandOver> decode_hand_over(std::string_view message) {
    const nlohmann::json document = nlohmann::json::parse(message, nullptr, false);
    if (!document.is_object() || document.size() != 2 || !document.contains("addresses") ||
        !document.contains("refused")) {
        return std::nullopt;
    }
    // These lookups rely on the contains() tests above, because operator[] on a const object is
    // undefined for a missing key.
    const nlohmann::json& addresses = document["addresses"];
    const nlohmann::json& refused = document["refused"];
    if (!addresses.is_array() || !refused.is_array() || addresses.size() > MAX_MESSAGE_ADDRESSES ||
        refused.size() > MAX_MESSAGE_ADDRESSES) {
        return std::nullopt;
    }
    HandOver hand_over;
    for (const nlohmann::json& entry : addresses) {
        // Addresses are judged again rather than taken on the sender's word. is_string() has to
        // come first, since get_ref throws on an entry of another type.
        if (!entry.is_string() || !is_web_address(entry.get_ref<const std::string&>())) {
            return std::nullopt;
        }
        hand_over.addresses.push_back(entry.get<std::string>());
    }
    // The one code point beyond QUOTED_CODE_POINTS lets in_quotes see that the text was longer: an
    // argument of 200 code points is kept as 61 and still shown as 60 with an ellipsis.
    for (const nlohmann::json& entry : refused) {
        if (!entry.is_string()) {
            return std::nullopt;
        }
        // Only ever repeated in a sentence, and only its start.
        hand_over.refused.push_back(unicode::first_code_points(entry.get_ref<const std::string&>(),
                                                               QUOTED_CODE_POINTS + 1));
    }
    return hand_over;
}

// Zero bytes, invalid UTF-8 or too many addresses refuse the whole list, while a line that is
// merely no address is only noted by its number. Either the list is set and the problem is empty,
// or the other way round.
UrlListRead parse_url_list(std::string_view bytes, std::string_view display_name) {
    if (bytes.find('\0') != std::string_view::npos) {
        return {std::nullopt, tr_format("{file} is not a text file: it holds zero bytes.",
                                        fmt::arg("file", display_name))};
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    UrlList list;
    std::size_t number = 0;
    while (!bytes.empty()) {
        // Counted before any line is skipped, so the number matches the line in the file: an
        // address, a blank line, a '#' line and then "foo" put 4 into bad_lines.
        ++number;
        const std::size_t end = bytes.find('\n');
        const std::string_view raw = bytes.substr(0, end);
        // A line break at the very end leaves an empty rest, so it adds no further line to the
        // count.
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        if (unicode::to_valid_utf8(raw) != raw) {
            return {std::nullopt,
                    tr_format("{file} is not UTF-8 text: line {line} cannot be read.",
                              fmt::arg("file", display_name), fmt::arg("line", number))};
        }
        const std::string line = unicode::strip_space(raw);
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        if (is_web_address(line)) {
            // Tested before adding, so exactly MAX_LIST_ADDRESSES addresses are accepted and one
            // more refuses the list. Duplicates are kept and count; skipped and bad lines do not.
            if (list.addresses.size() == MAX_LIST_ADDRESSES) {
                return {std::nullopt,
                        trn_format("{file} holds more than {count} address: split it into "
                                   "smaller lists.",
                                   "{file} holds more than {count} addresses: split it into "
                                   "smaller lists.",
                                   MAX_LIST_ADDRESSES, fmt::arg("file", display_name),
                                   fmt::arg("count", MAX_LIST_ADDRESSES))};
            }
            list.addresses.push_back(line);
        } else {
            list.bad_lines.push_back(number);
        }
    }
    return {std::move(list), {}};
}

UrlListRead read_url_list(const std::filesystem::path& file) {
    const std::string name = path_to_utf8(file.filename());
    const auto too_large = [](const std::string& file_name) {
        return tr_format("{file} is too large for a list of addresses (over {size} MB).",
                         fmt::arg("file", file_name),
                         fmt::arg("size", MAX_LIST_BYTES / (1024 * 1024)));
    };
    std::error_code ec;
    // A path that cannot be examined answers false here and goes on to file_size, which sets ec
    // anew and supplies the reason for the sentence.
    if (std::filesystem::is_directory(file, ec)) {
        return {std::nullopt,
                tr_format("{file} is a folder, not a list of addresses.", fmt::arg("file", name))};
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        return {std::nullopt, tr_format("{file} could not be read: {reason}.",
                                        fmt::arg("file", name), fmt::arg("reason", ec.message()))};
    }
    if (size > MAX_LIST_BYTES) {
        return {std::nullopt, too_large(name)};
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes;
    // One byte past the limit shows a file that grew after its size was read.
    bytes.resize(static_cast<std::size_t>(MAX_LIST_BYTES) + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        return {std::nullopt, tr_format("{file} could not be read.", fmt::arg("file", name))};
    }
    // Cut to what was read before parsing: resize() filled the buffer with zero bytes, and any
    // left over would make parse_url_list refuse the file as not being text.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > MAX_LIST_BYTES) {
        return {std::nullopt, too_large(name)};
    }
    return parse_url_list(bytes, name);
}

std::string list_queued_sentence(std::size_t queued, std::string_view file_name,
                                 const std::vector<std::size_t>& bad_lines) {
    const std::string sent =
        queued == 0 ? tr_format("No addresses queued from {file}", fmt::arg("file", file_name))
                    : trn_format("{count} address queued from {file}",
                                 "{count} addresses queued from {file}", queued,
                                 fmt::arg("count", queued), fmt::arg("file", file_name));
    if (bad_lines.empty()) {
        // TRANSLATORS: the end of a sentence that says how many addresses were queued.
        return tr_format("{queued}.", fmt::arg("queued", sent));
    }
    const std::string bad =
        // TRANSLATORS: {lines} lists the numbers of the lines: "4, 9 and 12".
        trn_format("{count} line was not an address (line {lines})",
                   "{count} lines were not addresses (lines {lines})", bad_lines.size(),
                   fmt::arg("count", bad_lines.size()), fmt::arg("lines", line_numbers(bad_lines)));
    // TRANSLATORS: how many addresses of a list were queued, then which lines were not
    // addresses.
    return tr_format("{queued}; {not_addresses}.", fmt::arg("queued", sent),
                     fmt::arg("not_addresses", bad));
}

// Each address gets a line break, the last one too, so parse_url_list can read the text back. The
// addresses are written as given, without a check.
std::string write_url_list(const std::filesystem::path& file,
                           const std::vector<std::string>& addresses) {
    std::string text;
    for (const std::string& address : addresses) {
        text += address + "\n";
    }
    std::string error;
    if (!write_file_atomically(file, text, &error)) {
        return tr_format("{file} could not be written: {reason}.",
                         fmt::arg("file", path_to_utf8(file.filename())),
                         fmt::arg("reason", error));
    }
    return {};
}

std::string list_exported_sentence(std::size_t count, std::string_view file_name) {
    return trn_format("{count} address exported to {file}.",
                      "{count} addresses exported to {file}.", count, fmt::arg("count", count),
                      fmt::arg("file", file_name));
}

}  // namespace tavisk::intake
