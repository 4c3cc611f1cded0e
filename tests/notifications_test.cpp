// Download events turned into desktop notifications: the texts, the user's switches and a
// notifier that misbehaves.

#include "app/utils/notifications.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_info.h"

#include "test_support.h"

namespace tavisk {
namespace {

struct Shown {
    std::string title;
    std::string message;
    NotificationIcon icon;
};

// Stands in for the desktop by keeping each call's arguments in order, so a test can check the
// count and the texts after the events have fired.
class RecordingNotifier : public Notifier {
  public:
    void show(const std::string& title, const std::string& message,
              NotificationIcon icon) override {
        shown.push_back({title, message, icon});
    }
    std::vector<Shown> shown;
};

// The position in this list is the link between switch, event and text: fire_every_event and the
// expected texts in EachEventHasItsOwnSwitch use the same order, so a new event has to go to the
// same place in all three.
const char* const EVENT_KEYS[] = {"notify_started", "notify_completed", "notify_failed",
                                  "notify_cancelled", "notify_playlist"};

// Fires one event of each kind, in the order of EVENT_KEYS.
void fire_every_event(NotificationHelper& helper) {
    helper.download_started("a");
    helper.download_completed("b");
    helper.download_failed("c");
    helper.download_cancelled("d");
    helper.playlist_completed(1, 1, 0);
}

// Cuts each message at its second space, which leaves the kind of event without the title. In
// "Download started: a" the spaces are at 8 and 17, so the first 17 characters remain: "Download
// started:". A message with fewer than two spaces is kept whole.
std::vector<std::string> first_words(const std::vector<Shown>& shown) {
    std::vector<std::string> words;
    for (const auto& s : shown) {
        words.push_back(s.message.substr(0, s.message.find(' ', s.message.find(' ') + 1)));
    }
    return words;
}

// The order of the members matters: settings_ is built on the folder of dir_, and helper_ takes
// the addresses of notifier_ and settings_. Members are destroyed in reverse, so the helper goes
// before the objects it points to.
class NotificationHelperTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    Settings settings_{dir_.path()};
    RecordingNotifier notifier_;
    NotificationHelper helper_{&notifier_, &settings_};
};

TEST_F(NotificationHelperTest, EachEventShowsItsMessageUnderTheApplicationsName) {
    const auto info = NotificationIcon::information;
    const auto warning = NotificationIcon::warning;
    const struct {
        const char* name;
        std::function<void(NotificationHelper&)> fire;
        std::string message;
        NotificationIcon icon;
    } cases[] = {
        {"started", [](auto& h) { h.download_started("Song"); }, "Download started: Song", info},
        {"completed without a path", [](auto& h) { h.download_completed("Song"); },
         "Download completed: Song", info},
        {"completed with its path",
         [](auto& h) { h.download_completed("Song", "/music/Song.mp3"); },
         "Download completed: Song\nSaved to /music/Song.mp3", info},
        {"failed without an error", [](auto& h) { h.download_failed("Song"); },
         "Download failed: Song", warning},
        {"failed with its error", [](auto& h) { h.download_failed("Song", "HTTP Error 404"); },
         "Download failed: Song\nHTTP Error 404", warning},
        {"cancelled", [](auto& h) { h.download_cancelled("Song"); }, "Download cancelled: Song",
         info},
        {"playlist without failures", [](auto& h) { h.playlist_completed(12, 12, 0); },
         "Playlist completed: 12 of 12 items downloaded.", info},
        {"playlist with failures", [](auto& h) { h.playlist_completed(12, 9, 3); },
         "Playlist completed: 9 downloaded, 3 failed.", info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One notifier serves all rows; without the reset the count below would include the events
        // of earlier rows.
        notifier_.shown.clear();
        c.fire(helper_);
        // This has to stop the test on failure, because the next checks index the first element.
        ASSERT_EQ(notifier_.shown.size(), 1u);
        EXPECT_EQ(notifier_.shown[0].title, APP_NAME);
        EXPECT_EQ(notifier_.shown[0].message, c.message);
        EXPECT_EQ(notifier_.shown[0].icon, c.icon);
    }
}

TEST_F(NotificationHelperTest, MasterSwitchOffSilencesEveryEvent) {
    settings_.set("notifications", "enabled", false);
    fire_every_event(helper_);
    EXPECT_TRUE(notifier_.shown.empty());
}

// Each switch silences its own event and no other.
TEST_F(NotificationHelperTest, EachEventHasItsOwnSwitch) {
    const std::vector<std::string> all = {
        "Download started:", "Download completed:", "Download failed:", "Download cancelled:",
        "Playlist completed:"};
    for (std::size_t i = 0; i < std::size(EVENT_KEYS); ++i) {
        SCOPED_TRACE(EVENT_KEYS[i]);
        settings_.set("notifications", EVENT_KEYS[i], false);
        notifier_.shown.clear();
        fire_every_event(helper_);
        auto expected = all;
        // With i = 2 this drops "Download failed:" and leaves the other four in order, so a switch
        // wired to the wrong event shows up as a difference.
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
        EXPECT_EQ(first_words(notifier_.shown), expected);
        // Switched back on, so that in the next round just one event is silent.
        settings_.set("notifications", EVENT_KEYS[i], true);
    }
}

// A switch the file lacks, or one holding something other than true or false, counts as on;
// so does every switch when there is no settings store at all.
TEST_F(NotificationHelperTest, MissingOrUnreadableSwitchesCountAsOn) {
    Json& section = *settings_.get("notifications");
    section.erase("enabled");
    section.erase("notify_started");
    // A string, a number and a null, none of them a boolean. A looser conversion could read them
    // as off, and then fewer than five messages would appear.
    section["notify_completed"] = "no";
    section["notify_failed"] = 0;
    section["notify_cancelled"] = nullptr;
    fire_every_event(helper_);
    EXPECT_EQ(notifier_.shown.size(), 5u);

    // An empty section also takes away notify_playlist, which the first round left untouched.
    settings_.get("notifications")->clear();
    notifier_.shown.clear();
    fire_every_event(helper_);
    EXPECT_EQ(notifier_.shown.size(), 5u);

    RecordingNotifier other;
    NotificationHelper without_settings(&other, nullptr);
    fire_every_event(without_settings);
    EXPECT_EQ(other.shown.size(), 5u);
}

TEST(NotificationHelperFailureTest, NotifierFailuresAndAbsenceAreHarmless) {
    struct ThrowingNotifier : Notifier {
        void show(const std::string&, const std::string&, NotificationIcon) override {
            // Counted before the throw, so the total tells how often show was reached although no
            // call returns normally.
            ++calls;
            throw std::runtime_error("no notification service");
        }
        int calls = 0;
    } throwing;
    test::LogCapture log;

    NotificationHelper helper(&throwing, nullptr);
    fire_every_event(helper);
    helper.notify("Title", "text");
    // Five events and one direct notify. A helper that gave up after the first exception would
    // stop at 1, and one that let it through would end the test.
    EXPECT_EQ(throwing.calls, 6);

    NotificationHelper silent(nullptr, nullptr);
    fire_every_event(silent);
    // The capture was opened before either helper existed, so this covers both the notifier that
    // throws and the one that is absent: neither leaves a line in the log.
    EXPECT_TRUE(log.lines().empty());
}

TEST(NotificationMarkupTest, TitlesFromPagesStayText) {
    // The five markup characters become entities, while the line break and the accented letter
    // pass through. The ampersands of the new entities must not be escaped again, or "&lt;" would
    // turn into "&amp;lt;".
    EXPECT_EQ(escape_notification_markup("Rock & Roll <a href=\"x\">'live'</a>\nCafé"),
              "Rock &amp; Roll &lt;a href=&quot;x&quot;&gt;&apos;live&apos;&lt;/a&gt;\nCafé");
    EXPECT_EQ(escape_notification_markup("plain"), "plain");
}

}  // namespace
}  // namespace tavisk
