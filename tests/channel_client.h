#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavisk::test {

// A connection to a running window's channel made by hand, for the tests that play a sender
// the program would never be: one that says nothing, too much, or not a message at all. Each
// platform has its half: channel_client_posix.cpp, channel_client_windows.cpp.
class RawChannelClient {
  public:
    RawChannelClient() = default;
    ~RawChannelClient() { close(); }
    RawChannelClient(const RawChannelClient&) = delete;
    RawChannelClient& operator=(const RawChannelClient&) = delete;
    RawChannelClient(RawChannelClient&& other) noexcept;
    RawChannelClient& operator=(RawChannelClient&&) = delete;

    // Connects to the channel at address (the socket's path, the pipe's name); false when
    // nothing takes the connection within a few seconds.
    bool connect(const std::string& address);
    // Writes bytes; false once the holder has closed the connection.
    bool send(std::string_view bytes);
    // Says that nothing more comes (a socket's end of stream). A pipe's writer has no such word:
    // on Windows the holder knows the end by the message's length alone.
    void finish();
    // The holder's first byte, or "" when it closed the connection without one; nothing when
    // it did neither within timeout.
    std::optional<std::string> answer(std::chrono::milliseconds timeout);
    void close();

  private:
    std::intptr_t handle_ = -1;
};

}  // namespace tavisk::test
