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

#include "core/bridge.h"
#include "core/keys.h"
#include "core/page_calls.h"
#include "core/persistence.h"
#include "core/popups.h"
#include "core/ports.h"
#include "core/result.h"
#include "core/window_rules.h"
#include "glib/gutil.h"
#include "linux/media_access.h"
#include "linux/recovery.h"

namespace kivo {

class App;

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

class AppWindow final : public WindowPort {
 public:
  // Builds the window and its web view, with every handler attached; it
  // loads nothing yet (see load_start_page).
  static Result<std::unique_ptr<AppWindow>> create(App& app, const WindowRequest& request);
  // The user-content manager that every web view of the app shares: the
  // page config, the bridge, the page scripts, and the bridge's message
  // handler, which hands each message to the window that sent it.
  static GPtr<WebKitUserContentManager> build_user_content(App& app);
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
  // Un-minimises, shows, re-applies the window icon and, with `focus`,
  // brings the window to the front: with `activation_token` (a launch's
  // XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID, a notification's
  // ActivationToken) when one came with the request, as the window's
  // startup id. On Wayland a mapped window without the focus is mapped
  // anew (shows_by_mapping_anew).
  void show(bool focus, const std::string& activation_token = {});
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
  AppWindow(App& app, std::string label);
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

  App& app_;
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

// The app window whose web view `view` is, if any.
AppWindow* window_of_view(App& app, WebKitWebView* view);

// Whether the display server tells a window that it is minimised: an X11
// window manager does, a Wayland compositor never does.
bool display_reports_minimized();

}  // namespace kivo
