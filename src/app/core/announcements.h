#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/queue.h"

namespace tavisk {

// Which sentences a screen reader is asked to speak. Every status sentence is, while the
// setting is on, except the per-download progress sentences ("Downloading: …"): several running
// downloads would talk over each other, so progress is spoken as one summary of them all, at
// most once per interval. A sentence that repeats the one just spoken (the window and the
// manager may both say it) is not said twice.
class AnnouncementFilter {
  public:
    // now: seconds on any steady scale. An interval below one second counts as one.
    std::optional<std::string> spoken(const std::string& sentence, bool enabled, double now);

    // The progress summary, when an interval has passed since the last one and since the
    // downloads began to report progress. An empty summary (nothing running) starts over.
    std::optional<std::string> progress(const std::string& summary, bool enabled,
                                        int interval_seconds, double now);

  private:
    static constexpr double REPEAT_SECONDS = 2.0;

    std::optional<double> progress_since_;
    std::string last_sentence_;
    double last_time_ = 0;
};

// The running downloads' progress as one sentence: "Intro: 45 percent, 2 minutes left." for
// one, "3 downloads: 45 percent, 2 minutes left." for several (their average, and the longest
// time any of them has left). Without a known time the sentence ends after the percentage.
class ProgressSummary {
  public:
    // Keeps a download while it is Downloading with a percentage; forgets it otherwise.
    void note(const DownloadItem& item);
    // Empty while no download reports a percentage.
    std::string sentence() const;

  private:
    struct Running {
        std::string id;
        std::string name;
        double percent = 0;
        long long eta = 0;
    };
    std::vector<Running> running_;
};

// "1 second left", "2 minutes left", "1 hour 5 minutes left"; empty for an unknown time.
std::string time_left(long long seconds);

}  // namespace tavisk
