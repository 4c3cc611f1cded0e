#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/engine.h"
#include "app/core/ffmpeg.h"

// Defined entirely here, as fixture_site.h is: the test binary links no helper units of its own.
namespace tavisk::test {

// What one download reported through its three callbacks, which may come from several threads.
struct DownloadOutcome {
    std::mutex mutex;
    std::vector<ProgressInfo> progress;
    std::vector<std::optional<std::string>> completions;
    std::vector<std::string> errors;
    std::atomic<bool> result{false};

    bool saw(const std::function<bool(const ProgressInfo&)>& test) {
        std::lock_guard lock(mutex);
        return std::any_of(progress.begin(), progress.end(), test);
    }
    bool saw_status(const std::string& status) {
        return saw([&](const ProgressInfo& p) { return p.status == status; });
    }
};

// Runs one download through the queue's entry point of the engine, recording into outcome.
inline void download(const YtdlpEngine& engine, DownloadOutcome& outcome, const std::string& url,
                     const std::filesystem::path& folder, const std::string& media_type,
                     const std::string& format, const std::string& quality = "best",
                     CancelEvent cancel = nullptr, const DownloadOptions& options = {}) {
    outcome.result = engine.download_with_format_conversion(
        url, folder.string(), media_type, format, quality,
        [&](const ProgressInfo& p) {
            std::lock_guard lock(outcome.mutex);
            outcome.progress.push_back(p);
        },
        [&](const std::optional<std::string>& path) {
            std::lock_guard lock(outcome.mutex);
            outcome.completions.push_back(path);
        },
        [&](const std::string& message) {
            std::lock_guard lock(outcome.mutex);
            outcome.errors.push_back(message);
        },
        std::move(cancel), false, 0, std::nullopt, options);
}

// A clip and its tags, as the options of a download should leave them: the part from 1 s to
// 2 s of the 3 s fixture clip, titled by its page.
inline DownloadOptions one_second_tagged() {
    DownloadOptions options;
    options.range_start = 1;
    options.range_end = 2;
    options.embed_metadata = true;
    return options;
}

// The names of a folder's entries, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a download of the fixture page with one_second_tagged() must leave: one file of about a
// second whose title tag is the page's.
inline void expect_one_second_tagged(DownloadOutcome& outcome, const std::filesystem::path& dir) {
    ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    ASSERT_EQ(outcome.completions.size(), 1u);
    const auto info = ffmpeg_processor().get_media_info(dir / "Morning Walk in the Park.mp4");
    ASSERT_TRUE(info.has_value()) << testing::PrintToString(names_in(dir));
    const double seconds = std::stod((*info)["format"]["duration"].get<std::string>());
    EXPECT_NEAR(seconds, 1.0, 0.5);
    EXPECT_EQ((*info)["format"]["tags"]["title"], "Morning Walk in the Park");
}

}  // namespace tavisk::test
