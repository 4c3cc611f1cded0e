#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "app/utils/instance_channel.h"
#include "app/utils/instance_channel_detail.h"
#include "app/utils/logger.h"
#include "app/utils/windows_text.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

using instance_channel::Claim;
using instance_channel::Clock;
using instance_channel::Incoming;
using instance_channel::Sent;

constexpr DWORD PIPE_BUFFER_BYTES = 64 * 1024;

// A handle closed when it goes out of scope. None the channel makes is inheritable: the
// program starts yt-dlp and ffmpeg, which must not keep the channel or its claim alive.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

  private:
    HANDLE handle_ = nullptr;
};

std::string last_error_text() {
    return platform::windows_error_text(::GetLastError());
}

Handle manual_event() {
    return Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

DWORD milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 60'000));
}

// Security attributes whose access list names the current user alone, for the pipe and the
// claim: no other account, not even another one in the same session, may open either.
// Not movable: the attributes point into the object.
class UserOnly {
  public:
    UserOnly() = default;
    UserOnly(const UserOnly&) = delete;
    UserOnly& operator=(const UserOnly&) = delete;

    bool make(std::string* problem) {
        HANDLE token_handle = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle)) {
            *problem =
                "The running window's channel cannot be made: the program's user cannot "
                "be told (" +
                last_error_text() + ").";
            return false;
        }
        const Handle token(token_handle);
        DWORD size = 0;
        ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        user_.resize((size + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);
        if (size == 0 ||
            !::GetTokenInformation(token.get(), TokenUser, user_.data(),
                                   static_cast<DWORD>(user_.size() * sizeof(DWORD)), &size)) {
            *problem =
                "The running window's channel cannot be made: the program's user cannot "
                "be told (" +
                last_error_text() + ").";
            return false;
        }
        const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        const DWORD acl_bytes = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) -
                                                   sizeof(DWORD) + ::GetLengthSid(sid));
        acl_.resize(acl_bytes / sizeof(DWORD) + 1);
        auto* acl = reinterpret_cast<PACL>(acl_.data());
        if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size() * sizeof(DWORD)), ACL_REVISION) ||
            !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
            !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
            *problem =
                "The running window's channel cannot be made: its access list cannot "
                "be made (" +
                last_error_text() + ").";
            return false;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        return true;
    }

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    // DWORD elements keep the token's and the list's structures aligned.
    std::vector<DWORD> user_;
    std::vector<DWORD> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

struct Names {
    std::wstring claim;
    std::wstring pipe;
};

// The claim is a mutex of the session's own namespace; the pipe's namespace is the machine's,
// so its name carries the session's number, and two users' sessions never meet in it.
Names names_of(const fs::path& config_folder) {
    const std::string name = instance_channel::channel_name(config_folder);
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
        // The claim is the session's all the same; the pipe's access list still keeps other
        // users out.
        session = 0;
    }
    const std::string hash = name.substr(name.find('-') + 1);
    return {platform::widen("Local\\" + name),
            platform::widen("\\\\.\\pipe\\tavisk-" + std::to_string(session) + "-" + hash)};
}

// An instance of the pipe, waiting for a sender on this machine (a remote one is refused). The
// first one takes the name: if another program made a pipe of this name first, this fails
// rather than share it with that program.
Handle create_instance(const std::wstring& name, SECURITY_ATTRIBUTES* security, bool first) {
    const DWORD open_mode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipe_mode =
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return Handle(::CreateNamedPipeW(name.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES,
                                     PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, security));
}

enum class Io { Done, Failed, TimedOut };

// One read or write on an overlapped handle, given up at the deadline. The operation is over,
// cancelled or not, when this returns: nothing still writes into data or the OVERLAPPED.
Io timed_io(HANDLE handle, HANDLE event, bool write, char* data, DWORD size, DWORD* done,
            Clock::time_point deadline) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
    const BOOL started = write ? ::WriteFile(handle, data, size, nullptr, &overlapped)
                               : ::ReadFile(handle, data, size, nullptr, &overlapped);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) {
        return Io::Failed;
    }
    if (::WaitForSingleObject(event, milliseconds_until(deadline)) != WAIT_OBJECT_0) {
        ::CancelIoEx(handle, &overlapped);
        ::GetOverlappedResult(handle, &overlapped, done, TRUE);
        return Io::TimedOut;
    }
    return ::GetOverlappedResult(handle, &overlapped, done, FALSE) ? Io::Done : Io::Failed;
}

// One attempt to hand the framed message to the holder. NotThere: no instance of the pipe took
// the connection (none made yet, or all busy for now), and another attempt may.
Sent send_message(const std::wstring& pipe_name, const std::string& framed,
                  Clock::time_point deadline, std::string* detail) {
    // Identification only: a program that squats on the name learns nothing of ours by
    // impersonating us.
    Handle pipe(::CreateFileW(
        pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
        const DWORD error = ::GetLastError();
        *detail = platform::windows_error_text(error);
        if (error == ERROR_PIPE_BUSY) {
            ::WaitNamedPipeW(pipe_name.c_str(),
                             std::clamp<DWORD>(milliseconds_until(deadline), 1, 100));
        }
        return Sent::NotThere;
    }
    const Handle event = manual_event();
    if (!event) {
        *detail = last_error_text();
        return Sent::NotThere;
    }
    std::size_t offset = 0;
    while (offset < framed.size()) {
        DWORD written = 0;
        const DWORD size =
            static_cast<DWORD>(std::min<std::size_t>(framed.size() - offset, 1 << 20));
        switch (timed_io(pipe.get(), event.get(), true, const_cast<char*>(framed.data() + offset),
                         size, &written, deadline)) {
            case Io::Done:
                offset += written;
                break;
            case Io::TimedOut:
                return Sent::TimedOut;
            case Io::Failed:
                // The holder closed its end: it refused the message.
                return Sent::Dropped;
        }
    }
    char answer = 0;
    DWORD got = 0;
    switch (timed_io(pipe.get(), event.get(), false, &answer, 1, &got, deadline)) {
        case Io::Done:
            return got == 1 && answer == instance_channel::TAKEN ? Sent::Taken : Sent::Dropped;
        case Io::TimedOut:
            return Sent::TimedOut;
        case Io::Failed:
            break;
    }
    return Sent::Dropped;
}

class WindowsChannel final : public InstanceChannel {
  public:
    WindowsChannel(Handle claim, Handle first_instance, std::wstring pipe_name,
                   std::unique_ptr<UserOnly> security, Handle stop)
        : claim_(std::move(claim)),
          first_instance_(std::move(first_instance)),
          pipe_name_(std::move(pipe_name)),
          security_(std::move(security)),
          stop_(std::move(stop)) {}

    ~WindowsChannel() override {
        if (thread_.joinable()) {
            ::SetEvent(stop_.get());
            thread_.join();
        }
        // The pipe goes before the claim, so that the next holder finds the name free.
        first_instance_.reset();
        claim_.reset();
    }

    WindowsChannel(const WindowsChannel&) = delete;
    WindowsChannel& operator=(const WindowsChannel&) = delete;

    void listen(Receiver receiver) override {
        if (thread_.joinable()) {
            logger()->warn("The running window's channel was asked to listen a second time");
            return;
        }
        receiver_ = std::move(receiver);
        thread_ = std::thread([this] { run(); });
    }

  private:
    // A pipe instance and the one overlapped operation it may have under way. Kept where it
    // was made: the system writes into its OVERLAPPED and buffer until the operation ends.
    struct Instance {
        enum class Stage { Waiting, Reading, Answered };
        Handle pipe;
        Handle event;
        OVERLAPPED overlapped{};
        bool under_way = false;
        Stage stage = Stage::Waiting;
        Incoming incoming;
        Clock::time_point deadline;
        std::vector<char> buffer;
    };
    using InstancePtr = std::unique_ptr<Instance>;

    static InstancePtr wrap(Handle pipe) {
        auto instance = std::make_unique<Instance>();
        instance->pipe = std::move(pipe);
        instance->event = manual_event();
        if (!instance->event) {
            return nullptr;
        }
        return instance;
    }

    // Ends whatever the instance has under way, waiting until the system is done with it.
    static void close(Instance& instance) {
        if (instance.under_way) {
            ::CancelIoEx(instance.pipe.get(), &instance.overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(instance.pipe.get(), &instance.overlapped, &ignored, TRUE);
            instance.under_way = false;
        }
        instance.pipe.reset();
    }

    // Starts waiting for a sender; false when the instance cannot wait.
    static bool start_waiting(Instance& instance) {
        instance.overlapped = OVERLAPPED{};
        instance.overlapped.hEvent = instance.event.get();
        ::ResetEvent(instance.event.get());
        if (::ConnectNamedPipe(instance.pipe.get(), &instance.overlapped)) {
            ::SetEvent(instance.event.get());
            return true;
        }
        switch (::GetLastError()) {
            case ERROR_IO_PENDING:
                instance.under_way = true;
                return true;
            case ERROR_PIPE_CONNECTED:
            case ERROR_NO_DATA:
                // A sender came before the wait began (and may have hung up already).
                ::SetEvent(instance.event.get());
                return true;
            default:
                logger()->warn("The running window's pipe cannot wait for a sender: {}",
                               last_error_text());
                return false;
        }
    }

    // Starts the next read: the rest of the header or message, or after the answer whatever
    // comes until the sender hangs up. False when the sender is gone already.
    static bool start_reading(Instance& instance) {
        const std::size_t wanted =
            instance.stage == Instance::Stage::Answered
                ? 1
                : std::min<std::size_t>(instance.incoming.missing(), PIPE_BUFFER_BYTES);
        instance.buffer.resize(std::max<std::size_t>(wanted, 1));
        instance.overlapped = OVERLAPPED{};
        instance.overlapped.hEvent = instance.event.get();
        ::ResetEvent(instance.event.get());
        if (::ReadFile(instance.pipe.get(), instance.buffer.data(),
                       static_cast<DWORD>(instance.buffer.size()), nullptr, &instance.overlapped) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            // A read done at once signals the event too.
            instance.under_way = true;
            return true;
        }
        return false;
    }

    // Waits for the next instance of the pipe to be asked for, then for each connection's
    // bytes, each with its own deadline: a sender that says nothing holds up no one else.
    void run() {
        std::vector<InstancePtr> readers;
        InstancePtr waiting;
        bool first = true;
        while (true) {
            if (!waiting) {
                Handle pipe = first ? std::move(first_instance_)
                                    : create_instance(pipe_name_, security_->attributes(), false);
                first = false;
                if (!pipe) {
                    logger()->warn("The running window's pipe cannot take another sender: {}",
                                   last_error_text());
                } else if ((waiting = wrap(std::move(pipe))) && !start_waiting(*waiting)) {
                    close(*waiting);
                    waiting.reset();
                }
            }
            std::vector<HANDLE> events{stop_.get()};
            if (waiting) {
                events.push_back(waiting->event.get());
            }
            Clock::time_point next_deadline =
                waiting ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(100);
            for (const InstancePtr& reader : readers) {
                events.push_back(reader->event.get());
                next_deadline = std::min(next_deadline, reader->deadline);
            }
            const DWORD wait_ms = next_deadline == Clock::time_point::max()
                                      ? INFINITE
                                      : milliseconds_until(next_deadline);
            const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()),
                                                         events.data(), FALSE, wait_ms);
            if (woken == WAIT_OBJECT_0) {
                break;
            }
            if (woken == WAIT_FAILED) {
                logger()->error("The running window's channel stopped: {}", last_error_text());
                break;
            }
            const Clock::time_point now = Clock::now();
            if (woken != WAIT_TIMEOUT) {
                std::size_t index = woken - WAIT_OBJECT_0 - 1;
                if (waiting && index == 0) {
                    take_sender(std::move(waiting), readers, now);
                } else {
                    index -= waiting ? 1 : 0;
                    if (index < readers.size() && !go_on_reading(*readers[index])) {
                        close(*readers[index]);
                    }
                }
            }
            for (const InstancePtr& reader : readers) {
                if (reader->pipe && now >= reader->deadline) {
                    if (reader->stage != Instance::Stage::Answered) {
                        logger()->warn(
                            "A message on the running window's channel was "
                            "dropped: it was not delivered within {} ms",
                            INSTANCE_MESSAGE_TIMEOUT.count());
                    }
                    close(*reader);
                }
            }
            std::erase_if(readers, [](const InstancePtr& reader) { return !reader->pipe; });
        }
        if (waiting) {
            close(*waiting);
        }
        for (const InstancePtr& reader : readers) {
            close(*reader);
        }
    }

    void take_sender(InstancePtr sender, std::vector<InstancePtr>& readers, Clock::time_point now) {
        DWORD ignored = 0;
        const bool connected =
            !sender->under_way ||
            ::GetOverlappedResult(sender->pipe.get(), &sender->overlapped, &ignored, FALSE);
        sender->under_way = false;
        if (!connected) {
            // ERROR_NO_DATA: the sender hung up before it was taken.
            close(*sender);
            return;
        }
        if (readers.size() >= instance_channel::MAX_CONNECTIONS) {
            logger()->warn(
                "The running window's channel refused a connection: {} are open "
                "already",
                readers.size());
            ::DisconnectNamedPipe(sender->pipe.get());
            close(*sender);
            return;
        }
        sender->stage = Instance::Stage::Reading;
        sender->deadline = now + INSTANCE_MESSAGE_TIMEOUT;
        if (!start_reading(*sender)) {
            instance_channel::log_dropped(Incoming::State::Partial);
            close(*sender);
            return;
        }
        readers.push_back(std::move(sender));
    }

    // What a finished read brought; false once the connection is done with.
    bool go_on_reading(Instance& reader) {
        DWORD got = 0;
        const bool read = ::GetOverlappedResult(reader.pipe.get(), &reader.overlapped, &got, FALSE);
        reader.under_way = false;
        if (reader.stage == Instance::Stage::Answered) {
            // Whatever the sender says after the answer is not heard; its hanging up ends it.
            return read && start_reading(reader);
        }
        if (!read) {
            // ERROR_BROKEN_PIPE: the sender hung up before its message was whole.
            instance_channel::log_dropped(reader.incoming.state());
            return false;
        }
        const Incoming::State state = reader.incoming.add({reader.buffer.data(), got});
        if (state == Incoming::State::Partial) {
            if (start_reading(reader)) {
                return true;
            }
            instance_channel::log_dropped(state);
            return false;
        }
        if (state != Incoming::State::Whole) {
            instance_channel::log_dropped(state);
            return false;
        }
        if (!instance_channel::deliver(receiver_, reader.incoming.take())) {
            return false;
        }
        answer(reader);
        // Held open until the sender has read the answer and hung up: closing first could
        // throw away the byte it has not read yet.
        reader.stage = Instance::Stage::Answered;
        reader.deadline = Clock::now() + INSTANCE_MESSAGE_TIMEOUT;
        return start_reading(reader);
    }

    static void answer(Instance& reader) {
        const Handle event = manual_event();
        char byte = instance_channel::TAKEN;
        DWORD written = 0;
        if (event) {
            timed_io(reader.pipe.get(), event.get(), true, &byte, 1, &written,
                     Clock::now() + std::chrono::milliseconds(500));
        }
    }

    Handle claim_;
    Handle first_instance_;
    std::wstring pipe_name_;
    std::unique_ptr<UserOnly> security_;
    Handle stop_;
    Receiver receiver_;
    std::thread thread_;
};

// A start whose mutex already existed leaves it at once; the mutex ends with the last handle, so
// a holder that crashed leaves nothing behind.
Claim claim(const std::wstring& name, SECURITY_ATTRIBUTES* security, Handle& held,
            std::string* problem) {
    Handle mutex(::CreateMutexW(security, FALSE, name.c_str()));
    if (!mutex) {
        *problem =
            "The claim of the running window's channel cannot be made: " + last_error_text() + ".";
        return Claim::Failed;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        return Claim::Busy;
    }
    held = std::move(mutex);
    return Claim::Held;
}

}  // namespace

namespace instance_channel {

std::string channel_address(const fs::path& config_folder, std::string* /*problem*/) {
    return platform::narrow(names_of(config_folder).pipe);
}

}  // namespace instance_channel

InstanceStart start_instance(const fs::path& config_folder, const std::string& message,
                             std::chrono::milliseconds timeout) {
    std::string problem;
    auto security = std::make_unique<UserOnly>();
    if (!security->make(&problem)) {
        InstanceStart start;
        start.problem = problem;
        return start;
    }
    const Names names = names_of(config_folder);
    const std::string framed = instance_channel::frame(message);
    return instance_channel::claim_or_hand_over(
        timeout,
        [&](InstanceStart& start) {
            Handle held;
            const Claim claimed = claim(names.claim, security->attributes(), held, &problem);
            if (claimed == Claim::Failed) {
                start.problem = problem;
            } else if (claimed == Claim::Held) {
                Handle first = create_instance(names.pipe, security->attributes(), true);
                Handle stop = first ? manual_event() : Handle();
                if (!first) {
                    start.problem = "The running window's channel cannot be made: the pipe " +
                                    platform::narrow(names.pipe) + " cannot be made (" +
                                    last_error_text() + ").";
                } else if (!stop) {
                    start.problem =
                        "The running window's channel cannot be made: " + last_error_text() + ".";
                } else {
                    start.channel = std::make_unique<WindowsChannel>(
                        std::move(held), std::move(first), names.pipe, std::move(security),
                        std::move(stop));
                }
            }
            return claimed;
        },
        [&](Clock::time_point deadline, std::string* detail) {
            return send_message(names.pipe, framed, deadline, detail);
        });
}

}  // namespace tavisk
