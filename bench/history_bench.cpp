// Cost of the download history at a realistic size: loading the file at start-up, and add,
// which rewrites the whole file (atomically, with an fsync) on the GUI thread after every
// finished download. The duplicate check that runs before each download is timed as well.
//
// A history file of RECORDS records is written once, then loaded RUNS times and added to RUNS
// times; each figure is the median (and the slowest) of its runs.
//
// Usage: bench_history [records=10000] [runs=51] [folder=<temp>/tavisk-bench-history]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/history.h"

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavisk::bench::median;

double slowest(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Records shaped like the ones the main window stores, with some non-ASCII titles.
void write_history_file(const fs::path& file, int records) {
    tavisk::Json array = tavisk::Json::array();
    for (int i = 0; i < records; ++i) {
        const std::string n = std::to_string(i);
        const bool audio = i % 3 != 0;
        const std::string title = (i % 5 == 0 ? "Chanson d'été n°" : "Live session part ") + n +
                                  (i % 7 == 0 ? " – 日本語の歌 🎵" : "");
        const std::string file_name = title + (audio ? ".mp3" : ".mp4");
        tavisk::Json record = tavisk::Json::object();
        record["id"] = std::to_string(765432100000LL + i);
        record["title"] = title;
        record["url"] = "https://www.example.com/watch?v=" + n + "abcDEF";
        record["original_url"] = "";
        record["date_time"] = "2026-12-15 09:30:00";
        record["final_filename"] = "/home/user/Tavisk/media/" + file_name;
        record["output_path"] = "/home/user/Tavisk/media/" + file_name;
        record["format_name"] = audio ? "mp3" : "mp4";
        record["status"] = i % 10 == 9 ? "Failed" : "Completed";
        record["duration"] = "";
        record["media_type"] = audio ? "audio" : "video";
        record["quality"] = "";
        record["site"] = "example";
        array.push_back(std::move(record));
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << array.dump(2, ' ', false, tavisk::Json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 51;
    const fs::path folder =
        argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "tavisk-bench-history";
    if (records < 0 || runs < 1) {
        std::fprintf(stderr, "usage: bench_history [records] [runs] [folder]\n");
        return 2;
    }

    fs::remove_all(folder);
    fs::create_directories(folder / "config");
    const fs::path file = folder / "config" / "history.json";
    write_history_file(file, records);
    std::printf("history of %d records, %.2f MB, in %s\n", records,
                static_cast<double>(fs::file_size(file)) / 1e6, file.string().c_str());

    std::vector<double> load_ms;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const tavisk::DownloadHistory history(folder);
        load_ms.push_back(milliseconds_since(start));
        if (history.count() != static_cast<std::size_t>(records)) {
            std::fprintf(stderr, "loaded %zu records, expected %d\n", history.count(), records);
            return 1;
        }
    }

    tavisk::DownloadHistory history(folder);
    std::vector<double> add_ms;
    for (int run = 0; run < runs; ++run) {
        const std::string n = std::to_string(run);
        const auto start = Clock::now();
        history.add("Benchmark title " + n, "https://www.example.com/watch?v=bench" + n, "",
                    "Benchmark title " + n + ".mp3", "/home/user/Tavisk/media/bench" + n + ".mp3",
                    "mp3", "Completed", "", "audio", "", "example");
        add_ms.push_back(milliseconds_since(start));
    }

    // A miss walks every record: the worst case of the check made before each download.
    std::vector<double> check_ms;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const auto found =
            history.was_downloaded("https://www.example.com/watch?v=none", "NO SUCH TITLE");
        check_ms.push_back(milliseconds_since(start));
        if (!found.empty()) {
            return 1;
        }
    }

    std::printf("load           median %8.2f ms, slowest %8.2f ms (goal < 100 ms)\n",
                median(load_ms), slowest(load_ms));
    std::printf("add            median %8.2f ms, slowest %8.2f ms (goal < 20 ms)\n", median(add_ms),
                slowest(add_ms));
    std::printf("was_downloaded median %8.2f ms, slowest %8.2f ms\n", median(check_ms),
                slowest(check_ms));
    fs::remove_all(folder);
    return 0;
}
