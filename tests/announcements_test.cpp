#include "app/core/announcements.h"

#include <gtest/gtest.h>
#include <string>

namespace tavisk {
namespace {

TEST(AnnouncementFilterTest, SpeaksEverySentenceButSpacesOutProgress) {
    AnnouncementFilter filter;
    const struct {
        std::string sentence;
        bool enabled;
        int interval;
        double now;
        bool spoken;
    } steps[] = {
        {"Extracting media information...", true, 5, 0.0, true},
        // Said again by another part of the program a moment later: heard once.
        {"Extracting media information...", true, 5, 0.1, false},
        {"Media found: Intro", true, 5, 0.5, true},
        {"Downloading: Intro, 10%", true, 5, 1.0, true},
        // A second item's progress within the interval waits: one voice at a time.
        {"Downloading: Outro, 12%", true, 5, 3.0, false},
        {"Download completed: Intro. Saved to /m/Intro.mp4", true, 5, 3.5, true},
        {"Downloading: Outro, 40%", true, 5, 6.0, true},
        {"Downloading: Outro, 60%", true, 5, 10.9, false},
        {"Downloading: Outro, 80%", true, 5, 11.0, true},
        // Off means silent, also for the sentences that are always spoken otherwise.
        {"Download failed: Outro - HTTP Error 404", false, 5, 20.0, false},
        // The same sentence later is news again.
        {"Download completed: Intro. Saved to /m/Intro.mp4", true, 5, 20.5, true},
        {"", true, 5, 21.0, false},
        // A nonsensical interval counts as one second.
        {"Downloading: Outro, 90%", true, 0, 21.5, true},
        {"Downloading: Outro, 95%", true, -3, 22.0, false},
        {"Downloading: Outro, 99%", true, 0, 22.5, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sentence + " at " + std::to_string(step.now));
        const auto spoken = filter.spoken(step.sentence, step.enabled, step.interval, step.now);
        EXPECT_EQ(spoken.has_value(), step.spoken);
        if (spoken) {
            EXPECT_EQ(*spoken, step.sentence);
        }
    }
}

}  // namespace
}  // namespace tavisk
