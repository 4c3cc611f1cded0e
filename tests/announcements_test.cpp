#include "app/core/announcements.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/constants.h"

#include "test_support.h"

namespace tavisk {
namespace {

TEST(AnnouncementFilterTest, SpeaksStatusSentencesButNotPerDownloadProgress) {
    AnnouncementFilter filter;
    const struct {
        std::string sentence;
        bool enabled;
        double now;
        bool spoken;
    } steps[] = {
        {"Extracting media information...", true, 0.0, true},
        // Said again by another part of the program a moment later: heard once.
        {"Extracting media information...", true, 0.1, false},
        {"Media found: Intro", true, 0.5, true},
        // One download's progress is not read out: the summary speaks for all of them.
        {"Downloading: Intro, 10%, 1.2 MB/s, ETA 30s", true, 1.0, false},
        {"Download completed: Intro. Saved to /m/Intro.mp4", true, 3.5, true},
        // Off means silent, also for the sentences that are always spoken otherwise.
        {"Download failed: Outro - HTTP Error 404", false, 20.0, false},
        // The same sentence later is news again.
        {"Download completed: Intro. Saved to /m/Intro.mp4", true, 20.5, true},
        {"", true, 21.0, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sentence + " at " + std::to_string(step.now));
        const auto spoken = filter.spoken(step.sentence, step.enabled, step.now);
        EXPECT_EQ(spoken.has_value(), step.spoken);
        if (spoken) {
            EXPECT_EQ(*spoken, step.sentence);
        }
    }
}

// A catalogue that puts the title after the percentage, so that a progress sentence no longer
// begins as the English one does.
TEST(AnnouncementFilterTest, ProgressIsKnownByItsFormInTheLanguageShown) {
    const test::ScopedCatalogue catalogue(
        {
            {"Downloading: {name}, {percent:.0f}%", "{percent:.0f}% von {name} geladen"},
            {"Downloading: {name}, {speed:.1f} MB/s", "Lade {name} mit {speed:.1f} MB/s"},
            {"Download completed: {name}. Saved to {path}",
             "{name} ist fertig, gespeichert in {path}"},
        },
        {}, test::ScopedCatalogue::Plain::InEveryContext);
    ProgressThrottle throttle;
    ProgressInfo percent;
    percent.percent = 10;
    ProgressInfo speed;
    speed.speed = 1048576;
    const struct {
        std::string sentence;
        bool spoken;
    } steps[] = {
        {throttle.message(percent, "Intro", 1.0).value_or(""), false},
        {throttle.message(speed, "Intro", 10.0).value_or(""), false},
        // Progress sentences not translated (a catalogue that lacks them) are still known.
        {"Downloading: Intro, 10%, ETA 30s", false},
        {"Download completed: Intro. Saved to /m/Intro.mp4", true},
        // A translated sentence that is no progress report is spoken, also one that names
        // a title which looks like one.
        {"Downloading: Intro ist fertig, gespeichert in /m", true},
        {"Intro: 45 percent.", true},
    };
    AnnouncementFilter filter;
    double now = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sentence);
        ASSERT_FALSE(step.sentence.empty());
        EXPECT_EQ(filter.spoken(step.sentence, true, now += 5).has_value(), step.spoken);
    }
    EXPECT_EQ(steps[0].sentence, "10% von Intro geladen");
    EXPECT_EQ(steps[1].sentence, "Lade Intro mit 1.0 MB/s");
}

TEST(AnnouncementFilterTest, SpeaksTheProgressSummaryAtMostOncePerInterval) {
    AnnouncementFilter filter;
    const struct {
        std::string summary;
        bool enabled;
        int interval;
        double now;
        bool spoken;
    } steps[] = {
        // The first report starts the clock: nothing is said at the very start of a download.
        {"Intro: 1 percent.", true, 5, 0.0, false},
        {"Intro: 20 percent.", true, 5, 4.9, false},
        {"Intro: 30 percent.", true, 5, 5.0, true},
        {"2 downloads: 31 percent.", true, 5, 7.0, false},
        {"2 downloads: 50 percent.", true, 5, 10.0, true},
        // Off: silent, however long it has been.
        {"2 downloads: 60 percent.", false, 5, 30.0, false},
        // Nothing running any more; the next batch starts its own clock.
        {"", true, 5, 31.0, false},
        {"Outro: 5 percent.", true, 5, 32.0, false},
        {"Outro: 40 percent.", true, 5, 36.0, false},
        // A nonsensical interval counts as one second.
        {"Outro: 50 percent.", true, 0, 37.0, true},
        {"Outro: 55 percent.", true, -3, 37.5, false},
        {"Outro: 60 percent.", true, 0, 38.0, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.summary + " at " + std::to_string(step.now));
        const auto spoken = filter.progress(step.summary, step.enabled, step.interval, step.now);
        EXPECT_EQ(spoken.has_value(), step.spoken);
        if (spoken) {
            EXPECT_EQ(*spoken, step.summary);
        }
    }
    // A summary just spoken is not repeated by the status line saying the same.
    EXPECT_FALSE(filter.spoken("Outro: 60 percent.", true, 38.5));
}

DownloadItem running(const std::string& id, const std::string& title, double percent, long long eta,
                     std::string_view state = ITEM_DOWNLOADING) {
    DownloadItem item;
    item.id = id;
    item.title = title;
    item.state = std::string(state);
    item.progress = percent;
    item.eta = eta;
    return item;
}

TEST(ProgressSummaryTest, OneSentenceForEverythingRunning) {
    ProgressSummary summary;
    EXPECT_EQ(summary.sentence(), "");
    // Queued, or running without a percentage yet: nothing to say.
    summary.note(running("a", "tone", 0, 0));
    summary.note(running("b", "Outro", 0, 0, ITEM_QUEUED));
    EXPECT_EQ(summary.sentence(), "");

    summary.note(running("a", "tone", 45.6, 120));
    EXPECT_EQ(summary.sentence(), "tone: 45 percent, 2 minutes left.");
    summary.note(running("b", "Outro", 14.4, 0));
    // The average, and the longest time left.
    EXPECT_EQ(summary.sentence(), "2 downloads: 30 percent, 2 minutes left.");
    summary.note(running("a", "tone", 99.9, 3));
    summary.note(running("b", "Outro", 100.2, 0));
    EXPECT_EQ(summary.sentence(), "2 downloads: 99 percent, 3 seconds left.");
    // A download that is no longer downloading leaves the summary.
    summary.note(running("a", "tone", 100, 0, ITEM_CONVERTING));
    summary.note(running("b", "Outro", 50, 0));
    EXPECT_EQ(summary.sentence(), "Outro: 50 percent.");
    summary.note(running("b", "Outro", 50, 0, ITEM_FAILED));
    EXPECT_EQ(summary.sentence(), "");
}

TEST(ProgressSummaryTest, TimeLeftInWordsAUserWouldSay) {
    const struct {
        long long seconds;
        const char* words;
    } cases[] = {
        {0, ""},
        {-5, ""},
        {1, "1 second left"},
        {59, "59 seconds left"},
        {60, "1 minute left"},
        {89, "1 minute left"},
        {90, "2 minutes left"},
        {3569, "59 minutes left"},
        {3570, "1 hour left"},
        {3900, "1 hour 5 minutes left"},
        {7260, "2 hours 1 minute left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_left(c.seconds), c.words) << c.seconds;
    }
}

// A burst longer than the slots: the second start's "2 addresses received." followed at once by
// four sentences of the queue once lost its slot to the fifth before the screen reader read it.
TEST(NotificationSlotsTest, NoSlotIsRenamedBeforeItsSentenceHadItsHold) {
    constexpr double HOLD = 1.5;
    NotificationSlots slots(4, HOLD, 32);
    std::vector<std::optional<double>> renamed(4);
    std::vector<std::string> heard;
    const auto show = [&](const std::vector<NotificationSlots::Shown>& shown, double now) {
        for (const auto& one : shown) {
            ASSERT_LT(one.slot, renamed.size());
            if (renamed[one.slot]) {
                EXPECT_GE(now - *renamed[one.slot], HOLD) << one.sentence;
            }
            renamed[one.slot] = now;
            heard.push_back(one.sentence);
        }
    };
    std::vector<std::string> said;
    for (int i = 0; i < 9; ++i) {
        said.push_back("sentence " + std::to_string(i));
        show(slots.add(said.back(), 0.01 * i), 0.01 * i);
    }
    EXPECT_EQ(heard.size(), 4U);
    for (double now = 0.1; now < 10; now += 0.1) {
        show(slots.due(now), now);
    }
    EXPECT_EQ(heard, said);
    EXPECT_FALSE(slots.next_due(10).has_value());
}

TEST(NotificationSlotsTest, WaitingSentencesComeInOrderAndTheOldestGiveWay) {
    NotificationSlots slots(2, 1.0, 3);
    using Shown = std::vector<std::pair<std::size_t, std::string>>;
    const auto flat = [](const std::vector<NotificationSlots::Shown>& shown) {
        Shown out;
        for (const auto& one : shown) {
            out.emplace_back(one.slot, one.sentence);
        }
        return out;
    };
    EXPECT_EQ(flat(slots.add("A", 0.0)), (Shown{{0, "A"}}));
    EXPECT_EQ(flat(slots.add("B", 0.1)), (Shown{{1, "B"}}));
    EXPECT_EQ(flat(slots.add("C", 0.2)), Shown{});
    EXPECT_NEAR(slots.next_due(0.2).value(), 0.8, 1e-9);
    EXPECT_EQ(flat(slots.due(0.9)), Shown{});
    EXPECT_EQ(flat(slots.due(1.0)), (Shown{{0, "C"}}));
    EXPECT_FALSE(slots.next_due(1.0).has_value());
    // Four more while both slots hold theirs: only the newest three wait.
    for (const char* sentence : {"D", "E", "F", "G"}) {
        EXPECT_EQ(flat(slots.add(sentence, 1.05)), Shown{});
    }
    EXPECT_EQ(flat(slots.due(1.15)), (Shown{{1, "E"}}));
    EXPECT_EQ(flat(slots.due(1.9)), Shown{});
    EXPECT_EQ(flat(slots.due(2.0)), (Shown{{0, "F"}}));
    EXPECT_NEAR(slots.next_due(2.0).value(), 0.15, 1e-9);
    EXPECT_EQ(flat(slots.due(2.15)), (Shown{{1, "G"}}));
}

}  // namespace
}  // namespace tavisk
