#include "linux/app_window.h"

#include <gdk/gdkwayland.h>

#include <chrono>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/url.h"
#include "core/window_options.h"
#include "linux/bridge.h"
#include "linux/basic_auth.h"
#include "linux/context_menu.h"
#include "linux/display.h"
#include "linux/embedded.h"
#include "linux/session.h"
#include "linux/transfers.h"
#include "linux/webview_downloads.h"
#include "linux/window_registry.h"

namespace kivo {
namespace {

enum class Frames { All, Top };

// The page-script bundle after the page config and the page bridge, in
// injection order, as scripts/bundle.txt lists it. A script with a `wanted`
// option is injected only when the first window's entry has it on.
struct PageScript {
  const char* file;
  Frames frames;
  bool WindowConfig::*wanted;
};

constexpr PageScript kPageScripts[] = {
#include "page_script_order.inc"
};

// A script for the page's own world, or for `world` when given; with
// `allowed`, only documents whose URL one of those patterns admits get it.
void add_script(WebKitUserContentManager* content, const std::string& source, Frames frames,
                const char* world = nullptr, const std::vector<std::string>* allowed = nullptr) {
  std::vector<const char*> patterns;
  if (allowed) {
    for (const std::string& pattern : *allowed) patterns.push_back(pattern.c_str());
    patterns.push_back(nullptr);
  }
  const auto injected = frames == Frames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                              : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  const char* const* allow_list = allowed ? patterns.data() : nullptr;
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), injected,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               allow_list, nullptr)
            : webkit_user_script_new(source.c_str(), injected,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                     nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::optional<Monitor> primary_monitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{static_cast<double>(area.width) * scale, static_cast<double>(area.height) * scale,
                 static_cast<double>(scale)};
}

void enable_wasm_features(WebKitSettings* settings) {
  // WebGPU is a feature switch of the engine. WebKit has no switch for
  // SharedArrayBuffer: it offers it to cross-origin-isolated pages, which is
  // what WebAssembly threads need anyway.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "WebGPU") {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  webkit_feature_list_unref(features);
}

GPtr<WebKitSettings> view_settings(const WindowOwner& owner) {
  const WindowConfig& entry = owner.first_window();
  auto settings = GPtr<WebKitSettings>::adopt(webkit_settings_new());
  const std::string& user_agent = owner.config().user_agent.current();
  if (!user_agent.empty()) webkit_settings_set_user_agent(settings.get(), user_agent.c_str());
  // Developer extras ("Inspect Element" in every context menu) stay off
  // until a page granted webview.toggleDevtools asks for the inspector.
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // Every popup request reaches the new-window policy, which decides; the
  // engine's own popup blocker would refuse those made without a gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  // No script gets at the clipboard without a user gesture, in any document
  // or frame: the setting is one for the whole page, frames of other sites
  // included, and it lets "paste" run without a key press. The user's
  // Ctrl+C, Ctrl+X and Ctrl+V (Ctrl+Shift+V too) in fields, editable
  // elements and page selections are the web view's own key bindings, which
  // need no permission; a page that cancels the key keeps it.
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  // No page cache: Back loads the page anew. A page revived from the cache
  // finds the requests it had on the way failed, and a site that schedules
  // its next check only on an answer never checks again.
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
  // For the memory benchmarks only (BENCHMARKS.md, "Memory levers"): the
  // page cache back on, to weigh it against the figures without it.
  if (const char* lever = g_getenv("KIVO_BENCH_PAGE_CACHE"); lever && std::string_view(lever) == "1") {
    webkit_settings_set_enable_page_cache(settings.get(), TRUE);
  }
  if (entry.enable_wasm) enable_wasm_features(settings.get());
  // Camera and microphone (getUserMedia, MediaRecorder) for the app's own
  // documents; each request goes through the window's prompt.
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  // The engine's fake camera and microphone, for the functional tests
  // only: a machine under test has no capture devices. Nothing else reads
  // this variable.
  if (const char* mock = g_getenv("KIVO_TEST_MOCK_CAPTURE"); mock && std::string_view(mock) == "1") {
    webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);
  }
  return settings;
}

}  // namespace

// The app's one user-content manager: the page config for every frame; the
// bridge's two halves for the top document of the allowed origins only; then
// the page scripts in their fixed order; and the bridge's handler. A web view
// built related to another one (a popup, a page of the site opened in a new
// window) posts its bridge messages to its opener's handler, whatever
// manager it was given, so a handler cannot tell which web view sent a
// message. With one manager for all, every window gets the same scripts and
// every message the same handler, which finds the sending window by the
// document token the message carries; it keeps working after the opener
// has closed.
GPtr<WebKitUserContentManager> AppWindow::build_user_content(WindowOwner& owner) {
  auto content = GPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  add_script(content.get(), owner.page_config_script(), Frames::All);
  const BridgeOrigins& origins = owner.bridge_origins();
  add_script(content.get(), bridge_world_script(origins.origins), Frames::Top, kBridgeWorld,
             &origins.url_patterns);
  add_script(content.get(), std::string(embedded::page_script("bridge.js")), Frames::Top, nullptr,
             &origins.url_patterns);
  for (const PageScript& script : kPageScripts) {
    if (!script.wanted || owner.first_window().*script.wanted) {
      add_script(content.get(), std::string(embedded::page_script(script.file)), script.frames);
    }
  }
  register_bridge_handler(content.get());
  const std::string message_signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content.get(), message_signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto& owner = *static_cast<WindowOwner*>(data);
                     const Reply answer = bridge_reply(value, reply);
                     // A web view built related to another posts to this one
                     // handler; the message's token names the window whose
                     // committed document sent it.
                     const ReceiverOf receiver_of =
                         [&owner](std::string_view token) -> std::optional<BridgeReceiver> {
                       AppWindow* sender = owner.windows().of_document(token);
                       if (!sender) return std::nullopt;
                       return sender->bridge_receiver();
                     };
                     answer_bridge_message(bridge_message_text(value), owner.access(), receiver_of, answer);
                     return TRUE;
                   }),
                   &owner);
  return content;
}

AppWindow::AppWindow(WindowOwner& owner, std::string label) : owner_(owner), label_(std::move(label)) {}

Result<std::unique_ptr<AppWindow>> AppWindow::create(WindowOwner& owner, const WindowRequest& request) {
  Result<WebKitWebContext*> context = owner.web_context();
  if (!context) return fail(context.error());
  const WindowConfig& entry = owner.first_window();
  std::unique_ptr<AppWindow> window(new AppWindow(owner, request.label));

  std::string initial = request.initial;
  bool initial_is_url = request.initial_is_url;
  if (request.label == kMainLabel && entry.restores_last_url()) {
    if (std::optional<Url> last = owner.read_last_url()) {
      initial = last->href();
      initial_is_url = true;
    }
  }
  window->start_ = resolve_start_url(initial, initial_is_url);
  window->loads_itself_ = request.related_view != nullptr;

  window->window_ = GPtr<GtkWindow>::ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* gtk_window = window->window_.get();
  gtk_window_set_title(gtk_window, owner.window_title().c_str());
  gtk_window_set_resizable(gtk_window, entry.resizable);
  if (entry.maximize) gtk_window_maximize(gtk_window);
  const Size size = initial_inner_size(entry, primary_monitor(gtk_window));
  gtk_window_set_default_size(gtk_window, static_cast<int>(size.width), static_cast<int>(size.height));
  if (entry.always_on_top) gtk_window_set_keep_above(gtk_window, TRUE);
  if (entry.fullscreen) gtk_window_fullscreen(gtk_window);
  if (entry.hide_window_decorations) gtk_window_set_decorated(gtk_window, FALSE);
  // The theme is one setting for all windows; a window of a dark_mode
  // entry sets it as it is built.
  if (entry.dark_mode) owner.desktop().set_theme_all(Theme::Dark);

  WebKitUserContentManager* content = owner.user_content();
  GPtr<WebKitSettings> settings = view_settings(owner);
  WebKitWebView* related = request.related_view ? request.related_view : request.shares_process_of;
  auto* view = static_cast<GObject*>(
      related
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                         "user-content-manager", content, "settings", settings.get(), nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context, "user-content-manager",
                         content, "settings", settings.get(), nullptr));
  window->view_ = GPtr<WebKitWebView>::ref(WEBKIT_WEB_VIEW(view));
  // The minimum is the page's: a size request on the web view, from which
  // GTK derives the window's minimum with whatever frame it draws itself
  // (the client-side title bar and shadow on Wayland). Geometry hints on
  // the window would count that frame in and leave the page smaller.
  if (std::optional<Size> minimum = minimum_inner_size(entry)) {
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(minimum->width),
                                static_cast<int>(minimum->height));
  }
  window->media_ = std::make_unique<MediaPrompt>(owner.media_store());
  gtk_container_add(GTK_CONTAINER(gtk_window), window->media_->wrap(GTK_WIDGET(view)));
  gtk_widget_show(GTK_WIDGET(view));
  window->connect_signals();
  attach_context_menu_filter(window->view_.get());
  attach_sign_in(window->view_.get(), gtk_window, owner.config(), owner.bridge_origins());
  window->recovery_ = std::make_unique<WindowRecovery>(owner.crash_record(), *window);
  return window;
}

AppWindow::~AppWindow() {
  // Handlers first: nothing may reach this object while it goes.
  recovery_.reset();
  if (settle_source_) g_source_remove(settle_source_);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void AppWindow::connect_signals() {
  GtkWindow* window = window_.get();
  WebKitWebView* view = view_.get();
  // A close request never destroys the window itself: the window hides
  // (hide-on-close) or its page is asked first and "close" follows.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    auto* self = static_cast<AppWindow*>(data);
    self->owner_.on_close_request(*self);
    return TRUE;
  }), this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
    auto* self = static_cast<AppWindow*>(data);
    self->destroyed_ = true;
    // The app drops this window now; nothing of it may be used after.
    self->owner_.on_destroyed(*self);
  }), this);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* self = static_cast<AppWindow*>(data);
                     self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     self->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     self->focused_ = (event->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
                     self->on_state_changed(event->new_window_state);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
                     static_cast<AppWindow*>(data)->on_configure();
                     return FALSE;
                   }),
                   this);
  // The browser keys. WebKit hands every key press the page did not
  // consume (no preventDefault on its keydown, in whatever frame has the
  // focus) back to the window once the web process has answered; the
  // window's default handler finds nobody else for it and the handler
  // connected after it acts. Presses and releases are seen first as they
  // happen, so that a held key acts once.
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
    static_cast<AppWindow*>(data)->held_keys_.press(event->hardware_keycode, event->time);
    return FALSE;
  }), this);
  g_signal_connect(window, "key-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
    static_cast<AppWindow*>(data)->held_keys_.release(event->hardware_keycode);
    return FALSE;
  }), this);
  g_signal_connect_after(window, "key-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                           return static_cast<AppWindow*>(data)->on_key_left_by_page(*event) ? TRUE : FALSE;
                         }),
                         this);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
    static_cast<AppWindow*>(data)->page_fullscreen_ = true;
    return FALSE;
  }), this);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
    static_cast<AppWindow*>(data)->page_fullscreen_ = false;
    return FALSE;
  }), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
                     return FALSE;
                   }),
                   this);
  // The badge may follow an unread count in the page's title.
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<AppWindow*>(data);
    const char* title = webkit_web_view_get_title(view);
    self->owner_.on_page_title(*self, title ? title : "");
  }), this);
  // The engine's own notifications of this page (one that the page script
  // did not replace) take the app's notification path.
  g_signal_connect(view, "show-notification",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNotification* notification, gpointer data) -> gboolean {
                     auto* self = static_cast<AppWindow*>(data);
                     self->owner_.show_engine_notification(*self, notification);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) -> gboolean {
                     auto* self = static_cast<AppWindow*>(data);
                     if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
                       self->media_->on_request(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request),
                                                self->owner_.media_requester(*self));
                       return TRUE;
                     }
                     if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
                     if (self->owner_.may_notify(*self)) {
                       webkit_permission_request_allow(request);
                     } else {
                       webkit_permission_request_deny(request);
                     }
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    static_cast<AppWindow*>(data)->on_load_changed(event);
  }), this);
  // The engine follows a failed main-frame load with an error page of its
  // own under the failed URL; that page runs no bridge call whatever its
  // origin.
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                  gpointer data) -> gboolean {
                     if (classify_load_failure(error) != LoadFailure::Stopped && uri) {
                       static_cast<AppWindow*>(data)->failed_uri_ = uri;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "notify::uri", G_CALLBACK(+[](WebKitWebView*, GParamSpec*, gpointer data) {
    static_cast<AppWindow*>(data)->on_uri_changed();
  }), this);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                     WebKitWebView* popup = static_cast<AppWindow*>(data)->on_new_window_request(action);
                     return popup ? GTK_WIDGET(popup) : nullptr;
                   }),
                   this);
  // The page's requested position and size arrive with the window
  // properties, which are complete once WebKit says the popup may be shown.
  g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* view, gpointer data) {
    GtkWindow* window = static_cast<AppWindow*>(data)->window_.get();
    GdkRectangle requested{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &requested);
    if (requested.width > 0 && requested.height > 0) {
      gtk_window_resize(window, requested.width, requested.height);
    }
    if (requested.x != 0 || requested.y != 0) gtk_window_move(window, requested.x, requested.y);
  }), this);
  // "close" comes when the page let a close request go, and for
  // window.close() from the page (or its opener), which is a close request
  // like any other, so hide-on-close of the main window still applies.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
    auto* self = static_cast<AppWindow*>(data);
    self->owner_.on_page_close(*self);
  }), this);
  // A page's beforeunload that objects to leaving gets the app's dialog;
  // the other script dialogs keep the engine's own.
  g_signal_connect(view, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
                     const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
                     if (type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
                     auto* self = static_cast<AppWindow*>(data);
                     self->owner_.on_leave_confirm(*self, dialog);
                     return TRUE;
                   }),
                   this);
}

void AppWindow::load_start_page() {
  if (loads_itself_) return;
  // A window that is not shown yet (it is revealed at the first load, or it
  // starts in the tray) still gives its page the window's size: realizing
  // it allocates the default size to the web view, so the page's first
  // scripts do not see a 0x0 viewport.
  if (!gtk_widget_get_visible(GTK_WIDGET(window_.get()))) gtk_widget_realize(GTK_WIDGET(window_.get()));
  webkit_web_view_load_uri(view_.get(), start_.uri.c_str());
}

// The one load handler of the web view: the committed document and its
// bridge token, and what a finished load does to the window.
void AppWindow::on_load_changed(WebKitLoadEvent event) {
  if (recovery_) recovery_->on_load_changed(event);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      load_in_progress_ = true;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      // A new document: calls of the previous one no longer carry the
      // current token and are refused wherever they arrive.
      const char* uri = webkit_web_view_get_uri(view_.get());
      document_.url = uri ? uri : "";
      document_.token = new_document_token();
      document_.error_page = !failed_uri_.empty() && failed_uri_ == document_.url;
      failed_uri_.clear();
      popup_opening_ = false;
      load_in_progress_ = false;
      give_document_token(view_.get(), document_.token);
      media_->document_changed();
      break;
    }
    case WEBKIT_LOAD_FINISHED: {
      load_in_progress_ = false;
      const char* uri = webkit_web_view_get_uri(view_.get());
      owner_.on_page_loaded(*this, uri ? uri : "");
      break;
    }
  }
}

// Same-document navigations (fragments, pushState) change the URI without a
// load and can never change the origin. A change of origin here is a load
// that has only started (WebKit reports the target of an API load at once,
// while the old document still runs); the commit will tell.
void AppWindow::on_uri_changed() {
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri || load_in_progress_) return;
  Result<Url> current = Url::parse(document_.url);
  Result<Url> next = Url::parse(uri);
  if (current && next && same_origin(*current, *next)) document_.url = uri;
}

BridgeReceiver AppWindow::bridge_receiver() {
  return BridgeReceiver{label_, document_, CallContext{*this, owner_.desktop(), owner_.call_state()}, popup_opening_};
}

namespace {

uint32_t key_modifiers(guint state) {
  uint32_t modifiers = 0;
  if (state & GDK_SHIFT_MASK) modifiers |= kModShift;
  if (state & GDK_CONTROL_MASK) modifiers |= kModControl;
  if (state & GDK_MOD1_MASK) modifiers |= kModAlt;
  if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) modifiers |= kModSuper;
  if (state & GDK_HYPER_MASK) modifiers |= kModHyper;
  if (state & GDK_META_MASK) modifiers |= kModMeta;
  return modifiers;
}

}  // namespace

bool AppWindow::on_key_left_by_page(const GdkEventKey& event) {
  const char* name = gdk_keyval_name(event.keyval);
  if (!name) return false;
  const WindowConfig& entry = owner_.first_window();
  const KeySwitches switches{.web_shortcuts = !entry.disabled_web_shortcuts, .find = entry.enable_find};
  const KeyAction action = browser_key_action(name, key_modifiers(event.state), switches);
  if (action == KeyAction::None) return false;
  if (held_keys_.press(event.hardware_keycode, event.time) == HeldKeys::Press::Fresh) run_key_action(action);
  return true;
}

void AppWindow::run_key_action(KeyAction action) {
  WebKitWebView* view = view_.get();
  switch (action) {
    case KeyAction::None:
      return;
    case KeyAction::Back:
      webkit_web_view_go_back(view);
      return;
    case KeyAction::Forward:
      webkit_web_view_go_forward(view);
      return;
    case KeyAction::Reload:
      webkit_web_view_reload(view);
      return;
    case KeyAction::ReloadBypassingCache:
      webkit_web_view_reload_bypass_cache(view);
      return;
    // The zoom level is the page's: the event script keeps it per origin in
    // the page's local storage and applies it. Find is the find script's.
    case KeyAction::ZoomIn:
    case KeyAction::ZoomOut:
    case KeyAction::ZoomReset:
    case KeyAction::Find:
    case KeyAction::FindNext:
    case KeyAction::FindPrevious:
      call_page(page_call_of(action));
      return;
    case KeyAction::CloseWindow:
      close();
      return;
    case KeyAction::Quit:
      owner_.desktop().quit_app();
      return;
    case KeyAction::CopyAddress: {
      const char* uri = webkit_web_view_get_uri(view);
      if (!uri) return;
      GtkClipboard* clipboard =
          gtk_clipboard_get_for_display(gtk_widget_get_display(GTK_WIDGET(view)), GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, uri, -1);
      return;
    }
    // F11 first leaves the page's own fullscreen (a video, say).
    case KeyAction::ToggleFullscreen:
      if (page_fullscreen_) {
        call_page(kLeavePageFullscreenCall);
      } else {
        set_fullscreen(!fullscreen_);
      }
      return;
  }
}

void AppWindow::call_page(std::string_view call) {
  webkit_web_view_evaluate_javascript(view_.get(), call.data(), static_cast<gssize>(call.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

WebKitWebView* AppWindow::on_new_window_request(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string requested = uri ? uri : "";
  const PopupRequest popup{requested, webkit_navigation_action_is_user_gesture(action) != FALSE,
                           popup_opening_};
  // One signal of the top document admits one popup.
  popup_opening_ = false;
  switch (decide_popup(owner_.first_window().new_window, popup, popups_,
                       std::chrono::steady_clock::now())) {
    case PopupDecision::Open:
      break;
    case PopupDecision::RefusedNotBlank:
      return nullptr;
    case PopupDecision::RefusedWithoutGesture:
      log_line("[Kivo] Refused a popup that was not opened by a user gesture: " + requested);
      return nullptr;
    case PopupDecision::RefusedTooMany:
      log_line("[Kivo] Refused a popup: window " + label_ + " opened too many at once");
      return nullptr;
  }
  AppWindow* window = owner_.open_popup(requested, view_.get());
  if (!window) return nullptr;
  window->set_opener(label_);
  note_popup(*window, requested);
  window->set_title(popup_title(requested));
  window->show(Focus::Take);
  return window->view();
}

void AppWindow::dismiss() { gtk_widget_destroy(GTK_WIDGET(window_.get())); }

void AppWindow::set_title(const std::string& title) {
  gtk_window_set_title(window_.get(), title.c_str());
}

bool display_reports_minimized() {
  GdkDisplay* display = gdk_display_get_default();
  return !(display && GDK_IS_WAYLAND_DISPLAY(display));
}

bool AppWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_.get())); }

void AppWindow::show(Focus focus, const std::string& activation_token) {
  if (shows_by_mapping_anew(presence(), display_reports_minimized())) hide();
  gtk_window_deiconify(window_.get());
  gtk_widget_show(GTK_WIDGET(window_.get()));
  reapply_icon();
  if (focus == Focus::Leave) return;
  // On the shown window GTK hands the id to the display server (and, on
  // X11, takes the launch's time from it); set before the first map, it
  // would only end the startup notification.
  if (!activation_token.empty()) gtk_window_set_startup_id(window_.get(), activation_token.c_str());
  gtk_window_present(window_.get());
}

void AppWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_.get())); }

void AppWindow::minimize_and_hide() {
  gtk_window_iconify(window_.get());
  hide();
}

void AppWindow::request_attention() {
  if (!gtk_window_is_active(window_.get())) gtk_window_set_urgency_hint(window_.get(), TRUE);
}

void AppWindow::reapply_icon() {
  GList* icons = gtk_window_get_default_icon_list();
  if (icons) {
    gtk_window_set_icon_list(window_.get(), icons);
    g_list_free(icons);
  }
}

std::optional<std::string> AppWindow::wanted_url() const {
  if (recovery_) {
    if (std::optional<std::string> wanted = recovery_->wanted_url()) return wanted;
  }
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri) return std::nullopt;
  return std::string(uri);
}

std::optional<std::string> AppWindow::recovery_page(RecoveryPage page) const {
  return recovery_ ? recovery_->page_html(page) : std::nullopt;
}

namespace {

constexpr GdkWindowState kNotNormal = static_cast<GdkWindowState>(
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);

// Only an X11 window manager places a window where the app asks; Wayland
// compositors place windows themselves and report no position.
bool places_windows_as_asked(GtkWindow* window) {
  return is_x11_display(gtk_widget_get_display(GTK_WIDGET(window)));
}

NormalGeometry::Geometry current_geometry(GtkWindow* window) {
  NormalGeometry::Geometry now;
  gtk_window_get_size(window, &now.width, &now.height);
  if (places_windows_as_asked(window)) {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    now.x = x, now.y = y;
  }
  return now;
}

bool in_normal_state(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return !gdk_window || (gdk_window_get_state(gdk_window) & kNotNormal) == 0;
}

}  // namespace

void AppWindow::on_configure() {
  GtkWindow* window = window_.get();
  normal_geometry_.configured(current_geometry(window), in_normal_state(window));
  // Settled once the events that came with this one (a state change, say)
  // have been handled: an idle task runs after every pending event.
  if (!settle_source_) {
    settle_source_ = run_idle([this] {
      settle_source_ = 0;
      normal_geometry_.settled();
    });
  }
}

void AppWindow::on_state_changed(GdkWindowState state) {
  normal_geometry_.state_changed((state & kNotNormal) == 0);
}

WindowState AppWindow::state() const {
  GtkWindow* window = window_.get();
  WindowState current;
  const std::optional<NormalGeometry::Geometry> normal =
      in_normal_state(window) ? std::optional(current_geometry(window)) : normal_geometry_.last();
  if (normal) {
    current.width = normal->width;
    current.height = normal->height;
    current.x = normal->x;
    current.y = normal->y;
  }
  current.maximized = gtk_window_is_maximized(window) != FALSE;
  current.visible = is_visible();
  current.decorated = gtk_window_get_decorated(window) != FALSE;
  current.fullscreen = fullscreen_;
  return current;
}

void AppWindow::restore(const WindowState& state) {
  GtkWindow* window = window_.get();
  if (state.width && state.height && *state.width > 0 && *state.height > 0) {
    gtk_window_set_default_size(window, *state.width, *state.height);
  }
  if (state.x && state.y && places_windows_as_asked(window)) gtk_window_move(window, *state.x, *state.y);
  if (state.maximized.value_or(false)) gtk_window_maximize(window);
  if (state.decorated) gtk_window_set_decorated(window, *state.decorated);
  if (state.fullscreen.value_or(false)) gtk_window_fullscreen(window);
}

// Page calls on this window.

std::optional<std::string> AppWindow::document_url() const {
  // The committed document is the one that made the call; the web view's
  // URI may already name a load that has only started.
  if (!document_.url.empty()) return document_.url;
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri) return std::nullopt;
  return std::string(uri);
}

Status AppWindow::set_zoom(double factor) {
  webkit_web_view_set_zoom_level(view_.get(), factor);
  return {};
}

// History steps and reloads are scheduled after the current call has been
// answered, so that the calling page sees its reply before it goes away.
Status AppWindow::reload() {
  return after_reply([](WebKitWebView* view) { webkit_web_view_reload(view); });
}

Status AppWindow::step_history(HistoryStep step) {
  if (step == HistoryStep::Back) {
    return after_reply([](WebKitWebView* view) { webkit_web_view_go_back(view); });
  }
  return after_reply([](WebKitWebView* view) { webkit_web_view_go_forward(view); });
}

Status AppWindow::after_reply(void (*action)(WebKitWebView*)) {
  owner_.windows().later(label_, [action](AppWindow& window) { action(window.view()); });
  return {};
}

Status AppWindow::evaluate_script(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

void AppWindow::show_toast(const std::string& script) { show_toast_in(view_.get(), script); }

// The web view's developer extras are off: they are what puts "Inspect
// Element" into every context menu. They are on only while the inspector
// that a granted page asked for is open.
void AppWindow::toggle_devtools() {
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_.get());
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    return;
  }
  if (!g_object_get_data(G_OBJECT(inspector), "kivo-closed-handler")) {
    g_object_set_data(G_OBJECT(inspector), "kivo-closed-handler", GINT_TO_POINTER(1));
    g_signal_connect_object(inspector, "closed",
                            G_CALLBACK(+[](WebKitWebInspector*, gpointer data) {
                              webkit_settings_set_enable_developer_extras(WEBKIT_SETTINGS(data),
                                                                          FALSE);
                            }),
                            settings, GConnectFlags(0));
  }
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_web_inspector_show(inspector);
}

void AppWindow::print() {
  auto operation = GPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view_.get()));
  webkit_print_operation_run_dialog(operation.get(), window_.get());
}

void AppWindow::start_download(TransferJob job, TransferDone done) {
  start_transfer(owner_.windows(), label_, std::move(job), std::move(done));
}

void AppWindow::close() { gtk_window_close(window_.get()); }

Status AppWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("No pointer to drag the window with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_.get(), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

void AppWindow::toggle_maximize() {
  GtkWindow* window = window_.get();
  gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
}

void AppWindow::maximize() { gtk_window_maximize(window_.get()); }

void AppWindow::minimize() { gtk_window_iconify(window_.get()); }

void AppWindow::set_fullscreen(bool fullscreen) {
  fullscreen ? gtk_window_fullscreen(window_.get()) : gtk_window_unfullscreen(window_.get());
}

void AppWindow::set_resizable(bool resizable) { gtk_window_set_resizable(window_.get(), resizable); }

}  // namespace kivo
