// Cost of one progress report through the queue: 1,000 items added at once, then 100,000
// progress reports pushed through the workers' handlers by a stand-in engine, with callbacks that
// only count. Reported: the time per report with 10 and with 1,000 items in the queue, to show
// that it does not grow with the list.
//
// Usage: bench_queue [reports=100000] [items=1000]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/core/queue.h"
#include "app/utils/logger.h"

namespace {

using Clock = std::chrono::steady_clock;

class ReportingBackend : public tavisk::DownloadBackend {
  public:
    explicit ReportingBackend(long reports) : reports_(reports) {}
    mutable std::atomic<double> seconds{0};
    mutable std::atomic<int> done{0};

    bool download_with_format_conversion(
        const std::string&, const std::string&, const std::string&, const std::string&,
        const std::string&, std::function<void(const tavisk::ProgressInfo&)> on_progress,
        std::function<void(const std::optional<std::string>&)>,
        std::function<void(const std::string& message)> on_error, tavisk::CancelEvent, bool,
        long long, const std::optional<std::string>&,
        const tavisk::DownloadOptions&) const override {
        if (done.load() > 0) {
            return false;  // only the first item carries the reports
        }
        tavisk::ProgressInfo progress;
        progress.speed = 1048576;
        progress.eta = 10;
        progress.filename = "/tmp/file.mp4";
        const auto start = Clock::now();
        for (long i = 0; i < reports_; ++i) {
            progress.percent = 100.0 * static_cast<double>(i) / static_cast<double>(reports_);
            on_progress(progress);
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        on_error("done");
        ++done;
        return false;
    }

  private:
    long reports_;
};

double per_report_us(long reports, int items) {
    auto backend = std::make_shared<ReportingBackend>(reports);
    std::atomic<long> updates{0};
    tavisk::DownloadQueue queue(1);
    queue.set_engine(backend);
    tavisk::QueueCallbacks callbacks;
    callbacks.on_item_updated = [&](const tavisk::DownloadItem&) { ++updates; };
    callbacks.on_status_change = [&](const std::string&) {};
    queue.set_callbacks(callbacks);
    std::vector<tavisk::DownloadItem> list(static_cast<std::size_t>(items));
    for (int i = 0; i < items; ++i) {
        list[static_cast<std::size_t>(i)].url = "https://example.com/" + std::to_string(i);
        list[static_cast<std::size_t>(i)].title = "Item " + std::to_string(i);
    }
    queue.add_items(list);
    queue.start();  // limit 1: the first item's worker carries all the reports
    while (backend->done.load() == 0) {
        std::this_thread::yield();
    }
    queue.stop();
    return backend->seconds.load() * 1e6 / static_cast<double>(reports);
}

}  // namespace

int main(int argc, char** argv) {
    const long reports = argc > 1 ? std::atol(argv[1]) : 100000;
    const int items = argc > 2 ? std::atoi(argv[2]) : 1000;
    tavisk::logger()->set_level(spdlog::level::warn);
    const double small = per_report_us(reports, 10);
    const double large = per_report_us(reports, items);
    std::printf("%ld reports, 10 items: %.3f us per report\n", reports, small);
    std::printf("%ld reports, %d items: %.3f us per report (goal < 2 us)\n", reports, items, large);
    return 0;
}
