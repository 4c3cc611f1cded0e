/*
 * Holds what both platform halves of the channel share: naming it, framing a message, reassembling
 * that message and running a start's retry loop. A sender passes its text through frame; the
 * holder feeds the received bytes to Incoming, which checks the header before it keeps any of the
 * body. A whole message then goes to deliver, whose result decides whether the holder answers.
 * claim_or_hand_over makes no system calls on the channel itself: it alternates the two callbacks
 * until one gives a final result or time runs out.
 */
#include "app/utils/instance_channel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "app/utils/file_utils.h"
#include "app/utils/instance_channel_detail.h"
#include "app/utils/logger.h"
#include "app/utils/platform.h"

namespace tavisk::instance_channel {

namespace fs = std::filesystem;

std::string channel_name(const fs::path& config_folder) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(config_folder, ec);
    if (ec) {
        // This fallback tidies dots and separators as text only, so a symbolic link in the path
        // stays unresolved here.
        folder = fs::absolute(config_folder, ec).lexically_normal();
    }
    // "a/b/" and "a/b" are one folder.
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
        folder = folder.parent_path();
    }
    const std::string text = path_to_utf8(platform::case_folded(folder));

    // FNV-1a, 64 bits: stable from build to build and platform to platform, unlike std::hash.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast, a byte such as 0xC3 would be sign-extended where char is signed and
        // flip the upper 56 bits too, giving another name for the same folder.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    // 16 digits and the terminating null; the zero padding keeps the name's length constant.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("tavisk-") + digits;
}

std::string frame(std::string_view message) {
    std::string bytes(MAGIC);
    // One too long for the header still says so: the holder refuses it on the header alone.
    const auto length =
        static_cast<std::uint32_t>(std::min<std::size_t>(message.size(), UINT32_MAX));
    // Length 258 (0x102) goes out as 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((length >> shift) & 0xff);
    }
    bytes += message;
    return bytes;
}

Incoming::State Incoming::add(std::string_view bytes) {
    // An empty chunk leaves a whole message whole.
    if (state_ == State::Whole && !bytes.empty()) {
        state_ = State::TooMuch;
    }
    if (state_ != State::Partial) {
        return state_;
    }
    if (header_.size() < HEADER_BYTES) {
        const std::size_t taken = std::min(HEADER_BYTES - header_.size(), bytes.size());
        header_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (header_.size() < HEADER_BYTES) {
            if (header_ != MAGIC.substr(0, header_.size())) {
                state_ = State::NotAMessage;
            }
            return state_;
        }
        if (std::string_view(header_).substr(0, MAGIC.size()) != MAGIC) {
            state_ = State::NotAMessage;
            return state_;
        }
        // Runs from the most significant byte down: 02 01 00 00 gives 0, 0, 1, then 0x102 = 258.
        // It relies on length_ still being 0, which holds because a full header is parsed once.
        for (int i = 3; i >= 0; --i) {
            length_ = (length_ << 8) | static_cast<unsigned char>(header_[MAGIC.size() + i]);
        }
        // Refused on its header alone, before a byte of it is kept.
        if (length_ > INSTANCE_MESSAGE_MAX_BYTES) {
            state_ = State::TooLong;
            return state_;
        }
        // The check above bounds this reservation, whatever length the sender announces.
        body_.reserve(length_);
    }
    // body_ never outgrows length_, so the subtraction cannot wrap. A chunk that overshoots is
    // refused entire, with none of it appended.
    if (bytes.size() > length_ - body_.size()) {
        state_ = State::TooMuch;
        return state_;
    }
    body_.append(bytes);
    // Also true at once for an announced length of 0, so an empty message is whole as soon as its
    // header is.
    if (body_.size() == length_) {
        state_ = State::Whole;
    }
    return state_;
}

std::size_t Incoming::missing() const {
    // Zero covers refused messages as well as whole ones; state() tells them apart.
    if (state_ != State::Partial) {
        return 0;
    }
    if (header_.size() < HEADER_BYTES) {
        return HEADER_BYTES - header_.size();
    }
    return length_ - body_.size();
}

std::string refusal_text(Incoming::State state) {
    switch (state) {
        case Incoming::State::Partial:
            return "it was cut off";
        case Incoming::State::Whole:
            return "it was whole";
        case Incoming::State::NotAMessage:
            return "it is not a message of this program";
        case Incoming::State::TooLong:
            return "it is longer than " + std::to_string(INSTANCE_MESSAGE_MAX_BYTES) + " bytes";
        case Incoming::State::TooMuch:
            return "more bytes came than it announced";
    }
    return "it could not be read";
}

void log_dropped(Incoming::State state) {
    logger()->warn("A message on the running window's channel was dropped: {}",
                   refusal_text(state));
}

bool deliver(const InstanceChannel::Receiver& receiver, std::string message) {
    try {
        // The message is moved away, so it cannot be offered again if the receiver throws.
        receiver(std::move(message));
        return true;
    } catch (const std::exception& e) {
        logger()->error("A second start's message could not be taken ({}): {}", error_type_name(e),
                        e.what());
    } catch (...) {
        logger()->error("A second start's message could not be taken");
    }
    return false;
}

InstanceStart claim_or_hand_over(
    std::chrono::milliseconds timeout, const std::function<Claim(InstanceStart& start)>& try_claim,
    const std::function<Sent(Clock::time_point deadline, std::string* detail)>& try_send) {
    InstanceStart start;
    try {
        const Clock::time_point deadline = Clock::now() + timeout;
        std::string detail = "no answer";
        const std::string late =
            "The running window did not answer within " + std::to_string(timeout.count()) + " ms";
        while (true) {
            switch (try_claim(start)) {
                case Claim::Held:
                case Claim::Failed:
                    // Held may still come with no channel, in which case start.problem is already
                    // filled in.
                    return start;
                case Claim::Busy:
                    break;
            }
            // Reached only while another start holds the claim. NotThere leads back to try_claim,
            // so this start can become the holder if the other has left.
            switch (try_send(deadline, &detail)) {
                case Sent::Taken:
                    start.handed_over = true;
                    return start;
                case Sent::Dropped:
                    // Final, not retried: the holder may already have passed the message to its
                    // receiver.
                    start.problem = "The running window did not take the message.";
                    return start;
                case Sent::TimedOut:
                    start.problem = late + ".";
                    return start;
                case Sent::NotThere:
                    break;
            }
            // Tested after both attempts, so even a timeout of 0 gets one claim and one send.
            if (Clock::now() >= deadline) {
                start.problem = late + " (" + detail + ").";
                return start;
            }
            // With 4 ms left it sleeps 4, not 10; a deadline that passes in between gives a
            // negative duration, which does not wait.
            std::this_thread::sleep_for(
                std::min<Clock::duration>(std::chrono::milliseconds(10), deadline - Clock::now()));
        }
    } catch (const std::exception& e) {
        // An exception may come after the channel was stored. Letting go of it keeps the result to
        // one outcome, a problem without a channel.
        start.channel.reset();
        start.problem = std::string("The running window's channel cannot be used: ") + e.what();
    }
    return start;
}

}  // namespace tavisk::instance_channel
