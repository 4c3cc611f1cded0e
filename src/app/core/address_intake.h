#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Addresses that reach the program from outside the window: its command line, a second start of
// the program (through the running window's channel) and URL list files. Each is a stranger's
// text; only a web address of a bounded size goes on from here, and everything else is counted
// and said, never handed to the tool.
namespace tavisk::intake {

inline constexpr std::size_t MAX_ADDRESS_BYTES = 8 * 1024;
// At most this many addresses in one message from a second start.
inline constexpr std::size_t MAX_MESSAGE_ADDRESSES = 500;
// A URL list larger than this is refused unread: a list of addresses is text of some kilobytes.
inline constexpr std::uintmax_t MAX_LIST_BYTES = 4 * 1024 * 1024;
inline constexpr std::size_t MAX_LIST_ADDRESSES = 5000;

// An http or https address naming a host, in valid UTF-8, with no white space or control
// character inside it and at most MAX_ADDRESS_BYTES long. text must already be trimmed.
bool is_web_address(std::string_view text);

// What the program was started with.
struct CommandLine {
    bool help = false;
    bool version = false;
    std::vector<std::string> addresses;
    // Every argument that is neither an address nor one of the program's own options, as given.
    std::vector<std::string> refused;
};
// args: the arguments after the program's name, in UTF-8.
CommandLine parse_command_line(const std::vector<std::string>& args);

// What --help and --version print.
std::string usage_text(std::string_view program_name);
std::string version_text();

// The status sentence for arguments that were not addresses; "" when there were none.
std::string refused_sentence(const std::vector<std::string>& refused);
std::string received_sentence(std::size_t count);

// A second start's message to the running window: its addresses and how many arguments it
// refused (the running window says both).
struct HandOver {
    std::vector<std::string> addresses;
    std::vector<std::string> refused;

    bool operator==(const HandOver&) const = default;
};
std::string encode_hand_over(const HandOver& hand_over);
// Nothing for a message that is not one encode_hand_over could have made: not JSON of that
// shape, an entry that is not a web address, more than MAX_MESSAGE_ADDRESSES addresses.
std::optional<HandOver> decode_hand_over(std::string_view message);

// A URL list read from a file: one address a line, blank lines and lines that begin with '#'
// skipped, a byte-order mark at the start accepted.
struct UrlList {
    std::vector<std::string> addresses;
    // 1-based numbers of the lines that were neither skipped nor addresses.
    std::vector<std::size_t> bad_lines;
};
struct UrlListRead {
    std::optional<UrlList> list;
    // Why there is no list: one sentence naming the file.
    std::string problem;
};
UrlListRead read_url_list(const std::filesystem::path& file);
// The lines of a list already read into memory; display_name names it in the problem.
UrlListRead parse_url_list(std::string_view bytes, std::string_view display_name);

// "12 addresses queued from list.txt; 2 lines were not addresses (lines 4 and 9)."
std::string list_queued_sentence(std::size_t queued, std::string_view file_name,
                                 const std::vector<std::size_t>& bad_lines);

// The file's text for addresses, one a line; written in one step (a reader sees the old file or
// the new one). The problem sentence is empty on success.
std::string write_url_list(const std::filesystem::path& file,
                           const std::vector<std::string>& addresses);
std::string list_exported_sentence(std::size_t count, std::string_view file_name);

}  // namespace tavisk::intake
