/*
 * Turns download and playlist events into desktop notifications. An event method first asks
 * _enabled whether the event may be shown, then builds a translated text and passes it to notify,
 * the one place that calls the notifier. Both pointers given to the constructor may be null:
 * without settings the events count as switched on, and without a notifier nothing is shown. The
 * markup escaping at the end shares no state with the helper.
 */
#include "app/utils/notifications.h"

#include <algorithm>

#include "app/app_info.h"
#include "app/core/translation.h"

namespace tavisk {

namespace {

constexpr const char* SECTION = "notifications";

// Only a boolean false turns a switch off. Any other type counts as on, so the text "false" or the
// number 0 still lets notifications through.
bool switch_is_on(const Settings& settings, const char* key) {
    const Json value = settings.get(SECTION, key);
    return value.is_boolean() ? value.get<bool>() : true;
}

}  // namespace

NotificationHelper::NotificationHelper(Notifier* notifier, const Settings* settings)
    : notifier_(notifier), settings_(settings) {}

bool NotificationHelper::_enabled(const char* event_key) const {
    if (settings_ == nullptr) {
        return true;
    }
    // Both switches must be on: with "enabled" true and "notify_failed" false, failures stay
    // silent while other events still show.
    return switch_is_on(*settings_, "enabled") && switch_is_on(*settings_, event_key);
}

void NotificationHelper::download_started(const std::string& title) {
    if (_enabled("notify_started")) {
        notify(APP_NAME, tr_format("Download started: {title}", fmt::arg("title", title)));
    }
}

void NotificationHelper::download_completed(const std::string& title, const std::string& filepath) {
    if (!_enabled("notify_completed")) {
        return;
    }
    notify(APP_NAME, filepath.empty()
                         ? tr_format("Download completed: {title}", fmt::arg("title", title))
                         : tr_format("Download completed: {title}\nSaved to {path}",
                                     fmt::arg("title", title), fmt::arg("path", filepath)));
}

void NotificationHelper::download_failed(const std::string& title, const std::string& error) {
    if (!_enabled("notify_failed")) {
        return;
    }
    notify(APP_NAME,
           error.empty() ? tr_format("Download failed: {title}", fmt::arg("title", title))
                         : tr_format("Download failed: {title}\n{error}", fmt::arg("title", title),
                                     fmt::arg("error", error)),
           NotificationIcon::warning);
}

void NotificationHelper::download_cancelled(const std::string& title) {
    if (_enabled("notify_cancelled")) {
        notify(APP_NAME, tr_format("Download cancelled: {title}", fmt::arg("title", title)));
    }
}

// When nothing failed, total picks the plural form. It is raised to at least 0 first, because -1
// cast to an unsigned 64-bit number would become 18446744073709551615.
void NotificationHelper::playlist_completed(int total, int success, int failed) {
    if (!_enabled("notify_playlist")) {
        return;
    }
    // TRANSLATORS: the English says "items" for one item too; use your language's forms.
    const std::string message =
        failed == 0 ? trn_format("Playlist completed: {success} of {total} items downloaded.",
                                 "Playlist completed: {success} of {total} items downloaded.",
                                 static_cast<std::uint64_t>(std::max(total, 0)),
                                 fmt::arg("success", success), fmt::arg("total", total))
                    : tr_format("Playlist completed: {success} downloaded, {failed} failed.",
                                fmt::arg("success", success), fmt::arg("failed", failed));
    notify(APP_NAME, message);
}

// Whatever show throws ends here, so the caller gets no sign that a message was not shown.
void NotificationHelper::notify(const std::string& title, const std::string& message,
                                NotificationIcon icon) {
    if (notifier_ == nullptr) {
        return;
    }
    try {
        notifier_->show(title, message, icon);
    } catch (...) {
        // The desktop's notification service is optional; a download must not fail over it.
    }
}

// One pass over the input, so the ampersands it writes are not escaped again: a<b becomes a&lt;b.
// Apply it once only, as a second call would turn &lt; into &amp;lt;. Bytes of multi-byte UTF-8
// characters never equal these five ASCII characters and pass unchanged.
std::string escape_notification_markup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace tavisk
