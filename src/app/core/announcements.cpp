/*
 * Decides what is spoken to the user, when, and through which notification slot. ProgressSummary
 * gathers the running downloads into one sentence, and AnnouncementFilter lets a status sentence
 * or such a summary through or holds it back. NotificationSlots queues sentences until a slot may
 * be reused. The classes do not call each other, and none reads a clock: the caller passes now,
 * which must come from one steady scale for all calls on an object.
 */
#include "app/core/announcements.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>

#include "app/constants.h"
#include "app/core/translation.h"

namespace tavisk {

std::optional<std::string> AnnouncementFilter::spoken(const std::string& sentence, bool enabled,
                                                      double now) {
    if (!enabled || sentence.empty() || is_progress_sentence(sentence)) {
        return std::nullopt;
    }
    // A suppressed repeat does not renew last_time_, so the span runs from the last sentence let
    // through: spoken at 0, the same one is dropped at 1.5 and spoken again at 2. Only the latest
    // sentence is remembered.
    if (sentence == last_sentence_ && now - last_time_ < REPEAT_SECONDS) {
        return std::nullopt;
    }
    last_sentence_ = sentence;
    last_time_ = now;
    return sentence;
}

// Both counts are raised to at least one: without a slot nothing could ever be shown, and with no
// room to wait add() would drop the sentence it had just queued.
NotificationSlots::NotificationSlots(std::size_t slots, double hold_seconds,
                                     std::size_t most_waiting)
    : shown_at_(std::max<std::size_t>(1, slots)),
      hold_(hold_seconds),
      most_waiting_(std::max<std::size_t>(1, most_waiting)) {}

// Takes a slot that was never used, or else the one shown longest ago, if it has held its sentence
// for hold_ seconds. Testing the oldest is enough, because when it is not free the others are not
// either.
std::optional<std::size_t> NotificationSlots::_free_slot(double now) const {
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < shown_at_.size(); ++i) {
        if (!shown_at_[i]) {
            return i;
        }
        if (!oldest || *shown_at_[i] < *shown_at_[*oldest]) {
            oldest = i;
        }
    }
    if (oldest && now - *shown_at_[*oldest] >= hold_) {
        return oldest;
    }
    return std::nullopt;
}

std::vector<NotificationSlots::Shown> NotificationSlots::add(const std::string& sentence,
                                                             double now) {
    waiting_.push_back(sentence);
    // Trimmed from the front, so the newest sentence stays whatever the limit.
    while (waiting_.size() > most_waiting_) {
        waiting_.pop_front();
    }
    return due(now);
}

std::vector<NotificationSlots::Shown> NotificationSlots::due(double now) {
    std::vector<Shown> shown;
    while (!waiting_.empty()) {
        const std::optional<std::size_t> slot = _free_slot(now);
        if (!slot) {
            break;
        }
        // Stamping the slot before the next round keeps _free_slot from handing it out again at
        // once, which for a positive hold_ would overwrite the sentence just placed.
        shown_at_[*slot] = now;
        shown.push_back({*slot, std::move(waiting_.front())});
        waiting_.pop_front();
    }
    return shown;
}

// Follows the same rule as _free_slot. With a hold of 3 seconds and slots shown at 10 and 11, the
// answer at 12 is 1; a time already past gives 0.
std::optional<double> NotificationSlots::next_due(double now) const {
    if (waiting_.empty()) {
        return std::nullopt;
    }
    double earliest = now;
    bool first = true;
    for (const auto& at : shown_at_) {
        if (!at) {
            return 0.0;
        }
        if (first || *at < earliest) {
            earliest = *at;
            first = false;
        }
    }
    return std::max(0.0, earliest + hold_ - now);
}

std::optional<std::string> AnnouncementFilter::progress(const std::string& summary, bool enabled,
                                                        int interval_seconds, double now) {
    if (summary.empty()) {
        progress_since_.reset();
        return std::nullopt;
    }
    // The first summary only starts the clock, even while speech is off. With an interval of 30
    // and a first summary at 100, the next one is due at 130.
    if (!progress_since_) {
        progress_since_ = now;
        return std::nullopt;
    }
    if (!enabled || now - *progress_since_ < std::max(1, interval_seconds)) {
        return std::nullopt;
    }
    progress_since_ = now;
    // Shared with spoken(), so the same text arriving there right afterwards counts as a repeat.
    last_sentence_ = summary;
    last_time_ = now;
    return summary;
}

void ProgressSummary::note(const DownloadItem& item) {
    auto found = std::find_if(running_.begin(), running_.end(),
                              [&](const Running& r) { return r.id == item.id; });
    // Written as a negated comparison so that a progress that is not a number is dropped too.
    if (item.state != ITEM_DOWNLOADING || !(item.progress > 0)) {
        if (found != running_.end()) {
            running_.erase(found);
        }
        return;
    }
    if (found == running_.end()) {
        found = running_.insert(running_.end(), Running{item.id, {}, 0, 0});
    }
    found->name = item.display_name();
    found->percent = std::clamp(item.progress, 0.0, 100.0);
    found->eta = item.eta;
}

std::string ProgressSummary::sentence() const {
    if (running_.empty()) {
        return {};
    }
    double total = 0;
    // Starting at zero lets a negative time count as unknown; one download with a known time is
    // enough for a time left to be given.
    long long longest = 0;
    for (const auto& r : running_) {
        total += r.percent;
        longest = std::max(longest, r.eta);
    }
    // Rounded down: "100 percent" is for a download that has finished.
    const int percent = static_cast<int>(std::floor(total / static_cast<double>(running_.size())));
    const std::string who = running_.size() == 1
                                ? running_.front().name
                                : trn_format("{count} download", "{count} downloads",
                                             running_.size(), fmt::arg("count", running_.size()));
    const std::string left = time_left(longest);
    // The percentage, not the number of downloads, picks the plural form here, since it is the
    // number the sentence inflects.
    const auto count = static_cast<std::uint64_t>(percent);
    return left.empty()
               // TRANSLATORS: spoken progress of the running downloads; {who} is a title or "3
               // downloads".
               ? trn_format("{who}: {percent} percent.", "{who}: {percent} percent.", count,
                            fmt::arg("who", who), fmt::arg("percent", percent))
               // TRANSLATORS: {left} is the time left, "2 minutes left".
               : trn_format("{who}: {percent} percent, {left}.",
                            "{who}: {percent} percent, {left}.", count, fmt::arg("who", who),
                            fmt::arg("percent", percent), fmt::arg("left", left));
}

std::string time_left(long long seconds) {
    if (seconds <= 0) {
        return {};
    }
    const auto n = [](long long value) { return static_cast<std::uint64_t>(value); };
    if (seconds < 60) {
        return trn_format("{count} second left", "{count} seconds left", n(seconds),
                          fmt::arg("count", seconds));
    }
    // Minutes to the nearest; an hour and more in hours and minutes.
    const long long minutes = (seconds + 30) / 60;
    // Rounding comes before the split into hours, so 60 minutes never appear as a rest: 3570
    // seconds round to 60 minutes and read "1 hour left", and 3900 give 65, "1 hour 5 minutes
    // left".
    if (minutes < 60) {
        return trn_format("{count} minute left", "{count} minutes left", n(minutes),
                          fmt::arg("count", minutes));
    }
    const long long hours = minutes / 60;
    const long long rest = minutes % 60;
    if (rest == 0) {
        return trn_format("{count} hour left", "{count} hours left", n(hours),
                          fmt::arg("count", hours));
    }
    // TRANSLATORS: the time left, "1 hour 5 minutes left".
    return tr_format("{hours} {minutes} left",
                     fmt::arg("hours", trn_format("{count} hour", "{count} hours", n(hours),
                                                  fmt::arg("count", hours))),
                     fmt::arg("minutes", trn_format("{count} minute", "{count} minutes", n(rest),
                                                    fmt::arg("count", rest))));
}

}  // namespace tavisk
