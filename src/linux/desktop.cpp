#include "linux/desktop.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

#include "core/url.h"
#include "linux/gobject.h"

namespace kivo {
namespace {

GDBusConnection* session_bus(std::string& error) {
  GError* failure = nullptr;
  // g_bus_get_sync caches the connection for the process.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (!bus) {
    error = failure ? failure->message : "no session bus";
    if (failure) g_error_free(failure);
  }
  return bus;
}

std::vector<uint32_t>& shown_notifications() {
  static std::vector<uint32_t> ids;
  return ids;
}

void on_notification_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer) {
  guint32 id = 0, reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  auto& ids = shown_notifications();
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

}  // namespace

Result<GDBusConnection*> session_bus() {
  // GIO shares one connection per bus but keeps only a weak reference to
  // it: this reference keeps it (and every caller of g_bus_get) on the
  // same connection for the life of the process.
  static GDBusConnection* kept = nullptr;
  if (kept) return kept;
  std::string error;
  kept = session_bus(error);
  if (!kept) return fail(error);
  return kept;
}

Status set_launcher_badge(std::string_view desktop_id, std::optional<int64_t> count) {
  std::string error;
  GDBusConnection* bus = session_bus(error);
  if (!bus) return fail(error);
  const std::string app_uri = "application://" + std::string(desktop_id) + ".desktop";
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  GError* failure = nullptr;
  const gboolean sent = g_dbus_connection_emit_signal(
      bus, nullptr, "/com/kivo/LauncherEntry", "com.canonical.Unity.LauncherEntry", "Update",
      g_variant_new("(sa{sv})", app_uri.c_str(), &properties), &failure);
  if (sent) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!sent) {
    std::string message = failure ? failure->message : "signal not sent";
    if (failure) g_error_free(failure);
    return fail(message);
  }
  return {};
}

bool may_open_externally(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

void open_externally(std::string_view url, std::function<void(Status)> done) {
  if (!may_open_externally(url)) {
    done(fail("Refused to open '" + std::string(url) +
              "': only http, https, mailto and tel URLs are opened"));
    return;
  }
  auto callback = std::make_unique<std::function<void(Status)>>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      std::string(url).c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Status)>> done(
            static_cast<std::function<void(Status)>*>(data));
        GError* failure = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &failure)) {
          (*done)({});
        } else {
          std::string message = failure ? failure->message : "could not open the URL";
          if (failure) g_error_free(failure);
          (*done)(fail(message));
        }
      },
      callback.release());
}

void show_notification(std::string_view app_name, std::string_view title, std::string_view body,
                       std::string_view icon, std::function<void(Result<uint32_t>)> done) {
  std::string error;
  GDBusConnection* bus = session_bus(error);
  if (!bus) {
    done(fail(error));
    return;
  }
  static bool subscribed = false;
  if (!subscribed) {
    subscribed = true;
    g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.Notifications",
                                       "NotificationClosed", "/org/freedesktop/Notifications",
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_notification_closed,
                                       nullptr, nullptr);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  auto callback = std::make_unique<std::function<void(Result<uint32_t>)>>(std::move(done));
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", std::string(app_name).c_str(), 0u,
                    std::string(icon).c_str(), std::string(title).c_str(),
                    std::string(body).c_str(), nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<uint32_t>)>> done(
            static_cast<std::function<void(Result<uint32_t>)>*>(data));
        GError* failure = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
        if (!reply) {
          std::string message = failure ? failure->message : "notification not shown";
          if (failure) g_error_free(failure);
          (*done)(fail(message));
          return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        shown_notifications().push_back(id);
        (*done)(id);
      },
      callback.release());
  g_object_unref(bus);
}

std::vector<uint32_t> active_notifications() { return shown_notifications(); }

}  // namespace kivo
