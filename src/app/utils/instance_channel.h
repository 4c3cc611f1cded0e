#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// The one running window of a copy of the program, and the channel through which a second start
// of the same copy hands it what it was started with. A copy is named by its settings folder, so
// two portable copies in different folders are two programs that never hand over to each other.
// Only the same user in the same session can reach the channel: a Unix domain socket in a folder
// only the user may enter, on Windows a named pipe of the session whose access list names the user
// alone. Each platform has its half: instance_channel_posix.cpp, instance_channel_windows.cpp.
namespace tavisk {

// The most one message may hold; a sender that says more is cut off and its message dropped.
inline constexpr std::size_t INSTANCE_MESSAGE_MAX_BYTES = 1024 * 1024;
// How long a connection may take to deliver its message before it is dropped, so that a sender
// that holds the channel open without a word keeps no one else out.
inline constexpr std::chrono::milliseconds INSTANCE_MESSAGE_TIMEOUT{2000};

class InstanceChannel {
  public:
    // Called on the channel's own thread with each whole message; a message that was cut off,
    // too long or not delivered in time never reaches it (a log line says why).
    using Receiver = std::function<void(std::string message)>;

    virtual ~InstanceChannel() = default;
    // Starts taking messages; called once, after which the receiver may be called at any time
    // until the channel is destroyed. Destroying it stops its thread and removes what it made.
    virtual void listen(Receiver receiver) = 0;
};

// What a start found.
struct InstanceStart {
    // This start is the copy's running window: the channel is its own.
    std::unique_ptr<InstanceChannel> channel;
    // Otherwise: true when the running window took the message.
    bool handed_over = false;
    // Neither: why (the channel could not be made, or the running window did not answer in
    // time). The caller starts a window of its own without a channel.
    std::string problem;
};

// Claims the channel of the copy whose settings folder is config_folder, or, when another start of
// that copy holds it, hands message to it. Two starts at the same instant end in exactly one
// holder: the claim is a lock the system drops when its process ends, so a crashed holder leaves
// nothing that stops the next start (a stale socket file is replaced). A start that finds the
// channel held waits up to timeout for the holder to take its message.
InstanceStart start_instance(const std::filesystem::path& config_folder, const std::string& message,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tavisk
