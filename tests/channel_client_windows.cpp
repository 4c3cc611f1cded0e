/*
 * Plays a sender over a named pipe, whose handle is kept as an integer in handle_, with -1 for
 * none. connect keeps trying for about five seconds, so a test may call it before the pipe exists;
 * send and answer then work on that one handle, and answer polls instead of blocking in a read.
 * close resets the field, so closing twice does nothing.
 */
#include <windows.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "app/utils/windows_text.h"

#include "channel_client.h"

namespace tavisk::test {

namespace {

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

RawChannelClient::RawChannelClient(RawChannelClient&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

bool RawChannelClient::connect(const std::string& address) {
    close();
    const std::wstring name = platform::widen(address);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Identification level lets the pipe's server learn who the client is but not act in its
        // name.
        HANDLE pipe =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(pipe);
            return true;
        }
        // Busy means the pipe exists with all its instances taken, so waiting on it helps; for
        // other errors, such as a pipe not yet made, a short sleep comes before the next try.
        if (::GetLastError() == ERROR_PIPE_BUSY) {
            ::WaitNamedPipeW(name.c_str(), 100);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

bool RawChannelClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // At most 1 MiB goes out per call, so the size fits a DWORD; the loop sends the rest.
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!::WriteFile(as_handle(handle_), bytes.data(), size, &written, nullptr) ||
            written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

void RawChannelClient::finish() {}

std::optional<std::string> RawChannelClient::answer(std::chrono::milliseconds timeout) {
    // PeekNamedPipe waits for nothing, so the time-out is kept by asking again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        DWORD available = 0;
        if (!::PeekNamedPipe(as_handle(handle_), nullptr, 0, nullptr, &available, nullptr)) {
            return std::string();
        }
        if (available > 0) {
            char byte = 0;
            DWORD got = 0;
            if (!::ReadFile(as_handle(handle_), &byte, 1, &got, nullptr) || got != 1) {
                return std::string();
            }
            return std::string(1, byte);
        }
        // Checked after the peek, so even a time-out of zero looks once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void RawChannelClient::close() {
    if (handle_ != -1) {
        ::CloseHandle(as_handle(handle_));
        handle_ = -1;
    }
}

}  // namespace tavisk::test
