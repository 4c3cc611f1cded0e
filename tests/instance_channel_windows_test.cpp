/*
 * Checks what is particular to named pipes: the pipe's name carries the session number, its access
 * list admits the current user alone, and a start fails when the name is already taken. The tests
 * call start_instance and then look at the result with plain Win32 calls, going through
 * channel_address for the name. The last test first probes whether the system enforces exclusive
 * first instances and is skipped where it does not.
 */
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/utils/instance_channel.h"
#include "app/utils/instance_channel_detail.h"
#include "app/utils/windows_text.h"

#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Returns a TOKEN_USER followed by its SID in one buffer. User.Sid points into that buffer, so
// keep the vector alive while using it, and do not copy it and drop the original: the copy's
// pointer would still lead to the old memory.
std::vector<DWORD> current_user() {
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // The call above fails by design and just reports the size. The division rounds down, so one
    // more element covers the rest: 44 bytes give 12 elements, or 48 bytes.
    std::vector<DWORD> user(size / sizeof(DWORD) + 1);
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, user.data(),
                                      static_cast<DWORD>(user.size() * sizeof(DWORD)), &size));
    ::CloseHandle(token);
    return user;
}

class InstanceChannelWindowsTest : public ::testing::Test {
  protected:
    InstanceChannelWindowsTest() { fs::create_directories(config_); }
    TempDir dir_;
    // Has to follow dir_, from which it is initialised; the constructor's body creates the folder
    // after both exist.
    fs::path config_ = dir_ / "copy";
};

TEST_F(InstanceChannelWindowsTest, ThePipeIsTheSessionsAndAdmitsTheUserAlone) {
    DWORD session = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    const std::string name = instance_channel::channel_name(config_);
    std::string problem;
    const std::string address = instance_channel::channel_address(config_, &problem);
    // substr(7) drops "tavisk-" from the name so that the session can go in between: in session 1,
    // "tavisk-ab" becomes "tavisk-1-ab" after the pipe prefix.
    EXPECT_EQ(address, "\\\\.\\pipe\\tavisk-" + std::to_string(session) + "-" + name.substr(7));

    InstanceStart start = start_instance(config_, "first");
    ASSERT_TRUE(start.channel) << start.problem;
    const HANDLE pipe =
        ::CreateFileW(platform::widen(address).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                      0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << platform::windows_error_text(::GetLastError());
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, &dacl, nullptr, &descriptor);
    ::CloseHandle(pipe);
    ASSERT_EQ(read, static_cast<DWORD>(ERROR_SUCCESS)) << platform::windows_error_text(read);
    // A null list would mean access for everyone, not for no one, so it is ruled out before the
    // entries are counted.
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    std::vector<DWORD> user = current_user();
    // The SID is stored inside the entry and begins at SidStart, so that field's address is the
    // SID. The entry lies within descriptor, which is therefore freed last.
    EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                           reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
    ::LocalFree(descriptor);
}

// Another program that made a pipe of the channel's name first would read every second start's
// message; the holder refuses to share the name instead.
// Whether the system refuses a first instance of a pipe whose name is taken, as Windows does;
// Wine 8 makes a second "first" instance without a word.
bool first_instance_is_enforced() {
    // The process id keeps test runs going on side by side from colliding on the name.
    const std::wstring name =
        L"\\\\.\\pipe\\tavisk-test-first-" + std::to_wstring(::GetCurrentProcessId());
    auto make = [&] {
        return ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    };
    const HANDLE first = make();
    // Made while the first is still open, as the name is free again once its last handle closes.
    const HANDLE second = make();
    const bool enforced = first != INVALID_HANDLE_VALUE && second == INVALID_HANDLE_VALUE;
    for (const HANDLE pipe : {first, second}) {
        if (pipe != INVALID_HANDLE_VALUE) {
            ::CloseHandle(pipe);
        }
    }
    return enforced;
}

TEST_F(InstanceChannelWindowsTest, APipeOfTheNameThatIsThereFirstIsNotShared) {
    if (!first_instance_is_enforced()) {
        GTEST_SKIP() << "this system makes a second first instance of a pipe (Wine does)";
    }
    std::string problem;
    const std::wstring name = platform::widen(instance_channel::channel_address(config_, &problem));
    const HANDLE squatter =
        ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    // The name is held by a pipe that does not belong to a holder, so the start must come back
    // with neither a channel nor a handover.
    InstanceStart refused = start_instance(config_, "first", std::chrono::milliseconds(500));
    EXPECT_FALSE(refused.channel);
    EXPECT_FALSE(refused.handed_over);
    EXPECT_NE(refused.problem.find("cannot be made"), std::string::npos) << refused.problem;
    refused.channel.reset();
    ::CloseHandle(squatter);

    // With the other pipe closed the name is free, and the same folder can be held after all.
    const InstanceStart start = start_instance(config_, "first");
    EXPECT_TRUE(start.channel) << start.problem;
}

}  // namespace
}  // namespace tavisk
