// Download overhead of the engine against plain yt-dlp, and the engine's own CPU cost.
//
// Both download the same large file from the fixture site with the same command line, one after
// the other, round after round. Reported: the median wall time of each and their ratio, and the
// CPU time our process spent (children excluded) against the CPU time of the yt-dlp child.
//
// Usage: bench_engine_download [rounds=7] [size_mb=200]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "app/core/engine.h"
#include "app/core/ytdlp_command.h"
#include "app/utils/process_runner.h"

#include "bench_support.h"
#include "fixture_site.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavisk::bench::median;

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const int size_mb = argc > 2 ? std::atoi(argv[2]) : 200;
    tavisk::test::FixtureSite site;
    const std::string url = site.url("/big/" + std::to_string(size_mb) + "mb.mp4");
    const tavisk::YtdlpEngine engine({tavisk::EngineLocation::Kind::Program, "yt-dlp"});

    std::vector<double> engine_wall;
    std::vector<double> plain_wall;
    double own_cpu = 0;
    double child_cpu = 0;
    std::printf("round  engine_s  plain_s  own_cpu_s  ytdlp_cpu_s\n");
    for (int round = 0; round < rounds; ++round) {
        // The engine, as the queue calls it for a video download.
        const fs::path engine_dir =
            tavisk::bench::fresh_folder(fs::temp_directory_path() / "tavisk-bench-engine");
        const double self_before = cpu_seconds(RUSAGE_SELF);
        const double children_before = cpu_seconds(RUSAGE_CHILDREN);
        auto start = Clock::now();
        bool completed = false;
        engine.download_with_format_conversion(
            url, engine_dir.string(), "video", "mp4", "best", [](const tavisk::ProgressInfo&) {},
            [&](const std::optional<std::string>& path) { completed = path.has_value(); },
            [](const std::string& message) {
                std::fprintf(stderr, "error: %s\n", message.c_str());
            },
            nullptr);
        const double engine_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double self_used = cpu_seconds(RUSAGE_SELF) - self_before;
        const double children_used = cpu_seconds(RUSAGE_CHILDREN) - children_before;
        if (!completed) {
            return 1;
        }

        // Plain yt-dlp with the very same command line, its output read and thrown away.
        const fs::path plain_dir =
            tavisk::bench::fresh_folder(fs::temp_directory_path() / "tavisk-bench-plain");
        tavisk::ytdlp::DownloadArgs args;
        args.program = "yt-dlp";
        args.url = url;
        args.output_template =
            tavisk::ytdlp::command_line_output_template(plain_dir.string(), "%(title)s.%(ext)s");
        args.format_spec = tavisk::YtdlpEngine::get_format_spec("video", "mp4", "best");
        args.media_type = "video";
        args.output_format = "mp4";
        tavisk::ProcessOptions options;
        options.stderr_mode = tavisk::StderrMode::Merge;
        start = Clock::now();
        const auto plain =
            tavisk::run_process(tavisk::ytdlp::download_args(args), std::chrono::hours(1), options);
        const double plain_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (plain.exit_code != 0) {
            std::fprintf(stderr, "plain yt-dlp failed: %s\n", plain.std_out.c_str());
            return 1;
        }

        engine_wall.push_back(engine_seconds);
        plain_wall.push_back(plain_seconds);
        own_cpu += self_used;
        child_cpu += children_used;
        std::printf("%5d  %8.3f  %7.3f  %9.4f  %11.3f\n", round + 1, engine_seconds, plain_seconds,
                    self_used, children_used);
        fs::remove_all(engine_dir);
        fs::remove_all(plain_dir);
    }
    const double ratio = median(engine_wall) / median(plain_wall);
    std::printf("median engine %.3f s, median plain yt-dlp %.3f s, ratio %.3f (goal <= 1.03)\n",
                median(engine_wall), median(plain_wall), ratio);
    std::printf("own CPU %.4f s against yt-dlp CPU %.3f s: %.2f %% (goal <= 5 %%)\n", own_cpu,
                child_cpu, 100.0 * own_cpu / child_cpu);
    return 0;
}
