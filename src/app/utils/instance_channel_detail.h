#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/utils/instance_channel.h"

// What both halves of the running window's channel share, and what its tests reach for: the
// channel's name, where a start finds it, and how a message travels. Not for other callers.
namespace tavisk::instance_channel {

// More connections than this at once are refused, so that senders that never finish cannot
// make the holder keep an unbounded number open.
inline constexpr std::size_t MAX_CONNECTIONS = 16;

// "tavisk-" and 16 hex digits: a hash of the settings folder's canonical path (letter case
// folded where file names ignore it), so every spelling of one folder gives one name and two
// folders two names.
std::string channel_name(const std::filesystem::path& config_folder);

// Where a start of the copy whose settings folder is config_folder finds its channel: the
// socket's path here, the pipe's name on Windows. Empty, with *problem saying why, when there
// is no safe place for it. Here this may make the user's own socket folder.
std::string channel_address(const std::filesystem::path& config_folder, std::string* problem);

// A message travels behind an 8-byte header: 4 bytes of magic, then its length (32 bits, least
// significant byte first). Only the length lets the holder tell a whole message from one whose
// sender died half-way, and a named pipe has no end of stream that its writer can send while
// it waits for the answer.
inline constexpr std::size_t HEADER_BYTES = 8;
inline constexpr std::string_view MAGIC = "TVK1";
// The holder's one-byte answer to a message it took.
inline constexpr char TAKEN = '1';

// The header and the message, as a sender writes them.
std::string frame(std::string_view message);

// A message as its bytes come in.
class Incoming {
  public:
    enum class State { Partial, Whole, NotAMessage, TooLong, TooMuch };

    // Takes the next bytes; once the state is no longer Partial, further bytes make it TooMuch
    // (whole) or change nothing (refused).
    State add(std::string_view bytes);
    State state() const { return state_; }
    // How many more bytes the message needs (at least 1 while the header is incomplete).
    std::size_t missing() const;
    // The message, once Whole.
    std::string take() { return std::move(body_); }

  private:
    State state_ = State::Partial;
    std::string header_;
    std::string body_;
    std::uint32_t length_ = 0;
};

// Why a connection's bytes were not delivered, for the log line.
std::string refusal_text(Incoming::State state);
// The log line of a connection whose bytes were not delivered.
void log_dropped(Incoming::State state);

using Clock = std::chrono::steady_clock;

// A start's attempt at the claim: Held (the channel is the start's, or the start's problem says
// why it could not be made), Busy (another start holds it), Failed (the problem says why).
enum class Claim { Held, Busy, Failed };
// One attempt to hand the framed message to the holder. NotThere: nothing took the connection
// (not made yet, all busy for now, or just gone), and another attempt may.
enum class Sent { Taken, Dropped, NotThere, TimedOut };

// What both halves' starts do once their names are known: claim the channel, or hand the message
// to its holder, retrying until timeout while the holder is still making its end of the channel
// or has just left the claim free. try_claim fills start on Held and start.problem on Failed;
// try_send may say in *detail why it found no one. Never throws: what the attempts throw is the
// start's problem.
InstanceStart claim_or_hand_over(
    std::chrono::milliseconds timeout, const std::function<Claim(InstanceStart& start)>& try_claim,
    const std::function<Sent(Clock::time_point deadline, std::string* detail)>& try_send);

// Hands message to receiver and says whether it took it; a receiver that throws did not (the
// sender is then told nothing). Logs what it throws.
bool deliver(const InstanceChannel::Receiver& receiver, std::string message);

}  // namespace tavisk::instance_channel
