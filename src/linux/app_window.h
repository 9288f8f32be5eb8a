// One app window: a GtkWindow whose whole client area is one web view,
// built from the first window entry. The window owns its GTK and WebKit
// objects and their signal handlers, keeps the state of the document its
// web view has committed (which the page bridge decides on), and serves
// page calls as the calling window (WindowPort). Everything here runs on the
// UI thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "core/access.h"
#include "core/badge.h"
#include "core/bridge.h"
#include "core/config.h"
#include "core/keys.h"
#include "core/page_calls.h"
#include "core/persistence.h"
#include "core/popups.h"
#include "core/ports.h"
#include "core/recovery.h"
#include "core/result.h"
#include "core/url.h"
#include "core/window_rules.h"
#include "glib/gutil.h"
#include "linux/media_access.h"
#include "linux/recovery.h"

namespace kivo {

class AppWindow;
class WindowRegistry;

// What a window needs from its owner (the app): what it is built from, what
// its page calls run with, and where it reports its events. The window
// reaches the app through this alone.
class WindowOwner {
 public:
  // What windows are built from.
  virtual const KivoConfig& config() const = 0;
  virtual const WindowConfig& first_window() const = 0;
  virtual const std::string& page_config_script() const = 0;
  virtual const BridgeOrigins& bridge_origins() const = 0;
  // The entry's title, else the product name, else nothing.
  virtual std::string window_title() const = 0;
  virtual Result<WebKitWebContext*> web_context() = 0;
  // The user-content manager of every web view, built with the first window.
  virtual WebKitUserContentManager* user_content() = 0;
  // The usable last URL of the main window, if any (reported otherwise).
  virtual std::optional<Url> read_last_url() const = 0;

  // What page calls are decided and run with.
  virtual const AccessRules& access() const = 0;
  virtual CallState& call_state() = 0;
  virtual DesktopPort& desktop() = 0;
  virtual WindowRegistry& windows() = 0;
  // The reloads after web-process crashes, shared by every window.
  virtual CrashReloadRecord& crash_record() = 0;

  // Events of the windows.
  virtual void on_page_loaded(AppWindow& window, std::string_view uri) = 0;
  virtual void on_page_title(AppWindow& window, std::string_view title) = 0;
  virtual void show_engine_notification(AppWindow& window, WebKitNotification* notification) = 0;
  // Whether the window's committed document may show notifications.
  virtual bool may_notify(const AppWindow& window) const = 0;
  // The remembered camera, microphone and screen answers, and the origin a
  // media request of the window's committed document speaks for (none:
  // denied without asking).
  virtual MediaStore& media_store() = 0;
  virtual std::optional<std::string> media_requester(const AppWindow& window) const = 0;
  // A close request (title bar, keys, a page call).
  virtual void on_close_request(AppWindow& window) = 0;
  // The page let its window go (an answered close request) or called
  // window.close() itself.
  virtual void on_page_close(AppWindow& window) = 0;
  // The page's beforeunload objects to leaving.
  virtual void on_leave_confirm(AppWindow& window, WebKitScriptDialog* dialog) = 0;
  // GTK destroys the window; nothing of it may be used after.
  virtual void on_destroyed(AppWindow& window) = 0;
  // Builds a popup for `url` related to `opener` (WebKit loads the page
  // into it), registered and visible; null when it cannot be built.
  virtual AppWindow* open_popup(const std::string& url, WebKitWebView* opener) = 0;

 protected:
  ~WindowOwner() = default;
};

// Whether showing a window also brings it to the front.
enum class Focus { Take, Leave };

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
  // For a further window of the app: a web view whose web process the new
  // one shares. Unlike a popup, the window loads its start page itself.
  WebKitWebView* shares_process_of = nullptr;
};

class AppWindow final : public WindowPort {
 public:
  // Builds the window and its web view, with every handler attached; it
  // loads nothing yet (see load_start_page).
  static Result<std::unique_ptr<AppWindow>> create(WindowOwner& owner, const WindowRequest& request);
  // The user-content manager that every web view of the app shares: the
  // page config, the bridge, the page scripts, and the bridge's message
  // handler, which hands each message to the window that sent it.
  static GPtr<WebKitUserContentManager> build_user_content(WindowOwner& owner);
  ~AppWindow() override;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  GtkWindow* gtk_window() const { return window_.get(); }
  WebKitWebView* view() const { return view_.get(); }
  const DocumentState& document() const { return document_; }

  // The first navigation, once the window is registered and every handler
  // is in place; a popup's page is loaded by WebKit itself.
  void load_start_page();

  // A popup's opener: the label of the window whose page asked for it;
  // empty for every other window.
  const std::string& opener() const { return opener_; }
  void set_opener(std::string label) { opener_ = std::move(label); }
  // Destroys the window without a close request (no hide-on-close, no
  // saved state): for a window that never showed a page.
  void dismiss();

  void set_title(const std::string& title);
  bool is_visible() const;
  // Un-minimises, shows, re-applies the window icon and, with Focus::Take,
  // brings the window to the front: with `activation_token` (a launch's
  // XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID, a notification's
  // ActivationToken) when one came with the request, as the window's
  // startup id. On Wayland a mapped window without the focus is mapped
  // anew (shows_by_mapping_anew).
  void show(Focus focus, const std::string& activation_token = {});
  void hide();
  void minimize_and_hide();
  // What the visibility toggle goes by: shown, minimised as the display
  // server reports it, and focused.
  WindowPresence presence() const { return {is_visible(), minimized_, focused_}; }
  bool is_active() const { return gtk_window_is_active(window_.get()); }
  // The urgency hint (taskbar attention) until the window is focused.
  void request_attention();
  // Maximised, visible, decorated and fullscreen as they are; the size and
  // position of the normal state (the current ones while the window is in
  // it). No position where the display server places windows (Wayland).
  WindowState state() const;
  // Applies what a saved state holds.
  void restore(const WindowState& state);
  // Sets the app's default icon list on the window.
  void reapply_icon();
  // The URL the window shows, or the one a runtime page stands in for.
  std::optional<std::string> wanted_url() const;
  // The runtime page for this window, when it shows one.
  std::optional<std::string> recovery_page(RecoveryPage page) const;
  // What a bridge message for this window's committed document meets
  // (answer_bridge_message).
  BridgeReceiver bridge_receiver();

  // WindowPort
  const std::string& label() const override { return label_; }
  std::optional<std::string> document_url() const override;
  Status set_zoom(double factor) override;
  Status reload() override;
  Status step_history(HistoryStep step) override;
  Status evaluate_script(std::string_view script) override;
  void show_toast(const std::string& script) override;
  void toggle_devtools() override;
  void print() override;
  void start_download(TransferJob job, TransferDone done) override;
  void close() override;
  Status start_dragging() override;
  void toggle_maximize() override;
  void maximize() override;
  void minimize() override;
  bool is_fullscreen() const override { return fullscreen_; }
  void set_fullscreen(bool fullscreen) override;
  void set_resizable(bool resizable) override;

 private:
  AppWindow(WindowOwner& owner, std::string label);
  void connect_signals();
  // Runs `action` on this window's web view once the current call is over.
  Status after_reply(void (*action)(WebKitWebView*));
  void on_load_changed(WebKitLoadEvent event);
  void on_uri_changed();
  // A key press that neither the page nor the web view consumed.
  bool on_key_left_by_page(const GdkEventKey& event);
  void run_key_action(KeyAction action);
  // Runs a fixed call of the page scripts in the top document's page world.
  void call_page(std::string_view call);
  // The new-window policy for this window's page: the popup's web view, or
  // null to refuse.
  WebKitWebView* on_new_window_request(WebKitNavigationAction* action);

  WindowOwner& owner_;
  std::string label_;
  std::string opener_;
  GPtr<GtkWindow> window_;
  GPtr<WebKitWebView> view_;
  StartUrl start_;
  bool loads_itself_ = false;  // a popup: WebKit loads the requested page
  bool destroyed_ = false;
  bool fullscreen_ = false;
  bool minimized_ = false;
  bool focused_ = false;
  // A page element (a video, say) fills the screen.
  bool page_fullscreen_ = false;
  // The size (and, under X11, the position) of the normal state, which the
  // window state saves; the idle task that settles a configure.
  NormalGeometry normal_geometry_;
  guint settle_source_ = 0;
  void on_configure();
  void on_state_changed(GdkWindowState state);
  HeldKeys held_keys_;

  // The document the web view has committed (not a load still in progress)
  // and the token the bridge gave it; the bridge's gate decides on it.
  DocumentState document_;
  bool load_in_progress_ = false;
  // The last main-frame load failed: the engine's error page follows.
  std::string failed_uri_;
  // The top document's bridge said that it is opening a popup right now.
  bool popup_opening_ = false;
  PopupBudget popups_;
  // Crash reloads, the offline page and retries.
  std::unique_ptr<WindowRecovery> recovery_;
  // The camera, microphone and screen prompt above the web view.
  std::unique_ptr<MediaPrompt> media_;
};

// Whether the display server tells a window that it is minimised: an X11
// window manager does, a Wayland compositor never does.
bool display_reports_minimized();

}  // namespace kivo
