#include "linux/webview_downloads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/download.h"
#include "core/download_transfer.h"
#include "core/popups.h"
#include "core/utf8.h"
#include "linux/app_window.h"
#include "linux/window_registry.h"
#include "glib/gutil.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

// Marks on a WebKitDownload: we cancelled it ourselves, or it failed (WebKit
// reports "finished" after "failed" too).
constexpr const char* kRefusedKey = "kivo-download-refused";
constexpr const char* kFailedKey = "kivo-download-failed";
// The path reserved for a download (see on_decide_destination).
constexpr const char* kReservedKey = "kivo-download-reserved";

// The label of the window that shows a download's messages (see
// on_download_started).
constexpr const char* kToastWindowKey = "kivo-download-toast-window";

// What every download's handlers work with, given as their data.
struct Downloads {
  WindowRegistry& windows;
  const KivoConfig& config;
};

void show_message(const Downloads& downloads, WebKitDownload* download, DownloadMessage message) {
  const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kToastWindowKey));
  AppWindow* window = label ? downloads.windows.find(label) : nullptr;
  if (!window) return;
  // These downloads have no page language: the environment decides.
  window->show_toast(
      toast_script(download_message(message, message_language(std::nullopt)), std::nullopt));
}

void refuse(const Downloads& downloads, WebKitDownload* download, const std::string& reason) {
  g_object_set_data(G_OBJECT(download), kRefusedKey, GINT_TO_POINTER(1));
  webkit_download_cancel(download);
  log_line("[Kivo] Failed to resolve download destination: " + reason);
  show_message(downloads, download, DownloadMessage::CannotSave);
}

// Reserves a free name in the download directory and hands it to WebKit, or
// cancels the download: nothing is saved unless a destination was found.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const Downloads& downloads = *static_cast<const Downloads*>(data);
  const std::string name = suggested && utf8::valid(suggested) ? suggested : "download";
  Result<fs::path> dir = download_directory(downloads.config);
  if (!dir) {
    refuse(downloads, download, dir.error());
    return TRUE;
  }
  const std::string target = (*dir / sanitize_file_name(name)).string();
  if (!utf8::valid(target)) {
    refuse(downloads, download, "Download destination is not valid UTF-8");
    return TRUE;
  }
  // The name is taken here, exclusively, as the download command takes its
  // names. Handing WebKit a name that only looked free is not safe: when a
  // file appears there first, WebKit fails the download and then deletes
  // the destination, which by then is somebody else's file. WebKit may only
  // replace the empty file reserved here, nothing else.
  Result<CreatedFile> reserved = create_download_file(target);
  if (!reserved) {
    refuse(downloads, download, "Failed to create file: " + reserved.error());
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
    log_line(std::string("[Kivo] Failed to remove partial download ") + path + ": " +
           std::strerror(errno));
  }
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  remove_reservation(download);
  if (g_object_get_data(G_OBJECT(download), kRefusedKey)) return;
  log_line(std::string("[Kivo] Download failed: ") + (error ? error->message : "unknown error"));
  if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return;
  }
  const bool file_side =
      error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION);
  show_message(*static_cast<const Downloads*>(data), download,
               file_side ? DownloadMessage::CannotSave : DownloadMessage::Failed);
}

// WebKitGTK shows no download indicator of its own, so the page tells the
// user that the file is in the download directory.
void on_download_finished(WebKitDownload* download, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;
  show_message(*static_cast<const Downloads*>(data), download, DownloadMessage::Saved);
}

// Chooses the window that shows the download's messages: the window whose
// web view started it, or the opener of a popup that this download leaves
// blank, which then closes.
void choose_toast_window(WindowRegistry& windows, WebKitDownload* download) {
  AppWindow* window = windows.of_view(webkit_download_get_web_view(download));
  if (!window) return;
  std::string label = window->label();
  AppWindow* opener = window->opener().empty() ? nullptr : windows.find(window->opener());
  if (download_window(!window->opener().empty(), window->document().url, opener != nullptr) ==
      DownloadWindow::ClosesForOpener) {
    label = opener->label();
    // Destroyed once the current signal is over: WebKit is still turning
    // its navigation into the download.
    windows.later(window->label(), [](AppWindow& popup) { popup.dismiss(); }, {}, G_PRIORITY_DEFAULT);
  }
  g_object_set_data_full(G_OBJECT(download), kToastWindowKey, g_strdup(label.c_str()), g_free);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  choose_toast_window(static_cast<Downloads*>(data)->windows, download);
  // Until a name is reserved, WebKit must not replace anything.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

}  // namespace

void attach_download_handler(WebKitWebContext* context, WindowRegistry& windows, const KivoConfig& config) {
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started),
                        box(Downloads{windows, config}), boxed_closure_destroy<Downloads>, GConnectFlags(0));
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
          log_line("[Kivo] Failed to show toast: " + take_error(error));
        }
      },
      nullptr);
}

}  // namespace kivo
