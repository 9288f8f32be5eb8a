// What page calls need from the platform, in two narrow ports: the window
// whose page made the call, and the services of the desktop and the app as a
// whole. The Linux backend implements them with GTK, WebKit and D-Bus;
// tests implement them with recorders. Every method runs on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download_transfer.h"
#include "core/notification_rules.h"
#include "core/result.h"

namespace kivo {

enum class Theme { Light, Dark };
enum class HistoryStep { Back, Forward };
// Which badge call set the main window's badge: the notifications' automatic
// count, the page's Badging API, or a clear.
enum class BadgeChange { Raised, Set, Cleared };

// The calling window and its web view.
class WindowPort {
 public:
  virtual ~WindowPort() = default;

  virtual const std::string& label() const = 0;
  // URL of the document the web view has committed; none before the first.
  virtual std::optional<std::string> document_url() const = 0;

  // The web view.
  virtual Status set_zoom(double factor) = 0;
  // Both take effect once the current call has been answered.
  virtual Status reload() = 0;
  virtual Status step_history(HistoryStep step) = 0;
  virtual Status evaluate_script(std::string_view script) = 0;
  // Evaluates a toast script in the page; failures are logged.
  virtual void show_toast(const std::string& script) = 0;
  virtual void toggle_devtools() = 0;
  virtual void print() = 0;
  // Runs `job` off the UI thread with this web view's cookies. `done` runs
  // back on the UI thread with the outcome and this window, or null when the
  // window has gone meanwhile.
  using TransferDone = std::function<void(TransferOutcome outcome, WindowPort* window)>;
  virtual void start_download(TransferJob job, TransferDone done) = 0;

  // The window.
  virtual void close() = 0;  // a close request: hide-on-close applies
  virtual Status start_dragging() = 0;
  virtual void toggle_maximize() = 0;
  virtual void maximize() = 0;
  virtual void minimize() = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual void set_resizable(bool resizable) = 0;
};

// The app as a whole and the desktop's services.
class DesktopPort {
 public:
  virtual ~DesktopPort() = default;

  // Badge of the main window ("kivo"): none removes it. Fails with
  // "Main window not found" or with the service's own error text. What is
  // shown also depends on the window titles (see BadgeSources).
  virtual Status set_main_badge(BadgeChange change, std::optional<int64_t> count) = 0;
  virtual Theme theme() const = 0;
  virtual void set_theme_all(Theme theme) = 0;
  virtual void quit_app() = 0;  // saves the window state, then exits with 0
  virtual void log(std::string_view line) = 0;  // one "[Kivo] ..." line

  // Opens an http(s), mailto or tel URL with the system's handler.
  virtual void open_uri(std::string_view url, std::function<void(Status)> done) = 0;

  // Downloads: the directory of the configuration (created), the last
  // finished download, and showing a file in the file manager.
  virtual Result<std::filesystem::path> download_directory() = 0;
  virtual void record_download(const std::filesystem::path& file) = 0;
  virtual std::optional<std::filesystem::path> last_download() = 0;
  virtual void reveal_file(const std::filesystem::path& file, std::function<void(Status)> done) = 0;

  // Desktop notifications. The notification.* operations' notification
  // from `window`, on the same path as send_notification (icon rule,
  // de-duplication, rate): `done` gets whether it was shown or suppressed,
  // or the service's error text.
  virtual void notify(WindowPort& window, std::string_view title, std::string_view body,
                      std::string_view icon,
                      std::function<void(Result<NotificationOutcome>)> done) = 0;
  // The service's ids of notify's notifications still on screen.
  virtual std::vector<uint32_t> active_notifications() = 0;
  // A page's notification from `window`; `done` gets the outcome or the
  // service's error text.
  virtual void send_notification(WindowPort& window, NotificationParams params,
                                 std::function<void(Result<NotificationOutcome>)> done) = 0;
  // Withdraws the window's notification with the page's id if it is still
  // on screen; nothing otherwise.
  virtual void close_notification(WindowPort& window, std::string_view id) = 0;
};

}  // namespace kivo
