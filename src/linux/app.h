// The application shell on Linux: start-up, the registry of windows by
// label, their lifecycle (reveal, close, exit), persistence of the last URL
// and the window state, and the app-wide side of page calls (DesktopPort).
// Everything here runs on the GTK (UI) thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/access.h"
#include "core/badge.h"
#include "core/bridge.h"
#include "core/config.h"
#include "core/download.h"
#include "core/page_calls.h"
#include "core/payload.h"
#include "core/persistence.h"
#include "core/recovery.h"
#include "core/ports.h"
#include "linux/app_window.h"
#include "linux/window_registry.h"
#include "linux/media_access.h"
#include "glib/gutil.h"

namespace kivo {

class CloseCoordinator;
class CookieKeeper;
class GlobalShortcut;
class LoginStart;
class NotificationCenter;
class QuietHours;
class Tray;

class App final : public DesktopPort, public WindowOwner {
 public:
  // Parses the documents, runs start-up and the event loop; returns the
  // process exit status.
  static int main(const payload::Contents& documents);
  ~App() override;

  // WindowOwner: what windows are built from and run their page calls with.
  const KivoConfig& config() const override { return config_; }
  const WindowConfig& first_window() const override { return config_.windows.front(); }
  const std::string& page_config_script() const override { return page_config_script_; }
  const BridgeOrigins& bridge_origins() const override { return bridge_origins_; }
  std::string window_title() const override;
  Result<WebKitWebContext*> web_context() override;
  WebKitUserContentManager* user_content() override;
  std::optional<Url> read_last_url() const override;
  const AccessRules& access() const override { return access_; }
  CallState& call_state() override { return call_state_; }
  DesktopPort& desktop() override { return *this; }
  WindowRegistry& windows() override { return windows_; }
  CrashReloadRecord& crash_record() override { return crash_record_; }
  AppWindow* open_popup(const std::string& url, WebKitWebView* opener) override;
  // Opens a further app window on the configured start page, or on `url`
  // (a window of the last session); it appears at its first page load or
  // after 3 seconds. A failure is dropped silently.
  void open_further_window(std::optional<std::string> url = std::nullopt);
  void activate_from_second_start(const std::string& activation_token);

  // The visibility operations that the tray, the activation shortcut and a
  // notification's click share. Each sets the reveal flag first.
  void mark_revealed() { revealed_ = true; }
  void hide_all();
  // Un-minimises and shows every window, then focuses the main window (or
  // another one without it).
  void show_all();
  // Hides all when a window is visible and not minimised, else shows all.
  void toggle_visibility();

  // WindowOwner: events of the windows.
  void on_page_loaded(AppWindow& window, std::string_view uri) override;
  void on_page_title(AppWindow& window, std::string_view title) override;
  void show_engine_notification(AppWindow& window, WebKitNotification* notification) override;
  bool may_notify(const AppWindow& window) const override;
  // The main window with hide_on_close hides; any other window closes once
  // its page lets it go.
  void on_close_request(AppWindow& window) override;
  void on_page_close(AppWindow& window) override;
  // The app's dialog asks.
  void on_leave_confirm(AppWindow& window, WebKitScriptDialog* dialog) override;
  void on_destroyed(AppWindow& window) override;
  // The remembered camera, microphone and screen answers of every window,
  // and the origin a media request of the window's committed document
  // speaks for (none: denied without asking).
  MediaStore& media_store() override;
  std::optional<std::string> media_requester(const AppWindow& window) const override;

  // Quits the way every quit does (tray, quit_app, a signal): saves what is
  // kept at quit, then closes each window through its page; Stay on any
  // page cancels the quit.
  void request_quit(const StateFlags& flags);
  // Exits the event loop with `status` after the exit handler ran.
  void exit(int status);

  // DesktopPort
  Status set_main_badge(BadgeChange change, std::optional<int64_t> count) override;
  Theme theme() const override;
  void set_theme_all(Theme theme) override;
  void quit_app() override;
  void log(std::string_view line) override;
  void open_uri(std::string_view url, std::function<void(Status)> done) override;
  Result<std::filesystem::path> download_directory() override;
  void record_download(const std::filesystem::path& file) override;
  std::optional<std::filesystem::path> last_download() override;
  void reveal_file(const std::filesystem::path& file, std::function<void(Status)> done) override;
  void notify(WindowPort& window, std::string_view title, std::string_view body,
              std::string_view icon, std::function<void(Result<NotificationOutcome>)> done) override;
  std::vector<uint32_t> active_notifications() override;
  void send_notification(WindowPort& window, NotificationParams params,
                         std::function<void(Result<NotificationOutcome>)> done) override;
  void close_notification(WindowPort& window, std::string_view id) override;

 private:
  App(KivoConfig config, AppMetadata metadata, const payload::Contents& documents);
  Status setup();
  void create_tray();
  void bind_shortcut();
  // Shows the badge that the sources decide on the launcher entry and the tray.
  Status show_badge();
  // Shows the badge again when a title's count moved it away from `before`.
  void badge_changed_from(std::optional<int64_t> before);
  // Builds, registers and restores a window; loads its start page.
  Result<AppWindow*> build_window(const WindowRequest& request);
  // A window on the configured start page, hidden, with `label`.
  Result<AppWindow*> build_configured_window(const std::string& label, WebKitWebView* shares_process_of = nullptr);
  WebKitWebView* further_window_process();
  std::string next_window_label();
  void reveal_once();
  // Saves state at a close request; true when the window hides instead.
  bool keep_on_close(AppWindow& window);
  // What every quit keeps, taken while all windows still exist.
  void save_before_quit(const StateFlags& flags);
  void save_last_url();
  void save_window_state(AppWindow& window, const StateFlags& flags);
  std::filesystem::path app_config_dir() const;

  KivoConfig config_;
  AppMetadata metadata_;
  const payload::Contents& documents_;
  AccessRules access_;
  CallState call_state_;
  BridgeOrigins bridge_origins_;
  std::string page_config_script_;
  WindowRegistry windows_;
  GPtr<WebKitWebContext> context_;
  std::unique_ptr<CookieKeeper> cookies_;  // none in incognito
  GPtr<WebKitUserContentManager> user_content_;
  std::atomic<bool> revealed_{false};
  std::atomic<uint32_t> window_counter_{0};
  bool starts_hidden_ = false;
  StateFlags state_flags_;
  int exit_status_ = 0;
  bool exiting_ = false;
  LastDownloadSlot last_download_;
  BadgeSources badge_sources_;
  std::unique_ptr<NotificationCenter> notifications_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<LoginStart> login_start_;
  std::unique_ptr<QuietHours> quiet_hours_;
  std::unique_ptr<GlobalShortcut> shortcut_;
  CrashReloadRecord crash_record_;
  std::unique_ptr<CloseCoordinator> closing_;
  std::unique_ptr<MediaStore> media_store_;  // made at the first media request
};

}  // namespace kivo
