#pragma once

#include <cstddef>
#include <deque>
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

// Which of a few notification objects carries each sentence, and when. A screen reader reads an
// object's name when it comes to the object's report, not when the report was sent, and under
// load that can be a second later: renaming the object before then would have it say the newer
// sentence twice and the older one never. So an object is not renamed until it has held its
// sentence for a while; sentences that find none free wait, in order, and the oldest waiting
// ones give way when too many pile up.
class NotificationSlots {
  public:
    struct Shown {
        std::size_t slot = 0;
        std::string sentence;
    };

    // now: seconds on any steady scale.
    NotificationSlots(std::size_t slots, double hold_seconds, std::size_t most_waiting);

    // What to show now: the sentence itself when a slot is free and none waits before it.
    std::vector<Shown> add(const std::string& sentence, double now);
    // The waiting sentences whose turn has come.
    std::vector<Shown> due(double now);
    // Seconds from now until a waiting sentence can be shown; none while nothing waits.
    std::optional<double> next_due(double now) const;

  private:
    std::optional<std::size_t> _free_slot(double now) const;

    std::vector<std::optional<double>> shown_at_;
    double hold_;
    std::size_t most_waiting_;
    std::deque<std::string> waiting_;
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
