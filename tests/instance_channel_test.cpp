/*
 * Checks how starts of one program that share a settings folder settle on a single holder.
 * start_instance yields a channel, which makes the caller the holder, or reports its message as
 * handed over, or leaves a problem text. The fixture supplies folders and a log sink; hold()
 * becomes the holder and feeds an Inbox from the channel's thread. Tests then send through
 * start_instance, or through a RawChannelClient when the bytes must be incomplete or wrong, and
 * read the outcome from the Inbox and the log. An Inbox must outlive the channel that was given
 * its receiver.
 */
#include "app/utils/instance_channel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/file_utils.h"
#include "app/utils/instance_channel_detail.h"
#include "app/utils/logger.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"

#include "channel_client.h"
#include "test_support.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::RawChannelClient;
using test::ScopedVariable;
using test::TempDir;

// The messages a holder received, in order, on its channel's thread.
class Inbox {
  public:
    // The returned function captures this, so the Inbox must stay at its address until the channel
    // is destroyed. Tests declare the Inbox before the channel for that reason: locals are
    // destroyed in reverse order.
    InstanceChannel::Receiver receiver() {
        return [this](std::string message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(message));
            arrived_.notify_all();
        };
    }
    // Returns a copy, so the caller can inspect it while the channel's thread goes on appending.
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // True once at least count messages have arrived in total, including those that came before
    // the call; false if the timeout passes first.
    bool wait_for(std::size_t count, milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> messages_;
};

// The log's lines, read under the lock the channel's thread writes them under.
class LockedLog : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // mutex_ is the one base_sink holds while it calls sink_it_, so counting cannot overlap an
    // append to lines_. A line counts once however often it contains text.
    std::size_t count(const std::string& text) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

  protected:
    // Runs with base_sink's mutex already held; locking it again here would deadlock, as
    // std::mutex is not recursive. The payload is a view that lasts for this call, hence the copy.
    // It is the bare message, without the time or level a formatter would add.
    void sink_it_(const spdlog::details::log_msg& message) override {
        lines_.emplace_back(message.payload.data(), message.payload.size());
    }
    void flush_() override {}

  private:
    std::vector<std::string> lines_;
};

// The log's destinations change only while no channel's thread runs: before the first channel
// of a test and after the last.
class ChannelLog {
  public:
    ChannelLog() : sink_(std::make_shared<LockedLog>()) { logger()->sinks().push_back(sink_); }
    ~ChannelLog() {
        auto& sinks = logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    // A copy's destructor would take the shared sink out of the logger while the original still
    // counts on it.
    ChannelLog(const ChannelLog&) = delete;
    ChannelLog& operator=(const ChannelLog&) = delete;
    std::size_t count(const std::string& text) const { return sink_->count(text); }
    // Whether more lines than before hold text, waiting a little for the channel's thread.
    bool shows(const std::string& text, std::size_t before = 0) const {
        // The comparison is strict: with before at 0 one line is enough, while with before at 2 a
        // third line must appear.
        return test::wait_for([&] { return count(text) > before; }, std::chrono::seconds(5));
    }

  private:
    std::shared_ptr<LockedLog> sink_;
};

// Replaces the folder's permissions with owner-only access (0700), which the XDG specification
// demands of a runtime folder, and returns its path for the environment variable.
std::string private_folder(const TempDir& dir) {
    fs::permissions(dir.path(), fs::perms::owner_all);
    return path_to_utf8(dir.path());
}

// Each test's settings folders, and on Linux a runtime folder of its own for the sockets (the
// variable is only read there).
class InstanceChannelTest : public ::testing::Test {
  protected:
    fs::path folder(const std::string& name) const {
        const fs::path path = dir_ / name;
        fs::create_directories(path);
        return path;
    }
    // A failure is recorded with EXPECT because gtest's ASSERT macros need a function returning
    // void. The caller then gets the empty string.
    std::string address(const fs::path& config) const {
        std::string problem;
        const std::string where = instance_channel::channel_address(config, &problem);
        EXPECT_FALSE(where.empty()) << problem;
        return where;
    }
    // The running window of config, listening into inbox.
    std::unique_ptr<InstanceChannel> hold(const fs::path& config, Inbox& inbox) const {
        // The text "first" does not reach the inbox when this start becomes the holder: a message
        // is for another instance, and here there is none. Tests can therefore count deliveries
        // from zero.
        InstanceStart first = start_instance(config, "first", milliseconds(2000));
        EXPECT_TRUE(first.channel) << first.problem;
        EXPECT_FALSE(first.handed_over);
        // The expectations above do not stop the function, so a failed start gets here with a null
        // channel. It is returned as null, and the caller's ASSERT_TRUE ends the test.
        if (first.channel) {
            first.channel->listen(inbox.receiver());
        }
        return std::move(first.channel);
    }

    ChannelLog log_;
    TempDir dir_;
    TempDir runtime_dir_;
    // Must stay below runtime_dir_, as members are initialised in order of declaration and this
    // one needs the folder to exist.
    ScopedVariable runtime_{"XDG_RUNTIME_DIR", private_folder(runtime_dir_)};
};

// Gives 512 bytes: 0 to 255, then the same again. The zeros at positions 0 and 256 would expose
// code that treats the message as a C string, and the second round puts a zero right after a 255.
std::string every_byte_value() {
    std::string bytes;
    for (int round = 0; round < 2; ++round) {
        for (int value = 0; value < 256; ++value) {
            bytes += static_cast<char>(value);
        }
    }
    return bytes;
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Position 0 gives 'a', 1 gives 'h', 4 gives 'c' (28 % 26 = 2). By itself i * 7 would
        // repeat every 26 bytes; i / 251 shifts the sequence by one letter in each further block
        // of 251, so a lost or repeated chunk is likely to show up as a difference.
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

TEST_F(InstanceChannelTest, ASecondStartHandsItsExactBytesToTheFirst) {
    struct Case {
        const char* what;
        std::string message;
        // Whether the start should report a handover. If false, it must give a problem and the
        // holder must log the excess length.
        bool taken;
    };
    // The cases run in order against one holder, so each also depends on the channel having
    // survived those before it.
    const std::vector<Case> cases = {
        {"addresses, one a line", "https://example.org/watch?v=1\nhttps://example.org/2\n", true},
        {"nothing at all", "", true},
        {"every byte value", every_byte_value(), true},
        {"exactly the most a message may hold", pattern(INSTANCE_MESSAGE_MAX_BYTES), true},
        {"one byte more than that", pattern(INSTANCE_MESSAGE_MAX_BYTES + 1), false},
        // The one before was dropped; the channel still takes the next.
        {"a message after a dropped one", "after", true},
    };
    const fs::path config = folder("copy");
    Inbox inbox;
    const auto holder = hold(config, inbox);
    ASSERT_TRUE(holder);

    // The inbox is not emptied between cases, so this is a running total. It ends at 5, as five of
    // the six messages are taken.
    std::size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InstanceStart second = start_instance(config, c.message, milliseconds(5000));
        EXPECT_FALSE(second.channel);
        EXPECT_EQ(second.handed_over, c.taken) << second.problem;
        if (c.taken) {
            EXPECT_EQ(second.problem, "");
            ++delivered;
            // The answer comes after the receiver has the message.
            const std::vector<std::string> messages = inbox.messages();
            // ASSERT rather than EXPECT, because back() on an empty vector would be undefined.
            ASSERT_EQ(messages.size(), delivered);
            // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which can
            // be a megabyte long; the sizes are printed instead.
            EXPECT_TRUE(messages.back() == c.message)
                << messages.back().size() << " bytes arrived of " << c.message.size();
        } else {
            EXPECT_NE(second.problem, "");
            EXPECT_TRUE(log_.shows("longer than 1048576 bytes"));
            EXPECT_EQ(inbox.messages().size(), delivered);
        }
    }
}

TEST_F(InstanceChannelTest, EverySpellingOfOneFolderReachesOneHolder) {
    const fs::path config = folder("copy");
    // The folder has to exist for the spelling "other/../copy" below, since a POSIX system
    // resolves ".." by walking through "other".
    folder("other");
    Inbox inbox;
    const auto holder = hold(config, inbox);
    ASSERT_TRUE(holder);
    // In turn: the plain path, one with a trailing separator, one with a "." component and one
    // that goes through a sibling folder.
    const std::vector<fs::path> spellings = {
        config,
        dir_ / "copy" / "",
        dir_ / "." / "copy",
        dir_ / "other" / ".." / "copy",
    };
    for (const fs::path& spelling : spellings) {
        SCOPED_TRACE(path_to_utf8(spelling));
        // Equal names are the cause and the handover below is the effect; checking both tells a
        // naming error from a connection error.
        EXPECT_EQ(instance_channel::channel_name(spelling), instance_channel::channel_name(config));
        const InstanceStart start = start_instance(spelling, path_to_utf8(spelling));
        EXPECT_TRUE(start.handed_over) << start.problem;
        EXPECT_FALSE(start.channel);
    }
    EXPECT_EQ(inbox.messages().size(), spellings.size());
}

TEST_F(InstanceChannelTest, TwoFoldersAreTwoCopiesWithAHolderEach) {
    const fs::path first = folder("first");
    const fs::path second = folder("second");
    EXPECT_NE(instance_channel::channel_name(first), instance_channel::channel_name(second));
    EXPECT_NE(address(first), address(second));
    Inbox first_inbox;
    Inbox second_inbox;
    const auto first_holder = hold(first, first_inbox);
    const auto second_holder = hold(second, second_inbox);
    ASSERT_TRUE(first_holder);
    ASSERT_TRUE(second_holder);

    EXPECT_TRUE(start_instance(second, "to the second").handed_over);
    EXPECT_TRUE(start_instance(first, "to the first").handed_over);
    // Comparing the whole vector also shows that the message sent to the other folder did not end
    // up here.
    EXPECT_EQ(first_inbox.messages(), std::vector<std::string>{"to the first"});
    EXPECT_EQ(second_inbox.messages(), std::vector<std::string>{"to the second"});
}

TEST_F(InstanceChannelTest, ASilentSenderKeepsNoOneOutAndIsDroppedAtItsTimeOut) {
    const fs::path config = folder("copy");
    Inbox inbox;
    const auto holder = hold(config, inbox);
    ASSERT_TRUE(holder);

    RawChannelClient silent;
    // Read before connecting, so the time measured from here includes all of the holder's own wait
    // and the lower bound further down can hold.
    const Clock::time_point connected = Clock::now();
    ASSERT_TRUE(silent.connect(address(config)));
    // Partly there: a header begun and never ended holds the connection just the same.
    ASSERT_TRUE(silent.send(instance_channel::frame("half").substr(0, 3)));

    const Clock::time_point started = Clock::now();
    const InstanceStart second = start_instance(config, "real", milliseconds(5000));
    EXPECT_TRUE(second.handed_over) << second.problem;
    // Were connections served strictly one after another, this start would have to sit out the
    // silent sender's time-out. Finishing in half of it shows that it did not.
    EXPECT_LT(Clock::now() - started, INSTANCE_MESSAGE_TIMEOUT / 2);
    EXPECT_EQ(inbox.messages(), std::vector<std::string>{"real"});

    // No value means that the connection was still open when the wait ended; an empty string means
    // that the holder closed it without sending a word.
    const std::optional<std::string> answer = silent.answer(INSTANCE_MESSAGE_TIMEOUT * 3);
    ASSERT_TRUE(answer.has_value()) << "the silent sender was never dropped";
    EXPECT_EQ(*answer, "");
    // Windows' timers may wake a tick early.
    EXPECT_GE(Clock::now() - connected, INSTANCE_MESSAGE_TIMEOUT - milliseconds(20));
    EXPECT_TRUE(log_.shows("not delivered within 2000 ms"));
    EXPECT_EQ(inbox.messages().size(), 1u);
}

TEST_F(InstanceChannelTest, SendersOfWhatIsNoMessageAreDroppedAndTheChannelGoesOn) {
    struct Case {
        const char* what;
        std::string bytes;
        // Hang up after the bytes instead of waiting for the holder's word.
        bool hang_up;
        const char* logged;
    };
    // Builds a frame by hand: the first four bytes of a real one, then a length of our choosing.
    // With the limit of 1048576 that the log names, the length is 1048577, or 0x100001, written
    // lowest byte first as 01 00 10 00.
    std::string too_long = instance_channel::frame("x").substr(0, 4);
    const std::uint32_t announced = INSTANCE_MESSAGE_MAX_BYTES + 1;
    for (int shift = 0; shift < 32; shift += 8) {
        too_long += static_cast<char>((announced >> shift) & 0xff);
    }
    too_long += pattern(256 * 1024);
    // The complete frame; its case drops the last four bytes, so the header promises more than the
    // sender delivers before it hangs up.
    const std::string whole = instance_channel::frame("https://example.org/cut");
    const std::vector<Case> cases = {
        {"a header that announces more than the most", too_long, false, "longer than"},
        {"bytes of another protocol", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false,
         "not a message of this program"},
        {"garbage past the most a message holds", pattern(INSTANCE_MESSAGE_MAX_BYTES + 64), false,
         "not a message of this program"},
        {"a message its sender cut off", whole.substr(0, whole.size() - 4), true, "cut off"},
        {"a connection that ends without a byte", "", true, "cut off"},
    };
    const fs::path config = folder("copy");
    Inbox inbox;
    const auto holder = hold(config, inbox);
    ASSERT_TRUE(holder);
    std::size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawChannelClient client;
        // Two cases expect "cut off" and two "not a message of this program". Without the count
        // from before, the earlier case's line would satisfy the later one.
        const std::size_t logged_before = log_.count(c.logged);
        ASSERT_TRUE(client.connect(address(config)));
        // The holder may stop reading and close before all of it is written.
        client.send(c.bytes);
        if (c.hang_up) {
            client.close();
        } else {
            client.finish();
            // The empty answer is the holder closing without a reply, well apart from no value,
            // which would mean that it kept the connection open for five seconds.
            EXPECT_EQ(client.answer(milliseconds(5000)), std::optional<std::string>(""));
        }
        EXPECT_TRUE(log_.shows(c.logged, logged_before));
        EXPECT_EQ(inbox.messages().size(), delivered);

        // An ordinary start after each bad sender proves that the channel still works; the case's
        // own name serves as the message, so a mix-up between cases would show.
        const InstanceStart next = start_instance(config, c.what);
        EXPECT_TRUE(next.handed_over) << next.problem;
        ++delivered;
        const std::vector<std::string> messages = inbox.messages();
        ASSERT_EQ(messages.size(), delivered);
        EXPECT_EQ(messages.back(), c.what);
    }
}

TEST_F(InstanceChannelTest, ConnectionsPastTheCapAreRefusedUntilOnesCloses) {
    const fs::path config = folder("copy");
    Inbox inbox;
    const auto holder = hold(config, inbox);
    ASSERT_TRUE(holder);
    // These connect and send nothing, so each occupies a place until it is closed or timed out.
    // All 16 places, the number in the log text, are taken after the loop.
    std::vector<RawChannelClient> silent(instance_channel::MAX_CONNECTIONS);
    for (RawChannelClient& client : silent) {
        ASSERT_TRUE(client.connect(address(config)));
    }
    RawChannelClient extra;
    ASSERT_TRUE(extra.connect(address(config)));
    // The answer is awaited for half the time-out so that a close seen here is a refusal and not
    // the ordinary dropping of a silent sender.
    EXPECT_EQ(extra.answer(INSTANCE_MESSAGE_TIMEOUT / 2), std::optional<std::string>(""));
    EXPECT_TRUE(log_.shows("refused a connection: 16 are open already"));

    silent.front().close();
    // Wait for the holder to notice the hang-up before starting; until it does, the place still
    // counts as taken and the start could be refused.
    EXPECT_TRUE(log_.shows("cut off"));
    const InstanceStart start = start_instance(config, "with one place free");
    EXPECT_TRUE(start.handed_over) << start.problem;
    EXPECT_EQ(inbox.messages(), std::vector<std::string>{"with one place free"});
}

TEST_F(InstanceChannelTest, StartsAtTheSameInstantInThreadsEndInOneHolder) {
    constexpr int STARTS = 8;
    const fs::path config = folder("copy");
    Inbox inbox;
    // Sized in advance so that each thread writes its own element; the vector does not move and
    // needs no lock.
    std::vector<InstanceStart> results(STARTS);
    std::atomic<int> waiting{STARTS};
    std::vector<std::thread> threads;
    for (int i = 0; i < STARTS; ++i) {
        threads.emplace_back([&, i] {
            // A simple barrier: the counter goes from 8 to 0, and no thread gets past the loop
            // before the last has arrived. This makes the starts overlap as closely as possible.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            results[i] = start_instance(config, "start " + std::to_string(i), milliseconds(5000));
            if (results[i].channel) {
                // Listening has to begin inside the thread. After the joins it would be too late,
                // as the other starts wait for an answer that needs a receiver.
                results[i].channel->listen(inbox.receiver());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    int holders = 0;
    std::set<std::string> expected;
    for (int i = 0; i < STARTS; ++i) {
        SCOPED_TRACE(i);
        if (results[i].channel) {
            ++holders;
            EXPECT_FALSE(results[i].handed_over);
        } else {
            EXPECT_TRUE(results[i].handed_over) << results[i].problem;
            expected.insert("start " + std::to_string(i));
        }
    }
    EXPECT_EQ(holders, 1);
    const std::vector<std::string> messages = inbox.messages();
    // Compared as sets since the order of arrival is not fixed. A set hides duplicates, so the
    // size check below demands exactly 7 messages for 8 starts.
    EXPECT_EQ(std::set<std::string>(messages.begin(), messages.end()), expected);
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(STARTS - 1));
}

// One start in a process of its own, for the test below: waits for the go file, starts, and
// says on standard output what it became.
TEST(DISABLED_InstanceChannelRole, OneStart) {
    const char* config = std::getenv("TAVISK_CHANNEL_FOLDER");
    const char* go = std::getenv("TAVISK_CHANNEL_GO");
    const char* message = std::getenv("TAVISK_CHANNEL_MESSAGE");
    ASSERT_TRUE(config != nullptr && go != nullptr && message != nullptr);
    // std::endl flushes. Output to a pipe is normally buffered, and the parent would wait for this
    // line while the child waits for the go file.
    std::cout << "channel-role: ready" << std::endl;
    const fs::path go_file = path_from_utf8(go);
    // The limit ends the wait if the parent dies. The start is then made all the same, without the
    // file.
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(go_file) && Clock::now() < give_up) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    Inbox inbox;
    InstanceStart start = start_instance(path_from_utf8(config), message, milliseconds(10000));
    if (start.channel) {
        start.channel->listen(inbox.receiver());
        // The holder's process must stay until the other has handed over; leaving at once would
        // destroy the channel under the second start.
        const bool received = inbox.wait_for(1, std::chrono::seconds(15));
        std::cout << "channel-role: held "
                  << (received ? inbox.messages().front() : std::string("nothing")) << std::endl;
    } else {
        std::cout << "channel-role: " << (start.handed_over ? "handed over" : start.problem)
                  << std::endl;
    }
}

TEST_F(InstanceChannelTest, StartsAtTheSameInstantInTwoProcessesEndInOneHolder) {
    const fs::path config = folder("copy");
    const fs::path go = dir_ / "go";
    const std::string program =
        path_to_utf8(platform::executable_dir() / platform::executable_name("tavisk_core_tests"));
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const char* name : {"one", "two"}) {
        ProcessOptions options;
        // Both streams arrive as one, and read_role skips whatever lacks the role's prefix, so
        // gtest's own output does no harm.
        options.stderr_mode = StderrMode::Merge;
        options.environment = {{"TAVISK_CHANNEL_FOLDER", path_to_utf8(config)},
                               {"TAVISK_CHANNEL_GO", path_to_utf8(go)},
                               {"TAVISK_CHANNEL_MESSAGE", name}};
        std::string error;
        children.push_back(
            ChildProcess::start({program, "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=DISABLED_InstanceChannelRole.OneStart"},
                                options, &error));
        ASSERT_TRUE(children.back()) << error;
    }
    // Both wait at the line before go.
    std::vector<std::string> said(children.size());
    // Reads child i's lines until a role line equals until, or until any role line if that is
    // empty. If the output ends first, said[i] keeps its last value: a child that dies after
    // "ready" still says "ready", which matches no accepted outcome.
    auto read_role = [&](std::size_t i, const std::string& until) {
        std::string line;
        while (children[i]->read_line(line, std::chrono::seconds(30)) ==
               ChildProcess::ReadResult::Line) {
            if (line.rfind("channel-role: ", 0) == 0) {
                // 14 is the length of "channel-role: ", so "channel-role: ready" leaves "ready".
                said[i] = line.substr(14);
                if (until.empty() || said[i] == until) {
                    return;
                }
            }
        }
    };
    for (std::size_t i = 0; i < children.size(); ++i) {
        read_role(i, "ready");
        ASSERT_EQ(said[i], "ready");
    }
    // Written after both children have reported ready, so that neither gains a head start from
    // process creation.
    test::write_file(go, "");
    for (std::size_t i = 0; i < children.size(); ++i) {
        read_role(i, "");
        EXPECT_EQ(children[i]->wait(std::chrono::seconds(30)), std::optional<int>(0));
    }
    // A multiset ignores which child won. The holder prints the other's message, so "held one"
    // means that child two held the channel.
    std::multiset<std::string> outcomes(said.begin(), said.end());
    EXPECT_TRUE(outcomes == std::multiset<std::string>({"handed over", "held one"}) ||
                outcomes == std::multiset<std::string>({"handed over", "held two"}))
        << said[0] << " / " << said[1];
}

TEST_F(InstanceChannelTest, AStartWhoseHolderNeverListensGivesUpAtItsTimeOut) {
    const fs::path config = folder("copy");
    const InstanceStart first = start_instance(config, "first");
    ASSERT_TRUE(first.channel) << first.problem;
    const Clock::time_point started = Clock::now();
    // The first channel exists but has no receiver, so the handover cannot be confirmed. The start
    // must fail after its 300 ms and must not claim the folder either.
    const InstanceStart second = start_instance(config, "second", milliseconds(300));
    const Clock::duration took = Clock::now() - started;
    EXPECT_FALSE(second.handed_over);
    EXPECT_FALSE(second.channel);
    EXPECT_NE(second.problem, "");
    // The 10 ms below the limit allow for timers that wake early.
    EXPECT_GE(took, milliseconds(290));
    EXPECT_LT(took, milliseconds(2000));
}

TEST_F(InstanceChannelTest, DestroyingTheChannelLetsTheNextStartHoldIt) {
    // Both rounds use the same folder, so the second also needs the channel in next to be released
    // at the end of the first.
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening ? "listening, with a silent sender" : "never listening");
        const fs::path config = folder("copy");
        Inbox inbox;
        InstanceStart first = start_instance(config, "first");
        ASSERT_TRUE(first.channel) << first.problem;
        RawChannelClient silent;
        if (listening) {
            first.channel->listen(inbox.receiver());
            ASSERT_TRUE(silent.connect(address(config)));
        }
        const Clock::time_point started = Clock::now();
        first.channel.reset();
        // Well under the 2000 ms a silent sender is granted: destruction must cut open connections
        // short and not wait for them.
        EXPECT_LT(Clock::now() - started, milliseconds(500));

        InstanceStart next = start_instance(config, "next", milliseconds(1000));
        EXPECT_TRUE(next.channel) << next.problem;
        EXPECT_FALSE(next.handed_over);
        EXPECT_TRUE(inbox.messages().empty());
    }
}

}  // namespace
}  // namespace tavisk
