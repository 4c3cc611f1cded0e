#pragma once

#include <string>
#include <string_view>

#include "app/config/settings.h"

namespace tavisk {

enum class NotificationIcon { information, warning };

// Shows one desktop notification; the GUI layer implements it. Must not throw.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void show(const std::string& title, const std::string& message,
                      NotificationIcon icon) = 0;
};

// Turns download events into desktop notifications, each one subject to the user's switches in
// the "notifications" section: the master switch "enabled" and the event's own key. A switch
// that is missing, or holds anything but true or false, counts as on.
class NotificationHelper {
  public:
    // settings may be null (then every event is enabled); notifier may be null (then nothing is
    // shown). Both must outlive the helper.
    NotificationHelper(Notifier* notifier, const Settings* settings);

    void download_started(const std::string& title);
    void download_completed(const std::string& title, const std::string& filepath = "");
    void download_failed(const std::string& title, const std::string& error = "");
    void download_cancelled(const std::string& title);
    void playlist_completed(int total, int success, int failed);

    // Shows one notification, whatever the switches say. A notifier that throws anyway is
    // ignored: a notification is never worth a failed download.
    void notify(const std::string& title, const std::string& message,
                NotificationIcon icon = NotificationIcon::information);

  private:
    bool _enabled(const char* event_key) const;

    Notifier* notifier_;
    const Settings* settings_;
};

// The text with "&", "<", ">", '"' and "'" written as entities: a notification server that reads
// markup must show a title taken from a web page as text, never as a link or a format.
std::string escape_notification_markup(std::string_view text);

}  // namespace tavisk
