#include "linux/app.h"

#include <glib-unix.h>

#include <chrono>
#include <csignal>

#include <cstdio>

#include "core/cookies.h"
#include "core/tray_menu.h"
#include "core/wayland_notes.h"
#include "core/window_options.h"
#include "core/window_rules.h"
#include "linux/closing.h"
#include "linux/cookies.h"
#include "linux/desktop.h"
#include "linux/display.h"
#include "linux/login_start.h"
#include "linux/quiet_hours.h"
#include "linux/notification_center.h"
#include "linux/shortcut.h"
#include "linux/tray.h"
#include "linux/run.h"
#include "linux/packed.h"
#include "linux/session.h"
#include "linux/single_instance.h"
#include "linux/transfers.h"
#include "linux/web_context.h"
#include "linux/webview_downloads.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

constexpr guint kRevealDelayMs = 3000;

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

// The largest of the app's default window icons, if any.
GPtr<GdkPixbuf> default_app_image() {
  GList* icons = gtk_window_get_default_icon_list();
  GdkPixbuf* best = nullptr;
  for (GList* item = icons; item; item = item->next) {
    auto* icon = static_cast<GdkPixbuf*>(item->data);
    if (!best || gdk_pixbuf_get_width(icon) > gdk_pixbuf_get_width(best)) best = icon;
  }
  GPtr<GdkPixbuf> image = GPtr<GdkPixbuf>::ref(best);
  g_list_free(icons);
  return image;
}

}  // namespace

App::App(KivoConfig config, AppMetadata metadata, const payload::Contents& documents)
    : config_(std::move(config)),
      metadata_(std::move(metadata)),
      documents_(documents),
      bridge_origins_(kivo::bridge_origins(config_)) {
  // The app's own requests for a page take the web view's proxy.
  set_page_request_proxy(config_.proxy_url);
  const WindowConfig& entry = first_window();
  page_config_script_ = kivo::page_config_script(entry);
  starts_hidden_ = entry.start_to_tray && config_.system_tray.current();
  state_flags_ = StateFlags::for_fullscreen(entry.fullscreen);
}

App::~App() {
  // The bridge's handler serves this app only.
  if (user_content_) {
    g_signal_handlers_disconnect_by_data(user_content_.get(), static_cast<WindowOwner*>(this));
  }
}

int App::main(const payload::Contents& documents) {
  auto config = parse_kivo_config(documents.kivo_json);
  if (!config) {
    log_line("Failed to parse kivo config: " + config.error());
    return 1;
  }
  auto metadata = parse_app_metadata(documents.app_json);
  if (!metadata) {
    log_line("Failed to parse the app metadata document (app.json): " + metadata.error());
    return 1;
  }
  static constexpr std::string_view kFatal = "[Kivo] Fatal error while building the kivo application: ";
  if (config->windows.empty()) {
    log_line(std::string(kFatal) + std::string(kNoWindowsError));
    return 1;
  }

  const bool at_login = take_started_at_login();
  // The hand-over to a running instance happens before GTK starts, so a
  // second start costs a few milliseconds.
  std::unique_ptr<SingleInstance> guard;
  if (!config->multi_instance &&
      SingleInstance::acquire(metadata->identifier, guard) == SingleInstance::Outcome::HandedOver) {
    return 0;
  }

  choose_rendering();
  g_set_prgname(metadata->identifier.c_str());
  // The engine shows a service worker's notifications itself (they belong to
  // no web view) under the application name.
  if (metadata->product_name) g_set_application_name(metadata->product_name->c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    log_line(std::string(kFatal) + "cannot open the display");
    return 1;
  }
  // The program class is the class part of WM_CLASS: the desktop file's
  // StartupWMClass names the identifier, so the windows group under the
  // app's launcher entry and icon.
  gdk_set_program_class(metadata->identifier.c_str());
  set_default_window_icons(documents.icons);
  if (is_wayland_display(gdk_display_get_default())) {
    WaylandNoEffects no_effects;
    no_effects.always_on_top = config->windows.front().always_on_top;
    no_effects.window_icons = !documents.icons.empty();
    log_line(wayland_no_effect_line(no_effects));
  }
  std::unique_ptr<App> app(new App(std::move(config).value(), std::move(metadata).value(), documents));
  // A start at login goes to the tray, as start_to_tray does.
  if (at_login && app->config_.system_tray.current()) app->starts_hidden_ = true;
  if (auto ready = app->setup(); !ready) {
    log_line(std::string(kFatal) + ready.error());
    return 1;
  }
  if (guard) {
    guard->listen([&app](const std::string& token) { app->activate_from_second_start(token); });
  }
  // A session that ends or a terminal's interrupt quits like the tray's
  // Quit: each page is asked first, and the last URL and the window state
  // are kept. A second signal during that quit ends the app at once.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal_number, [](gpointer data) -> gboolean {
      auto* app = static_cast<App*>(data);
      if (app->closing_->quitting()) {
        app->exit(0);
      } else {
        app->request_quit(app->state_flags_);
      }
      return G_SOURCE_CONTINUE;
    }, app.get());
  }
  gtk_main();
  // Every way to quit ends the loop above, so this is the one place where
  // the session cookies are saved at the end.
  if (app->cookies_) app->cookies_->save_now();
  // Downloads still running stop and remove their partial files.
  stop_downloads();
  return app->exit_status_;
}

Status App::setup() {
  auto rules = build_access_rules(config_, documents_.capability_json);
  if (!rules) return fail(rules.error());
  access_ = std::move(rules).value();
  window_counter_ = 0;
  closing_ = std::make_unique<CloseCoordinator>(windows_, [this] { exit(0); });

  NotifierSettings notifier;
  notifier.app_name = metadata_.product_name.value_or("");
  notifier.desktop_entry = metadata_.identifier;
  notifier.app_image = default_app_image();
  notifier.cache_dir = fs::path(g_get_user_cache_dir()) / metadata_.identifier;
  notifications_ =
      std::make_unique<NotificationCenter>(windows_, [this] { mark_revealed(); }, std::move(notifier));
  quiet_hours_ = std::make_unique<QuietHours>(app_config_dir());
  notifications_->set_quiet(quiet_hours_->on());
  login_start_ = std::make_unique<LoginStart>(
      app_config_dir(),
      LoginStartEntry{metadata_.product_name.value_or(""), own_executable(), metadata_.identifier},
      config_.launch_at_login);

  auto main_window = build_configured_window(std::string(kMainLabel));
  if (!main_window) return fail(main_window.error());
  if (first_window().restores_last_url()) {
    restore_session_windows(app_config_dir(), bridge_origins_,
                            [this](const std::string& url) { open_further_window(url); });
  }
  create_tray();
  bind_shortcut();

  if (!starts_hidden_) {
    run_after(kRevealDelayMs, [this] { reveal_once(); });
  }
  return {};
}

// Without a tray host the app runs on without a tray: many Linux desktops
// have none, so it is reported, not fatal, and a window that was to start
// in the tray is shown as usual.
void App::create_tray() {
  if (!config_.system_tray.current()) return;
  TraySettings settings;
  settings.id = metadata_.identifier;
  settings.title = metadata_.product_name.value_or("");
  for (const TrayMenuEntry& entry : tray_menu_entries(tray_language(), config_.multi_window, true)) {
    std::optional<bool> checked;
    if (entry.id == kTrayLaunchAtLogin) checked = login_start_->enabled();
    if (entry.id == kTrayDoNotDisturb) checked = quiet_hours_->on();
    settings.items.push_back({std::string(entry.id), std::string(entry.label), checked});
  }
  settings.image = tray_image(config_.system_tray_path);
  if (!settings.image) log_line(kNoTrayIconLine);
  TrayEvents events;
  events.activate = [this] {
    revealed_ = true;
    toggle_visibility();
  };
  events.menu_item = [this](const std::string& id) {
    if (id == kTrayNewWindow) {
      open_further_window();
    } else if (id == kTrayHide) {
      revealed_ = true;
      hide_all();
    } else if (id == kTrayShow) {
      revealed_ = true;
      show_all();
    } else if (id == kTrayLaunchAtLogin) {
      login_start_->toggle();
      tray_->set_checked(id, login_start_->enabled());
    } else if (id == kTrayDoNotDisturb) {
      quiet_hours_->toggle();
      notifications_->set_quiet(quiet_hours_->on());
      tray_->set_checked(id, quiet_hours_->on());
    } else if (id == kTrayQuit) {
      quit_app();
    }
  };
  Result<std::unique_ptr<Tray>> tray = Tray::create(std::move(settings), std::move(events));
  if (!tray) {
    log_line(tray_unavailable_line(tray.error()));
    if (starts_hidden_) {
      starts_hidden_ = false;
      run_after(kRevealDelayMs, [this] { reveal_once(); });
    }
    return;
  }
  tray_ = std::move(tray).value();
}

void App::bind_shortcut() {
  shortcut_ = bind_activation_shortcut(
      first_window().activation_shortcut,
      [this] {
        revealed_ = true;
        toggle_visibility();
      },
      [](std::string_view line) { log_line(line); });
}

void App::hide_all() {
  for (auto& [label, window] : windows_) window->hide();
}

void App::show_all() {
  AppWindow* focus = windows_.find(kMainLabel);
  if (!focus && !windows_.empty()) focus = windows_.begin()->second.get();
  // Each window is shown once: on Wayland showing may map it anew.
  for (const auto& [label, window] : windows_) {
    if (window.get() != focus) window->show(Focus::Leave);
  }
  if (focus) focus->show(Focus::Take);
}

void App::toggle_visibility() {
  std::vector<WindowPresence> windows;
  for (const auto& [label, window] : windows_) windows.push_back(window->presence());
  if (visibility_toggle(windows, display_reports_minimized()) == VisibilityToggle::HideAll) {
    hide_all();
  } else {
    show_all();
  }
}

fs::path App::app_config_dir() const {
  return fs::path(g_get_user_config_dir()) / metadata_.identifier;
}

std::string App::window_title() const {
  const WindowConfig& entry = first_window();
  return entry.title ? *entry.title : metadata_.product_name.value_or("");
}

std::optional<Url> App::read_last_url() const {
  return kivo::read_last_url(app_config_dir(), log_line);
}

Result<AppWindow*> App::build_configured_window(const std::string& label, WebKitWebView* shares_process_of) {
  if (auto checked = check_url_type(first_window()); !checked) return fail(checked.error());
  return build_window(WindowRequest{label, first_window().url, false, false, nullptr, shares_process_of});
}

Result<AppWindow*> App::build_window(const WindowRequest& request) {
  Result<std::unique_ptr<AppWindow>> created = AppWindow::create(*this, request);
  if (!created) return fail(created.error());
  AppWindow* window = &windows_.add(std::move(created).value());
  const WindowStates states = read_window_states(app_config_dir() / kWindowStateFile, log_line);
  if (const WindowState* saved = states.find(request.label)) {
    window->restore(restorable_state(*saved, state_flags_));
  }
  if (request.visible) window->show(Focus::Take);
  // The first navigation comes last, once every handler is in place.
  window->load_start_page();
  return window;
}

Result<WebKitWebContext*> App::web_context() {
  if (context_) return context_.get();
  Result<WebContext> built = build_web_context(WebContextSetup{
      config_, fs::path(g_get_user_config_dir()) / metadata_.product_name.value_or("kivo"), documents_.pages,
      bridge_origins_, windows_});
  if (!built) return fail(built.error());
  context_ = std::move(built->context);
  cookies_ = std::move(built->cookies);
  return context_.get();
}

WebKitUserContentManager* App::user_content() {
  if (!user_content_) user_content_ = AppWindow::build_user_content(*this);
  return user_content_.get();
}

void App::reveal_once() {
  if (revealed_.exchange(true)) return;
  windows_.later(std::string(kMainLabel), [](AppWindow& main) { main.show(Focus::Leave); });
}

void App::activate_from_second_start(const std::string& activation_token) {
  if (config_.multi_window) {
    open_further_window();
    return;
  }
  AppWindow* main = windows_.find(kMainLabel);
  if (!main) return;
  revealed_ = true;
  // The later start's token: a compositor gives the focus to a window
  // presented with the token of the launch the user asked for, not with
  // one the running instance made itself.
  main->show(Focus::Take, activation_token);
}

std::string App::next_window_label() {
  return "kivo-" + std::to_string(window_counter_.fetch_add(1) + 1);
}

AppWindow* App::open_popup(const std::string& url, WebKitWebView* opener) {
  Result<Url> parsed = Url::parse(url);
  WindowRequest popup;
  popup.label = next_window_label();
  popup.initial = parsed ? parsed->href() : url;
  popup.initial_is_url = true;
  popup.related_view = opener;
  Result<AppWindow*> built = build_window(popup);
  if (!built) {
    log_line("[Kivo] Failed to open requested window: " + built.error());
    return nullptr;
  }
  return *built;
}

// Each window has a web process of its own, so that a page that crashes or
// runs past its memory limit ends that window's page only. Sharing the main
// window's process would save about 30 MiB a further window (BENCHMARKS.md,
// "Memory levers"); KIVO_BENCH_SHARED_WINDOWS=1 does that, for the memory
// benchmarks only.
WebKitWebView* App::further_window_process() {
  const char* lever = g_getenv("KIVO_BENCH_SHARED_WINDOWS");
  if (!lever || std::string_view(lever) != "1") return nullptr;
  AppWindow* main = windows_.find(kMainLabel);
  return main ? main->view() : nullptr;
}

void App::open_further_window(std::optional<std::string> url) {
  WebKitWebView* shared = further_window_process();
  auto built = url ? build_window(WindowRequest{next_window_label(), *url, true, false, nullptr, shared})
                   : build_configured_window(next_window_label(), shared);
  if (!built) return;
  // Shown at its first page load (on_page_loaded) or after 3 seconds,
  // whichever comes first.
  windows_.later(
      (*built)->label(),
      [](AppWindow& window) {
        if (!window.is_visible()) window.show(Focus::Take);
      },
      std::chrono::milliseconds(kRevealDelayMs));
}

void App::on_page_loaded(AppWindow& window, std::string_view uri) {
  switch (page_load_reaction(window.label(), uri, starts_hidden_, window.is_visible())) {
    case PageLoadReaction::RevealMain:
      reveal_once();
      break;
    case PageLoadReaction::ShowAndFocus:
      window.show(Focus::Take);
      break;
    case PageLoadReaction::Nothing:
      break;
  }
}

void App::on_close_request(AppWindow& window) {
  if (!keep_on_close(window)) closing_->close_window(window);
}

void App::on_page_close(AppWindow& window) {
  // A window being closed by a close request or a quit was saved already.
  if (closing_->takes(window) || !keep_on_close(window)) window.dismiss();
}

void App::on_leave_confirm(AppWindow& window, WebKitScriptDialog* dialog) {
  closing_->confirm_leave(window, dialog);
}

bool App::keep_on_close(AppWindow& window) {
  save_window_state(window, state_flags_);
  if (window.label() != kMainLabel) return false;
  if (first_window().restores_last_url()) save_last_url();
  if (!first_window().hide_on_close) return false;
  revealed_ = true;
  // Minimise, then hide, as a task of its own so the close request returns.
  windows_.later(std::string(kMainLabel), [](AppWindow& main) { main.minimize_and_hide(); });
  return true;
}

void App::on_page_title(AppWindow& window, std::string_view title) {
  const std::optional<int64_t> before = badge_sources_.badge();
  badge_sources_.title_changed(window.label(), title);
  badge_changed_from(before);
}

void App::badge_changed_from(std::optional<int64_t> before) {
  if (badge_sources_.badge() == before) return;
  if (Status shown = show_badge(); !shown) log_line("[Kivo] Failed to set badge count: " + shown.error());
}

void App::show_engine_notification(AppWindow& window, WebKitNotification* notification) {
  notifications_->show_engine_notification(window, notification);
}

bool App::may_notify(const AppWindow& window) const {
  Result<Url> url = Url::parse(window.document().url);
  return url && !window.document().error_page &&
         access_.allows(window.label(), *url, "allow-send-notification");
}

MediaStore& App::media_store() {
  if (!media_store_) media_store_ = std::make_unique<MediaStore>(app_config_dir() / kMediaPermissionsFile);
  return *media_store_;
}

std::optional<std::string> App::media_requester(const AppWindow& window) const {
  return kivo::media_requester(bridge_origins_, window.document());
}

void App::on_destroyed(AppWindow& window) {
  notifications_->window_closed(window.label());
  const std::optional<int64_t> before = badge_sources_.badge();
  badge_sources_.window_closed(window.label());
  badge_changed_from(before);
  const std::string label = window.label();
  windows_.erase(label);
  // The next step of a close or a quit may run from here: the window is
  // out of the registry by then.
  closing_->closed(label);
  if (windows_.empty()) exit(0);
}

void App::request_quit(const StateFlags& flags) {
  if (closing_->quitting()) return;
  save_before_quit(flags);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  closing_->quit(std::move(labels));
}

void App::save_before_quit(const StateFlags& flags) {
  if (first_window().restores_last_url()) save_last_url();
  for (const auto& [label, window] : windows_) save_window_state(*window, flags);
}

void App::exit(int status) {
  if (exiting_) return;
  exiting_ = true;
  exit_status_ = status;
  save_before_quit(state_flags_);
  gtk_main_quit();
}

void App::save_last_url() {
  AppWindow* main = windows_.find(kMainLabel);
  if (!main) return;
  // The further windows are kept with the main window's URL.
  save_session_windows(app_config_dir(), windows_, bridge_origins_);
  // A runtime page that stands in for the page the user wanted keeps that
  // page's URL.
  const std::optional<std::string> uri = main->wanted_url();
  if (!uri) {
    log_line("[Kivo] Could not save the last URL: the main window has no URL");
    return;
  }
  auto saved = kivo::save_last_url(app_config_dir(), *uri);
  if (!saved) log_line("[Kivo] Could not save the last URL: " + saved.error());
}

void App::save_window_state(AppWindow& window, const StateFlags& flags) {
  const fs::path file = app_config_dir() / kWindowStateFile;
  WindowStates states = read_window_states(file, log_line);
  const WindowState* previous = states.find(window.label());
  states.put(window.label(),
             merge_window_state(previous ? *previous : WindowState{}, window.state(), flags));
  states.keep_recent(kMainLabel, kRememberedOtherWindows);
  if (auto written = write_file_atomically(file, serialize_window_states(states)); !written) {
    log_line("[Kivo] Could not save the window state: " + written.error());
  }
}

// The app-wide side of page calls.

Status App::set_main_badge(BadgeChange change, std::optional<int64_t> count) {
  if (!windows_.find(kMainLabel)) return fail("Main window not found");
  switch (change) {
    case BadgeChange::Raised:
      badge_sources_.auto_badge_raised(count.value_or(0));
      break;
    case BadgeChange::Set:
      badge_sources_.badging_api_set(count);
      break;
    case BadgeChange::Cleared:
      badge_sources_.badge_cleared();
      break;
  }
  if (Status shown = show_badge(); !shown) return fail("Failed to set badge count: " + shown.error());
  return {};
}

Status App::show_badge() {
  const std::optional<int64_t> badge = badge_sources_.badge();
  if (tray_) tray_->set_badge(badge);
  return set_launcher_badge(metadata_.identifier, badge);
}

Theme App::theme() const {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? Theme::Dark : Theme::Light;
}

void App::set_theme_all(Theme theme) {
  // GTK's dark preference is one setting for all windows; the web views'
  // prefers-color-scheme follows it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               theme == Theme::Dark, nullptr);
}

void App::quit_app() {
  StateFlags flags;
  flags.size = flags.position = flags.maximized = flags.visible = flags.decorations = true;
  flags.fullscreen = first_window().fullscreen;
  request_quit(flags);
}

void App::log(std::string_view line) { log_line(line); }

void App::open_uri(std::string_view url, std::function<void(Status)> done) {
  open_externally(url, std::move(done));
}

Result<fs::path> App::download_directory() { return kivo::download_directory(config_); }

void App::record_download(const fs::path& file) { last_download_.store(file); }

std::optional<fs::path> App::last_download() { return last_download_.load(); }

void App::reveal_file(const fs::path& file, std::function<void(Status)> done) {
  reveal_in_file_manager(file, std::move(done));
}

void App::notify(WindowPort& window, std::string_view title, std::string_view body,
                 std::string_view icon, std::function<void(Result<NotificationOutcome>)> done) {
  AppWindow* sender = windows_.find(window.label());
  if (!sender) return done(fail("the window has gone"));
  notifications_->notify(*sender, std::string(title), std::string(body), std::string(icon),
                         std::move(done));
}

std::vector<uint32_t> App::active_notifications() { return notifications_->active(); }

void App::send_notification(WindowPort& window, NotificationParams params,
                            std::function<void(Result<NotificationOutcome>)> done) {
  AppWindow* sender = windows_.find(window.label());
  if (!sender) return done(fail("the window has gone"));
  notifications_->send(*sender, std::move(params), std::move(done));
}

void App::close_notification(WindowPort& window, std::string_view id) {
  notifications_->close(window.label(), id);
}

int run_app() {
  auto documents = load_packed_contents();
  if (!documents) {
    log_line("[Kivo] Fatal error while reading the app payload: " + documents.error());
    return 1;
  }
  return App::main(**documents);
}

}  // namespace kivo
