// What downloading four fragments at a time buys, and what it costs where there are none.
//
// The fixture site serves an HLS playlist of 120 half-second segments and sends every answer at a
// fixed rate per connection, as a content delivery network does. Round after round, in
// alternating order, the same media is downloaded twice:
//   ours: through the engine, exactly as the queue calls it for a video download (the command
//         line the engine builds, with its -N 4);
//   bare: yt-dlp with its own defaults, given only an output template into a fresh folder and
//         the address, so one fragment at a time.
// After each pair both files are probed with ffprobe: the same streams (count, kind, codec) and
// the same duration within one frame, or the run stops with a non-zero exit. Reported: the
// median wall time of each and the speed-up, bare / ours.
//
// The second half does the same with a throttled progressive file, which has no fragments: -N 4
// must not make that slower (a ratio of about 1.0). Where the in-process back end is built, the
// playlist is then downloaded through it too (yt-dlp's library in our process, four fragments at
// a time by its own parameter), against bare yt-dlp again.
//
// Usage: bench_fragment [rounds=3] [rate_bytes_per_s=524288] [progressive_mb=4]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/engine.h"
#ifdef TAVISK_BENCH_IN_PROCESS
#include "app/core/ytdlp_module.h"
#endif
#include "app/utils/process_runner.h"

#include "bench_support.h"
#include "fixture_site.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavisk::bench::fresh_folder;
using tavisk::bench::median;
using namespace std::chrono_literals;

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// The engine is pointed at this script instead of yt-dlp: it writes down the arguments it was
// given and becomes yt-dlp with them, so that what is printed is what the engine really ran,
// not a copy of how it builds its command.
class RecordingTool {
  public:
    explicit RecordingTool(const fs::path& folder)
        : script_(folder / "yt-dlp-recorded"), record_(folder / "arguments") {
        std::ofstream out(script_);
        out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record_.string()
            << "'\nexec yt-dlp \"$@\"\n";
        out.close();
        fs::permissions(script_, fs::perms::owner_all);
    }
    std::string program() const { return script_.string(); }
    // The arguments of the last run, one per line as written.
    std::vector<std::string> last_arguments() const {
        std::ifstream in(record_);
        std::vector<std::string> arguments;
        for (std::string line; std::getline(in, line);) {
            arguments.push_back(line);
        }
        return arguments;
    }

  private:
    fs::path script_;
    fs::path record_;
};

struct Probe {
    std::vector<std::string> streams;  // "video h264", "audio aac", in file order
    double duration = 0;
    double frame = 0;  // one frame of the first video stream, in seconds
    std::string error;
};

double rate_of(const std::string& fraction) {
    const auto slash = fraction.find('/');
    if (slash == std::string::npos) {
        return std::atof(fraction.c_str());
    }
    const double below = std::atof(fraction.c_str() + slash + 1);
    return below > 0 ? std::atof(fraction.substr(0, slash).c_str()) / below : 0;
}

Probe probe(const fs::path& file) {
    Probe result;
    const auto run = tavisk::run_process({"ffprobe", "-v", "error", "-show_entries",
                                          "stream=codec_type,codec_name,avg_frame_rate:format="
                                          "duration",
                                          "-of", "json", file.string()},
                                         60s);
    if (!run.started || run.exit_code != 0) {
        result.error = "ffprobe failed on " + file.string() + ": " + run.error + run.std_err;
        return result;
    }
    const auto document = nlohmann::json::parse(run.std_out, nullptr, false);
    if (!document.is_object()) {
        result.error = "ffprobe gave no JSON for " + file.string();
        return result;
    }
    for (const auto& stream : document.value("streams", nlohmann::json::array())) {
        const std::string type = stream.value("codec_type", "?");
        result.streams.push_back(type + " " + stream.value("codec_name", "?"));
        if (type == "video" && result.frame == 0) {
            const double fps = rate_of(stream.value("avg_frame_rate", "0/0"));
            result.frame = fps > 0 ? 1 / fps : 0;
        }
    }
    result.duration = std::atof(
        document.value("format", nlohmann::json::object()).value("duration", "0").c_str());
    return result;
}

// Empty when both files hold the same media; else what differs.
std::string compare_media(const fs::path& ours, const fs::path& bare) {
    const Probe a = probe(ours);
    const Probe b = probe(bare);
    if (!a.error.empty() || !b.error.empty()) {
        return a.error + b.error;
    }
    if (a.streams.empty() || a.streams != b.streams) {
        return "streams differ: ours [" + joined(a.streams) + "], bare [" + joined(b.streams) + "]";
    }
    // Without a video stream, a hundredth of a second stands for a frame.
    const double frame = a.frame > 0 ? a.frame : 0.01;
    if (std::fabs(a.duration - b.duration) > frame) {
        char text[160];
        std::snprintf(text, sizeof text, "durations differ: ours %.3f s, bare %.3f s", a.duration,
                      b.duration);
        return text;
    }
    return {};
}

// The single file yt-dlp left in folder, or nothing when it left none or several.
std::optional<fs::path> only_file(const fs::path& folder) {
    std::optional<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || found) {
            return std::nullopt;
        }
        found = entry.path();
    }
    return found;
}

struct Run {
    double seconds = 0;
    std::optional<fs::path> file;
};

Run run_ours(const tavisk::YtdlpEngine& engine, const std::string& url, const fs::path& folder) {
    fresh_folder(folder);
    Run run;
    const auto start = Clock::now();
    engine.download_with_format_conversion(
        url, folder.string(), "video", "mp4", "best", [](const tavisk::ProgressInfo&) {},
        [&](const std::optional<std::string>& path) {
            if (path) {
                run.file = fs::path(*path);
            }
        },
        [](const std::string& message) { std::fprintf(stderr, "ours: %s\n", message.c_str()); },
        nullptr);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

std::vector<std::string> bare_command(const std::string& url, const fs::path& folder) {
    return {"yt-dlp", "-o", (folder / "%(title)s.%(ext)s").string(), url};
}

Run run_bare(const std::string& url, const fs::path& folder) {
    fresh_folder(folder);
    Run run;
    tavisk::ProcessOptions options;
    options.stderr_mode = tavisk::StderrMode::Merge;
    const auto start = Clock::now();
    const auto result = tavisk::run_process(bare_command(url, folder), 1h, options);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (result.exit_code != 0) {
        std::fprintf(stderr, "bare yt-dlp failed: %s\n", result.std_out.c_str());
        return run;
    }
    run.file = only_file(folder);
    return run;
}

struct Comparison {
    std::vector<double> ours;
    std::vector<double> bare;
};

// rounds timed pairs of url (after one untimed pair of warm_url when given), ours first in odd
// rounds. False, with a line saying why, when a download fails or the two files differ.
// ours_ran describes what ours ran when it is not the recorded program (the in-process back end).
bool compare(const char* name, const tavisk::YtdlpEngine& engine, const RecordingTool& tool,
             const std::string& url, const std::string& warm_url, int rounds, const fs::path& work,
             Comparison& out, const char* ours_ran = nullptr) {
    const fs::path ours_dir = work / "ours";
    const fs::path bare_dir = work / "bare";
    std::printf("\n%s\n", name);
    for (int round = warm_url.empty() ? 1 : 0; round <= rounds; ++round) {
        const std::string& address = round == 0 ? warm_url : url;
        Run ours;
        Run bare;
        if (round % 2 == 1) {
            ours = run_ours(engine, address, ours_dir);
            bare = run_bare(address, bare_dir);
        } else {
            bare = run_bare(address, bare_dir);
            ours = run_ours(engine, address, ours_dir);
        }
        if (!ours.file || !bare.file) {
            std::printf("round %d: %s download left no single file\n", round,
                        ours.file ? "the bare" : "our");
            return false;
        }
        if (const auto difference = compare_media(*ours.file, *bare.file); !difference.empty()) {
            std::printf("round %d: not the same media: %s\n", round, difference.c_str());
            return false;
        }
        if (round == 1) {
            std::printf("  ours: %s\n  bare: %s\n",
                        ours_ran ? ours_ran : ("yt-dlp " + joined(tool.last_arguments())).c_str(),
                        joined(bare_command(url, bare_dir)).c_str());
            std::printf("  media: %s, %.3f s, ours %ju bytes, bare %ju bytes\n",
                        joined(probe(*ours.file).streams).c_str(), probe(*ours.file).duration,
                        static_cast<std::uintmax_t>(fs::file_size(*ours.file)),
                        static_cast<std::uintmax_t>(fs::file_size(*bare.file)));
            std::printf("  round  first  ours_s  bare_s\n");
        }
        if (round == 0) {
            std::printf("  warm-up at full speed: ours %.3f s, bare %.3f s (not counted)\n",
                        ours.seconds, bare.seconds);
            continue;
        }
        std::printf("  %5d  %5s  %6.3f  %6.3f\n", round, round % 2 == 1 ? "ours" : "bare",
                    ours.seconds, bare.seconds);
        out.ours.push_back(ours.seconds);
        out.bare.push_back(bare.seconds);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Each round's line as it comes, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const long rate = argc > 2 ? std::atol(argv[2]) : 524288;
    const int progressive_mb = argc > 3 ? std::atoi(argv[3]) : 4;
    if (rounds < 1 || rate < 1 || progressive_mb < 1) {
        std::fprintf(stderr,
                     "usage: bench_fragment [rounds] [rate_bytes_per_s] [progressive_mb]\n");
        return 2;
    }
    tavisk::test::FixtureSite site;
    const fs::path work = fresh_folder(fs::temp_directory_path() / "tavisk-bench-fragment");
    const RecordingTool tool(work);
    const tavisk::YtdlpEngine engine({tavisk::EngineLocation::Kind::Program, tool.program()});
    const std::string rate_text = std::to_string(rate);
    std::printf("per-connection rate %ld bytes/s, %d rounds each\n", rate, rounds);

    Comparison fragmented;
    if (!compare("HLS playlist of 120 segments", engine, tool,
                 site.url("/hls/many.m3u8?rate=" + rate_text), site.url("/hls/many.m3u8"), rounds,
                 work, fragmented)) {
        return 1;
    }
    Comparison progressive;
    const std::string file_url =
        site.url("/slow/throttled.mp4?rate=" + rate_text + "&mb=" + std::to_string(progressive_mb));
    if (!compare("progressive file, no fragments", engine, tool, file_url, {}, rounds, work,
                 progressive)) {
        return 1;
    }
#ifdef TAVISK_BENCH_IN_PROCESS
    const tavisk::YtdlpEngine in_process({tavisk::EngineLocation::Kind::InProcess, {}},
                                         tavisk::ytdlp_module_backend());
    Comparison library;
    if (!compare("HLS playlist of 120 segments, in-process back end", in_process, tool,
                 site.url("/hls/many.m3u8?rate=" + rate_text), site.url("/hls/many.m3u8"), rounds,
                 work, library,
                 "yt-dlp's library in our process, concurrent_fragment_downloads 4")) {
        return 1;
    }
#endif
    fs::remove_all(work);

    const double hls_ours = median(fragmented.ours);
    const double hls_bare = median(fragmented.bare);
    const double file_ours = median(progressive.ours);
    const double file_bare = median(progressive.bare);
    std::printf(
        "\nHLS: median ours %.3f s, median bare %.3f s, speed-up bare/ours %.2fx "
        "(goal >= 2.5)\n",
        hls_ours, hls_bare, hls_bare / hls_ours);
    std::printf(
        "progressive: median ours %.3f s, median bare %.3f s, bare/ours %.3f "
        "(about 1.0 expected)\n",
        file_ours, file_bare, file_bare / file_ours);
#ifdef TAVISK_BENCH_IN_PROCESS
    std::printf(
        "HLS, in-process: median ours %.3f s, median bare %.3f s, speed-up bare/ours %.2fx\n",
        median(library.ours), median(library.bare), median(library.bare) / median(library.ours));
#endif
    return 0;
}
