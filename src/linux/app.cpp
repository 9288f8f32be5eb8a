#include "linux/app.h"

#include <glib-unix.h>
#include <glib/gstdio.h>

#include <csignal>

#include <cstdio>

#include "core/window_options.h"
#include "linux/desktop.h"
#include "linux/downloads.h"
#include "linux/local_pages.h"
#include "linux/packed.h"
#include "linux/single_instance.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

constexpr guint kRevealDelayMs = 3000;

void report(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// Without a GPU, WebKit's compositing runs on a software GL rasteriser: it
// costs the web process some 80 MiB and makes the UI process set up EGL
// before it spawns the web process, which delays the first load. Measured
// here, turning it off starts the first page about 13 % sooner and uses
// 27-40 % less memory. With a GPU, accelerated rendering stays. WebKitGTK
// offers the process-wide switch only as this variable, read when the web
// context starts; a value the user set is kept.
void choose_rendering() {
  GDir* devices = g_dir_open("/dev/dri", 0, nullptr);
  bool render_node = false;
  if (devices) {
    while (const char* name = g_dir_read_name(devices)) {
      if (g_str_has_prefix(name, "renderD")) render_node = true;
    }
    g_dir_close(devices);
  }
  if (!render_node) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

}  // namespace

App::App(KivoConfig config, AppMetadata metadata, const embedded::Documents& documents)
    : config_(std::move(config)),
      metadata_(std::move(metadata)),
      documents_(documents),
      bridge_origins_(kivo::bridge_origins(config_)) {
  const WindowConfig& entry = first_window();
  page_config_script_ = page_config_script(entry);
  starts_hidden_ = entry.start_to_tray && config_.system_tray.current();
  state_flags_ = StateFlags::for_fullscreen(entry.fullscreen);
}

int App::main(const embedded::Documents& documents) {
  auto config = parse_kivo_config(documents.kivo_json);
  if (!config) {
    report("Failed to parse kivo config: " + config.error());
    return 1;
  }
  auto metadata = parse_app_metadata(documents.app_json);
  if (!metadata) {
    report("Failed to parse the app metadata document (app.json): " + metadata.error());
    return 1;
  }
  static constexpr std::string_view kFatal = "[Kivo] Fatal error while building the kivo application: ";
  if (config->windows.empty()) {
    report(std::string(kFatal) + std::string(kNoWindowsError));
    return 1;
  }

  // The hand-over to a running instance happens before GTK starts, so a
  // second start costs a few milliseconds.
  std::unique_ptr<SingleInstance> guard;
  if (!config->multi_instance &&
      SingleInstance::acquire(metadata->identifier, guard) == SingleInstance::Outcome::HandedOver) {
    return 0;
  }

  choose_rendering();
  g_set_prgname(metadata->identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    report(std::string(kFatal) + "cannot open the display");
    return 1;
  }
  // The program class is the class part of WM_CLASS: the desktop file's
  // StartupWMClass names the identifier, so the windows group under the
  // app's launcher entry and icon.
  gdk_set_program_class(metadata->identifier.c_str());
  set_default_window_icons(documents.icons);
  std::unique_ptr<App> app(new App(std::move(config).value(), std::move(metadata).value(), documents));
  if (auto ready = app->setup(); !ready) {
    report(std::string(kFatal) + ready.error());
    return 1;
  }
  if (guard) guard->listen([&app] { app->activate_from_second_start(); });
  // A session that ends or a terminal's interrupt ends the app the way the
  // last window does, so the last URL and the window state are kept.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal_number, [](gpointer data) -> gboolean {
      static_cast<App*>(data)->exit(0);
      return G_SOURCE_CONTINUE;
    }, app.get());
  }
  gtk_main();
  // Downloads still running stop and remove their partial files.
  stop_downloads();
  return app->exit_status_;
}

Status App::setup() {
  auto rules = build_access_rules(config_, documents_.capability_json);
  if (!rules) return fail(rules.error());
  access_ = std::move(rules).value();
  window_counter_ = 0;

  auto main_window = build_configured_window(kMainLabel);
  if (!main_window) return fail(main_window.error());

  if (!starts_hidden_) {
    g_timeout_add(kRevealDelayMs, [](gpointer data) -> gboolean {
      static_cast<App*>(data)->reveal_once();
      return G_SOURCE_REMOVE;
    }, this);
  }
  return {};
}

fs::path App::app_config_dir() const {
  return fs::path(g_get_user_config_dir()) / metadata_.identifier;
}

Result<WebKitWebContext*> App::web_context() {
  if (context_) return context_.get();
  const WindowConfig& entry = first_window();
  const fs::path data_dir = fs::path(g_get_user_config_dir()) / metadata_.product_name.value_or("kivo");
  if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0) {
    return fail("Can't create dir " + data_dir.string() + ": " + g_strerror(errno));
  }

  WebKitWebsiteDataManager* manager =
      entry.incognito
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", (data_dir / "cache").c_str(),
                                            nullptr);
  if (auto proxy = proxy_setting(config_.proxy_url)) {
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy->url.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           settings);
    webkit_network_proxy_settings_free(settings);
  }
  if (entry.ignore_certificate_errors) {
    webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  }
  context_ = GPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);
  register_local_pages(context_.get(), documents_.local_pages);
  attach_download_handler(context_.get(), *this);
  return context_.get();
}

void App::enable_wasm_features(WebKitSettings* settings) {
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

AppWindow* App::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

AppWindow* App::window_for_view(WebKitWebView* view) {
  for (auto& [label, window] : windows_) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

void App::reapply_window_icon(GtkWindow* window) {
  GList* icons = gtk_window_get_default_icon_list();
  if (icons) {
    gtk_window_set_icon_list(window, icons);
    g_list_free(icons);
  }
}

void App::show_window(AppWindow& window, bool focus) {
  gtk_window_deiconify(window.window);
  gtk_widget_show(GTK_WIDGET(window.window));
  reapply_window_icon(window.window);
  if (focus) gtk_window_present(window.window);
}

void App::reveal_once() {
  if (revealed_.exchange(true)) return;
  g_idle_add([](gpointer data) -> gboolean {
    auto* app = static_cast<App*>(data);
    if (AppWindow* main = app->find_window(kMainLabel)) app->show_window(*main, false);
    return G_SOURCE_REMOVE;
  }, this);
}

void App::activate_from_second_start() {
  if (config_.multi_window) {
    open_further_window();
    return;
  }
  AppWindow* main = find_window(kMainLabel);
  if (!main) return;
  revealed_ = true;
  show_window(*main, true);
}

std::string App::next_window_label() {
  return "kivo-" + std::to_string(window_counter_.fetch_add(1) + 1);
}

WebKitWebView* App::on_new_window_request(AppWindow& opener, WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string requested = uri ? uri : "";
  PopupRequest popup_request{requested, webkit_navigation_action_is_user_gesture(action) != FALSE,
                             opener.popup_opening};
  // One signal of the top document admits one popup.
  opener.popup_opening = false;
  switch (decide_popup(first_window().new_window, popup_request, opener.popups,
                       std::chrono::steady_clock::now())) {
    case PopupDecision::Open:
      break;
    case PopupDecision::RefusedNotBlank:
      return nullptr;
    case PopupDecision::RefusedWithoutGesture:
      report("[Kivo] Refused a popup that was not opened by a user gesture: " + requested);
      return nullptr;
    case PopupDecision::RefusedTooMany:
      report("[Kivo] Refused a popup: window " + opener.label + " opened too many at once");
      return nullptr;
  }
  auto url = Url::parse(requested);
  WindowRequest popup;
  popup.label = next_window_label();
  popup.initial = url ? url->href() : requested;
  popup.initial_is_url = true;
  popup.visible = true;
  popup.related_view = opener.view;
  auto built = build_window(popup);
  if (!built) {
    report("[Kivo] Failed to open requested window: " + built.error());
    return nullptr;
  }
  AppWindow& window = **built;
  gtk_window_set_title(window.window, popup_title(requested).c_str());
  reapply_window_icon(window.window);
  gtk_window_present(window.window);
  return window.view;
}

void App::open_further_window() {
  auto built = build_configured_window(next_window_label());
  if (!built) return;
  const std::string label = (*built)->label;
  // Shown at its first page load (on_page_loaded) or after 3 seconds,
  // whichever comes first. The label, not the window, is carried: the
  // window may be gone by then.
  struct RevealLater {
    App* app;
    std::string label;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kRevealDelayMs,
      [](gpointer data) -> gboolean {
        auto* later = static_cast<RevealLater*>(data);
        if (AppWindow* window = later->app->find_window(later->label)) {
          if (!gtk_widget_get_visible(GTK_WIDGET(window->window))) {
            later->app->show_window(*window, true);
          }
        }
        return G_SOURCE_REMOVE;
      },
      new RevealLater{this, label}, [](gpointer data) { delete static_cast<RevealLater*>(data); });
}

void App::on_page_loaded(AppWindow& window) {
  const char* uri = webkit_web_view_get_uri(window.view);
  auto url = uri ? Url::parse(uri) : Result<Url>(fail("no URI"));
  if (url && url->scheme() == "about") return;
  if (window.label == kMainLabel) {
    if (!starts_hidden_) reveal_once();
  } else if (window.label.starts_with("kivo-") &&
             !gtk_widget_get_visible(GTK_WIDGET(window.window))) {
    show_window(window, true);
  }
}

bool App::on_close_request(AppWindow& window) {
  save_window_state(window, state_flags_);
  if (window.label != kMainLabel) return false;
  if (first_window().restores_last_url()) save_last_url();
  if (!first_window().hide_on_close) return false;
  revealed_ = true;
  // Minimise, then hide, as a task of its own so the close request returns.
  g_idle_add([](gpointer data) -> gboolean {
    auto* app = static_cast<App*>(data);
    if (AppWindow* main = app->find_window(kMainLabel)) {
      gtk_window_iconify(main->window);
      gtk_widget_hide(GTK_WIDGET(main->window));
    }
    return G_SOURCE_REMOVE;
  }, this);
  return true;
}

void App::on_destroyed(AppWindow& window) {
  g_signal_handlers_disconnect_by_data(window.window, &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window.view), &window);
  auto it = windows_.find(window.label);
  if (it != windows_.end()) windows_.erase(it);
  if (windows_.empty()) exit(0);
}

void App::exit(int status) {
  if (exiting_) return;
  exiting_ = true;
  exit_status_ = status;
  if (first_window().restores_last_url()) save_last_url();
  for (auto& [label, window] : windows_) save_window_state(*window, state_flags_);
  gtk_main_quit();
}

void App::save_last_url() {
  AppWindow* main = find_window(kMainLabel);
  if (!main) return;
  const char* uri = webkit_web_view_get_uri(main->view);
  if (!uri) {
    report("[Kivo] Could not save the last URL: the main window has no URL");
    return;
  }
  auto saved = kivo::save_last_url(app_config_dir(), uri);
  if (!saved) report("[Kivo] Could not save the last URL: " + saved.error());
}

void App::save_window_state(AppWindow& window, const StateFlags& flags) {
  const fs::path file = app_config_dir() / kWindowStateFile;
  WindowStates states = read_window_states(file);
  WindowState current;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window.window, &width, &height);
  gtk_window_get_position(window.window, &x, &y);
  current.width = width;
  current.height = height;
  current.x = x;
  current.y = y;
  current.maximized = gtk_window_is_maximized(window.window) != FALSE;
  current.visible = gtk_widget_get_visible(GTK_WIDGET(window.window)) != FALSE;
  current.decorated = gtk_window_get_decorated(window.window) != FALSE;
  current.fullscreen = window.fullscreen;
  states[window.label] = merge_window_state(states[window.label], current, flags);
  if (auto written = write_file_atomically(file, serialize_window_states(states)); !written) {
    report("[Kivo] Could not save the window state: " + written.error());
  }
}

void App::restore_window_state(AppWindow& window) {
  const WindowStates states = read_window_states(app_config_dir() / kWindowStateFile);
  auto it = states.find(window.label);
  if (it == states.end()) return;
  const WindowState state = restorable_state(it->second, state_flags_);
  if (state.width && state.height && *state.width > 0 && *state.height > 0) {
    gtk_window_set_default_size(window.window, *state.width, *state.height);
  }
  if (state.x && state.y) gtk_window_move(window.window, *state.x, *state.y);
  if (state.maximized.value_or(false)) gtk_window_maximize(window.window);
  if (state.decorated) gtk_window_set_decorated(window.window, *state.decorated);
  if (state.fullscreen.value_or(false)) gtk_window_fullscreen(window.window);
}

// Commands' platform side.

Status App::set_main_badge(std::optional<int64_t> count) {
  if (!find_window(kMainLabel)) return fail("Main window not found");
  if (auto sent = set_launcher_badge(metadata_.identifier, count); !sent) {
    return fail("Failed to set badge count: " + sent.error());
  }
  return {};
}

void App::set_theme_all(Theme theme) {
  // GTK's dark preference is one setting for all windows; the web views'
  // prefers-color-scheme follows it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               theme == Theme::Dark, nullptr);
}

Status App::set_zoom(std::string_view label, double factor) {
  AppWindow* window = find_window(label);
  if (!window) return fail("window " + std::string(label) + " not found");
  webkit_web_view_set_zoom_level(window->view, factor);
  return {};
}

// History steps and reloads are scheduled after the current call has been
// answered, so that the calling page sees its reply before it goes away.
Status App::reload(std::string_view label) {
  return after_reply(label, [](WebKitWebView* view) { webkit_web_view_reload(view); });
}

Status App::step_history(std::string_view label, HistoryStep step) {
  return after_reply(label, step == HistoryStep::Back
                                ? [](WebKitWebView* view) { webkit_web_view_go_back(view); }
                                : [](WebKitWebView* view) { webkit_web_view_go_forward(view); });
}

Status App::after_reply(std::string_view label, void (*action)(WebKitWebView*)) {
  if (!find_window(label)) return fail("window " + std::string(label) + " not found");
  struct Later {
    App* app;
    std::string label;
    void (*action)(WebKitWebView*);
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        if (AppWindow* window = later->app->find_window(later->label)) later->action(window->view);
        return G_SOURCE_REMOVE;
      },
      new Later{this, std::string(label), action}, [](gpointer data) { delete static_cast<Later*>(data); });
  return {};
}

Status App::evaluate_script(std::string_view label, std::string_view script) {
  AppWindow* window = find_window(label);
  if (!window) return fail("window " + std::string(label) + " not found");
  webkit_web_view_evaluate_javascript(window->view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

void App::quit_app() {
  StateFlags flags;
  flags.size = flags.position = flags.maximized = flags.visible = flags.decorations = true;
  flags.fullscreen = first_window().fullscreen;
  for (auto& [label, window] : windows_) save_window_state(*window, flags);
  exit(0);
}

void App::log(std::string_view line) { report(line); }

Result<fs::path> App::download_directory() { return kivo::download_directory(config_); }

std::optional<std::string> App::current_url(std::string_view label) {
  AppWindow* window = find_window(label);
  if (!window) return std::nullopt;
  // The committed document is the one that made the call; the web view's
  // URI may already name a load that has only started.
  if (!window->document.url.empty()) return window->document.url;
  const char* uri = webkit_web_view_get_uri(window->view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

void App::show_toast(std::string_view label, const std::string& script) {
  AppWindow* window = find_window(label);
  if (!window) {
    report("[Kivo] Failed to show toast: window " + std::string(label) + " not found");
    return;
  }
  show_toast_in(window->view, script);
}

void App::start_download(std::string_view label, TransferJob job,
                         std::function<void(TransferOutcome)> done) {
  start_download_thread(*this, std::string(label), std::move(job), std::move(done));
}

void App::record_download(const fs::path& file) { last_download_.store(file); }

std::optional<fs::path> App::last_download() { return last_download_.load(); }

void App::reveal_file(const fs::path& file, std::function<void(Status)> done) {
  reveal_in_file_manager(file, std::move(done));
}

}  // namespace kivo
