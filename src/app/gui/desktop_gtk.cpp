#include <deque>
#include <gio/gio.h>
#include <string_view>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/notifmsg.h>

#include "app/app_info.h"
#include "app/gui/desktop.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"

namespace tavisk {

namespace {

// The desktop's notification service: the session bus and what the server can show, both learnt
// without blocking. Notifications go out one at a time, each after the server has answered the
// one before, and wait in order meanwhile: a playlist queued all at once would otherwise put
// a thousand calls in the bus's buffers together. All of it runs on the GUI thread, where GIO
// delivers the answers.
struct NotificationService {
    enum class State { idle, connecting, ready, unavailable };
    State state = State::idle;
    GDBusConnection* bus = nullptr;
    bool markup = false;
    struct Pending {
        std::string title;
        std::string message;
        NotificationIcon icon;
    };
    std::deque<Pending> pending;
    bool sending = false;
};

NotificationService& service() {
    static NotificationService instance;
    return instance;
}

void send_next();

void send(const NotificationService& svc, const std::string& title, const std::string& message,
          NotificationIcon icon) {
    const std::string body = svc.markup ? escape_notification_markup(message) : message;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", APP_NAME, 0U,
                      icon == NotificationIcon::warning ? "dialog-warning" : "dialog-information",
                      title.c_str(), body.c_str(), nullptr, &hints, -1);
    g_dbus_connection_call(
        svc.bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            if (GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
                g_variant_unref(reply);
            }
            if (error != nullptr) {
                g_error_free(error);  // no service, or it refused: nothing to tell anyone
            }
            service().sending = false;
            send_next();
        },
        nullptr);
}

void send_next() {
    auto& svc = service();
    if (svc.state == NotificationService::State::unavailable) {
        svc.pending.clear();
        return;
    }
    if (svc.state != NotificationService::State::ready || svc.sending || svc.pending.empty()) {
        return;
    }
    const auto next = std::move(svc.pending.front());
    svc.pending.pop_front();
    svc.sending = true;
    send(svc, next.title, next.message, next.icon);
}

void flush_pending() {
    send_next();
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer) {
    auto& svc = service();
    GError* error = nullptr;
    if (GVariant* reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
        GVariantIter* capabilities = nullptr;
        g_variant_get(reply, "(as)", &capabilities);
        const gchar* capability = nullptr;
        while (g_variant_iter_loop(capabilities, "&s", &capability)) {
            svc.markup = svc.markup || std::string_view(capability) == "body-markup";
        }
        g_variant_iter_free(capabilities);
        g_variant_unref(reply);
    }
    if (error != nullptr) {
        // A server that cannot say what it shows may still show: assume it reads markup, so
        // that a title is escaped rather than interpreted.
        svc.markup = true;
        g_error_free(error);
    }
    svc.state = NotificationService::State::ready;
    flush_pending();
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
    auto& svc = service();
    GError* error = nullptr;
    svc.bus = g_bus_get_finish(result, &error);
    if (svc.bus == nullptr) {
        if (error != nullptr) {
            g_error_free(error);
        }
        svc.state = NotificationService::State::unavailable;
        flush_pending();
        return;
    }
    g_dbus_connection_call(svc.bus, "org.freedesktop.Notifications",
                           "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                           "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities, nullptr);
}

}  // namespace

DesktopNotifier::DesktopNotifier(wxWindow* parent) : parent_(parent) {}

void DesktopNotifier::show(const std::string& title, const std::string& message,
                           NotificationIcon icon) {
    auto& svc = service();
    switch (svc.state) {
        case NotificationService::State::ready:
            svc.pending.push_back({title, message, icon});
            send_next();
            return;
        case NotificationService::State::unavailable:
            return;
        case NotificationService::State::idle:
            svc.state = NotificationService::State::connecting;
            g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
            [[fallthrough]];
        case NotificationService::State::connecting:
            svc.pending.push_back({title, message, icon});
            return;
    }
}

bool open_with_desktop(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
    bool opened = false;
    if (uri != nullptr) {
        opened = gtk_show_uri_on_window(nullptr, uri, GDK_CURRENT_TIME, &error) != FALSE;
        g_free(uri);
    }
    if (!opened) {
        logger()->warn("Could not open {}: {}", path_to_utf8(path),
                       error != nullptr ? error->message : "unknown error");
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    return opened;
}

void set_desktop_identity() {
    // The application id on Wayland, and the name of the windows that GTK makes on its own.
    g_set_prgname(APP_ID);
}

void set_window_class(wxTopLevelWindow* window) {
    // A GTK window takes its class when it is made, before the program could name it; the
    // desktop matches the entry's StartupWMClass against the class the window shows.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(GTK_WINDOW(window->GetHandle()), APP_ID, APP_ID);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void end_menu_mode(wxTopLevelWindow* /*closing*/) {
    // GTK's menus are windows of their own that go with the closing window; no loop is left.
}

}  // namespace tavisk
