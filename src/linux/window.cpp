// The window builder: one GtkWindow holding one WebKitWebView, configured
// from the first window entry.
#include <glib/gstdio.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/url.h"
#include "core/window_options.h"
#include "linux/app.h"
#include "linux/bridge.h"
#include "linux/local_pages.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

enum class Frames { All, Top };

// The document-start scripts after the page-config script and the page
// bridge, in injection order; a script whose file is not part of the build
// is skipped.
struct PageScript {
  const char* file;
  Frames frames;
  bool (*wanted)(const WindowConfig&);
};

bool always(const WindowConfig&) { return true; }
bool with_find(const WindowConfig& entry) { return entry.enable_find; }

constexpr PageScript kPageScripts[] = {
    {"url_utils.js", Frames::All, always},
    {"auth_matching.js", Frames::All, always},
    {"subframe_bridge.js", Frames::All, always},
    {"style_injection.js", Frames::Top, always},
    {"find.js", Frames::Top, with_find},
    {"toast.js", Frames::Top, always},
    {"event.js", Frames::Top, always},
    {"style.js", Frames::Top, always},
    {"theme.js", Frames::Top, always},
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

// What the web view loads first.
struct StartUrl {
  std::string uri;
  bool remote = false;
};

StartUrl resolve_start_url(const WindowRequest& request) {
  auto url = Url::parse(request.initial);
  if (url && (url->scheme() == "http" || url->scheme() == "https")) {
    return {url->href(), true};
  }
  // A URL handed over as such (a popup's about:blank, for example) loads
  // directly; configured text that is not an http(s) URL names a packaged
  // local page.
  if (request.initial_is_url && url) return {url->href(), false};
  return {local_page_uri(request.initial), false};
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  return window->app->on_close_request(*window) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  window->app->on_destroyed(*window);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  window->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  if (event == WEBKIT_LOAD_FINISHED) window->app->on_page_loaded(*window);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  WebKitWebView* popup = window->app->on_new_window_request(*window, action);
  return popup ? GTK_WIDGET(popup) : nullptr;
}

// The page's requested position and size arrive with the window
// properties, which are complete once WebKit says the popup may be shown.
void on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  GdkRectangle requested{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &requested);
  if (requested.width > 0 && requested.height > 0) {
    gtk_window_resize(window->window, requested.width, requested.height);
  }
  if (requested.x != 0 || requested.y != 0) gtk_window_move(window->window, requested.x, requested.y);
}

// window.close() from the page (or its opener) is a close request like any
// other, so hide-on-close of the main window still applies.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  if (!window->app->on_close_request(*window)) gtk_widget_destroy(GTK_WIDGET(window->window));
}

}  // namespace

Result<AppWindow*> App::build_configured_window(const std::string& label) {
  if (config_.windows.empty()) return fail(std::string(kNoWindowsError));
  if (auto checked = check_url_type(first_window()); !checked) return fail(checked.error());
  return build_window(WindowRequest{label, first_window().url, false, false, nullptr});
}

Result<AppWindow*> App::build_window(const WindowRequest& request) {
  auto context = web_context();
  if (!context) return fail(context.error());
  if (config_.windows.empty()) return fail(std::string(kNoWindowsError));
  const WindowConfig& entry = first_window();

  WindowRequest effective = request;
  if (request.label == kMainLabel && entry.restores_last_url()) {
    if (auto last = read_last_url(app_config_dir(), [](std::string_view line) {
          std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        })) {
      effective.initial = last->href();
      effective.initial_is_url = true;
    }
  }
  const StartUrl start = resolve_start_url(effective);

  auto owned = std::make_unique<AppWindow>();
  AppWindow* window = owned.get();
  window->app = this;
  window->label = request.label;

  GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window->window = gtk_window;
  const std::string title = entry.title ? *entry.title : metadata_.product_name.value_or("");
  gtk_window_set_title(gtk_window, title.c_str());
  gtk_window_set_resizable(gtk_window, entry.resizable);
  if (entry.maximize) gtk_window_maximize(gtk_window);

  const Size size = initial_inner_size(entry, primary_monitor(gtk_window));
  gtk_window_set_default_size(gtk_window, static_cast<int>(size.width), static_cast<int>(size.height));
  if (entry.always_on_top) gtk_window_set_keep_above(gtk_window, TRUE);
  if (entry.fullscreen) gtk_window_fullscreen(gtk_window);
  if (auto minimum = minimum_inner_size(entry)) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(minimum->width);
    hints.min_height = static_cast<int>(minimum->height);
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  // Document-start scripts: the page config for every frame; the bridge's
  // two halves for the top document of the allowed origins only; then the
  // page scripts in their fixed order.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, page_config_script_, Frames::All);
  const BridgeOrigins& origins = bridge_origins();
  add_script(content, bridge_world_script(origins.origins), Frames::Top, kBridgeWorld,
             &origins.url_patterns);
  add_script(content, std::string(embedded::page_script("bridge.js")), Frames::Top, nullptr,
             &origins.url_patterns);
  for (const PageScript& script : kPageScripts) {
    if (!script.wanted(entry)) continue;
    const std::string source(embedded::page_script(script.file));
    if (!source.empty()) add_script(content, source, script.frames);
  }

  WebKitSettings* settings = webkit_settings_new();
  const std::string& user_agent = config_.user_agent.current();
  if (!user_agent.empty()) webkit_settings_set_user_agent(settings, user_agent.c_str());
  // Developer extras ("Inspect Element" in every context menu) stay off
  // until a page granted webview.toggleDevtools asks for the inspector.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Every popup request reaches the new-window policy, which decides; the
  // engine's own popup blocker would refuse those made without a gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (entry.enable_wasm) enable_wasm_features(settings);

  window->view = WEBKIT_WEB_VIEW(
      request.related_view
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", request.related_view,
                         "user-content-manager", content, "settings", settings, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context, "user-content-manager",
                         content, "settings", settings, nullptr));
  g_object_unref(settings);
  attach_bridge(*window, content);
  g_object_unref(content);

  if (entry.dark_mode) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  if (entry.hide_window_decorations) gtk_window_set_decorated(gtk_window, FALSE);

  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window->view));
  gtk_widget_show(GTK_WIDGET(window->view));
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete_event), window);
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_destroy), window);
  g_signal_connect(gtk_window, "window-state-event", G_CALLBACK(on_window_state), window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(window->view, "create", G_CALLBACK(on_create), window);
  g_signal_connect(window->view, "ready-to-show", G_CALLBACK(on_ready_to_show), window);
  g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window);

  windows_.emplace(window->label, std::move(owned));
  restore_window_state(*window);
  if (request.visible) show_window(*window, true);

  // The first navigation comes last, once every handler of the web view is
  // in place. A popup's page is loaded by WebKit itself.
  if (!request.related_view) webkit_web_view_load_uri(window->view, start.uri.c_str());
  return window;
}

}  // namespace kivo
