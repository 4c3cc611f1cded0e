#pragma once

#include <optional>
#include <string>

namespace tavisk {

// Which status sentences a screen reader is asked to speak. Every sentence is, while the
// setting is on, except that progress sentences ("Downloading: …") come at most once per
// interval, so that several running downloads do not talk over each other, and a sentence that
// repeats the one just spoken (the window and the manager may both say it) is not said twice.
class AnnouncementFilter {
  public:
    // now: seconds on any steady scale. An interval below one second counts as one.
    std::optional<std::string> spoken(const std::string& sentence, bool enabled,
                                      int interval_seconds, double now);

  private:
    static constexpr double REPEAT_SECONDS = 2.0;

    std::optional<double> last_progress_;
    std::string last_sentence_;
    double last_time_ = 0;
};

}  // namespace tavisk
