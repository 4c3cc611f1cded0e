/*
 * Plays a sender over a Unix stream socket, with handle_ holding the descriptor, or -1 when there
 * is none. After connect a test sends its bytes and can call finish, which shuts only the writing
 * side, so answer can still read the reply on the same socket. The destructor closes whatever is
 * still open.
 */
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#include "channel_client.h"

namespace tavisk::test {

RawChannelClient::RawChannelClient(RawChannelClient&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

bool RawChannelClient::connect(const std::string& address) {
    close();
    sockaddr_un where{};
    // Equal is already too long, since the path's closing zero must fit as well.
    if (address.size() >= sizeof where.sun_path) {
        return false;
    }
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, address.c_str(), address.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // A write the holder never reads must not hang the test.
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

bool RawChannelClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error; without it SIGPIPE would
        // end the test process.
        const ssize_t written =
            ::send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void RawChannelClient::finish() {
    ::shutdown(static_cast<int>(handle_), SHUT_WR);
}

std::optional<std::string> RawChannelClient::answer(std::chrono::milliseconds timeout) {
    pollfd entry{static_cast<int>(handle_), POLLIN, 0};
    // A closed connection also wakes poll; recv then reads no byte and the result is an empty
    // string, not nothing.
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    char byte = 0;
    const ssize_t got = ::recv(static_cast<int>(handle_), &byte, 1, 0);
    return got == 1 ? std::string(1, byte) : std::string();
}

void RawChannelClient::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

}  // namespace tavisk::test
