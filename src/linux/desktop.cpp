#include "linux/desktop.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

#include "core/url.h"
#include "glib/gutil.h"

namespace kivo {
namespace {

using Done = std::function<void(Status)>;

// Opens `uri` with the desktop's default handler; `done` runs on the UI
// thread with the outcome.
void launch_default(const std::string& uri, Done done) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto done = unbox<Done>(data);
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*done)({});
        } else {
          (*done)(fail(take_error(error, "could not open the URL")));
        }
      },
      box(std::move(done)));
}

// The URL as the handler gets it: parsed and serialised again, so that
// what the page wrote (surrounding spaces, line breaks, tabs, backslashes)
// never reaches the handler's command line as it is. Nothing for what is
// not a URL of the schemes that may leave the app.
std::optional<std::string> external_url(std::string_view text) {
  auto parsed = Url::parse(text);
  if (!parsed) return std::nullopt;
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
    return std::nullopt;
  }
  return parsed->href();
}

// Without a file manager service, the folder alone still helps.
void open_folder(const std::filesystem::path& file, Done done) {
  GCharPtr uri(g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr));
  if (!uri) {
    done(fail("Cannot make a URI of " + file.parent_path().string()));
    return;
  }
  launch_default(uri.get(), std::move(done));
}

}  // namespace

Result<GDBusConnection*> session_bus() {
  // GIO keeps one connection per process; every service here shares it.
  GError* error = nullptr;
  auto bus = GPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return fail(take_error(error, "no session bus"));
  // The first connection is kept; a later call's reference to the same one
  // goes with `bus`.
  static GPtr<GDBusConnection> held = std::move(bus);
  return held.get();
}

Status set_launcher_badge(std::string_view desktop_id, std::optional<int64_t> count) {
  Result<GDBusConnection*> bus = session_bus();
  if (!bus) return fail(bus.error());
  const std::string app_uri = "application://" + std::string(desktop_id) + ".desktop";
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(*bus, nullptr, "/com/kivo/LauncherEntry",
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", app_uri.c_str(), &properties),
                                     &error)) {
    return fail(take_error(error, "signal not sent"));
  }
  // No flush: the bus thread sends the signal on its own, and a page whose
  // unread count in the title changes with every message would otherwise
  // block the UI thread and wake the bus thread once more for each.
  return {};
}

bool may_open_externally(std::string_view url) { return external_url(url).has_value(); }

void open_externally(std::string_view url, Done done) {
  const std::optional<std::string> href = external_url(url);
  if (!href) {
    done(fail("Refused to open '" + std::string(url) +
              "': only http, https, mailto and tel URLs are opened"));
    return;
  }
  launch_default(*href, std::move(done));
}

void reveal_in_file_manager(const std::filesystem::path& file, Done done) {
  Result<GDBusConnection*> bus = session_bus();
  GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  if (!bus || !uri) {
    open_folder(file, std::move(done));
    return;
  }
  struct Request {
    std::filesystem::path file;
    Done done;
  };
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.get());
  g_dbus_connection_call(
      *bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto request = unbox<Request>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
          request->done({});
          return;
        }
        take_error(error);
        open_folder(request->file, std::move(request->done));
      },
      box(Request{file, std::move(done)}));
}


}  // namespace kivo
