/*
 * Checks what the instance channel does with the file system and with descriptors on POSIX: where
 * the socket and its lock go, who may reach them, and what is left after a normal end or a kill.
 * The fixture points XDG_RUNTIME_DIR and TMPDIR at fresh folders, and a test overrides them for a
 * narrower scope. Most checks follow one path: files_of tells where the socket should be, a first
 * start_instance claims it, and a second one must hand its text over.
 */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/utils/file_utils.h"
#include "app/utils/instance_channel.h"
#include "app/utils/instance_channel_detail.h"

#include "channel_client.h"
#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::RawChannelClient;
using test::ScopedVariable;
using test::TempDir;

// Does not follow links, so a link put in place of a folder shows up as a link. If the call fails,
// the test goes on with a zeroed struct, whose mode is neither a folder, a file nor a socket.
struct stat lstat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// Uses the effective user, as the ownership checks below do; for user 1000 the name is
// "tavisk-1000".
std::string own_folder_name() {
    return "tavisk-" + std::to_string(::geteuid());
}

// The channel's socket path and its lock beside it.
struct ChannelFiles {
    fs::path socket;
    fs::path lock;
};
// Asks the program itself for the address, which depends on XDG_RUNTIME_DIR and TMPDIR at the time
// of the call. Call it after those are set, and under the same values as the start_instance it is
// compared with.
ChannelFiles files_of(const fs::path& config) {
    std::string problem;
    const fs::path socket = path_from_utf8(instance_channel::channel_address(config, &problem));
    EXPECT_FALSE(socket.empty()) << problem;
    fs::path lock = socket;
    lock.replace_extension(".lock");
    return {socket, lock};
}

// A settings folder, a runtime folder that the session names, and a temporary folder for the
// program's own socket folder when that one will not do.
class InstanceChannelPosixTest : public ::testing::Test {
  protected:
    InstanceChannelPosixTest() {
        // The channel passes over a runtime folder that others may enter, so without this the
        // tests could end up in the fallback folder.
        fs::permissions(runtime_dir_.path(), fs::perms::owner_all);
        config_ = dir_ / "copy";
        fs::create_directories(config_);
    }

    TempDir dir_;
    TempDir runtime_dir_;
    TempDir temporary_dir_;
    // Declared after the folders whose paths they hold: members are built in this order and
    // destroyed in reverse, so the variables never outlive the folders.
    ScopedVariable runtime_{"XDG_RUNTIME_DIR", path_to_utf8(runtime_dir_.path())};
    ScopedVariable temporary_{"TMPDIR", path_to_utf8(temporary_dir_.path())};
    fs::path config_;
};

TEST_F(InstanceChannelPosixTest, TheSocketIsTheUsersAloneAndGoesWithTheChannel) {
    const ChannelFiles files = files_of(config_);
    EXPECT_EQ(files.socket.parent_path(), runtime_dir_.path());
    InstanceStart start = start_instance(config_, "first");
    ASSERT_TRUE(start.channel) << start.problem;

    const struct stat socket = lstat_of(files.socket);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be 0600 and
    // nothing more. For the lock below, only the group's and others' bits have to be clear.
    EXPECT_EQ(socket.st_mode & 07777, 0600u);
    EXPECT_EQ(socket.st_uid, ::geteuid());
    const struct stat lock = lstat_of(files.lock);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_mode & 077, 0u);

    // Destroying the channel is what removes both files; the checks after it need this to have
    // happened.
    start.channel.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(files.socket)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(files.lock)));
    EXPECT_TRUE(test::names_in(runtime_dir_.path()).empty());
}

TEST_F(InstanceChannelPosixTest, ARuntimeFolderThatWillNotDoGivesWayToTheUsersOwn) {
    struct Case {
        const char* what;
        // Run inside the loop, just before the start it is meant for; what it returns becomes
        // XDG_RUNTIME_DIR for that round.
        std::function<std::string()> make;
    };
    // Kept outside its case because its mode is looked at again after the loop.
    const fs::path open_folder = dir_ / "open";
    const std::vector<Case> cases = {
        {"a relative path", [] { return std::string("run/user"); }},
        {"a folder that is not there", [&] { return path_to_utf8(dir_ / "missing"); }},
        {"a folder others may enter",
         [&] {
             fs::create_directory(open_folder);
             // Set separately because the mode of a newly made folder depends on the umask.
             fs::permissions(open_folder, fs::perms(0755));
             return path_to_utf8(open_folder);
         }},
        {"a link to a private folder",
         [&] {
             fs::create_directory_symlink(runtime_dir_.path(), dir_ / "link");
             return path_to_utf8(dir_ / "link");
         }},
        {"a folder whose socket path is too long",
         [&] {
             // A socket address on Linux has 108 bytes for the path. The hundred letters, the
             // runtime folder before them and the socket's name after them do not fit, although
             // the folder itself is private.
             const fs::path deep = runtime_dir_ / std::string(100, 'd');
             fs::create_directory(deep);
             fs::permissions(deep, fs::perms::owner_all);
             return path_to_utf8(deep);
         }},
    };
    // All rounds share this folder, so a start has to accept it both when it is new and when an
    // earlier round left it there.
    const fs::path own = temporary_dir_ / own_folder_name();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedVariable runtime("XDG_RUNTIME_DIR", c.make());
        const ChannelFiles files = files_of(config_);
        EXPECT_EQ(files.socket.parent_path(), own);
        InstanceStart start = start_instance(config_, "first");
        ASSERT_TRUE(start.channel) << start.problem;
        start.channel->listen([](std::string) {});
        const struct stat folder = lstat_of(own);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_EQ(folder.st_uid, ::geteuid());
        // The first channel is still alive and listening here, so the second start must find it
        // through the same folder and pass its text on.
        EXPECT_TRUE(start_instance(config_, "second").handed_over);
    }
    // Refused, and left as it was.
    EXPECT_EQ(lstat_of(open_folder).st_mode & 07777, 0755u);
}

TEST_F(InstanceChannelPosixTest, AnOwnFolderThatIsNotSafeIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"a folder anyone may write to",
         [](const fs::path& own) {
             fs::create_directory(own);
             fs::permissions(own, fs::perms(0777));
         }},
        {"a folder the group may enter",
         [](const fs::path& own) {
             fs::create_directory(own);
             fs::permissions(own, fs::perms(0750));
         }},
        {"a link to a private folder",
         [&](const fs::path& own) { fs::create_directory_symlink(runtime_dir_.path(), own); }},
        {"a file", [](const fs::path& own) { test::write_file(own, "not a folder"); }},
    };
    // An empty value rules out the runtime folder, which leaves only the user's own folder under
    // TMPDIR to try.
    const ScopedVariable no_runtime("XDG_RUNTIME_DIR", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that make always finds the name free.
        const TempDir temporary;
        const ScopedVariable in_it("TMPDIR", path_to_utf8(temporary.path()));
        const fs::path own = temporary / own_folder_name();
        c.make(own);
        // Compared with the state after the attempt: a changed mode would show that the folder was
        // repaired, another inode that it was replaced. For the link, both values are those of the
        // link itself.
        const struct stat before = lstat_of(own);

        const InstanceStart start = start_instance(config_, "first", milliseconds(500));
        EXPECT_FALSE(start.channel);
        EXPECT_FALSE(start.handed_over);
        EXPECT_NE(start.problem, "");
        // The user has to learn which folder stands in the way, so the message must contain its
        // path.
        EXPECT_NE(start.problem.find(path_to_utf8(own)), std::string::npos) << start.problem;

        const struct stat after = lstat_of(own);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (S_ISDIR(after.st_mode)) {
            EXPECT_TRUE(test::names_in(own).empty());
        }
        // What the link leads to is not touched either.
        EXPECT_TRUE(test::names_in(runtime_dir_.path()).empty());
    }
}

TEST_F(InstanceChannelPosixTest, WithoutARuntimeFolderTheSocketGoesToTheUsersOwnInTmp) {
    const ScopedVariable no_runtime("XDG_RUNTIME_DIR", "");
    // The scoped variable above only sets an empty value; this makes the variable absent, which is
    // the case under test.
    test::unset_variable("XDG_RUNTIME_DIR");
    const ScopedVariable no_temporary("TMPDIR", "");
    test::unset_variable("TMPDIR");
    const fs::path own = fs::path("/tmp") / own_folder_name();
    // This is the real /tmp, where the folder may belong to a running copy of the program. It is
    // removed at the end only if it was not there before; symlink_status also counts a link that
    // leads nowhere.
    const bool existed = fs::exists(fs::symlink_status(own));
    {
        const ChannelFiles files = files_of(config_);
        EXPECT_EQ(files.socket.parent_path(), own);
        InstanceStart start = start_instance(config_, "first");
        ASSERT_TRUE(start.channel) << start.problem;
        start.channel->listen([](std::string) {});
        const struct stat folder = lstat_of(own);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_mode & 077, 0u);
        EXPECT_EQ(folder.st_uid, ::geteuid());
        EXPECT_TRUE(start_instance(config_, "second").handed_over);
        start.channel.reset();
        EXPECT_FALSE(fs::exists(fs::symlink_status(files.socket)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(files.lock)));
    }
    if (!existed) {
        std::error_code ec;
        // Removes the folder only if it is empty; the error code keeps a failure from throwing, so
        // it does not fail the test.
        fs::remove(own, ec);
    }
}

// What a holder that crashed leaves: its socket file (the kernel drops its lock).
TEST_F(InstanceChannelPosixTest, WhatACrashedHolderLeftDoesNotStopTheNextStart) {
    struct Case {
        const char* what;
        bool killed_holder;
    };
    for (const Case& c : {Case{"a plain file where the socket goes", false},
                          Case{"the socket of a holder that was killed", true}}) {
        SCOPED_TRACE(c.what);
        const ChannelFiles files = files_of(config_);
        if (c.killed_holder) {
            // Prepared before the fork: the child only makes system calls.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, files.socket.c_str());
            const std::string lock_path = files.lock.native();
            int ready[2];
            // Tells the parent when the child is ready: the byte comes only after the lock, bind
            // and listen were tried, 'y' if all succeeded and 'n' otherwise.
            ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
                const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
                // Stops at the first call that fails. The bind creates the socket file that has to
                // survive the kill.
                const bool held =
                    lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && listener >= 0 &&
                    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                        0 &&
                    ::listen(listener, 4) == 0;
                const char word = held ? 'y' : 'n';
                (void)!::write(ready[1], &word, 1);
                // The child must not return into the test code. It waits for SIGKILL, which leaves
                // it no chance to remove its files, just as in a crash.
                while (true) {
                    ::pause();
                }
            }
            ::close(ready[1]);
            char word = 0;
            // The parent has closed its own write end, so if the child dies early this returns 0
            // instead of waiting forever.
            EXPECT_EQ(::read(ready[0], &word, 1), 1);
            ::close(ready[0]);
            EXPECT_EQ(word, 'y');
            // While it lives, it holds the claim.
            const InstanceStart blocked = start_instance(config_, "blocked", milliseconds(100));
            EXPECT_FALSE(blocked.channel);
            ::kill(child, SIGKILL);
            int status = 0;
            // Once the child has been waited for it is gone and its lock with it, so the next
            // start does not race against its end.
            EXPECT_EQ(::waitpid(child, &status, 0), child);
        } else {
            test::write_file(files.socket, "left behind");
        }
        // Without something left behind, the start below would prove nothing.
        ASSERT_TRUE(fs::exists(fs::symlink_status(files.socket)));

        InstanceStart start = start_instance(config_, "first");
        ASSERT_TRUE(start.channel) << start.problem;
        EXPECT_TRUE(S_ISSOCK(lstat_of(files.socket).st_mode));
        std::vector<std::string> received;
        start.channel->listen([&](std::string message) { received.push_back(message); });
        EXPECT_TRUE(start_instance(config_, "second").handed_over);
        start.channel.reset();
        EXPECT_EQ(received, std::vector<std::string>{"second"});
    }
}

// The frame announces the 20 bytes of the address, and 8 more follow. The whole message must be
// dropped, not cut to the announced length, and the channel must still take the next sender's.
TEST_F(InstanceChannelPosixTest, MoreBytesThanTheHeaderAnnouncedAreNoMessage) {
    InstanceStart start = start_instance(config_, "first");
    ASSERT_TRUE(start.channel) << start.problem;
    std::vector<std::string> received;
    start.channel->listen([&](std::string message) { received.push_back(message); });
    RawChannelClient client;
    ASSERT_TRUE(client.connect(files_of(config_).socket.native()));
    ASSERT_TRUE(client.send(instance_channel::frame("https://example.org/") + "and more"));
    client.finish();
    // Expects an answer that is present but empty, which differs from an optional without a value.
    EXPECT_EQ(client.answer(milliseconds(5000)), std::optional<std::string>(""));
    EXPECT_TRUE(start_instance(config_, "whole").handed_over);
    start.channel.reset();
    EXPECT_EQ(received, std::vector<std::string>{"whole"});
}

// Not the one that reads the list, which is closed again by then.
std::set<int> open_descriptors() {
    std::set<int> listed;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        listed.insert(std::stoi(entry.path().filename().string()));
    }
    std::set<int> open;
    for (const int fd : listed) {
        // Fails for a descriptor that has been closed since the listing, which drops the one used
        // to read the folder.
        if (::fcntl(fd, F_GETFD) >= 0) {
            open.insert(fd);
        }
    }
    return open;
}

// The program's children (yt-dlp, ffmpeg) must not inherit the channel, its lock or a sender's
// connection: each would keep them alive after the program ends.
TEST_F(InstanceChannelPosixTest, EveryDescriptorOfTheChannelIsClosedOnExec) {
    // Taken before the channel exists, so that descriptors the test program already had are not
    // blamed on it.
    const std::set<int> before = open_descriptors();
    InstanceStart start = start_instance(config_, "first");
    ASSERT_TRUE(start.channel) << start.problem;
    start.channel->listen([](std::string) {});
    // Connects but sends nothing, so that the holder's end of a connection is still open while the
    // descriptors are listed.
    RawChannelClient silent;
    ASSERT_TRUE(silent.connect(files_of(config_).socket.native()));
    // The lock, the listening socket, the wake-up, the test's own end and the holder's.
    std::vector<int> added;
    // The holder accepts the connection in its own time, so the list is built anew on each try
    // until all five are there.
    EXPECT_TRUE(test::wait_for([&] {
        added.clear();
        for (const int fd : open_descriptors()) {
            if (before.count(fd) == 0) {
                added.push_back(fd);
            }
        }
        return added.size() >= 5;
    })) << added.size();
    for (const int fd : added) {
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    }
}

}  // namespace
}  // namespace tavisk
