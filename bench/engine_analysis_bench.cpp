// Analysis of one URL with yt-dlp's library inside our process against yt-dlp run as a program.
//
// Both back ends analyse the same fixture URL in the same run. The first analysis of each is
// reported on its own (for the library it starts the interpreter and imports yt-dlp); then each
// analyses the URL CALLS more times, alternating, and the mean per analysis is compared.
//
// Usage: bench_engine_analysis [calls=20] [path=/media/clip.mp4]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/core/engine.h"
#include "app/core/ytdlp_module.h"

#include "fixture_site.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds one analysis took, or a negative number when it failed.
double timed_analysis(const tavisk::YtdlpEngine& engine, const std::string& url) {
    const auto start = Clock::now();
    try {
        if (!engine.extract_info(url)) {
            return -1;
        }
    } catch (const tavisk::ExtractionError& e) {
        std::fprintf(stderr, "analysis failed: %s\n", e.what());
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::string path = argc > 2 ? argv[2] : "/media/clip.mp4";
    tavisk::test::FixtureSite site;
    const std::string url = site.url(path);
    const tavisk::YtdlpEngine in_process({tavisk::EngineLocation::Kind::InProcess, {}},
                                         tavisk::ytdlp_module_backend());
    const tavisk::YtdlpEngine program({tavisk::EngineLocation::Kind::Program, "yt-dlp"});

    const double first_in_process = timed_analysis(in_process, url);
    const double first_program = timed_analysis(program, url);
    if (first_in_process < 0 || first_program < 0) {
        return 1;
    }
    std::printf("first analysis: in-process %.3f s, program %.3f s\n", first_in_process,
                first_program);

    double in_process_total = 0;
    double program_total = 0;
    for (int call = 0; call < calls; ++call) {
        const double ours = timed_analysis(in_process, url);
        const double theirs = timed_analysis(program, url);
        if (ours < 0 || theirs < 0) {
            return 1;
        }
        in_process_total += ours;
        program_total += theirs;
    }
    const double in_process_mean = in_process_total / calls;
    const double program_mean = program_total / calls;
    std::printf("%d further analyses each: in-process mean %.1f ms, program mean %.1f ms\n", calls,
                in_process_mean * 1000, program_mean * 1000);
    std::printf("in-process %.1f times faster per analysis (goal >= 3)\n",
                program_mean / in_process_mean);
    return 0;
}
