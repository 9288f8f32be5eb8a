#include "linux/downloads.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/download.h"
#include "core/utf8.h"
#include "linux/app.h"
#include "linux/gobject.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

// Marks on a WebKitDownload: we cancelled it ourselves, or it failed (WebKit
// reports "finished" after "failed" too).
constexpr const char* kRefusedKey = "kivo-download-refused";
constexpr const char* kFailedKey = "kivo-download-failed";
// The path reserved for a download (see on_decide_destination).
constexpr const char* kReservedKey = "kivo-download-reserved";

void report(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// Runs `task` on the UI thread (the default main context). Safe from any
// thread; the task, and everything it owns, is also destroyed there.
void post_to_ui(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

/* Toasts and web-view downloads (UI thread). */

void show_message(WebKitWebView* view, DownloadMessage message) {
  if (!view) return;
  // These downloads have no page language: the environment decides.
  show_toast_in(view, toast_script(download_message(message, message_language(std::nullopt)),
                                   std::nullopt));
}

void refuse(WebKitDownload* download, const std::string& reason) {
  g_object_set_data(G_OBJECT(download), kRefusedKey, GINT_TO_POINTER(1));
  webkit_download_cancel(download);
  report("[Kivo] Failed to resolve download destination: " + reason);
  show_message(webkit_download_get_web_view(download), DownloadMessage::CannotSave);
}

// Reserves a free name in the download directory and hands it to WebKit, or
// cancels the download: nothing is saved unless a destination was found.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const App& app = *static_cast<const App*>(data);
  const std::string name = suggested && utf8::valid(suggested) ? suggested : "download";
  Result<fs::path> dir = download_directory(app.config());
  if (!dir) {
    refuse(download, dir.error());
    return TRUE;
  }
  const std::string target = (*dir / sanitize_file_name(name)).string();
  if (!utf8::valid(target)) {
    refuse(download, "Download destination is not valid UTF-8");
    return TRUE;
  }
  // The name is taken here, exclusively, as the download command takes its
  // names. Handing WebKit a name that only looked free is not safe: when a
  // file appears there first, WebKit fails the download and then deletes
  // the destination, which by then is somebody else's file. WebKit may only
  // replace the empty file reserved here, nothing else.
  Result<CreatedFile> reserved = create_download_file(target);
  if (!reserved) {
    refuse(download, "Failed to create file: " + reserved.error());
    return TRUE;
  }
  ::close(reserved->fd);
  g_object_set_data_full(G_OBJECT(download), kReservedKey, g_strdup(reserved->path.c_str()),
                         g_free);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, reserved->path.c_str());
  return TRUE;
}

// A failed download leaves nothing behind: whatever is at the reserved
// name is the reservation or a partial file.
void remove_reservation(WebKitDownload* download) {
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedKey));
  struct stat info {};
  if (!path || ::lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (::unlink(path) != 0) {
    report(std::string("[Kivo] Failed to remove partial download ") + path + ": " +
           std::strerror(errno));
  }
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  remove_reservation(download);
  if (g_object_get_data(G_OBJECT(download), kRefusedKey)) return;
  report(std::string("[Kivo] Download failed: ") + (error ? error->message : "unknown error"));
  if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return;
  }
  const bool file_side =
      error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION);
  show_message(webkit_download_get_web_view(download),
               file_side ? DownloadMessage::CannotSave : DownloadMessage::Failed);
}

// WebKitGTK shows no download indicator of its own, so the page tells the
// user that the file is in the download directory.
void on_download_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;
  show_message(webkit_download_get_web_view(download), DownloadMessage::Saved);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // Until a name is reserved, WebKit must not replace anything.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

/* Worker threads of the download command. */

// Threads still running, and the request to stop them at exit. Never
// destroyed: a worker may outlive the event loop by a moment.
struct Workers {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  std::atomic<bool> stopping{false};
};

Workers& workers() {
  static Workers* state = new Workers();
  return *state;
}

// One cookie read, handed from the worker to the UI thread and back.
struct CookieRead {
  App* app = nullptr;
  std::string label;
  std::string uri;
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::vector<CookieRecord> cookies;

  void finish(std::vector<CookieRecord> value) {
    std::lock_guard lock(mutex);
    cookies = std::move(value);
    done = true;
    ready.notify_all();
  }
};

SameSite same_site_of(SoupCookie* cookie) {
  switch (soup_cookie_get_same_site_policy(cookie)) {
    case SOUP_SAME_SITE_POLICY_STRICT:
      return SameSite::Strict;
    case SOUP_SAME_SITE_POLICY_LAX:
      return SameSite::Lax;
    case SOUP_SAME_SITE_POLICY_NONE:
      break;
  }
  return SameSite::None;
}

void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<CookieRead>> read(static_cast<std::shared_ptr<CookieRead>*>(data));
  GError* error = nullptr;
  GList* cookies =
      webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error) g_error_free(error);
  std::vector<CookieRecord> records;
  for (GList* item = cookies; item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    const char* name = soup_cookie_get_name(cookie);
    const char* value = soup_cookie_get_value(cookie);
    records.push_back({name ? name : "", value ? value : "", same_site_of(cookie)});
  }
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  (*read)->finish(std::move(records));
}

// The cookies that the web view `label` holds for `url`. Blocks the worker
// until the UI thread has read the web view's cookie store; none when the
// window is gone, the store has none, or the app is stopping.
std::vector<CookieRecord> cookies_for(App& app, const std::string& label, const Url& url) {
  auto read = std::make_shared<CookieRead>();
  read->app = &app;
  read->label = label;
  read->uri = url.href();
  post_to_ui([read] {
    AppWindow* window = read->app->find_window(read->label);
    if (!window) {
      read->finish({});
      return;
    }
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(window->view);
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data);
    webkit_cookie_manager_get_cookies(manager, read->uri.c_str(), nullptr, on_cookies,
                                      new std::shared_ptr<CookieRead>(read));
  });
  std::unique_lock lock(read->mutex);
  while (!read->done) {
    if (workers().stopping.load()) return {};
    read->ready.wait_for(lock, std::chrono::milliseconds(200));
  }
  return read->cookies;
}

using Done = std::function<void(TransferOutcome)>;

void worker(App* app, std::string label, TransferJob job, Done* done) {
  TransferOutcome outcome;
  try {
    const CookieLookup cookies = [app, &label](const Url& url) {
      return cookies_for(*app, label, url);
    };
    outcome = run_transfer(job, cookies, report, &workers().stopping);
  } catch (const std::exception& e) {
    outcome.error = std::string("Download failed: ") + e.what();
    outcome.toast = DownloadMessage::Failed;
  }
  // `done` holds the page's reply, which must be settled and released on
  // the UI thread.
  post_to_ui([done, outcome = std::move(outcome)] {
    std::unique_ptr<Done> owned(done);
    (*owned)(outcome);
  });
  Workers& state = workers();
  std::lock_guard lock(state.mutex);
  --state.running;
  state.idle.notify_all();
}

/* Reveal (UI thread). */

struct RevealRequest {
  fs::path file;
  std::function<void(Status)> done;
};

void open_folder(std::unique_ptr<RevealRequest> request) {
  GCharPtr uri(g_filename_to_uri(request->file.parent_path().c_str(), nullptr, nullptr));
  if (!uri) {
    request->done(fail("Cannot make a URI of " + request->file.parent_path().string()));
    return;
  }
  g_app_info_launch_default_for_uri_async(
      uri.get(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          request->done({});
          return;
        }
        std::string message = error ? error->message : "cannot open the folder";
        if (error) g_error_free(error);
        request->done(fail(message));
      },
      request.release());
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    request->done({});
    return;
  }
  // No file manager service on the bus: the folder alone still helps.
  if (error) g_error_free(error);
  open_folder(std::move(request));
}

}  // namespace

void attach_download_handler(WebKitWebContext* context, App& app) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

Result<fs::path> download_directory(const KivoConfig& config) {
  const auto home = []() -> Result<std::string> {
    const char* dir = g_get_home_dir();
    if (!dir || !*dir) return fail("The home folder is unknown");
    return std::string(dir);
  };
  const UserDirectories dirs{
      [home]() -> Result<std::string> {
        if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return std::string(dir);
        // No user-dirs entry: the folder that xdg-user-dirs would name.
        Result<std::string> base = home();
        if (!base) return base;
        return (fs::path(*base) / "Downloads").string();
      },
      home,
  };
  return resolve_download_dir(&config.download_dir, dirs);
}

void show_toast_in(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          report(std::string("[Kivo] Failed to show toast: ") + error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

void start_download_thread(App& app, std::string label, TransferJob job, Done done) {
  auto owned = std::make_unique<Done>(std::move(done));
  Workers& state = workers();
  {
    std::lock_guard lock(state.mutex);
    ++state.running;
  }
  try {
    std::thread(worker, &app, std::move(label), std::move(job), owned.get()).detach();
    owned.release();
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(state.mutex);
      --state.running;
    }
    TransferOutcome outcome;
    outcome.error = std::string("Failed to start the download: ") + e.what();
    outcome.toast = DownloadMessage::Failed;
    (*owned)(outcome);
  }
}

void stop_downloads() {
  Workers& state = workers();
  state.stopping = true;
  std::unique_lock lock(state.mutex);
  // Long enough for a transfer to notice and remove its partial file; a
  // stuck connect does not hold up the exit for longer.
  state.idle.wait_for(lock, std::chrono::seconds(5), [&] { return state.running == 0; });
}

void reveal_in_file_manager(const fs::path& file, std::function<void(Status)> done) {
  auto request = std::make_unique<RevealRequest>(RevealRequest{file, std::move(done)});
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  if (!bus || !uri) {
    if (error) g_error_free(error);
    if (bus) g_object_unref(bus);
    open_folder(std::move(request));
    return;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.get());
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, on_show_items, request.release());
  g_object_unref(bus);
}

}  // namespace kivo
