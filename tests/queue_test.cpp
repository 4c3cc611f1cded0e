// The download queue against a scripted stand-in for the engine: the item state machine, the
// scheduling passes, the status throttle and the workers' end bookkeeping, across threads.

#include "app/core/queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/core/queue_store.h"
#include "app/utils/file_utils.h"

#include "test_support.h"

namespace tavisk {
namespace {

using namespace std::chrono_literals;

// Default message a blocked call reports once its signal is set. The queue treats it differently
// by state: a cancelled item keeps this text in error_message, while a paused item ends with an
// empty error_message.
const std::string CANCELLED_BY_USER = "Download cancelled by user.";

// How the stand-in engine behaves for one URL.
struct Script {
    // Complete calls on_complete, Error calls on_error, Throw lets an exception leave the backend
    // call, and Nothing returns false with no end callback at all.
    enum class End { Complete, Error, Throw, Nothing };
    std::vector<ProgressInfo> reports;
    bool block = false;  // after the reports, wait until cancelled or released
    // Error is the default on purpose: an item added with an empty Script fails at once with "HTTP
    // Error 404", which many tests use as the quickest way to a finished item.
    End end = End::Error;
    // Reported as it stands on completion. Left unset together with an empty writes, it makes the
    // backend complete with no path, which is the case of a tool that ends without saving
    // anything.
    std::optional<std::string> path;
    std::string message = "HTTP Error 404";
    // What a blocked call does once its signal is set.
    End after_cancel = End::Error;
    // Replaces message whenever the signal is set by the time the block is over, even if it was
    // release() that ended the wait.
    std::string cancel_message = CANCELLED_BY_USER;
    bool ignore_cancel = false;  // keeps blocking after the signal, until released
    // On the worker once the block is over, before the late report and the end.
    std::function<void()> before_end;
    std::optional<ProgressInfo> late_report;
    // Written into the folder the backend is handed: a part file at the start, and at a
    // completion the final file, which is then the one reported (unless path is set).
    std::string partial;
    // A name inside the folder the backend is handed, used only when the call completes and path
    // is unset. With path set, nothing is written and the test must have made the file itself if
    // it wants one to exist.
    std::string writes;
    std::string content = "data";
    // Further files the tool leaves beside the final one: name and content.
    std::map<std::string, std::string> beside;
};

// The engine the queue talks to in these tests. Each call copies the script for its URL, plays it
// on the queue's worker thread and records what it was handed. The download call is const in the
// interface, so everything it changes is mutable; mutex_ guards all of that except running_, which
// is atomic.
class FakeBackend : public DownloadBackend {
  public:
    // Takes effect from the next call for the URL. A call already running keeps the copy it took
    // at its start, so a test can swap the script between a failure and its retry.
    void script(const std::string& url, Script s) {
        std::lock_guard lock(mutex_);
        scripts_[url] = std::move(s);
    }
    // The release is remembered in released_, so it also works when it comes before the call has
    // reached its wait. One release lets one blocked call through; a second run of the same script
    // needs a second release.
    void release(const std::string& url) {
        {
            std::lock_guard lock(mutex_);
            released_.insert(url);
        }
        changed_.notify_all();
    }
    int calls(const std::string& url) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(calls_.begin(), calls_.end(), url));
    }
    std::vector<std::string> call_order() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Counts calls that are inside the backend right now. It can be 0 while an item is already
    // Downloading, because the queue marks the item before its worker gets here.
    int running() const { return running_.load(); }
    // The options the last call for url was handed.
    DownloadOptions options(const std::string& url) const {
        // A URL that was never downloaded gives default options, so a test should check calls()
        // too where that difference matters.
        std::lock_guard lock(mutex_);
        const auto found = options_.find(url);
        return found == options_.end() ? DownloadOptions{} : found->second;
    }
    // The folders each call was handed, in call order.
    std::vector<std::string> folders(const std::string& url) const {
        std::lock_guard lock(mutex_);
        const auto found = folders_.find(url);
        return found == folders_.end() ? std::vector<std::string>{} : found->second;
    }

    // Plays the script in a fixed order: part file, reports, block, before_end, late report, end.
    // The mutex is held only to copy the script and to wait, never across a callback. on_progress
    // can wait for the queue's lock, and a test may call release() while holding that lock, so
    // holding mutex_ here would deadlock the two threads.
    bool download_with_format_conversion(
        const std::string& url, const std::string& folder, const std::string&, const std::string&,
        const std::string&, std::function<void(const ProgressInfo&)> on_progress,
        std::function<void(const std::optional<std::string>&)> on_complete,
        std::function<void(const std::string&)> on_error, CancelEvent cancel_event, bool, long long,
        const std::optional<std::string>&, const DownloadOptions& options) const override {
        Script s;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(url);
            options_[url] = options;
            folders_[url].push_back(folder);
            // A URL without a script gets a default one from the map, so it fails at once. The
            // restored items in the restart tests rely on this.
            s = scripts_[url];
        }
        // Written before running_ goes up, so a test that has seen running() reach 1 can count on
        // the part file being there.
        if (!s.partial.empty()) {
            test::write_file(std::filesystem::path(folder) / s.partial, "part");
        }
        ++running_;
        // Lowers the count on every way out, the Throw case included. Without the guard an
        // exception would leave running_ above 0 and wait_idle() could never succeed for that
        // harness.
        struct Done {
            std::atomic<int>& n;
            ~Done() { --n; }
        } done{running_};
        for (const auto& report : s.reports) {
            on_progress(report);
        }
        Script::End end = s.end;
        std::string message = s.message;
        if (s.block) {
            std::unique_lock lock(mutex_);
            // A short timed wait, because the queue sets the cancel event without notifying
            // changed_. The loop wakes about every millisecond to look at the event again. With
            // ignore_cancel set, only a release ends it, which imitates a tool that is slow to
            // react to its signal.
            while ((s.ignore_cancel || !cancel_event->is_set()) && released_.count(url) == 0) {
                changed_.wait_for(lock, 1ms);
            }
            // Uses up the release, so that a resumed or retried download of the same URL blocks
            // again instead of running straight through.
            released_.erase(url);
            // Looks at the signal, not at what ended the wait: a stubborn call that was paused and
            // later released still ends the after_cancel way.
            if (cancel_event->is_set()) {
                end = s.after_cancel;
                message = s.cancel_message;
            }
        }
        // Runs after the lock's scope has closed, so the hook may call back into this backend or
        // do slow file work without holding up other calls.
        if (s.before_end) {
            s.before_end();
        }
        // Sent even if the item was paused or cancelled meanwhile. This is the report that must
        // not change an item whose state has already been settled.
        if (s.late_report) {
            on_progress(*s.late_report);
        }
        switch (end) {
            case Script::End::Complete:
                // An explicit path wins over writes. Otherwise the final file and its companions
                // are made in the given folder first and reported afterwards, since the queue
                // inspects the files as soon as on_complete is called.
                if (!s.writes.empty() && !s.path) {
                    const auto file = std::filesystem::path(folder) / s.writes;
                    test::write_file(file, s.content);
                    for (const auto& [name, content] : s.beside) {
                        test::write_file(std::filesystem::path(folder) / name, content);
                    }
                    on_complete(file.string());
                } else {
                    on_complete(s.path);
                }
                break;
            case Script::End::Error:
                on_error(message);
                break;
            case Script::End::Throw:
                // Leaves through the Done guard without having called on_complete or on_error, so
                // the queue has to end the item from the exception alone.
                throw std::runtime_error("engine exploded");
            case Script::End::Nothing:
                break;
        }
        return end == Script::End::Complete;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::map<std::string, Script> scripts_;
    mutable std::vector<std::string> calls_;
    mutable std::map<std::string, std::vector<std::string>> folders_;
    mutable std::map<std::string, DownloadOptions> options_;
    mutable std::set<std::string> released_;
    // Atomic because wait_idle() polls it from the test thread without taking mutex_.
    mutable std::atomic<int> running_{0};
};

// Records every callback, from any thread.
struct QueueRecorder {
    // Guards the lists and the counter. Workers may still be adding entries while a test reads, so
    // reading goes through the methods below, which lock and copy.
    mutable std::mutex mutex;
    std::vector<DownloadItem> added, removed, updates, completed;
    std::vector<std::string> statuses;
    int queue_complete = 0;

    // The lambdas capture this, so the recorder has to outlive every queue that was given them.
    // The harness and the tests that build a queue directly both declare the recorder before the
    // queue for that reason.
    QueueCallbacks callbacks() {
        QueueCallbacks c;
        c.on_item_added = [this](const DownloadItem& i) { push(added, i); };
        c.on_item_removed = [this](const DownloadItem& i) { push(removed, i); };
        c.on_item_updated = [this](const DownloadItem& i) { push(updates, i); };
        c.on_download_complete = [this](const DownloadItem& i) { push(completed, i); };
        c.on_status_change = [this](const std::string& s) {
            std::lock_guard lock(mutex);
            statuses.push_back(s);
        };
        c.on_queue_complete = [this] {
            std::lock_guard lock(mutex);
            ++queue_complete;
        };
        return c;
    }
    // The list is one of this recorder's own vectors, passed by reference without the lock; the
    // lock is taken here, before the vector is touched.
    void push(std::vector<DownloadItem>& list, const DownloadItem& item) {
        std::lock_guard lock(mutex);
        list.push_back(item);
    }
    // Copies one member under the lock, so a test can loop over the result while callbacks keep
    // arriving. The pointer to member lets one method serve the item lists, the statuses and the
    // counter.
    template <typename T>
    T get(T QueueRecorder::*member) const {
        std::lock_guard lock(mutex);
        return this->*member;
    }
    std::vector<std::string> statuses_since(std::size_t from) const {
        std::lock_guard lock(mutex);
        return {statuses.begin() + static_cast<long>(std::min(from, statuses.size())),
                statuses.end()};
    }
    // Updates arrive for several items in one list; counting by id lets a test tell whether an
    // operation on one item produced a callback of its own.
    std::size_t update_count(const std::string& id) const {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(
            updates.begin(), updates.end(), [&](const DownloadItem& i) { return i.id == id; }));
    }
};

// A queue wired to the fake engine and the recorder. The members are declared so that recorder and
// backend exist before the queue and are destroyed after it. Tests usually declare their TempDir
// before the harness, so the folder outlives the workers too.
struct Harness {
    QueueRecorder recorder;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    std::unique_ptr<DownloadQueue> queue;
    std::string output_folder;  // of the items added from now on

    // Engine and callbacks are set before any test calls start(), so no worker can run without
    // them. The queue is idle until start(), which some tests use to set up a list before the
    // first pass.
    explicit Harness(int limit = 2) : queue(std::make_unique<DownloadQueue>(limit)) {
        queue->set_engine(backend);
        queue->set_callbacks(recorder.callbacks());
    }
    // Dropping the queue gives up its own reference to the engine; what remains is one reference
    // here and one per running worker. When the count falls to 1 no worker can still touch the
    // recorder or the backend.
    ~Harness() {
        queue.reset();
        // Every worker holds the engine until it has ended.
        test::wait_for([&] { return backend.use_count() == 1; });
    }
    // Registers the script before adding the item, because on a started queue the worker may call
    // the backend before add_item() returns. The URL doubles as the id, so the returned string
    // works for queue calls and backend calls alike.
    std::string add(const std::string& url, Script script = {}, const std::string& title = "",
                    const std::string& format = "mp4") {
        backend->script(url, std::move(script));
        DownloadItem item;
        item.url = url;
        item.title = title.empty() ? "Title " + url : title;
        item.format_name = format;
        item.output_folder = output_folder;
        item.id = url;  // hexadecimal-looking ids keep the tests readable
        queue->add_item(item);
        return item.id;
    }
    // Returns "(gone)" for an id the queue no longer has, so removal can be compared like any
    // other state.
    std::string state(const std::string& id) const {
        const auto item = queue->get_item(id);
        return item ? item->state : "(gone)";
    }
    bool wait_state(const std::string& id, std::string_view wanted) {
        return test::wait_for([&] { return state(id) == wanted; });
    }
    // The item's worker has ended its bookkeeping.
    bool wait_idle() {
        return test::wait_for(
            [&] { return queue->active_count() == 0 && backend->running() == 0; });
    }
};

// ---------------------------------------------------------------- the record

TEST(DownloadItemTest, FillingGivesHexIdAndTimestampButKeepsGivenValues) {
    // An empty record gets 8 lower-case hexadecimal digits as its id and a time in seconds since
    // the Unix epoch. The bound of 1.7e9 rules out zero and a clock counted from the start of the
    // machine.
    const DownloadItem made = make_download_item({});
    ASSERT_EQ(made.id.size(), 8u);
    EXPECT_EQ(made.id.find_first_not_of("0123456789abcdef"), std::string::npos) << made.id;
    EXPECT_GT(made.timestamp, 1.7e9);
    EXPECT_EQ(made.state, ITEM_QUEUED);
    EXPECT_EQ(made.media_type, "video");
    EXPECT_EQ(made.format_name, "mp4");
    EXPECT_EQ(made.quality, "best");
    EXPECT_EQ(made.max_retries, 3);
    // A fresh record carries no cancel event; it has nothing to signal before it runs.
    EXPECT_FALSE(made.cancel_event);

    DownloadItem given;
    given.id = "abc";
    given.timestamp = 12.5;
    const DownloadItem kept = make_download_item(given);
    EXPECT_EQ(kept.id, "abc");
    EXPECT_EQ(kept.timestamp, 12.5);
    // Two empty records made right after each other must differ, so the id cannot come from the
    // contents or from a coarse clock alone.
    EXPECT_NE(make_download_item({}).id, make_download_item({}).id);
}

TEST(DownloadItemTest, SavedFileCheck) {
    test::TempDir dir;
    // The upper-case extension shows that the format is compared without regard to case, in both
    // directions: "mp3" and "MP3" both accept Song.MP3.
    test::write_file(dir / "Song.MP3", "x");
    test::write_file(dir / "empty.mp3", "");
    test::write_file(dir / "clip", "x");
    test::write_file(dir / "video.webm", "x");
    // A name that is only a dot and letters has no extension for std::filesystem, so .mp4 counts
    // as a file without one and does not pass as an MP4.
    test::write_file(dir / ".mp4", "x");
    const std::string no_file =
        "The download ended but no file was saved, so nothing was downloaded. Please try again.";
    // An empty problem means the file is usable. A missing path, a missing file and a directory
    // share one message, an empty file has its own, and only then does the extension matter. With
    // the format "" or "best" any extension is accepted, as video.webm shows.
    const struct {
        std::string path, format, problem;
    } cases[] = {
        {"", "mp3", no_file},
        {(dir / "missing.mp3").string(), "mp3", no_file},
        {dir.path().string(), "mp3", no_file},
        {(dir / "empty.mp3").string(), "mp3",
         "The download ended but the saved file is empty, so nothing was downloaded. Please try "
         "again."},
        {(dir / "Song.MP3").string(), "mp3", ""},
        {(dir / "Song.MP3").string(), "MP3", ""},
        {(dir / "video.webm").string(), "", ""},
        {(dir / "video.webm").string(), "best", ""},
        {(dir / "video.webm").string(), "mp4",
         "The file was downloaded but not converted to MP4. It was kept as WEBM: " +
             (dir / "video.webm").string()},
        {(dir / "clip").string(), "mp4",
         "The file was downloaded but not converted to MP4. It was kept as a file with no "
         "extension: " +
             (dir / "clip").string()},
        {(dir / ".mp4").string(), "mp4",
         "The file was downloaded but not converted to MP4. It was kept as a file with no "
         "extension: " +
             (dir / ".mp4").string()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DownloadQueue::_check_saved_file(c.path, c.format), c.problem)
            << c.path << " / " << c.format;
    }
}

// ---------------------------------------------------------------- the throttle

ProgressInfo report(double percent, double speed = 0, long long eta = 0, std::string status = "") {
    // Percent runs from 0 to 100, speed is in bytes per second and eta in seconds. For example, a
    // speed of 1.5 * 1048576 is shown as "1.5 MB/s"; an eta of 0 is left out of the message.
    ProgressInfo p;
    p.percent = percent;
    p.speed = speed;
    p.eta = eta;
    p.status = std::move(status);
    return p;
}

TEST(DownloadQueueTest, ProgressThrottleSequences) {
    const struct {
        const char* name;
        // The time is passed in by hand, so the cases need no sleeping. In the second-stream case,
        // the fall from 80% to 5% sends nothing by itself but opens the milestones again, so 30%
        // is announced 0.1 s after the previous message. With a percentage above 0, "finished" is
        // shown as plain progress.
        std::vector<std::pair<double, ProgressInfo>> reports;  // time, report
        std::vector<std::string> messages;                     // "" = none
    } cases[] = {
        {"milestones within 3 s",
         {{100, report(10)}, {101, report(20)}, {102, report(24.9)}, {102.5, report(26)}},
         {"Downloading: N, 10%", "", "", "Downloading: N, 26%"}},
        {"same milestone after more than 3 s",
         {{100, report(10)}, {103, report(11)}, {103.01, report(12)}, {106.02, report(13)}},
         {"Downloading: N, 10%", "", "Downloading: N, 12%", "Downloading: N, 13%"}},
        {"rounding, rate and ETA",
         {{100, report(49.6, 1.5 * 1048576, 12)}, {200, report(60, 1048576, 0)}},
         {"Downloading: N, 50%, 1.5 MB/s, ETA 12s", "Downloading: N, 60%, 1.0 MB/s"}},
        {"statuses at 0 %",
         {{100, report(0, 0, 0, "finished")},
          {100, report(0, 0, 0, "converting")},
          {100, report(0, 0, 0, "converted")},
          {100, report(0, 0, 0, "merging")}},
         {"Source download complete: N. Preparing conversion...", "Converting: N",
          "Conversion complete: N. Finalizing...", ""}},
        {"speed only, throttled by time",
         {{100, report(0, 2097152)}, {101, report(0, 2097152)}, {103.5, report(0, 2097152)}},
         {"Downloading: N, 2.0 MB/s", "", "Downloading: N, 2.0 MB/s"}},
        {"a second stream announces its milestones again",
         {{100, report(80)},
          {100.1, report(5)},
          {104, report(5)},
          {104.1, report(30)},
          {104.2, report(100, 0, 0, "finished")}},
         {"Downloading: N, 80%", "", "Downloading: N, 5%", "Downloading: N, 30%",
          "Downloading: N, 100%"}},
        {"past 100 % is 100 %, and no number is 0 %",
         {{100, report(150)},
          {100.5, report(100)},
          {101, report(std::numeric_limits<double>::quiet_NaN(), 1048576)},
          {104.5, report(-5, 1048576)}},
         {"Downloading: N, 100%", "", "", "Downloading: N, 1.0 MB/s"}},
    };
    for (const auto& c : cases) {
        // A new throttle for each case, since it remembers the last time and milestone and one
        // case would silence the start of the next.
        ProgressThrottle throttle;
        ASSERT_EQ(c.reports.size(), c.messages.size()) << c.name;
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            const auto message = throttle.message(c.reports[i].second, "N", c.reports[i].first);
            // No message is an empty optional and is compared as "", so a report that should stay
            // silent is checked as strictly as one that should speak.
            EXPECT_EQ(message.value_or(""), c.messages[i]) << c.name << ", report " << i;
        }
    }
}

TEST(DownloadQueueTest, AudioDownloadSendsItsStatusesInOrder) {
    test::TempDir dir;
    test::write_file(dir / "song.mp3", "data");
    Harness h;
    // With the clock standing still the 3-second rule never lets a message through, so only the
    // first report, new quarters and status words can. Of the reports 5, 30, 40, 55, 80 and 100,
    // only 40 is silent, because 30 has already announced its quarter.
    h.queue->_set_clock([] { return 1000.0; });  // all within one 3-second window
    Script s;
    s.reports = {report(5),
                 report(30),
                 report(40),
                 report(55),
                 report(80),
                 report(100),
                 report(0, 0, 0, "converting"),
                 report(100, 0, 0, "converted")};
    s.end = Script::End::Complete;
    // The harness has no output folder here, so the reported path is taken where it is. With an
    // output folder set, the placement tests below show that only a file in the item's staging
    // folder counts.
    s.path = (dir / "song.mp3").string();
    h.queue->start();
    const std::string id = h.add("a1", s, "Song", "mp3");
    ASSERT_TRUE(h.wait_state(id, ITEM_COMPLETED));
    ASSERT_TRUE(h.wait_idle());
    // The start message is sent twice for each run, and the closing "converted" report at 100%
    // adds nothing. The exact list also proves the order, as the statuses come from the worker one
    // after another.
    EXPECT_EQ(h.recorder.get(&QueueRecorder::statuses),
              (std::vector<std::string>{"Starting download: Song", "Starting download: Song",
                                        "Downloading: Song, 5%", "Downloading: Song, 30%",
                                        "Downloading: Song, 55%", "Downloading: Song, 80%",
                                        "Downloading: Song, 100%", "Converting: Song",
                                        "Download completed: Song. Saved to " + *s.path}));
    const auto item = h.queue->get_item(id);
    EXPECT_EQ(item->progress, 100);
    EXPECT_EQ(item->filename, *s.path);
    // One update per report, plus the start and the completion.
    EXPECT_EQ(h.recorder.update_count(id), s.reports.size() + 2);
    EXPECT_EQ(h.recorder.get(&QueueRecorder::completed).size(), 1u);
}

// ---------------------------------------------------------------- the transition table

TEST(DownloadQueueTest, TransitionTable) {
    test::TempDir dir;
    test::write_file(dir / "ok.mp4", "data");
    const std::string ok = (dir / "ok.mp4").string();
    Script blocking;
    blocking.block = true;

    // One path through the state machine. drive pushes the item to its end, and the loop below
    // compares the item and the complete list of status messages, so a repeated or an extra
    // message fails the row as well as a missing one.
    struct Row {
        const char* name;
        Script script;
        // Brings the started item to its row's end; returns false when a wait failed.
        std::function<bool(Harness&, const std::string&)> drive;
        std::string state;
        std::string error_message;
        std::vector<std::string> statuses_after_start;  // statuses after the two start messages
        bool queue_complete;
    };
    // The variants are copied from each other and changed in one or two fields. The path stays set
    // in the error and throw variants, where it has no effect because only a completion reports
    // it.
    auto completed = blocking;
    completed.block = false;
    completed.end = Script::End::Complete;
    completed.path = ok;
    auto no_file = completed;
    no_file.path = std::nullopt;
    auto error = completed;
    error.end = Script::End::Error;
    auto throws = completed;
    throws.end = Script::End::Throw;
    // Blocks until signalled and then completes with a usable file: a tool that finished just
    // before it noticed the signal.
    auto complete_after_cancel = blocking;
    complete_after_cancel.after_cancel = Script::End::Complete;
    complete_after_cancel.path = ok;
    auto throw_after_cancel = blocking;
    throw_after_cancel.after_cancel = Script::End::Throw;

    // Waits for the state and for the backend, because the item becomes Downloading before the
    // call is made. Acting on the state alone could signal the download before it had begun to
    // block, and the row would test another path.
    const auto started = [](Harness& h, const std::string& id) {
        return test::wait_for(
            [&] { return h.state(id) == ITEM_DOWNLOADING && h.backend->running() == 1; });
    };
    const auto ended = [](Harness& h, const std::string&) { return h.wait_idle(); };
    const std::string no_file_text =
        "The download ended but no file was saved, so nothing was downloaded. Please try again.";

    // A paused or cancelled run that ends with the engine's error sends its message twice, once
    // from the call and once from the worker's end. An ignored completion or an exception adds no
    // second message. An exception does leave its text in error_message, even on an item that
    // stays Paused.
    const Row rows[] = {
        {"completion with a usable file",
         completed,
         ended,
         "Completed",
         "",
         {"Download completed: T. Saved to " + ok},
         true},
        {"completion without a file fails",
         no_file,
         ended,
         "Failed",
         no_file_text,
         {"Download failed: T - " + no_file_text},
         true},
        {"engine error",
         error,
         ended,
         "Failed",
         "HTTP Error 404",
         {"Download failed: T - HTTP Error 404"},
         true},
        {"engine call throws", throws, ended, "Failed", "engine exploded", {}, true},
        {"pause, then the engine's error",
         blocking,
         [&](Harness& h, const std::string& id) {
             // Pausing sets the cancel event, so the blocked call ends with the cancel message.
             // The item stays Paused, and that text is not kept as an error.
             return started(h, id) && h.queue->pause_item(id) && h.wait_idle();
         },
         "Paused",
         "",
         {"Download paused: T", "Download paused: T"},
         true},
        {"cancel while running, then the engine's error",
         blocking,
         [&](Harness& h, const std::string& id) {
             // The same signal and the same engine error as for a pause, but a cancelled item does
             // keep the engine's text in error_message.
             return started(h, id) && h.queue->cancel_item(id) && h.wait_idle();
         },
         "Cancelled",
         CANCELLED_BY_USER,
         {"Download cancelled: T", "Download cancelled: T"},
         true},
        {"completion after a cancel is ignored",
         complete_after_cancel,
         [&](Harness& h, const std::string& id) {
             // The file is complete and usable, yet the cancel came first and stands. No error is
             // recorded, since the engine did not report one.
             return started(h, id) && h.queue->cancel_item(id) && h.wait_idle();
         },
         "Cancelled",
         "",
         {"Download cancelled: T"},
         true},
        {"completion after a pause is ignored",
         complete_after_cancel,
         [&](Harness& h, const std::string& id) {
             return started(h, id) && h.queue->pause_item(id) && h.wait_idle();
         },
         "Paused",
         "",
         {"Download paused: T"},
         true},
        {"paused, then the engine call throws",
         throw_after_cancel,
         [&](Harness& h, const std::string& id) {
             return started(h, id) && h.queue->pause_item(id) && h.wait_idle();
         },
         "Paused",
         "engine exploded",
         {"Download paused: T"},
         true},
        {"paused, then cancelled",
         blocking,
         [&](Harness& h, const std::string& id) {
             // The cancel comes after the worker has ended, so there is nothing to signal. It only
             // changes the state and sends an update, which is why no "Download cancelled" message
             // is expected.
             return started(h, id) && h.queue->pause_item(id) && h.wait_idle() &&
                    h.queue->cancel_item(id);
         },
         "Cancelled",
         "",
         {"Download paused: T", "Download paused: T"},
         true},
        {"stop marks the running item Cancelled without a callback",
         blocking,
         [&](Harness& h, const std::string& id) {
             if (!started(h, id)) {
                 return false;
             }
             // Counted before stop(), because stop() changes the state silently. The one "Download
             // cancelled" message in this row and the final update come from the worker when its
             // engine call reports the error.
             const auto updates = h.recorder.update_count(id);
             h.queue->stop();
             return h.state(id) == ITEM_CANCELLED && h.recorder.update_count(id) == updates &&
                    h.queue->active_count() == 0 &&
                    test::wait_for([&] { return h.backend->running() == 0; });
         },
         "Cancelled",
         CANCELLED_BY_USER,
         {"Download cancelled: T"},
         true},
        {"paused item resumed after its worker ended runs again",
         blocking,
         [&](Harness& h, const std::string& id) {
             // The resume is tried only once the worker is gone; while the old one is still
             // active, resume_item() refuses.
             if (!(started(h, id) && h.queue->pause_item(id) && h.wait_idle())) {
                 return false;
             }
             const auto resumed = h.queue->resume_item(id);
             // Waits for the second call before anything else, since the state alone does not show
             // that the engine was asked again. Both runs send their two start messages, which
             // gives the six entries expected after the first pair.
             return resumed && test::wait_for([&] { return h.backend->calls(id) == 2; }) &&
                    h.state(id) == ITEM_DOWNLOADING && h.queue->cancel_item(id) && h.wait_idle();
         },
         "Cancelled",
         CANCELLED_BY_USER,
         {"Download paused: T", "Download paused: T", "Starting download: T",
          "Starting download: T", "Download cancelled: T", "Download cancelled: T"},
         true},
        {"failed item retried runs again",
         error,
         [&](Harness& h, const std::string& id) {
             if (!(h.wait_state(id, ITEM_FAILED) && h.wait_idle())) {
                 return false;
             }
             const auto retried = h.queue->retry_item(id);
             // retry_item() returns the item with its count already raised to 1. The second check
             // of the count, after the run, shows that the worker's end neither raises it again
             // nor resets it.
             return retried && retried->retry_count == 1 &&
                    test::wait_for([&] { return h.backend->calls(id) == 2; }) && h.wait_idle() &&
                    h.queue->get_item(id)->retry_count == 1;
         },
         "Failed",
         "HTTP Error 404",
         {"Download failed: T - HTTP Error 404", "Starting download: T", "Starting download: T",
          "Download failed: T - HTTP Error 404"},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new harness per row, so statuses, call counts and the completion counter start from
        // nothing.
        Harness h;
        h.queue->start();
        const std::string id = h.add("ab", row.script, "T");
        ASSERT_TRUE(row.drive(h, id));
        ASSERT_TRUE(test::wait_for([&] { return h.state(id) == row.state; }))
            << "state " << h.state(id);
        const auto item = h.queue->get_item(id);
        EXPECT_EQ(item->error_message, row.error_message);
        // These two messages open every row; the rows list only what comes after them.
        std::vector<std::string> expected = {"Starting download: T", "Starting download: T"};
        expected.insert(expected.end(), row.statuses_after_start.begin(),
                        row.statuses_after_start.end());
        EXPECT_EQ(h.recorder.get(&QueueRecorder::statuses), expected);
        if (row.queue_complete) {
            // Polled rather than read once, because the completion callback may come from the
            // worker a little after the state has changed.
            EXPECT_TRUE(
                test::wait_for([&] { return h.recorder.get(&QueueRecorder::queue_complete) > 0; }));
        }
        // The window's last word on the item is its final state.
        const auto updates = h.recorder.get(&QueueRecorder::updates);
        ASSERT_FALSE(updates.empty());
        EXPECT_EQ(updates.back().state, row.state);
    }
}

// A pause or cancel that arrives while the tool's last report waits for the queue's lock must
// win over that report. The test thread holds the lock (inside a callback of the queue) until the
// worker is blocked on it with its report, then pauses or cancels and lets go.
TEST(DownloadQueueTest, PauseOrCancelAsTheToolEndsWinsOverItsLastReport) {
    test::TempDir dir;
    test::write_file(dir / "ok.mp4", "data");
    const struct {
        const char* name;
        std::optional<ProgressInfo> late_report;
        Script::End end;
        bool cancel;  // else pause
        std::string state;
    } rows[] = {
        {"pause as it completes", std::nullopt, Script::End::Complete, false, "Paused"},
        {"cancel as it completes", std::nullopt, Script::End::Complete, true, "Cancelled"},
        {"pause as it reports progress", report(50), Script::End::Error, false, "Paused"},
        {"cancel as it reports progress", report(50), Script::End::Error, true, "Cancelled"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // With a limit of 1, the second item cannot start before the first one's worker has
        // finished. Seeing a backend call for b1 later therefore proves that the contested ending
        // is over.
        Harness h(1);
        h.queue->start();
        std::atomic<int> worker{0};
        Script s;
        s.block = true;
        s.end = row.end;
        s.path = (dir / "ok.mp4").string();
        s.late_report = row.late_report;
        // Runs on the worker after the block and before its last report. Publishing the thread id
        // there tells the test which thread to watch; 0 means the worker has not come this far
        // yet.
        s.before_end = [&] { worker = test::current_thread_id(); };
        const std::string id = h.add("a1", s, "T");
        ASSERT_TRUE(test::wait_for([&] { return h.backend->running() == 1; }));

        bool reached = false;
        QueueCallbacks holding;
        // Fires for every item added, so it acts on b1 only. Everything inside happens on the test
        // thread with the queue's lock held, which keeps the released worker from delivering its
        // report.
        holding.on_item_added = [&](const DownloadItem& added) {
            if (added.id != "b1") {
                return;
            }
            h.backend->release(id);
            // The thread id must be known and that thread asleep in a futex, the Linux primitive
            // under a blocked mutex. Only then is the worker's report really waiting behind the
            // lock, and the pause or cancel that follows gets in first.
            reached = test::wait_for(
                [&] { return worker.load() != 0 && test::thread_waits_in_futex(worker.load()); });
            // These calls take the queue's lock again on the thread that already holds it. A
            // callback may therefore operate on the queue, and that has to stay so for this test
            // to work.
            if (row.cancel) {
                h.queue->cancel_item(id);
            } else {
                h.queue->pause_item(id);
            }
        };
        h.queue->set_callbacks(holding);
        h.add("b1", {}, "Other");  // fires the callback above with the lock held
        ASSERT_TRUE(reached);
        ASSERT_TRUE(test::wait_for([&] { return h.backend->calls("b1") == 1; }));
        ASSERT_TRUE(h.wait_idle());

        // When the lock is let go, the worker's waiting report or completion finds the item
        // already settled and must leave its state alone.
        EXPECT_EQ(h.state(id), row.state);
        EXPECT_TRUE(h.recorder.get(&QueueRecorder::completed).empty());
        for (const auto& update : h.recorder.get(&QueueRecorder::updates)) {
            if (update.id == id) {
                EXPECT_EQ(update.progress, 0) << update.state;
            }
        }
        const auto statuses = h.recorder.get(&QueueRecorder::statuses);
        EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                                [](const std::string& text) {
                                    return text.starts_with("Download completed") ||
                                           text.starts_with("Downloading: T");
                                }),
                  0);
    }
}

TEST(DownloadQueueTest, QueuedItemTransitionsWithoutAWorker) {
    Harness h;  // not started: passes do nothing
    const std::string a = h.add("a1");
    const std::string b = h.add("b1");
    const std::string c = h.add("c1");
    EXPECT_EQ(h.recorder.get(&QueueRecorder::added).size(), 3u);
    EXPECT_EQ(h.state(a), ITEM_QUEUED);

    // A queued item has no worker to signal. Cancelling it changes the state and sends one update,
    // but no status message, unlike the cancel of a running download.
    ASSERT_TRUE(h.queue->cancel_item(a));
    EXPECT_EQ(h.state(a), ITEM_CANCELLED);
    EXPECT_EQ(h.recorder.update_count(a), 1u);
    EXPECT_TRUE(h.recorder.get(&QueueRecorder::statuses).empty());

    // The removed item is handed back to the caller as well as to the callback, so the caller can
    // still read it once the queue has let go of it.
    const auto removed = h.queue->remove_item(b);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->id, b);
    EXPECT_EQ(h.recorder.get(&QueueRecorder::removed).size(), 1u);
    EXPECT_EQ(h.queue->count(), 2u);

    // Empties the list without a removal callback for each item and without updates. The count of
    // 1 below is still the single removal of b1.
    h.queue->clear();
    EXPECT_EQ(h.queue->count(), 0u);
    EXPECT_EQ(h.recorder.get(&QueueRecorder::removed).size(), 1u);
    EXPECT_EQ(h.recorder.update_count(c), 0u);
    h.queue->_check_queue_complete();
    EXPECT_EQ(h.recorder.get(&QueueRecorder::queue_complete), 0);  // never for an empty queue
    for (const auto& id : {a, b, c}) {
        EXPECT_EQ(h.backend->calls(id), 0);
    }
}

TEST(DownloadQueueTest, FourthRetryFailsWithoutADownload) {
    Script error;
    Harness h;
    h.queue->start();
    const std::string id = h.add("ab", error);
    // With the default limit of 3, the first download and three retries make four backend calls. A
    // call count of retry + 1 shows that each retry really downloaded.
    for (int retry = 1; retry <= 3; ++retry) {
        ASSERT_TRUE(h.wait_state(id, ITEM_FAILED));
        ASSERT_TRUE(h.wait_idle());
        // Asks until it is accepted, because retry_item() refuses while the old worker is still
        // being put away. Refused calls change nothing, so polling does not raise the count more
        // than once per round.
        ASSERT_TRUE(test::wait_for([&] { return h.queue->retry_item(id).has_value(); }));
        ASSERT_TRUE(test::wait_for([&] { return h.backend->calls(id) == retry + 1; }));
    }
    ASSERT_TRUE(h.wait_state(id, ITEM_FAILED));
    ASSERT_TRUE(h.wait_idle());
    // The fourth retry is accepted as well and raises the count to 4. That is above the limit of
    // 3, so the pass fails the item before the backend is called, and the number of calls stays at
    // 4.
    ASSERT_TRUE(test::wait_for([&] { return h.queue->retry_item(id).has_value(); }));
    ASSERT_TRUE(h.wait_state(id, ITEM_FAILED));
    const auto item = h.queue->get_item(id);
    EXPECT_EQ(item->error_message, "Maximum retry count exceeded");
    EXPECT_EQ(item->retry_count, 4);
    EXPECT_EQ(h.backend->calls(id), 4);
}

TEST(DownloadQueueTest, RetryCountBecomesTheLimitOfEveryItemQueuedOrAddedLater) {
    QueueRecorder recorder;
    // The second argument is the retry limit given to items. The limit belongs to the queue:
    // set_retry_count() rewrites the items already in it, and items added later take the current
    // value over their own default of 3.
    DownloadQueue queue(1, 5);
    queue.set_callbacks(recorder.callbacks());
    queue.add_item({});
    queue.set_retry_count(0);
    queue.add_items({DownloadItem{}, DownloadItem{}});
    // The three items were added under the limits 5 and 0; after this call all three must show 2.
    queue.set_retry_count(2);
    auto items = queue.items();
    ASSERT_EQ(items.size(), 3u);
    for (const auto& item : items) {
        EXPECT_EQ(item.max_retries, 2);
    }
    EXPECT_EQ(recorder.get(&QueueRecorder::added).size(), 3u);

    // A hand-edited settings file may hold a negative count: no retries.
    queue.set_retry_count(-3);
    EXPECT_EQ(queue.retry_count(), 0);
    for (const auto& item : queue.items()) {
        EXPECT_EQ(item.max_retries, 0);
    }
    EXPECT_EQ(DownloadQueue(1, -1).retry_count(), 0);
}

// The user sets Retry Count to 0 after the item failed: Retry must not download again.
TEST(DownloadQueueTest, LoweredRetryCountStopsTheRetryOfAFailedItem) {
    Harness h;
    h.queue->start();
    const std::string id = h.add("ab", Script{});  // fails with the engine's error
    ASSERT_TRUE(h.wait_state(id, ITEM_FAILED));
    ASSERT_TRUE(h.wait_idle());
    h.queue->set_retry_count(0);

    // The retry is accepted and counted first and refused only by the pass: a count of 1 is above
    // the new limit of 0. The caller gets an item back either way and learns the outcome from its
    // state.
    ASSERT_TRUE(h.queue->retry_item(id).has_value());
    ASSERT_TRUE(h.wait_state(id, ITEM_FAILED));
    const auto item = h.queue->get_item(id);
    EXPECT_EQ(item->error_message, "Maximum retry count exceeded");
    EXPECT_EQ(item->retry_count, 1);
    EXPECT_EQ(h.backend->calls(id), 1);
}

// ---------------------------------------------------------------- placing the finished file

Script writing(const std::string& name, const std::string& content, bool block = false) {
    // A script that makes its own final file in the staging folder and completes with it. With
    // block set it waits first, which lets a test line up several downloads before any of them
    // ends.
    Script s;
    s.end = Script::End::Complete;
    s.writes = name;
    s.content = content;
    s.block = block;
    return s;
}

// Maps each name to its content, and a folder to "(folder)". Comparing the whole map therefore
// also catches anything left behind, such as a staging folder that was not removed.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] =
            entry.is_regular_file() ? test::read_file(entry.path()) : "(folder)";
    }
    return files;
}

// Two pages titled "Intro" used to end in one file, the second download replacing the first.
TEST(DownloadQueuePlacementTest, TwoItemsWithOneNameBothKeepTheirFiles) {
    test::TempDir dir;
    // One download at a time fixes the order: the first item is placed before the second ends, so
    // it is certain which of them gets the plain name.
    Harness h(1);
    h.output_folder = dir.path().string();
    h.queue->start();
    const std::string a = h.add("a1", writing("Intro.mp3", "first"), "Intro A", "mp3");
    const std::string b = h.add("b1", writing("Intro.mp3", "second"), "Intro B", "mp3");
    ASSERT_TRUE(h.wait_state(a, ITEM_COMPLETED));
    ASSERT_TRUE(h.wait_state(b, ITEM_COMPLETED));
    ASSERT_TRUE(h.wait_idle());

    EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{
                                        {"Intro.mp3", "first"}, {"Intro (1).mp3", "second"}}));
    EXPECT_EQ(h.queue->get_item(a)->filename, (dir / "Intro.mp3").string());
    EXPECT_EQ(h.queue->get_item(b)->filename, (dir / "Intro (1).mp3").string());
    const auto statuses = h.recorder.get(&QueueRecorder::statuses);
    EXPECT_NE(
        std::find(statuses.begin(), statuses.end(),
                  "Download completed: Intro B. Saved to " + (dir / "Intro (1).mp3").string()),
        statuses.end());
    const auto completed = h.recorder.get(&QueueRecorder::completed);
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[1].filename, (dir / "Intro (1).mp3").string());
    // Each download was made in a hidden folder of its own inside the output folder.
    EXPECT_EQ(h.backend->folders(a),
              std::vector<std::string>{DownloadQueue::staging_folder(dir.path().string(), a)});
    // The staging folder lies directly in the output folder, so it is handed out as a full path
    // whose parent is the folder the user chose.
    EXPECT_EQ(std::filesystem::path(h.backend->folders(b)[0]).parent_path(), dir.path());
}

TEST(DownloadQueuePlacementTest, AFileAlreadyThereIsRenamedOverwrittenOrKept) {
    const struct {
        const char* behavior;
        std::map<std::string, std::string> files;
        std::string state;
        std::string filename;  // relative to the folder
        std::string error;
    } rows[] = {
        {"rename",
         {{"Intro.mp3", "old"}, {"Intro (1).mp3", "new"}},
         "Completed",
         "Intro (1).mp3",
         ""},
        {"unknown words mean rename",
         {{"Intro.mp3", "old"}, {"Intro (1).mp3", "new"}},
         "Completed",
         "Intro (1).mp3",
         ""},
        {"overwrite", {{"Intro.mp3", "new"}}, "Completed", "Intro.mp3", ""},
        {"skip",
         {{"Intro.mp3", "old"}},
         "Failed",
         "Intro.mp3",
         "Skipped: Intro.mp3 already exists in {}; the existing file was kept."},
    };
    // The folder starts with an older Intro.mp3, and the download brings a file of the same name.
    // "skip" ends as Failed, with filename pointing at the file that was already there, so the
    // user can still be led to it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.behavior);
        test::TempDir dir;
        test::write_file(dir / "Intro.mp3", "old");
        Harness h;
        h.queue->set_duplicate_file_behavior(row.behavior);
        h.output_folder = dir.path().string();
        h.queue->start();
        const std::string id = h.add("a1", writing("Intro.mp3", "new"), "Intro", "mp3");
        ASSERT_TRUE(h.wait_state(id, row.state));
        ASSERT_TRUE(h.wait_idle());

        // Nothing else is left in the folder, the staging folder included.
        EXPECT_EQ(files_in(dir.path()), row.files);
        const auto item = h.queue->get_item(id);
        EXPECT_EQ(item->filename, (dir / row.filename).string());
        // The text comes from the table at run time, so fmt::runtime is needed in place of a
        // checked literal. Only the skip row has a "{}" for the folder; the other texts ignore the
        // extra argument.
        const std::string error = fmt::format(fmt::runtime(row.error), dir.path().string());
        EXPECT_EQ(item->error_message, error);
        const auto statuses = h.recorder.get(&QueueRecorder::statuses);
        if (row.state == "Failed") {
            // The skip message is sent as it is, without the "Download failed" prefix that an
            // engine error gets.
            EXPECT_EQ(statuses.back(), error);
            EXPECT_TRUE(h.recorder.get(&QueueRecorder::completed).empty());
        } else {
            EXPECT_EQ(statuses.back(),
                      "Download completed: Intro. Saved to " + (dir / row.filename).string());
        }
    }
}

// Overwrite applies to the user's files, never to a file this queue placed: two downloads that
// end at once in one name both keep theirs.
// A download the conversion could not turn into the format asked for is kept, and the message
// must send the user to a file they can see, not into the hidden staging folder.
TEST(DownloadQueuePlacementTest, ADownloadThatWasNotConvertedIsKeptInTheOutputFolder) {
    test::TempDir dir;
    Harness h(1);
    h.output_folder = dir.path().string();
    h.queue->start();
    // The tool delivers a WEBM file where MP3 was asked for. The item fails, but the file is
    // placed like a finished one and the staging folder goes away, so the path in the message
    // names the final place.
    const std::string id = h.add("a1", writing("Intro.webm", "source"), "Intro", "mp3");
    ASSERT_TRUE(h.wait_state(id, ITEM_FAILED));
    ASSERT_TRUE(h.wait_idle());

    EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{{"Intro.webm", "source"}}));
    EXPECT_FALSE(std::filesystem::exists(DownloadQueue::staging_folder(dir.path().string(), id)));
    EXPECT_EQ(h.queue->get_item(id)->error_message,
              "The file was downloaded but not converted to MP3. It was kept as WEBM: " +
                  (dir / "Intro.webm").string());
}

// Whatever the tool finished for the item comes out of the staging folder, each file under the
// duplicate rules: subtitles, a file per chapter (whose names the tool bounds more tightly than
// the download's, so a long or non-Latin title leaves them no longer starting with its name),
// the files of a playlist that was one entry of another. Unfinished pieces and the program's
// own working files go with the folder; the file the tool named last stays the item's.
TEST(DownloadQueuePlacementTest, EveryFileTheToolFinishedComesOut) {
    const std::string long_title(120, 'T');
    std::string cjk;  // 40 characters, 120 bytes
    for (int i = 0; i < 40; ++i) {
        // The character takes 3 bytes in UTF-8, so 40 of them match the 120 bytes of long_title.
        // The chapter names cut it at 87 bytes, which is 29 whole characters; a cut at 88, as in
        // the ASCII case, would split the thirtieth.
        cjk += "\xe6\xbc\xa2";
    }
    const struct {
        const char* name;
        std::string main;
        std::map<std::string, std::string> beside;
    } cases[] = {
        {"subtitles and chapters",
         "Talk.mp4",
         {{"Talk.en.srt", "subtitles"},
          {"Talk - 001 Opening.mp4", "chapter 1"},
          {"Talk - 002 Closing.mp4", "chapter 2"},
          {"Talks.jpg", "another name"}}},
        {"chapters of a 120-character title",
         long_title + ".mp4",
         {{long_title.substr(0, 88) + " - 001 Opening.mp4", "chapter 1"},
          {long_title.substr(0, 88) + " - 002 Closing.mp4", "chapter 2"}}},
        {"chapters of a title of 40 CJK characters",
         cjk + ".mp4",
         {{cjk.substr(0, 87) + " - 001 Opening.mp4", "chapter 1"},
          {cjk.substr(0, 87) + " - 002 Closing.mp4", "chapter 2"}}},
        {"a playlist that was one entry",
         "Episode 3.mp3",
         {{"Episode 1.mp3", "one"}, {"Episode 2.mp3", "two"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // A file of the user's own with the name of the first case's subtitles. It must survive,
        // and the new subtitles have to take the next free name.
        test::write_file(dir.path() / "Talk.en.srt", "the user's own");
        Harness h(1);
        h.output_folder = dir.path().string();
        h.queue->start();
        Script s = writing(c.main, "main");
        s.beside = c.beside;
        // Names the queue must leave behind: a part file, a fragment of another stream and a
        // working file with the program's own prefix. They are not put in the expected map, so one
        // of them reaching the output folder fails the case.
        s.beside.insert({{c.main + ".part", "left over"},
                         {"Other.f137.mp4.part-Frag3", "a fragment"},
                         {".tavisk-cookies-0123.txt", "cookies"}});
        // The format is empty, so the extension is not checked and the same loop can use MP4 and
        // MP3 as the main file.
        const std::string id = h.add("a1", s, "Talk", "");
        ASSERT_TRUE(h.wait_state(id, ITEM_COMPLETED));
        ASSERT_TRUE(h.wait_idle());

        std::map<std::string, std::string> expected = c.beside;
        expected[c.main] = "main";
        // Applies to the first case only. The subtitles move to "Talk.en (1).srt" before the
        // user's own entry is put under the plain name, as the map can hold just one entry per
        // name.
        if (expected.count("Talk.en.srt") != 0) {
            expected.erase("Talk.en.srt");
            expected["Talk.en (1).srt"] = "subtitles";
        }
        expected["Talk.en.srt"] = "the user's own";
        EXPECT_EQ(files_in(dir.path()), expected);
        // Several finished files came out, yet the item still names the main one, the file the
        // backend reported.
        EXPECT_EQ(h.queue->get_item(id)->filename, (dir / c.main).string());
        EXPECT_FALSE(
            std::filesystem::exists(DownloadQueue::staging_folder(dir.path().string(), id)));
    }
}

TEST(DownloadQueuePlacementTest, TwoItemsEndingAtOnceWithOverwriteEndInTwoFiles) {
    test::TempDir dir;
    Harness h(2);
    h.queue->set_duplicate_file_behavior("overwrite");
    h.output_folder = dir.path().string();
    h.queue->start();
    const std::string a = h.add("a1", writing("Intro.mp3", "first", true), "Intro A", "mp3");
    const std::string b = h.add("b1", writing("Intro.mp3", "second", true), "Intro B", "mp3");
    // Both calls must be in the backend before either is released, so that the two endings can
    // overlap on different workers.
    ASSERT_TRUE(test::wait_for([&] { return h.backend->running() == 2; }));
    h.backend->release(a);
    h.backend->release(b);
    ASSERT_TRUE(h.wait_state(a, ITEM_COMPLETED));
    ASSERT_TRUE(h.wait_state(b, ITEM_COMPLETED));
    ASSERT_TRUE(h.wait_idle());

    const auto files = files_in(dir.path());
    // Which download gets the plain name depends on the threads, so the test checks the two names
    // and the two contents separately and does not tie one to the other.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.count("Intro.mp3"), 1u);
    EXPECT_EQ(files.count("Intro (1).mp3"), 1u);
    std::set<std::string> contents;
    for (const auto& [name, content] : files) {
        contents.insert(content);
    }
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
    EXPECT_NE(h.queue->get_item(a)->filename, h.queue->get_item(b)->filename);
}

TEST(DownloadQueuePlacementTest, StagingFolderOutlivesAFailureUntilTheItemIsRemoved) {
    test::TempDir dir;
    Harness h;
    h.output_folder = dir.path().string();
    h.queue->start();
    Script failing;  // the engine's error, after a part file
    failing.partial = "Intro.mp3.part";
    const std::string id = h.add("a1", failing, "Intro", "mp3");
    ASSERT_TRUE(h.wait_state(id, ITEM_FAILED));
    ASSERT_TRUE(h.wait_idle());
    const auto staging = DownloadQueue::staging_folder(dir.path().string(), id);
    // The folder name is built from the item's id, between ".tavisk-" and ".part". The id has to
    // stay the same across retries and restarts for the part files to be found again.
    EXPECT_EQ(staging, dir / ".tavisk-a1.part");
    EXPECT_EQ(test::read_file(staging / "Intro.mp3.part"), "part");

    // A retry is handed the same folder, where the part file waits for the tool.
    h.backend->script("a1", writing("Intro.mp3", "whole"));
    ASSERT_TRUE(h.queue->retry_item(id));
    ASSERT_TRUE(h.wait_state(id, ITEM_COMPLETED));
    ASSERT_TRUE(h.wait_idle());
    // Both runs were handed the same folder, and the failed one did not delete it. After the
    // success only the finished file is left in the output folder.
    EXPECT_EQ(h.backend->folders("a1"),
              (std::vector<std::string>{staging.string(), staging.string()}));
    EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{{"Intro.mp3", "whole"}}));

    // Removing a failed item takes its staging folder with it.
    const std::string other = h.add("b1", failing, "Other", "mp3");
    ASSERT_TRUE(h.wait_state(other, ITEM_FAILED));
    ASSERT_TRUE(h.wait_idle());
    ASSERT_TRUE(std::filesystem::exists(dir / ".tavisk-b1.part"));
    // The folder is gone by the time remove_item() returns: the check that follows does not wait.
    ASSERT_TRUE(h.queue->remove_item(other));
    EXPECT_FALSE(std::filesystem::exists(dir / ".tavisk-b1.part"));
}

// Only a file in the item's own staging folder is its download: one reported anywhere else, or
// reached through a link planted in the staging folder, is neither moved nor completed with (so
// neither normalised nor tagged later), and the link goes with the folder, not what it names.
TEST(DownloadQueuePlacementTest, AFileOutsideTheStagingFolderIsNeverTheDownload) {
    test::TempDir dir;
    test::TempDir elsewhere;
    const auto victim = elsewhere / "Intro.mp3";
    test::write_file(victim, "there");
    // Worked out beforehand, since the id is known. The climbing path in the table goes from here
    // to the output folder, then to its parent, and down into the other folder, so it relies on
    // both temporary folders lying side by side.
    const auto staging = DownloadQueue::staging_folder(dir.path().string(), "a1");
    const struct {
        const char* name;
        std::string reported;
        bool plant_link;
    } cases[] = {
        {"a path elsewhere", victim.string(), false},
        {"a path that climbs out",
         (staging / ".." / ".." / elsewhere.path().filename() / "Intro.mp3").string(), false},
        {"a link in the staging folder", (staging / "Intro.mp3").string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script s;
        s.end = Script::End::Complete;
        s.path = c.reported;
        if (c.plant_link) {
            // The staging folder does not exist until the queue has started the item, so the link
            // has to be made from inside the backend call, just before it completes.
            s.before_end = [&] { std::filesystem::create_symlink(victim, staging / "Intro.mp3"); };
        }
        Harness h;
        h.output_folder = dir.path().string();
        h.queue->start();
        const std::string id = h.add("a1", s, "Intro", "mp3");
        ASSERT_TRUE(h.wait_state(id, ITEM_FAILED));
        ASSERT_TRUE(h.wait_idle());
        EXPECT_TRUE(h.recorder.get(&QueueRecorder::completed).empty());
        EXPECT_NE(h.queue->get_item(id)->filename, c.reported);
        EXPECT_EQ(h.queue->get_item(id)->error_message,
                  "The download ended but no file was saved, so nothing was downloaded. Please "
                  "try again.");
        // Reading the file proves that it was neither moved nor deleted, also when the staging
        // folder with the link in it was cleared away. The output folder must end up empty in all
        // three cases.
        EXPECT_EQ(test::read_file(victim), "there");
        EXPECT_TRUE(files_in(dir.path()).empty()) << testing::PrintToString(files_in(dir.path()));
    }
}

// Without a staging folder of its own the tool would write among the user's files.
TEST(DownloadQueuePlacementTest, NoStagingFolderMeansNoDownload) {
    test::TempDir dir;
    test::write_file(dir / ".tavisk-a1.part", "a file where the folder goes");
    Harness h;
    h.output_folder = dir.path().string();
    h.queue->start();
    const std::string id = h.add("a1", writing("Intro.mp3", "data"), "Intro", "mp3");
    ASSERT_TRUE(h.wait_state(id, ITEM_FAILED));
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(h.backend->calls("a1"), 0);
    // rfind with position 0 returns 0 only when the message begins with the given text. The rest
    // of the message is not fixed by this test, so it is shown in the output on a failure.
    EXPECT_EQ(h.queue->get_item(id)->error_message.rfind(
                  "The download could not start: no working folder could be made in " +
                      dir.path().string(),
                  0),
              0u)
        << h.queue->get_item(id)->error_message;
    // The file in the way is not the queue's to delete, although it has the very name of a staging
    // folder.
    EXPECT_EQ(
        files_in(dir.path()),
        (std::map<std::string, std::string>{{".tavisk-a1.part", "a file where the folder goes"}}));
}

// ---------------------------------------------------------------- scheduling

TEST(DownloadQueueTest, LimitOfOneStartsItemsOneAfterAnotherInListOrder) {
    Harness h(1);
    Script blocking;
    blocking.block = true;
    blocking.after_cancel = Script::End::Error;
    for (const char* url : {"a1", "b1", "c1"}) {
        h.backend->script(url, blocking);
    }
    std::vector<DownloadItem> items(3);
    items[0].id = items[0].url = "a1";
    items[1].id = items[1].url = "b1";
    items[2].id = items[2].url = "c1";
    // Added in one call before start(), so the first pass sees the whole list at once and the
    // order of the list alone decides who runs.
    h.queue->add_items(items);
    h.queue->start();
    ASSERT_TRUE(h.wait_state("a1", ITEM_DOWNLOADING));
    EXPECT_EQ(h.state("b1"), ITEM_QUEUED);
    EXPECT_EQ(h.state("c1"), ITEM_QUEUED);
    EXPECT_TRUE(h.queue->is_full());

    // Moving c up puts it before b for the next pass.
    EXPECT_TRUE(h.queue->move_up("c1"));
    EXPECT_FALSE(h.queue->move_up("a1"));
    EXPECT_FALSE(h.queue->move_down("b1"));
    // The end of a download triggers the next pass, which takes the first queued item in the
    // present order and not in the order of adding.
    h.backend->release("a1");
    ASSERT_TRUE(h.wait_state("c1", ITEM_DOWNLOADING));
    EXPECT_EQ(h.state("b1"), ITEM_QUEUED);
    h.backend->release("c1");
    ASSERT_TRUE(h.wait_state("b1", ITEM_DOWNLOADING));
    h.backend->release("b1");
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(h.backend->call_order(), (std::vector<std::string>{"a1", "c1", "b1"}));
}

TEST(DownloadQueueTest, RaisingTheLimitWaitsForTheNextPass) {
    Harness h(1);
    Script blocking;
    blocking.block = true;
    h.queue->start();
    h.add("a1", blocking);
    h.add("b1", blocking);
    h.add("c1", blocking);
    ASSERT_TRUE(h.wait_state("a1", ITEM_DOWNLOADING));
    // Changes the number only; no pass is started, so the two queued items stay where they are.
    // When a1 ends, the pass that follows has three places free and starts b1 and c1 together.
    h.queue->set_concurrent_downloads(3);
    EXPECT_EQ(h.queue->concurrent_downloads(), 3);
    EXPECT_EQ(h.state("b1"), ITEM_QUEUED);
    EXPECT_EQ(h.state("c1"), ITEM_QUEUED);
    h.backend->release("a1");
    ASSERT_TRUE(h.wait_state("b1", ITEM_DOWNLOADING));
    ASSERT_TRUE(h.wait_state("c1", ITEM_DOWNLOADING));
    EXPECT_EQ(h.queue->active_count(), 2);

    // Anything below 1 becomes 1, since a limit of 0 would leave the queue unable to start
    // anything.
    h.queue->set_concurrent_downloads(0);
    EXPECT_EQ(h.queue->concurrent_downloads(), 1);
    h.queue->set_concurrent_downloads(-4);
    EXPECT_EQ(h.queue->concurrent_downloads(), 1);
}

TEST(DownloadQueueTest, RemovingARunningItemLetsItsDownloadFinish) {
    test::TempDir dir;
    test::write_file(dir / "x.mp4", "data");
    Script s;
    s.block = true;
    s.end = Script::End::Complete;
    s.path = (dir / "x.mp4").string();
    Harness h;
    h.queue->start();
    const std::string gone = h.add("a1", s);
    const std::string paused = h.add("b1", s);
    ASSERT_TRUE(h.wait_state(gone, ITEM_DOWNLOADING));
    ASSERT_TRUE(h.wait_state(paused, ITEM_DOWNLOADING));
    ASSERT_TRUE(h.queue->pause_item(paused));
    // Takes the item out of the list without signalling its download. The backend call stays
    // blocked until the release below, and its completion is still reported through the callbacks.
    ASSERT_TRUE(h.queue->remove_item(gone));
    EXPECT_EQ(h.state(gone), "(gone)");
    h.backend->release(gone);
    ASSERT_TRUE(h.wait_idle());
    const auto completed = h.recorder.get(&QueueRecorder::completed);
    // The paused item shares the same script, but its signal was set, so it ended with the
    // after_cancel error. The one completion can only be that of the removed item.
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].id, gone);
    EXPECT_EQ(h.recorder.get(&QueueRecorder::updates).back().state, ITEM_COMPLETED);
    // Only a Paused item is left: the queue counts as complete.
    EXPECT_TRUE(test::wait_for([&] { return h.recorder.get(&QueueRecorder::queue_complete) > 0; }));
}

// ---------------------------------------------------------------- bad input

TEST(DownloadQueueTest, OperationsThatDoNotApplyChangeNothing) {
    test::TempDir dir;
    test::write_file(dir / "x.mp4", "data");
    Script done;
    done.end = Script::End::Complete;
    done.path = (dir / "x.mp4").string();
    Script blocking;
    blocking.block = true;
    Harness h;
    h.queue->start();
    const std::string completed = h.add("c1", done);
    ASSERT_TRUE(h.wait_state(completed, ITEM_COMPLETED));
    const std::string running = h.add("d1", blocking);
    ASSERT_TRUE(h.wait_state(running, ITEM_DOWNLOADING));
    // The pass marks the item Downloading before its worker reaches the backend.
    ASSERT_TRUE(test::wait_for([&] { return h.backend->running() == 1; }));
    ASSERT_TRUE(h.queue->pause_item(running));  // worker still blocked: in the map
    h.queue->stop();                            // keeps new items Queued
    // The stopped worker reports its end on its own thread; let it finish before counting.
    ASSERT_TRUE(test::wait_for([&] { return h.backend.use_count() == 2; }));
    const std::string queued = h.add("e1");

    // A copy of the list plus both callback counts. A refused operation has to return false or
    // nothing and also leave all of these alone.
    const auto before = h.queue->items();
    const auto updates = h.recorder.get(&QueueRecorder::updates).size();
    const auto statuses = h.recorder.get(&QueueRecorder::statuses).size();
    EXPECT_FALSE(h.queue->cancel_item("nope"));
    EXPECT_FALSE(h.queue->pause_item("nope"));
    EXPECT_FALSE(h.queue->resume_item("nope"));
    EXPECT_FALSE(h.queue->retry_item("nope"));
    EXPECT_FALSE(h.queue->remove_item("nope"));
    EXPECT_FALSE(h.queue->get_item("nope"));
    EXPECT_FALSE(h.queue->move_up("nope"));
    EXPECT_FALSE(h.queue->move_down("nope"));
    EXPECT_FALSE(h.queue->cancel_item(completed));
    EXPECT_FALSE(h.queue->retry_item(completed));
    EXPECT_FALSE(h.queue->pause_item(completed));
    EXPECT_FALSE(h.queue->resume_item(completed));
    EXPECT_FALSE(h.queue->pause_item(queued));
    EXPECT_FALSE(h.queue->resume_item(queued));
    EXPECT_FALSE(h.queue->retry_item(queued));
    EXPECT_FALSE(h.queue->pause_item(running));   // Cancelled by stop now
    EXPECT_FALSE(h.queue->cancel_item(running));  // a second cancel
    // Compared entry by entry, so a refused move that changed the order would show up as well as a
    // changed state.
    const auto after = h.queue->items();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].state, before[i].state);
    }
    EXPECT_EQ(h.recorder.get(&QueueRecorder::updates).size(), updates);
    EXPECT_EQ(h.recorder.get(&QueueRecorder::statuses).size(), statuses);
}

TEST(DownloadQueueTest, ResumeBeforeTheWorkerEndsDoesNothing) {
    Script stubborn;
    stubborn.block = true;
    // Keeps the worker alive after the pause for as long as the test likes. That opens the gap in
    // which the item is already Paused but its old download is still running.
    stubborn.ignore_cancel = true;
    Harness h;
    h.queue->start();
    const std::string id = h.add("ab", stubborn);
    ASSERT_TRUE(h.wait_state(id, ITEM_DOWNLOADING));
    ASSERT_TRUE(h.queue->pause_item(id));
    EXPECT_FALSE(h.queue->pause_item(id));  // a second pause
    // Resuming now would put a second worker on the same item and the same staging folder, so both
    // resume and retry are refused until the first worker has ended.
    EXPECT_FALSE(h.queue->resume_item(id));
    EXPECT_FALSE(h.queue->retry_item(id));
    EXPECT_EQ(h.state(id), ITEM_PAUSED);
    h.backend->release(id);
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(h.state(id), ITEM_PAUSED);
    ASSERT_TRUE(h.queue->resume_item(id));
    ASSERT_TRUE(test::wait_for([&] { return h.backend->calls(id) == 2; }));
    ASSERT_TRUE(h.queue->cancel_item(id));
    EXPECT_FALSE(h.queue->cancel_item(id));  // a second cancel
    // The first release was used up by the first run, and this script ignores its signal, so the
    // second run needs a release of its own to end.
    h.backend->release(id);
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(h.state(id), ITEM_CANCELLED);
}

// ---------------------------------------------------------------- threads

TEST(DownloadQueueTest, CallbacksFromWorkersWhileTheTestThreadEditsTheList) {
    constexpr int ITEMS = 40;
    constexpr int REPORTS = 100;
    test::TempDir dir;
    test::write_file(dir / "x.mp4", "data");
    Script s;
    for (int r = 1; r <= REPORTS; ++r) {
        s.reports.push_back(report(r));
    }
    s.end = Script::End::Complete;
    s.path = (dir / "x.mp4").string();
    Harness h(4);
    h.queue->start();
    std::set<std::string> removed;
    for (int i = 0; i < ITEMS; ++i) {
        // Eight hexadecimal digits with leading zeros, the same form as generated ids, which lets
        // the loop below name earlier items by their number.
        const std::string id = h.add(fmt::format("{:08x}", i), s);
        if (i % 3 == 0) {
            h.queue->move_up(id);
        }
        // True for i = 3, 10, 17, 24, 31 and 38, which removes items 1, 8, 15, 22, 29 and 36. By
        // then such an item may be queued, running or completed, and the mix changes from run to
        // run.
        if (i % 7 == 3) {
            h.queue->move_down(fmt::format("{:08x}", i - 1));
            if (h.queue->remove_item(fmt::format("{:08x}", i - 2))) {
                removed.insert(fmt::format("{:08x}", i - 2));
            }
        }
        // The copy is thrown away; the call adds one more reader competing with the workers for
        // the queue's lock.
        h.queue->items();
    }
    ASSERT_TRUE(test::wait_for(
        [&] {
            const auto items = h.queue->items();
            return std::all_of(items.begin(), items.end(),
                               [](const DownloadItem& i) { return i.state == ITEM_COMPLETED; });
        },
        60s));
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(h.queue->count(), ITEMS - removed.size());
    EXPECT_EQ(h.recorder.get(&QueueRecorder::added).size(), static_cast<std::size_t>(ITEMS));

    // Every started item completed once, and each item's updates arrived in the order its
    // progress went: nothing lost, nothing overtaken.
    std::set<std::string> started;
    for (const auto& url : h.backend->call_order()) {
        // insert() reports false for an id already in the set, so this catches two passes that
        // picked the same item.
        EXPECT_TRUE(started.insert(url).second) << url << " started twice";
    }
    std::set<std::string> completed;
    for (const auto& item : h.recorder.get(&QueueRecorder::completed)) {
        completed.insert(item.id);
    }
    // A removed item that had not started appears in neither set, and one removed while running
    // appears in both. The equality therefore holds whatever the timing of the removals was.
    EXPECT_EQ(completed, started);
    std::map<std::string, std::vector<double>> progress;
    for (const auto& item : h.recorder.get(&QueueRecorder::updates)) {
        progress[item.id].push_back(item.progress);
    }
    for (const auto& id : started) {
        const auto& seen = progress[id];
        // 100 reports plus the start and the completion make 102 updates. Equal neighbours are
        // allowed by the order check, as the last report and the completion both stand at 100.
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(REPORTS + 2)) << id;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << id;
        EXPECT_EQ(seen.back(), 100);
    }
    EXPECT_GE(h.recorder.get(&QueueRecorder::queue_complete), 1);
}

TEST(DownloadQueueTest, QueueDestroyedWhileAWorkerRuns) {
    Script blocking;
    blocking.block = true;
    blocking.reports = {report(10)};
    Harness h;
    h.queue->start();
    const std::string id = h.add("ab", blocking);
    ASSERT_TRUE(test::wait_for([&] { return h.backend->running() == 1; }));
    // The backend reports its progress, then blocks: count only once the report has arrived.
    ASSERT_TRUE(test::wait_for([&] {
        const auto updates = h.recorder.get(&QueueRecorder::updates);
        return std::any_of(updates.begin(), updates.end(),
                           [](const DownloadItem& item) { return item.progress >= 10; });
    }));
    h.queue->count();  // takes the queue's lock: the report's status message is in too
    // Taken once the single report is fully through. From here on any further callback would have
    // to come from the destruction of the queue or from the worker that outlives it.
    const auto statuses = h.recorder.get(&QueueRecorder::statuses).size();
    const auto updates = h.recorder.get(&QueueRecorder::updates).size();
    // Does not wait for the worker. The blocked call ends because its signal was set, and the
    // count of 1 below shows that the worker has also let go of the engine.
    h.queue.reset();
    // The download was signalled; the worker ends on its own, with no callback into us.
    ASSERT_TRUE(test::wait_for([&] { return h.backend.use_count() == 1; }));
    EXPECT_EQ(h.backend->running(), 0);
    EXPECT_EQ(h.recorder.get(&QueueRecorder::statuses).size(), statuses);
    EXPECT_EQ(h.recorder.get(&QueueRecorder::updates).size(), updates);
}

// ---------------------------------------------------------------- a restart through the file

// Only web addresses come back from the file.
std::string web_url(const std::string& id) {
    return "https://media.example/" + id;
}

// Unlike the harness's add(), the id and the URL differ here, so the script is filed under the URL
// while queue calls use the id. The two options are set away from their defaults so that the test
// can recognise them after the restart.
void add_web(Harness& h, const std::string& id, Script script) {
    h.backend->script(web_url(id), std::move(script));
    DownloadItem item;
    item.id = id;
    item.url = web_url(id);
    item.output_folder = h.output_folder;
    item.options.subtitles = "download";
    item.options.range_start = 30;
    h.queue->add_item(item);
}

std::vector<std::string> restored_ids(const RestoredQueue& restored) {
    std::vector<std::string> ids;
    for (const auto& item : restored.items) {
        ids.push_back(item.id);
    }
    return ids;
}

TEST(DownloadQueueRestartTest, TheSavedQueueComesBackAndResumesInTheSameStagingFolder) {
    test::TempDir portable;
    const std::string folder = path_to_utf8(portable / "media");
    // The folder has to exist when the queue is restored: an item whose output folder is missing
    // fails and does not create it.
    ASSERT_TRUE(ensure_directory(portable / "media"));
    std::string first_folder;
    {
        Harness h(1);
        h.output_folder = folder;
        // The saver fetches the list through this function when it writes, while the observer only
        // tells it that something has changed. It is declared after the harness, so it is gone
        // before the queue it reads from.
        QueueSaver saver(queue_file_path(portable.path()), [&] { return h.queue->items(); });
        h.queue->set_change_observer([&](QueueChange change) { saver.changed(change); });
        Script blocking;
        blocking.block = true;
        blocking.partial = "clip.mp4.part";
        ProgressInfo report;
        report.percent = 40;
        blocking.reports = {report};
        h.queue->start();
        for (const char* id : {"a1", "a2", "a3"}) {
            // Only a1 blocks. With a limit of 1 the other two stay queued for the whole first
            // session, so their order in the file is that of the list.
            add_web(h, id, std::string(id) == "a1" ? blocking : Script{});
        }
        ASSERT_TRUE(h.queue->move_down("a2"));
        ASSERT_TRUE(h.wait_state("a1", ITEM_DOWNLOADING));
        // The progress has to have reached the queue before the saver is closed, as the restored
        // item is expected to show 40.
        ASSERT_TRUE(test::wait_for([&] { return h.queue->get_item("a1")->progress == 40; }));
        first_folder = h.backend->folders(web_url("a1")).at(0);
        // As at a crash: what the file holds is whatever the saver wrote last.
        h.queue->set_change_observer(nullptr);
        saver.close();
        // Lets the worker end so that the harness can be destroyed. a1 then fails and a waiting
        // item may start, but the saver is already closed and the file keeps its contents.
        h.backend->release(web_url("a1"));
    }

    RestoredQueue restored = load_queue_file(portable.path(), false);
    ASSERT_EQ(restored.items.size(), 3u);
    // a2 was moved down by one, so the file must give back a1, a3, a2: the order of the list, not
    // that of adding.
    EXPECT_EQ(restored_ids(restored), (std::vector<std::string>{"a1", "a3", "a2"}));
    Harness h(1);
    h.queue->restore_items(restored.items);
    h.queue->start();
    // A download that was running when the file was written comes back Paused with a note and its
    // progress. The queued ones stay Queued but held, so start() does not run them.
    EXPECT_EQ(h.state("a1"), ITEM_PAUSED);
    EXPECT_EQ(h.queue->get_item("a1")->error_message, INTERRUPTED_NOTE);
    EXPECT_EQ(h.queue->get_item("a1")->progress, 40);
    EXPECT_EQ(h.state("a3"), ITEM_QUEUED);
    EXPECT_EQ(h.state("a2"), ITEM_QUEUED);
    // Nothing happens that could be waited for, so the test gives a wrong start a little time to
    // show itself. A slow machine can only make this check miss a fault, not report one that is
    // not there.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(h.backend->call_order().empty()) << "a restored item started by itself";
    EXPECT_TRUE(h.recorder.get(&QueueRecorder::added).empty());

    Script finishing;
    finishing.end = Script::End::Complete;
    finishing.writes = "clip.mp4";
    h.backend->script(web_url("a1"), finishing);
    ASSERT_TRUE(h.queue->resume_item("a1"));
    ASSERT_TRUE(h.wait_state("a1", ITEM_COMPLETED));
    // The same staging folder as before the restart, which follows from the id and the output
    // folder having come back unchanged. The part file of the first session is therefore in reach
    // of the tool.
    EXPECT_EQ(h.backend->folders(web_url("a1")), std::vector<std::string>{first_folder});
    // The options it was queued with came back with it and reached the tool.
    EXPECT_EQ(h.backend->options(web_url("a1")).subtitles, "download");
    EXPECT_EQ(h.backend->options(web_url("a1")).range_start, 30);
    EXPECT_EQ(h.queue->get_item("a1")->error_message, "");
    EXPECT_EQ(h.state("a3"), ITEM_QUEUED) << "resuming one item started another";
}

TEST(DownloadQueueRestartTest, HeldItemsWaitForResumeAndDoNotKeepABatchOpen) {
    Harness h(2);
    DownloadItem held;
    held.id = "b1";
    held.url = "b1";
    held.held = true;
    // The three items differ in one respect each: b1 is Queued but held, b2 is Paused and b3 is
    // Failed. Only the first two are waiting for a resume.
    DownloadItem paused = held;
    paused.id = paused.url = "b2";
    paused.held = false;
    paused.state = std::string(ITEM_PAUSED);
    DownloadItem failed = paused;
    failed.id = failed.url = "b3";
    failed.state = std::string(ITEM_FAILED);
    h.queue->restore_items({held, paused, failed});
    h.queue->start();
    h.add("c1");  // fails at once: the batch of it ends although b1 still waits
    ASSERT_TRUE(h.wait_state("c1", ITEM_FAILED));
    // The held item is Queued, which would normally keep the queue from counting as complete.
    // Exactly one completion, for c1, shows that held items are left out of that decision.
    ASSERT_TRUE(
        test::wait_for([&] { return h.recorder.get(&QueueRecorder::queue_complete) == 1; }));
    EXPECT_EQ(h.backend->calls("b1"), 0);

    // Returns how many items it set going: the held one and the paused one. The failed one needs a
    // retry of its own. Both then fail with the default script, so the second call finds nothing
    // to resume.
    EXPECT_EQ(h.queue->resume_all(), 2);
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(h.backend->calls("b1"), 1);
    EXPECT_EQ(h.backend->calls("b2"), 1);
    EXPECT_EQ(h.backend->calls("b3"), 0);
    EXPECT_EQ(h.queue->resume_all(), 0);
}

TEST(DownloadQueueRestartTest, ARestoredItemWhoseFolderIsGoneFailsAndMakesNoFolder) {
    test::TempDir dir;
    Harness h(1);
    DownloadItem item;
    item.id = item.url = "d1";
    item.title = "Lecture";
    // Two levels are missing, as when a drive is not attached. Creating them would put the
    // download somewhere the user does not expect, so the item fails and even the upper folder
    // must not appear.
    item.output_folder = path_to_utf8(dir / "unplugged" / "Music");
    h.queue->restore_items({item});
    h.queue->start();
    ASSERT_TRUE(h.wait_state("d1", ITEM_FAILED));
    EXPECT_EQ(h.queue->get_item("d1")->error_message,
              "The output folder " + item.output_folder +
                  " no longer exists. Download the media again into a folder that exists.");
    EXPECT_EQ(h.backend->calls("d1"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "unplugged"));
    ASSERT_TRUE(h.wait_idle());
    // The queue goes on: a download added later still runs.
    h.add("d2");
    ASSERT_TRUE(h.wait_state("d2", ITEM_FAILED));
    EXPECT_EQ(h.backend->calls("d2"), 1);
}

// A queued download keeps the options it was queued with, also when they come from a saved queue
// edited by hand. One the Settings dialog would refuse fails with the dialog's sentence and never
// reaches the tool, whose own error for it is a raw message of many lines.
TEST(DownloadQueueRestartTest, OptionsTheSettingsWouldRefuseFailTheItemBeforeTheTool) {
    // The end shared by all four messages. They name the tab to change and ask for a new download,
    // because a queued item keeps its own options and a later change in Settings does not reach
    // it.
    const std::string then = ", then add the download again.";
    struct Case {
        const char* id;
        std::function<void(DownloadOptions&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"e1", [](DownloadOptions& o) { o.proxy = "--exec=touch /tmp/x"; },
         "The proxy must be an address such as http://127.0.0.1:8080 or "
         "socks5://proxy.example:1080 (http, https or socks5). Change it on the Network tab of "
         "Settings" +
             then},
        {"e2",
         [](DownloadOptions& o) {
             // The language list is set together with subtitles being switched on. Of "en,(" only
             // the second entry is at fault, and the message quotes just that one.
             o.subtitles = "download";
             o.subtitle_languages = "en,(";
         },
         "The subtitle language list is not valid at \"(\": give languages such as en, en.* "
         "or de,fr separated by commas. Change it on the Subtitles tab of Settings" +
             then},
        {"e3", [](DownloadOptions& o) { o.cookies = "file"; },
         "Choose the cookies file, or choose no cookies, on the Network tab of Settings" + then},
        {"e4",
         [](DownloadOptions& o) {
             o.sponsorblock = "mark";
             o.sponsorblock_categories.clear();
         },
         "Tick at least one SponsorBlock category, or switch SponsorBlock off, on the "
         "SponsorBlock tab of Settings" +
             then},
    };
    // Four refused items and one usable one give a limit of 5, so one pass can take them all and
    // no item has to wait for another.
    Harness h(static_cast<int>(cases.size()) + 1);
    std::vector<DownloadItem> items;
    for (const Case& c : cases) {
        DownloadItem item;
        item.id = item.url = c.id;
        c.change(item.options);
        items.push_back(item);
    }
    DownloadItem usable;
    usable.id = usable.url = "e5";
    // A well-formed proxy as a counter-check: the item passes the same test of its options and
    // reaches the backend, where the default script then fails it. What counts is the one call,
    // not the final state.
    usable.options.proxy = "socks5://127.0.0.1:1080";
    items.push_back(usable);
    h.queue->restore_items(items);
    h.queue->start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(h.wait_state(c.id, ITEM_FAILED));
        EXPECT_EQ(h.queue->get_item(c.id)->error_message, c.message);
        EXPECT_EQ(h.backend->calls(c.id), 0);
    }
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(h.backend->calls("e5"), 1);
}

}  // namespace
}  // namespace tavisk
