// Benchmarks of the main window. One executable with a wx application of its own and a
// sub-command per measurement, so each one decides what runs and when the loop turns.
//
// Usage:
//   bench_main_window memory ITEMS SECONDS [rows-only|silent]
//       Queues ITEMS downloads of a slow fixture file with one download at a time, so that one
//       runs and the rest wait. Prints "QUEUED <ms>" once every row is in the list, keeps the
//       event loop running for SECONDS, prints its own RssAnon and closes. On standard error,
//       the heap in use before and after making the window and after the rows arrived.
//       "rows-only" posts rows of items that are in no queue instead, to tell the list's share
//       from the queue's.
//   bench_main_window responsiveness AUDIO_SECONDS [silent]
//       Hands the window a completed audio download of AUDIO_SECONDS seconds with
//       normalisation switched on, and measures the gaps between the ticks of a 10 ms timer
//       until the normalisation has finished. "silent" as for flood.
//   bench_main_window flood ROWS EVENTS ROUNDS [silent]
//       ROWS rows, then EVENTS progress updates of 5 downloads, handled in one go; reports the
//       GUI thread's time per update. "silent" replaces the desktop notifier by one that shows
//       nothing, to tell its cost apart when the rows are added.
//   bench_main_window flood-live OTHER_ROWS SECONDS
//       5 real throttled downloads from the fixture site beside OTHER_ROWS rows; reports the
//       time the window's handler takes for each progress update they post.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "app/constants.h"
#include "app/core/queue.h"
#include "app/gui/events.h"
#include "app/gui/main_window.h"
#include "app/gui/report_list.h"
#include "app/utils/platform.h"
#include "app/utils/process_runner.h"

#include "fixture_site.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavisk::DownloadItem;
using tavisk::MainWindow;

class BenchApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1));
    return values[index];
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values) {
        sum += v;
    }
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Same turns of the loop as the GUI tests use: GTK events, wx's pending events, idle handling.
void pump(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    do {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        while (wxTheApp->ProcessIdle()) {
        }
        if (ms > 0) {
            wxMilliSleep(2);
        }
    } while (Clock::now() < deadline);
}

bool wait_until(const std::function<bool()>& predicate, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!predicate()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        pump(5);
    }
    return true;
}

long rss_anon_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) {
            return std::atol(line.c_str() + 8);
        }
    }
    return -1;
}

// Bytes the program has allocated and not freed, over all malloc arenas.
double heap_in_use_kib() {
    return static_cast<double>(::mallinfo2().uordblks) / 1024.0;
}

// A portable folder of the benchmark's own, as the application keeps one beside itself.
class PortableFolder {
  public:
    explicit PortableFolder(const std::string& name)
        : path_(fs::temp_directory_path() /
                ("tavisk-bench-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_ / "media");
    }
    ~PortableFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    PortableFolder(const PortableFolder&) = delete;
    PortableFolder& operator=(const PortableFolder&) = delete;

    const fs::path& path() const { return path_; }
    std::string media() const { return (path_ / "media").string(); }

  private:
    fs::path path_;
};

MainWindow* open_window(const PortableFolder& folder, bool start_timers) {
    tavisk::MainWindowOptions options;
    options.folders = folder.path();
    options.start_timers = start_timers;
    auto* window = new MainWindow(options);
    window->Show();
    // Mapped and laid out before anything is measured.
    wait_until([window] { return window->IsShownOnScreen(); }, 10000);
    pump(300);
    return window;
}

void close_window(MainWindow* window) {
    window->Close(true);
    pump(100);
}

DownloadItem fake_item(int index, std::string_view state) {
    DownloadItem item;
    item.url = "http://127.0.0.1:9/media/item-" + std::to_string(index) + ".mp4";
    item.title = "Fixture item " + std::to_string(index);
    item.output_folder = "/tmp";
    item.state = std::string(state);
    return tavisk::make_download_item(std::move(item));
}

// Times the window's own handler of each event of one type: bound after the window's handler,
// this one runs first, hands the event to the window's handlers itself and stops it afterwards,
// so the window sees each event exactly once.
template <typename Event>
class HandlerProbe {
  public:
    HandlerProbe(MainWindow* window, const wxEventTypeTag<Event>& type) : window_(window) {
        window_->Bind(type, &HandlerProbe::on_event, this);
    }
    // No Unbind: the probe lives until after the window is destroyed, which drops its bindings.
    HandlerProbe(const HandlerProbe&) = delete;
    HandlerProbe& operator=(const HandlerProbe&) = delete;

    std::vector<double> handler_ms;  // one per event, the window's handler alone
    Clock::time_point first;
    Clock::time_point last;

    void reset() {
        handler_ms.clear();
        handler_ms.reserve(1 << 16);
    }

  private:
    void on_event(Event& event) {
        if (inside_) {
            event.Skip();  // the nested pass: on to the window's handler
            return;
        }
        inside_ = true;
        const auto start = Clock::now();
        if (handler_ms.empty()) {
            first = start;
        }
        window_->ProcessWindowEventLocally(event);
        last = Clock::now();
        handler_ms.push_back(ms_between(start, last));
        inside_ = false;
    }

    MainWindow* window_;
    bool inside_ = false;
};

using UpdateProbe = HandlerProbe<tavisk::ItemUpdatedEvent>;
using AddProbe = HandlerProbe<tavisk::ItemAddedEvent>;

void print_distribution(const char* what, const std::vector<double>& ms) {
    std::printf("%s: n %zu, mean %.4f ms, median %.4f ms, p99 %.4f ms, max %.4f ms\n", what,
                ms.size(), mean(ms), percentile(ms, 50), percentile(ms, 99),
                ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

// Shows nothing, so that the cost of showing desktop notifications can be told apart.
class SilentNotifier : public tavisk::Notifier {
  public:
    void show(const std::string&, const std::string&, tavisk::NotificationIcon) override {}
};

// ---------------------------------------------------------------- memory

int run_memory(int items, int seconds, bool rows_only, bool silent) {
    PortableFolder folder("memory");
    {
        // One download at a time, so that all but one wait in the queue.
        tavisk::Settings settings(folder.path());
        settings.set("download", "concurrent_downloads", 1);
    }
    tavisk::test::FixtureSite site;
    const std::string url = site.url("/slow/throttled.mp4?rate=1000&mb=1");

    const double heap_before = heap_in_use_kib();
    auto* window = open_window(folder, true);
    if (silent) {
        window->set_notifier(std::make_unique<SilentNotifier>());
    }
    const double heap_window = heap_in_use_kib();
    const auto start = Clock::now();
    for (int i = 0; i < items; ++i) {
        if (rows_only) {
            // Rows of items that are in no queue: what the list costs without the queue.
            wxQueueEvent(window, new tavisk::ItemAddedEvent(tavisk::EVT_ITEM_ADDED,
                                                            fake_item(i, tavisk::ITEM_QUEUED)));
        } else {
            window->manager().download_single(url, "", "video", "mp4", "best", folder.media());
        }
    }
    if (!wait_until([&] { return window->queue_list().row_count() >= items; }, 600000)) {
        std::fprintf(stderr, "only %ld of %d rows arrived\n", window->queue_list().row_count(),
                     items);
        return 1;
    }
    pump(200);
    const double heap_rows = heap_in_use_kib();
    std::fprintf(stderr,
                 "heap in use: %.0f kB before the window, +%.0f kB the window, +%.0f kB "
                 "%d %s (%.2f kB each)\n",
                 heap_before, heap_window - heap_before, heap_rows - heap_window, items,
                 rows_only ? "rows without a queue" : "queued downloads",
                 (heap_rows - heap_window) / items);
    std::printf("QUEUED %.1f\n", ms_between(start, Clock::now()));
    std::fflush(stdout);

    wxGUIEventLoop loop;
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
    stop.StartOnce(seconds * 1000);
    loop.Run();

    int running = 0;
    for (const auto& item : window->manager().get_queue_items()) {
        running += tavisk::is_running_state(item.state) ? 1 : 0;
    }
    std::printf("rows %ld, running %d, RssAnon %ld kB\n", window->queue_list().row_count(), running,
                rss_anon_kib());
    std::fflush(stdout);
    close_window(window);
    return 0;
}

// ---------------------------------------------------------------- responsiveness

int run_responsiveness(int audio_seconds, bool silent) {
    PortableFolder folder("responsiveness");
    const fs::path audio = fs::path(folder.media()) / "Ten Minute Tone.mp3";
    const auto made =
        tavisk::run_process({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=" + std::to_string(audio_seconds), "-c:a",
                             "libmp3lame", "-b:a", "128k", audio.string()},
                            std::chrono::minutes(5));
    if (made.exit_code != 0 || !fs::is_regular_file(audio)) {
        std::fprintf(stderr, "ffmpeg could not make the audio file\n");
        return 1;
    }
    const auto size_before = fs::file_size(audio);
    const auto time_before = fs::last_write_time(audio);

    auto* window = open_window(folder, true);
    if (silent) {
        window->set_notifier(std::make_unique<SilentNotifier>());
    }
    window->settings().set("normalization", "enabled", true);
    UpdateProbe probe(window, tavisk::EVT_ITEM_UPDATED);
    probe.reset();
    AddProbe added(window, tavisk::EVT_ITEM_ADDED);
    added.reset();

    DownloadItem item = fake_item(1, tavisk::ITEM_DOWNLOADING);
    item.title = "Ten Minute Tone";
    item.media_type = "audio";
    item.format_name = "mp3";
    item.output_folder = folder.media();
    DownloadItem completed = item;
    completed.state = std::string(tavisk::ITEM_COMPLETED);
    completed.progress = 100;
    completed.filename = audio.string();

    std::vector<Clock::time_point> ticks;
    ticks.reserve(200000);
    const auto deadline = Clock::now() + std::chrono::minutes(20);
    wxGUIEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const auto now = Clock::now();
        ticks.push_back(now);
        if ((!probe.handler_ms.empty() && window->normalizations_pending() == 0) ||
            now > deadline) {
            loop.Exit();
        }
    });

    const auto start = Clock::now();
    ticks.push_back(start);
    wxQueueEvent(window, new tavisk::ItemAddedEvent(tavisk::EVT_ITEM_ADDED, item));
    wxQueueEvent(window, new tavisk::ItemUpdatedEvent(tavisk::EVT_ITEM_UPDATED, completed));
    timer.Start(10);
    loop.Run();
    timer.Stop();

    std::vector<double> gaps;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        gaps.push_back(ms_between(ticks[i - 1], ticks[i]));
    }
    const bool replaced =
        fs::file_size(audio) != size_before || fs::last_write_time(audio) != time_before;
    std::printf("audio %d s, ticks %zu, longest gap %.1f ms, p99 gap %.1f ms, median gap %.1f ms\n",
                audio_seconds, ticks.size(), *std::max_element(gaps.begin(), gaps.end()),
                percentile(gaps, 99), percentile(gaps, 50));
    std::vector<std::size_t> order(gaps.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return gaps[a] > gaps[b]; });
    std::printf("longest gaps (ms, starting at ms after the events were posted):");
    for (std::size_t i = 0; i < std::min<std::size_t>(5, order.size()); ++i) {
        std::printf(" %.1f@%.0f", gaps[order[i]], ms_between(start, ticks[order[i]]));
    }
    std::printf("\n");
    std::printf(
        "item-added handler %.2f ms at %.1f ms; completed-event handler %.2f ms at %.1f ms\n",
        added.handler_ms.empty() ? -1.0 : added.handler_ms.front(), ms_between(start, added.first),
        probe.handler_ms.empty() ? -1.0 : probe.handler_ms.front(), ms_between(start, probe.first));
    std::printf("normalisation %.2f s from the event to pending() == 0; file replaced: %s\n",
                ms_between(probe.first, ticks.back()) / 1000.0, replaced ? "yes" : "no");
    close_window(window);
    return replaced ? 0 : 1;
}

// ---------------------------------------------------------------- event flood

std::vector<DownloadItem> add_rows(MainWindow* window, int rows) {
    std::vector<DownloadItem> items;
    items.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        items.push_back(fake_item(i, tavisk::ITEM_QUEUED));
        wxQueueEvent(window, new tavisk::ItemAddedEvent(tavisk::EVT_ITEM_ADDED, items.back()));
    }
    const auto start = Clock::now();
    wait_until([&] { return window->queue_list().row_count() >= rows; }, 600000);
    const double took = ms_between(start, Clock::now());
    pump(200);
    std::printf("%d rows added in %.1f ms (%.3f ms per row)\n", rows, took, took / rows);
    return items;
}

int run_flood(int rows, int events, int rounds, bool silent) {
    PortableFolder folder("flood");
    auto* window = open_window(folder, false);
    if (silent) {
        window->set_notifier(std::make_unique<SilentNotifier>());
    }
    auto items = add_rows(window, rows);

    // Five downloads spread over the list, so that no position is favoured.
    std::vector<DownloadItem*> running;
    for (const int row : {0, rows / 4, rows / 2, 3 * rows / 4, rows - 1}) {
        running.push_back(&items[static_cast<std::size_t>(row)]);
    }
    UpdateProbe probe(window, tavisk::EVT_ITEM_UPDATED);
    // Two patterns: progress as downloads report it, where most updates repeat the text already
    // shown (whole percents, speed to 0.1 MB/s), and the worst case, where every update changes
    // the progress cell of its row.
    for (const bool changing : {false, true}) {
        const char* pattern = changing ? "every update changes its cell" : "repeating text";
        std::vector<double> per_event_us;
        for (int round = 0; round < rounds; ++round) {
            // Events are made and queued before the clock starts: on the GUI thread only their
            // handling counts, as it would when workers post them.
            for (int k = 0; k < events; ++k) {
                DownloadItem update = *running[static_cast<std::size_t>(k % 5)];
                update.state = std::string(tavisk::ITEM_DOWNLOADING);
                update.progress =
                    changing ? (k / 5) % 100 + 0.5 : 100.0 * (k / 5 + 1) / (events / 5 + 1);
                update.speed = 1.5e6 + 997.0 * k;
                update.eta = events - k;
                wxQueueEvent(window,
                             new tavisk::ItemUpdatedEvent(tavisk::EVT_ITEM_UPDATED, update));
            }
            probe.reset();
            const auto start = Clock::now();
            wxTheApp->ProcessPendingEvents();
            const double took = ms_between(start, Clock::now());
            const auto drawn_start = Clock::now();
            pump(0);
            const double drawn = ms_between(drawn_start, Clock::now());
            per_event_us.push_back(1000.0 * took / events);
            std::printf(
                "%s, round %d: %d updates in %.1f ms, %.2f us each (handled %zu); "
                "the next turn of the loop %.1f ms\n",
                pattern, round + 1, events, took, 1000.0 * took / events, probe.handler_ms.size(),
                drawn);
            print_distribution("  window's handler", probe.handler_ms);
        }
        std::printf("rows %d, %s: median %.2f us per update over %d rounds (goal < 200 us)\n", rows,
                    pattern, percentile(per_event_us, 50), rounds);
    }
    std::printf("cells of row %ld: %s | %s | %s\n", static_cast<long>(rows - 1),
                window->queue_list().cell(rows - 1, 0).utf8_string().c_str(),
                window->queue_list().cell(rows - 1, 1).utf8_string().c_str(),
                window->queue_list().cell(rows - 1, 2).utf8_string().c_str());
    close_window(window);
    return 0;
}

int run_flood_live(int other_rows, int seconds) {
    PortableFolder folder("flood-live");
    {
        tavisk::Settings settings(folder.path());
        settings.set("download", "concurrent_downloads", 5);
    }
    tavisk::test::FixtureSite site;
    auto* window = open_window(folder, true);
    add_rows(window, other_rows);
    UpdateProbe probe(window, tavisk::EVT_ITEM_UPDATED);
    probe.reset();

    // Throttled so that each of the five is still running when the measurement ends.
    const std::string url = site.url("/slow/throttled.mp4?rate=262144&mb=64");
    for (int i = 0; i < 5; ++i) {
        window->manager().download_single(url, "Live download " + std::to_string(i + 1), "video",
                                          "mp4", "best", folder.media());
    }
    wxGUIEventLoop loop;
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
    stop.StartOnce(seconds * 1000);
    loop.Run();

    int running = 0;
    for (const auto& item : window->manager().get_queue_items()) {
        running += tavisk::is_running_state(item.state) ? 1 : 0;
    }
    std::printf("rows %ld, running %d after %d s\n", window->queue_list().row_count(), running,
                seconds);
    print_distribution("item-updated handler", probe.handler_ms);
    close_window(window);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_main_window memory ITEMS SECONDS [rows-only|silent]\n"
                 "       bench_main_window responsiveness AUDIO_SECONDS [silent]\n"
                 "       bench_main_window flood ROWS EVENTS ROUNDS [silent]\n"
                 "       bench_main_window flood-live OTHER_ROWS SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const std::string command = argv[1];
    // As the program's own start does, so that the memory measured is the program's.
    tavisk::platform::keep_heap_small();
    auto arg = [&](int index, int fallback) {
        return argc > index ? std::atoi(argv[index]) : fallback;
    };

    // wx sees only the program's name: the sub-command's arguments are not its options.
    int wx_argc = 1;
    wxApp::SetInstance(new BenchApp());
    if (!wxEntryStart(wx_argc, argv)) {
        std::fprintf(stderr, "wxWidgets could not start (is there a display?)\n");
        return 1;
    }
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return 1;
    }

    int status = 0;
    try {
        if (command == "memory") {
            status =
                run_memory(arg(2, 1000), arg(3, 8), argc > 4 && std::string(argv[4]) == "rows-only",
                           argc > 4 && std::string(argv[4]) == "silent");
        } else if (command == "responsiveness") {
            status = run_responsiveness(arg(2, 600), argc > 3 && std::string(argv[3]) == "silent");
        } else if (command == "flood") {
            status = run_flood(arg(2, 1000), arg(3, 20000), arg(4, 5),
                               argc > 5 && std::string(argv[5]) == "silent");
        } else if (command == "flood-live") {
            status = run_flood_live(arg(2, 995), arg(3, 15));
        } else {
            status = usage();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        status = 1;
    }
    std::fflush(nullptr);
    tavisk::terminate_all_children();
    // Download threads may still be winding down; the process ends without waiting for them,
    // as the application does.
    std::quick_exit(status);
}
