#include "app/core/announcements.h"

#include <algorithm>

namespace tavisk {

std::optional<std::string> AnnouncementFilter::spoken(const std::string& sentence, bool enabled,
                                                      int interval_seconds, double now) {
    if (!enabled || sentence.empty()) {
        return std::nullopt;
    }
    if (sentence == last_sentence_ && now - last_time_ < REPEAT_SECONDS) {
        return std::nullopt;
    }
    if (sentence.starts_with("Downloading: ")) {
        const double interval = std::max(1, interval_seconds);
        if (last_progress_ && now - *last_progress_ < interval) {
            return std::nullopt;
        }
        last_progress_ = now;
    }
    last_sentence_ = sentence;
    last_time_ = now;
    return sentence;
}

}  // namespace tavisk
