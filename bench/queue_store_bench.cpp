// What keeping the queue on disk costs. First, one save of 1,000 items (the file's text and its
// atomic write, fsync included), timed many times: the median and the slowest. Then the queue at
// work: 5 downloads report progress every 10 ms through a stand-in engine for a few seconds while
// the saver follows the queue as the window wires it; every write is counted and timed, and the
// closest two writes are reported.
//
// Usage: bench_queue_store [saves=101] [items=1000] [seconds=10] [folder=a new temporary one]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/core/queue.h"
#include "app/core/queue_store.h"
#include "app/utils/atomic_file.h"
#include "app/utils/logger.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<tavisk::DownloadItem> items_of(int count) {
    std::vector<tavisk::DownloadItem> items;
    for (int i = 0; i < count; ++i) {
        tavisk::DownloadItem item;
        item.url = "https://www.example.com/watch?v=" + std::to_string(1000000 + i) + "&list=PL1";
        item.title = "Lecture " + std::to_string(i) + ": Ünïcödé – the long title of a talk";
        item.output_folder = "/home/user/Music/Lectures/Playlist name";
        item.filename_template = "%(title)s";
        item.playlist_index = i + 1;
        item.progress = 12.5;
        items.push_back(tavisk::make_download_item(item));
    }
    return items;
}

void bench_saves(const fs::path& folder, int saves, int count) {
    const auto items = items_of(count);
    const fs::path file = folder / "queue.json";
    std::vector<double> times, texts;
    std::size_t bytes = 0;
    for (int i = 0; i < saves; ++i) {
        const auto start = Clock::now();
        const std::string text = tavisk::queue_file_text(items);
        texts.push_back(ms_since(start));
        if (!tavisk::write_file_atomically(file, text)) {
            std::fprintf(stderr, "the save failed\n");
            std::exit(1);
        }
        times.push_back(ms_since(start));
        bytes = text.size();
    }
    std::sort(times.begin(), times.end());
    std::sort(texts.begin(), texts.end());
    std::printf(
        "save of %d items (%zu bytes), %d runs: median %.2f ms (of which the text "
        "%.2f ms), slowest %.2f ms (goal: median < 10 ms)\n",
        count, bytes, saves, times[times.size() / 2], texts[texts.size() / 2], times.back());
}

// Five downloads at once, each reporting every 10 ms until told to stop.
class ReportingBackend : public tavisk::DownloadBackend {
  public:
    std::atomic<bool> stop{false};
    mutable std::atomic<long> reports{0};

    bool download_with_format_conversion(
        const std::string&, const std::string&, const std::string&, const std::string&,
        const std::string&, std::function<void(const tavisk::ProgressInfo&)> on_progress,
        std::function<void(const std::optional<std::string>&)>,
        std::function<void(const std::string& message)> on_error, tavisk::CancelEvent cancel, bool,
        long long, const std::optional<std::string>&,
        const tavisk::DownloadOptions&) const override {
        tavisk::ProgressInfo progress;
        progress.speed = 1048576;
        progress.eta = 10;
        for (int i = 0; !stop.load() && !cancel->is_set(); ++i) {
            progress.percent = (i % 1000) / 10.0;
            on_progress(progress);
            ++reports;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        on_error("stopped");
        return false;
    }
};

void bench_writes_while_downloading(const fs::path& folder, int count, int seconds) {
    auto backend = std::make_shared<ReportingBackend>();
    tavisk::DownloadQueue queue(5);
    queue.set_engine(backend);
    std::mutex mutex;
    std::vector<Clock::time_point> writes;
    tavisk::QueueSaver saver(folder / "queue.json", [&] {
        {
            std::lock_guard lock(mutex);
            writes.push_back(Clock::now());
        }
        return queue.items();
    });
    queue.set_change_observer([&](tavisk::QueueChange change) { saver.changed(change); });
    auto items = items_of(count);
    for (auto& item : items) {
        item.output_folder.clear();  // the stand-in engine writes nothing
    }
    queue.add_items(items);
    const auto start = Clock::now();
    queue.start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = ms_since(start) / 1000;
    queue.set_change_observer(nullptr);
    backend->stop = true;
    saver.close();
    queue.stop();

    std::lock_guard lock(mutex);
    double closest = 1e9;
    // The close writes at once, however soon after the last progress write.
    for (std::size_t i = 1; i + 1 < writes.size(); ++i) {
        closest = std::min(
            closest, std::chrono::duration<double, std::milli>(writes[i] - writes[i - 1]).count());
    }
    std::printf(
        "%d items, 5 downloading for %.1f s: %ld progress reports, %zu writes "
        "(the first for the add, the last at the close), closest two before the "
        "close %.0f ms apart (goal: no two writes within 1000 ms)\n",
        count, elapsed, backend->reports.load(), writes.size(), closest);
}

}  // namespace

int main(int argc, char** argv) {
    const int saves = argc > 1 ? std::atoi(argv[1]) : 101;
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    fs::path folder =
        argc > 4 ? fs::path(argv[4])
                 : fs::temp_directory_path() / ("tavisk-queue-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    tavisk::logger()->set_level(spdlog::level::warn);
    bench_saves(folder, saves, count);
    bench_writes_while_downloading(folder, count, seconds);
    if (argc <= 4) {
        fs::remove_all(folder);
    }
    return 0;
}
