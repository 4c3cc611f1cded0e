#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/utils/file_utils.h"
#include "app/utils/instance_channel.h"
#include "app/utils/instance_channel_detail.h"
#include "app/utils/logger.h"
#include "app/utils/platform.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

using instance_channel::Claim;
using instance_channel::Clock;
using instance_channel::Incoming;
using instance_channel::Sent;

// A descriptor closed when it goes out of scope. Every one the channel opens is close-on-exec:
// the program starts yt-dlp and ffmpeg, which must not keep the channel or its lock alive.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

std::string quoted(const fs::path& path) {
    // Appended rather than joined with operator+, on which GCC 12 raises a false -Wrestrict.
    std::string text = "'";
    text += path_to_utf8(path);
    text += '\'';
    return text;
}

bool fits_socket_address(const fs::path& path) {
    return path.native().size() < sizeof(sockaddr_un::sun_path);
}

sockaddr_un socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// A folder no one else may enter or change: a real folder (not a link to one), ours, with no
// permission for group or others. Only then can no other user reach the socket in it, or put
// something of theirs where it goes.
bool is_private_folder(const fs::path& folder, std::string* why) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        *why = "cannot look at " + quoted(folder) + ": " + platform::error_text(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = quoted(folder) + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *why = quoted(folder) + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        *why = "other users may enter " + quoted(folder);
        return false;
    }
    return true;
}

// The user's runtime folder when the session names one that is safe and short enough for a
// socket's path; otherwise a folder of the user's own in the temporary folder, made here when
// it is missing. A folder of that name that someone else made, or that others may enter, is
// refused, never repaired: changing it would hand our channel to whoever made it.
fs::path socket_folder(const std::string& file_name, std::string* problem) {
    std::string why;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && is_private_folder(runtime, &why) &&
        fits_socket_address(fs::path(runtime) / file_name)) {
        return runtime;
    }

    const char* temporary = std::getenv("TMPDIR");
    const fs::path base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    const fs::path own = base / ("tavisk-" + std::to_string(::geteuid()));
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem =
            "The folder " + quoted(own) +
            " for the running window's channel cannot be made: " + platform::error_text(errno) +
            ".";
        return {};
    }
    if (!is_private_folder(own, &why)) {
        *problem = "The running window's channel is not made: " + why + ".";
        return {};
    }
    if (!fits_socket_address(own / file_name)) {
        *problem = "The running window's channel is not made: the path of its socket in " +
                   quoted(own) + " is too long.";
        return {};
    }
    return own;
}

// The claim is an exclusive flock on the lock file, which the kernel drops with the process,
// however it ends. A holder removes the file as it leaves, while it still holds it; a start that
// locked the file in that moment holds a lock on a file no longer there, and so tries again on
// the one now at that name.
Claim claim(const fs::path& lock_path, Fd& lock, std::string* problem) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            *problem = "The lock of the running window's channel, " + quoted(lock_path) +
                       ", cannot be opened: " + platform::error_text(errno) + ".";
            return Claim::Failed;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                return Claim::Busy;
            }
            if (errno == EINTR) {
                continue;
            }
            *problem = "The lock of the running window's channel, " + quoted(lock_path) +
                       ", cannot be taken: " + platform::error_text(errno) + ".";
            return Claim::Failed;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) == 0 && ::lstat(lock_path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            if (!S_ISREG(held.st_mode)) {
                *problem = "The lock of the running window's channel, " + quoted(lock_path) +
                           ", is not a file.";
                return Claim::Failed;
            }
            lock = std::move(fd);
            return Claim::Held;
        }
    }
    *problem = "The lock of the running window's channel, " + quoted(lock_path) +
               ", keeps being replaced.";
    return Claim::Failed;
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Whether fd became ready for events before the deadline.
bool wait_until(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// One attempt to hand the framed message to the holder. NotThere: nothing listens at the socket
// (yet, or any more), and another attempt may find it.
Sent send_message(const fs::path& socket_path, std::string_view framed, Clock::time_point deadline,
                  std::string* detail) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        *detail = platform::error_text(errno);
        return Sent::NotThere;
    }
    const sockaddr_un address = socket_address(socket_path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // ENOENT or ECONNREFUSED while the holder makes its socket; EAGAIN while its queue of
        // connections not yet taken is full.
        *detail = platform::error_text(errno);
        return Sent::NotThere;
    }
    while (!framed.empty()) {
        const ssize_t written = ::send(fd.get(), framed.data(), framed.size(), MSG_NOSIGNAL);
        if (written > 0) {
            framed.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until(fd.get(), POLLOUT, deadline)) {
                return Sent::TimedOut;
            }
        } else {
            // The holder cut the connection: it refused the message.
            return Sent::Dropped;
        }
    }
    ::shutdown(fd.get(), SHUT_WR);
    while (true) {
        char answer = 0;
        const ssize_t got = ::recv(fd.get(), &answer, 1, 0);
        if (got == 1) {
            return answer == instance_channel::TAKEN ? Sent::Taken : Sent::Dropped;
        }
        if (got == 0) {
            return Sent::Dropped;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return Sent::Dropped;
        }
        if (!wait_until(fd.get(), POLLIN, deadline)) {
            return Sent::TimedOut;
        }
    }
}

class PosixChannel final : public InstanceChannel {
  public:
    PosixChannel(Fd lock, fs::path lock_path, Fd listener, fs::path socket_path, Fd wake)
        : lock_(std::move(lock)),
          lock_path_(std::move(lock_path)),
          listener_(std::move(listener)),
          socket_path_(std::move(socket_path)),
          wake_(std::move(wake)) {}

    ~PosixChannel() override {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
            }
            thread_.join();
        }
        // Both names go while the lock is still held, so no new holder's files are removed.
        ::unlink(socket_path_.c_str());
        listener_.reset();
        ::unlink(lock_path_.c_str());
        lock_.reset();
    }

    PosixChannel(const PosixChannel&) = delete;
    PosixChannel& operator=(const PosixChannel&) = delete;

    void listen(Receiver receiver) override {
        if (thread_.joinable()) {
            logger()->warn("The running window's channel was asked to listen a second time");
            return;
        }
        receiver_ = std::move(receiver);
        thread_ = std::thread([this] { run(); });
    }

  private:
    struct Connection {
        Fd fd;
        Incoming incoming;
        Clock::time_point deadline;
    };

    // One thread for the listening socket and every open connection, each with a deadline of
    // its own, so that a sender that says nothing holds up no one else.
    void run() {
        std::vector<Connection> connections;
        std::vector<pollfd> entries;
        while (true) {
            entries.clear();
            entries.push_back({wake_.get(), POLLIN, 0});
            entries.push_back({listener_.get(), POLLIN, 0});
            Clock::time_point next_deadline = Clock::time_point::max();
            for (const Connection& connection : connections) {
                entries.push_back({connection.fd.get(), POLLIN, 0});
                next_deadline = std::min(next_deadline, connection.deadline);
            }
            const int wait_ms = connections.empty() ? -1 : milliseconds_until(next_deadline);
            if (::poll(entries.data(), entries.size(), wait_ms) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                logger()->error("The running window's channel stopped: {}",
                                platform::error_text(errno));
                return;
            }
            if (entries[0].revents != 0) {
                return;
            }
            const Clock::time_point now = Clock::now();
            std::vector<Connection> open;
            open.reserve(connections.size());
            for (std::size_t i = 0; i < connections.size(); ++i) {
                Connection& connection = connections[i];
                bool finished = false;
                if (entries[i + 2].revents != 0) {
                    finished = read_from(connection);
                }
                if (!finished && now >= connection.deadline) {
                    logger()->warn(
                        "A message on the running window's channel was dropped: it "
                        "was not delivered within {} ms",
                        INSTANCE_MESSAGE_TIMEOUT.count());
                    finished = true;
                }
                if (!finished) {
                    open.push_back(std::move(connection));
                }
            }
            connections = std::move(open);
            if (entries[1].revents != 0) {
                accept_all(connections, now);
            }
        }
    }

    void accept_all(std::vector<Connection>& connections, Clock::time_point now) {
        while (true) {
            Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    logger()->warn("The running window's channel cannot take a connection: {}",
                                   platform::error_text(errno));
                }
                return;
            }
            // The folder already keeps other users out; the kernel's word on who connected is a
            // second lock on the same door.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                peer.uid != ::geteuid()) {
                logger()->warn(
                    "The running window's channel refused a connection of another "
                    "user");
                continue;
            }
            if (connections.size() >= instance_channel::MAX_CONNECTIONS) {
                logger()->warn(
                    "The running window's channel refused a connection: {} are "
                    "open already",
                    connections.size());
                continue;
            }
            connections.push_back({std::move(fd), Incoming{}, now + INSTANCE_MESSAGE_TIMEOUT});
        }
    }

    // Reads what the connection has; true once it is done with, answered or dropped.
    bool read_from(Connection& connection) {
        char buffer[64 * 1024];
        while (true) {
            const ssize_t got = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
            if (got > 0) {
                const Incoming::State state =
                    connection.incoming.add({buffer, static_cast<std::size_t>(got)});
                if (state != Incoming::State::Partial && state != Incoming::State::Whole) {
                    instance_channel::log_dropped(state);
                    return true;
                }
                continue;
            }
            if (got == 0) {
                const Incoming::State state = connection.incoming.state();
                if (state != Incoming::State::Whole) {
                    instance_channel::log_dropped(state);
                } else if (instance_channel::deliver(receiver_, connection.incoming.take())) {
                    const char answer = instance_channel::TAKEN;
                    ::send(connection.fd.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return false;
            }
            logger()->warn("A message on the running window's channel was dropped: {}",
                           platform::error_text(errno));
            return true;
        }
    }

    Fd lock_;
    fs::path lock_path_;
    Fd listener_;
    fs::path socket_path_;
    Fd wake_;
    Receiver receiver_;
    std::thread thread_;
};

// The holder's socket, in place of whatever a holder that crashed left at its name.
std::unique_ptr<InstanceChannel> make_channel(Fd lock, const fs::path& lock_path,
                                              const fs::path& socket_path, std::string* problem) {
    auto give_up = [&](const std::string& what, int error) {
        *problem = "The running window's channel cannot be made: " + what + " " +
                   quoted(socket_path) + ": " + platform::error_text(error) + ".";
        ::unlink(lock_path.c_str());
        return nullptr;
    };
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        return give_up("cannot remove the old socket", errno);
    }
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) {
        return give_up("no socket for", errno);
    }
    const sockaddr_un address = socket_address(socket_path);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return give_up("cannot bind", errno);
    }
    if (::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 64) != 0) {
        const int error = errno;
        ::unlink(socket_path.c_str());
        return give_up("cannot listen at", error);
    }
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        const int error = errno;
        ::unlink(socket_path.c_str());
        return give_up("no wake-up for", error);
    }
    return std::make_unique<PosixChannel>(std::move(lock), lock_path, std::move(listener),
                                          socket_path, std::move(wake));
}

}  // namespace

namespace instance_channel {

std::string channel_address(const fs::path& config_folder, std::string* problem) {
    const std::string file_name = channel_name(config_folder) + ".sock";
    const fs::path folder = socket_folder(file_name, problem);
    return folder.empty() ? std::string() : path_to_utf8(folder / file_name);
}

}  // namespace instance_channel

InstanceStart start_instance(const fs::path& config_folder, const std::string& message,
                             std::chrono::milliseconds timeout) {
    std::string problem;
    const std::string address = instance_channel::channel_address(config_folder, &problem);
    if (address.empty()) {
        InstanceStart start;
        start.problem = problem;
        return start;
    }
    const fs::path socket_path = path_from_utf8(address);
    fs::path lock_path = socket_path;
    lock_path.replace_extension(".lock");
    const std::string framed = instance_channel::frame(message);
    return instance_channel::claim_or_hand_over(
        timeout,
        [&](InstanceStart& start) {
            Fd lock;
            const Claim claimed = claim(lock_path, lock, &problem);
            if (claimed == Claim::Held) {
                start.channel = make_channel(std::move(lock), lock_path, socket_path, &problem);
            }
            if (claimed == Claim::Failed || (claimed == Claim::Held && !start.channel)) {
                start.problem = problem;
            }
            return claimed;
        },
        [&](Clock::time_point deadline, std::string* detail) {
            return send_message(socket_path, framed, deadline, detail);
        });
}

}  // namespace tavisk
