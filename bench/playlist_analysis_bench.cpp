// Time from "Extract Info" on a playlist to the moment its dialog could open, against the flat
// pass alone, on the fixture site's slow feed: N entries whose pages each answer after a delay,
// so that anything fetching every page pays N times that delay.
//
// Each measurement of the table runs once per N, in order, against the same site; the first, the
// flat pass, is the yardstick the others are given as multiples of. Goal: the dialog opens within
// 1.5 times the flat pass.
//
// Usage: bench_playlist_analysis [--delay-ms D] [N ...]   (defaults: D 300, N 200 and 1000)

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/engine.h"
#include "app/core/media_info.h"
#include "app/core/playlist.h"
#include "app/utils/logger.h"

#include "fixture_site.h"

namespace {

using Clock = std::chrono::steady_clock;

// The site's own bounds for its slow feed.
constexpr int MAX_ENTRIES = 5000;
constexpr int MAX_DELAY_MS = 5000;

double time_it(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one measurement saw, so that a time is never reported for a result that was not the
// whole playlist.
struct Outcome {
    int entries = 0;
    int detailed = 0;  // entries with a duration, which only a visit to their page gives
};

Outcome outcome_of(const std::optional<tavisk::MediaInfo>& info, int expected) {
    if (!info || !info->is_playlist) {
        throw std::runtime_error("no playlist came back");
    }
    Outcome outcome;
    outcome.entries = static_cast<int>(info->playlist_entries.size());
    for (const auto& entry : info->playlist_entries) {
        outcome.detailed += entry.duration > 0;
    }
    if (outcome.entries != expected) {
        throw std::runtime_error("the playlist came back with " + std::to_string(outcome.entries) +
                                 " entries instead of " + std::to_string(expected));
    }
    return outcome;
}

struct Measurement {
    std::string name;
    std::function<Outcome(const std::string& url, int entries)> run;
    std::optional<double> goal;  // at most this multiple of the flat pass
};

std::optional<int> parse_count(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

int usage() {
    std::fprintf(stderr, "usage: bench_playlist_analysis [--delay-ms 0-%d] [N 1-%d ...]\n",
                 MAX_DELAY_MS, MAX_ENTRIES);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int delay_ms = 300;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::optional<int> value;
        if (arg == "--delay-ms" && i + 1 < argc) {
            value = parse_count(argv[++i], 0, MAX_DELAY_MS);
            delay_ms = value.value_or(delay_ms);
        } else {
            value = parse_count(arg, 1, MAX_ENTRIES);
            if (value) {
                sizes.push_back(*value);
            }
        }
        if (!value) {
            return usage();
        }
    }
    if (sizes.empty()) {
        sizes = {200, 1000};
    }

    // Warnings stay: they tell when a pass timed out and what the dialog fell back to.
    tavisk::logger()->set_level(spdlog::level::warn);
    tavisk::test::FixtureSite site;
    // The program, as the application runs it when yt-dlp is installed; its analyses end at the
    // engine's time-out.
    const tavisk::YtdlpEngine engine({tavisk::EngineLocation::Kind::Program, "yt-dlp"});

    // The first row is the yardstick the others are measured against.
    const std::vector<Measurement> measurements = {
        {"flat pass",
         [&](const std::string& url, int entries) {
             return outcome_of(engine.extract_info(url, false), entries);
         },
         std::nullopt},
        {"dialog (detect_and_extract)",
         [&](const std::string& url, int entries) {
             tavisk::PlaylistManager manager(engine);
             return outcome_of(manager.detect_and_extract(url, {}), entries);
         },
         1.5},
        // Not a wait of the user's: the dialog is open meanwhile, and its rows fill in as the
        // details arrive, until the pass ends or meets the analysis time-out.
        {"details in the background (fetch_details)",
         [&](const std::string& url, int entries) {
             tavisk::PlaylistManager manager(engine);
             auto info = manager.detect_and_extract(url, {});
             tavisk::CancelFlag cancel;
             manager.fetch_details(
                 url, [](const tavisk::PlaylistEntry&) {}, cancel);
             if (info) {
                 info->playlist_entries = manager.get_playlist_items();
             }
             return outcome_of(info, entries);
         },
         std::nullopt},
    };

    for (const int entries : sizes) {
        const std::string url = site.url("/feed/slow.xml?n=" + std::to_string(entries) +
                                         "&delay_ms=" + std::to_string(delay_ms));
        std::string line =
            "N=" + std::to_string(entries) + ", " + std::to_string(delay_ms) + " ms per page:";
        double yardstick = 0;
        for (const auto& measurement : measurements) {
            Outcome outcome;
            double seconds = 0;
            try {
                seconds = time_it([&] { outcome = measurement.run(url, entries); });
            } catch (const std::exception& e) {
                std::fprintf(stderr, "N=%d, %s failed: %s\n", entries, measurement.name.c_str(),
                             e.what());
                return 1;
            }
            if (yardstick == 0) {
                yardstick = seconds;
            }
            char text[160];
            std::snprintf(text, sizeof text, " %s %.2f s", measurement.name.c_str(), seconds);
            line += text;
            if (&measurement != &measurements.front()) {
                std::snprintf(text, sizeof text, " = %.1fx flat", seconds / yardstick);
                line += text;
            }
            if (measurement.goal) {
                std::snprintf(text, sizeof text, " (goal <= %.1f)", *measurement.goal);
                line += text;
            }
            line += ", " + std::to_string(outcome.detailed) + "/" +
                    std::to_string(outcome.entries) + " with details;";
        }
        line.back() = '\n';
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
