// The application shell on Linux: start-up, the window registry, the
// handlers of page loads, close requests and exit, and the platform side of
// the native commands. Everything here runs on the GTK (UI) thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "core/access.h"
#include "core/bridge.h"
#include "core/commands.h"
#include "core/config.h"
#include "core/download.h"
#include "core/persistence.h"
#include "core/popups.h"
#include "linux/embedded.h"
#include "linux/gobject.h"

namespace kivo {

inline constexpr const char* kMainLabel = "kivo";

// What a caller asks the window builder for.
struct WindowRequest {
  std::string label;
  // Either a URL (popups, a restored last URL) or the configured text, which
  // may name a packaged local page.
  std::string initial;
  // True when `initial` is a URL to load as it is, not configured text.
  bool initial_is_url = false;
  bool visible = false;
  // For a popup: the web view that asked for it. The new web view is
  // related to it (same web process, a real window proxy for the opener)
  // and WebKit loads the requested page into it by itself.
  WebKitWebView* related_view = nullptr;
};

class App;

// One app window: a GtkWindow whose whole client area is one web view.
struct AppWindow {
  App* app = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
  // The document the web view has committed (not a load still in
  // progress) and the token the bridge gave it; the bridge's gate uses it.
  DocumentState document;
  bool load_in_progress = false;
  // The last main-frame load failed: the engine's error page follows.
  std::string failed_uri;
  // The top document's bridge said that it is opening a popup right now.
  bool popup_opening = false;
  PopupBudget popups;
  bool fullscreen = false;
};

class App final : public CommandHost {
 public:
  // Parses the documents, runs start-up and the event loop; returns the
  // process exit status.
  static int main(const embedded::Documents& documents);

  // Window registry.
  AppWindow* find_window(std::string_view label);
  AppWindow* window_for_view(WebKitWebView* view);
  const KivoConfig& config() const { return config_; }
  const WindowConfig& first_window() const { return config_.windows.front(); }
  const AccessRules& access() const { return access_; }
  Commands& commands() { return commands_; }
  const BridgeOrigins& bridge_origins() const { return bridge_origins_; }

  // Builds a window from the first window entry (hidden) with `label`.
  Result<AppWindow*> build_configured_window(const std::string& label);
  Result<AppWindow*> build_window(const WindowRequest& request);

  // Visibility helpers shared by the reveal paths.
  void reveal_once();
  void show_window(AppWindow& window, bool focus);
  static void reapply_window_icon(GtkWindow* window);
  void activate_from_second_start();

  // The new-window policy: answers a web view's request for a new window
  // with a popup window's web view, or refuses it (nullptr).
  WebKitWebView* on_new_window_request(AppWindow& opener, WebKitNavigationAction* action);
  // Opens a further app window on the configured start page; it appears at
  // its first page load or after 3 seconds. A failure is dropped silently.
  void open_further_window();
  std::string next_window_label();
  // Page-load, close-request and destroy events of a window.
  void on_page_loaded(AppWindow& window);
  bool on_close_request(AppWindow& window);  // true: the close is cancelled
  void on_destroyed(AppWindow& window);

  // CommandHost
  Status set_main_badge(std::optional<int64_t> count) override;
  void set_theme_all(Theme theme) override;
  Status set_zoom(std::string_view label, double factor) override;
  Status reload(std::string_view label) override;
  Status step_history(std::string_view label, HistoryStep step) override;
  Status evaluate_script(std::string_view label, std::string_view script) override;
  void quit_app() override;
  void log(std::string_view line) override;
  Result<std::filesystem::path> download_directory() override;
  std::optional<std::string> current_url(std::string_view label) override;
  void show_toast(std::string_view label, const std::string& script) override;
  void start_download(std::string_view label, TransferJob job,
                      std::function<void(TransferOutcome)> done) override;
  void record_download(const std::filesystem::path& file) override;
  std::optional<std::filesystem::path> last_download() override;
  void reveal_file(const std::filesystem::path& file, std::function<void(Status)> done) override;

  // Exits the event loop with `status` after the exit handler ran.
  void exit(int status);

 private:
  App(KivoConfig config, AppMetadata metadata, const embedded::Documents& documents);
  Status setup();
  // Runs `action` on the web view of `label` once the current call is over.
  Status after_reply(std::string_view label, void (*action)(WebKitWebView*));
  Result<WebKitWebContext*> web_context();
  void save_last_url();
  void save_window_state(AppWindow& window, const StateFlags& flags);
  void restore_window_state(AppWindow& window);
  std::filesystem::path app_config_dir() const;
  static void enable_wasm_features(WebKitSettings* settings);

  KivoConfig config_;
  AppMetadata metadata_;
  const embedded::Documents& documents_;
  AccessRules access_;
  Commands commands_{*this};
  BridgeOrigins bridge_origins_;
  std::string page_config_script_;
  std::map<std::string, std::unique_ptr<AppWindow>, std::less<>> windows_;
  GPtr<WebKitWebContext> context_;
  std::atomic<bool> revealed_{false};
  std::atomic<uint32_t> window_counter_{0};
  bool starts_hidden_ = false;
  StateFlags state_flags_;
  int exit_status_ = 0;
  bool exiting_ = false;
  LastDownloadSlot last_download_;
};

}  // namespace kivo
