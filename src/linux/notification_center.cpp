#include "linux/notification_center.h"

#include <algorithm>

#include "core/download.h"
#include "core/quiet_hours.h"
#include "core/site.h"
#include "core/url.h"
#include "linux/app_window.h"
#include "linux/transfers.h"
#include "linux/window_registry.h"

namespace kivo {
namespace {

// The Cookie header for an icon request from the page `page_url`: an icon on
// the page's own site gets the site's cookies, as the page's own image
// request would; another site's icon gets only the cookies that site made
// for cross-site use (SameSite=None).
CookieHeaderLookup icon_cookies(WindowRegistry& windows, const std::string& window,
                                const std::string& page_url) {
  return [&windows, window, page = Url::parse(page_url)](const Url& url) -> std::optional<std::string> {
    std::vector<CookieRecord> records = window_cookies(windows, window, url);
    const bool same = page && same_site(*page, url);
    if (!same) std::erase_if(records, [](const CookieRecord& c) { return c.same_site != SameSite::None; });
    return cookie_header(records, true);
  };
}

std::string text_or_empty(const char* text) { return text ? text : ""; }

}  // namespace

NotificationCenter::NotificationCenter(WindowRegistry& windows, std::function<void()> revealed,
                                       NotifierSettings settings)
    : windows_(windows), revealed_(std::move(revealed)), settings_(std::move(settings)) {}

// Clearing alive_ first turns answers still under way into no-ops. The engine handlers must then
// be disconnected, because their data points at this object; forget_engine erases the entry it is
// given, so the loop takes the first one until none is left.
NotificationCenter::~NotificationCenter() {
  *alive_ = false;
  while (!engine_.empty()) forget_engine(engine_.begin());
}

Result<Notifier*> NotificationCenter::notifier() {
  if (notifier_) return notifier_.get();
  NotifierSettings settings;
  settings.app_name = settings_.app_name;
  settings.desktop_entry = settings_.desktop_entry;
  settings.app_image = GPtr<GdkPixbuf>::ref(settings_.app_image.get());
  settings.cache_dir = settings_.cache_dir;
  NotifierEvents events;
  events.action_invoked = [this](uint32_t id, const std::string& action, const std::string& token) {
    on_action(id, action, token);
  };
  events.closed = [this](uint32_t id, uint32_t) { on_closed(id); };
  Result<std::unique_ptr<Notifier>> created = Notifier::create(std::move(settings), std::move(events));
  if (!created) return fail(created.error());
  notifier_ = std::move(created).value();
  return notifier_.get();
}

bool NotificationCenter::admit(const AppWindow& window, std::string_view title,
                               std::string_view body, std::string_view icon_url) {
  const auto now = std::chrono::steady_clock::now();
  const NotificationRateLimiter::Decision rate = rate_.admit(window.label(), now);
  if (rate.first_dropped) {
    log_line("[Kivo] Notifications of window '" + window.label() + "' come faster than " +
             std::to_string(NotificationRateLimiter::kBurst) +
             " at once and then one a second; dropping them until they slow down.");
  }
  // The rate comes first: a notification dropped by it never reaches recent_, so it cannot make
  // another window's same notification look like a duplicate.
  return rate.admitted && recent_.admit(window.label(), title, body, icon_url, now);
}

NotificationRequest NotificationCenter::request_for(AppWindow& window, std::string title,
                                                    std::string body, std::string icon,
                                                    bool silent) {
  NotificationRequest request;
  request.title = std::move(title);
  request.body = std::move(body);
  request.icon = std::move(icon);
  request.page_url = window.document_url().value_or("");
  request.silent = silent;
  request.cookies = icon_cookies(windows_, window.label(), request.page_url);
  if (const char* agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(window.view()))) {
    request.user_agent = agent;
  }
  return request;
}

void NotificationCenter::send(AppWindow& window, NotificationParams params,
                              std::function<void(Result<NotificationOutcome>)> done) {
  Result<Notifier*> service = notifier();
  if (!service) return done(fail(service.error()));
  const std::string page_url = window.document_url().value_or("");
  const IconSource icon = notification_icon_source(params.icon, page_url);
  if (!admit(window, params.title, params.body, icon.url)) {
    return done(NotificationOutcome{false, true});
  }
  if (quiet_) return done(held_back_outcome());
  NotificationRequest request = request_for(window, params.title, params.body, params.icon,
                                            params.silent);
  const std::string label = window.label();
  (*service)->show(std::move(request), [this, alive = alive_, label, page_id = params.id,
                                        done = std::move(done)](Result<ShownNotification> shown) {
    if (!*alive) return;
    if (!shown) return done(fail(shown.error()));
    if (std::optional<LiveNotifications::Entry> evicted = live_.add(label, page_id, shown->id)) {
      if (notifier_) notifier_->close(evicted->server_id);
    }
    if (AppWindow* sender = windows_.find(label)) after_shown(*sender);
    done(NotificationOutcome{shown->default_action, false});
  });
}

void NotificationCenter::notify(AppWindow& window, std::string title, std::string body,
                                std::string icon,
                                std::function<void(Result<NotificationOutcome>)> done) {
  Result<Notifier*> service = notifier();
  if (!service) return done(fail(service.error()));
  const IconSource source = notification_icon_source(icon, window.document_url().value_or(""));
  if (!admit(window, title, body, source.url)) return done(NotificationOutcome{false, true});
  if (quiet_) return done(held_back_outcome());
  NotificationRequest request =
      request_for(window, std::move(title), std::move(body), std::move(icon), false);
  const std::string label = window.label();
  (*service)->show(std::move(request), [this, alive = alive_, label,
                                        done = std::move(done)](Result<ShownNotification> shown) {
    if (!*alive) return;
    if (!shown) return done(fail(shown.error()));
    plain_.emplace_back(shown->id, label);
    if (plain_.size() > kMaxPlain) plain_.pop_front();
    if (AppWindow* sender = windows_.find(label)) after_shown(*sender);
    done(NotificationOutcome{shown->default_action, false});
  });
}

std::vector<uint32_t> NotificationCenter::active() const {
  std::vector<uint32_t> ids;
  for (const auto& [id, window] : plain_) ids.push_back(id);
  return ids;
}

void NotificationCenter::close(std::string_view window, std::string_view page_id) {
  // The entry goes before the service confirms, so the closing signal that follows finds nothing
  // left to remove.
  std::optional<LiveNotifications::Entry> entry = live_.remove(window, page_id);
  if (entry && notifier_) notifier_->close(entry->server_id);
}

void NotificationCenter::show_engine_notification(AppWindow& window,
                                                  WebKitNotification* notification) {
  Result<Notifier*> service = notifier();
  if (!service) {
    log_line("[Kivo] Failed to show notification: " + service.error());
    return;
  }
  const std::string title = text_or_empty(webkit_notification_get_title(notification));
  const std::string body = text_or_empty(webkit_notification_get_body(notification));
  if (!admit(window, title, body, "")) return;
  // Held back: the engine's notification stays as shown for the page, which
  // may still close it; nothing on the desktop refers to it.
  if (quiet_) return;
  NotificationRequest request;
  request.title = title;
  request.body = body;
  request.page_url = window.document_url().value_or("");
  auto held = std::make_shared<GPtr<WebKitNotification>>(GPtr<WebKitNotification>::ref(notification));
  const std::string label = window.label();
  (*service)->show(std::move(request), [this, alive = alive_, label,
                                        held](Result<ShownNotification> shown) {
    if (!*alive) return;
    if (!shown) {
      log_line("[Kivo] Failed to show notification: " + shown.error());
      return;
    }
    const uint32_t id = shown->id;
    // The page closed it (or the engine replaced it by tag): take it back.
    struct Closing {
      NotificationCenter* center;
      uint32_t id;
    };
    const gulong handler = g_signal_connect_data(
        held->get(), "closed", G_CALLBACK(+[](WebKitNotification*, gpointer data) {
          auto* closing = static_cast<Closing*>(data);
          NotificationCenter* center = closing->center;
          const uint32_t id = closing->id;
          auto it = center->engine_.find(id);
          if (it == center->engine_.end()) return;
          center->forget_engine(it);  // frees `closing`
          if (center->notifier_) center->notifier_->close(id);
        }),
        box(Closing{this, id}), boxed_closure_destroy<Closing>, GConnectFlags(0));
    engine_[id] = EngineNotification{label, GPtr<WebKitNotification>::ref(held->get()), handler};
    if (AppWindow* sender = windows_.find(label)) after_shown(*sender);
  });
}

void NotificationCenter::window_closed(const std::string& window) {
  live_.remove_window(window);
  rate_.forget(window);
  for (auto it = engine_.begin(); it != engine_.end();) {
    // Taken before forget_engine erases `it`; erasing from a map leaves its other iterators valid.
    auto next = std::next(it);
    if (it->second.window == window) forget_engine(it);
    it = next;
  }
}

void NotificationCenter::forget_engine(std::map<uint32_t, EngineNotification>::iterator it) {
  // Moved out of the entry so that the object outlives the erase and can still be disconnected.
  // The disconnect also releases the handler's Closing data.
  GPtr<WebKitNotification> notification = std::move(it->second.notification);
  const gulong handler = it->second.closed_handler;
  engine_.erase(it);
  g_signal_handler_disconnect(notification.get(), handler);
}

// Shown while none of the app's windows has the focus: the sender asks for
// the user's attention until it is focused.
void NotificationCenter::after_shown(AppWindow& window) {
  if (!windows_.any_active()) window.request_attention();
}

void NotificationCenter::on_action(uint32_t id, const std::string& action,
                                   const std::string& activation_token) {
  if (action != "default") return;
  if (std::optional<LiveNotifications::Entry> entry = live_.by_server_id(id)) {
    AppWindow* window = windows_.find(entry->window);
    if (!window) return;
    revealed_();
    window->show(Focus::Take, activation_token);
    // The id passed the id rule: letters, digits, "-" and "_" only.
    (void)window->evaluate_script("if (typeof window.__kivoNotificationClick === 'function') "
                            "window.__kivoNotificationClick('" + entry->page_id + "');");
    return;
  }
  auto plain = std::find_if(plain_.begin(), plain_.end(),
                            [id](const auto& entry) { return entry.first == id; });
  if (plain != plain_.end()) {
    if (AppWindow* window = windows_.find(plain->second)) {
      revealed_();
      window->show(Focus::Take, activation_token);
    }
    return;
  }
  auto engine = engine_.find(id);
  if (engine == engine_.end()) return;
  if (AppWindow* window = windows_.find(engine->second.window)) {
    revealed_();
    window->show(Focus::Take, activation_token);
  }
  webkit_notification_clicked(engine->second.notification.get());
}

void NotificationCenter::on_closed(uint32_t id) {
  // An id normally sits in one of the three records; removing it from the others does nothing.
  live_.remove_server_id(id);
  std::erase_if(plain_, [id](const auto& entry) { return entry.first == id; });
  auto engine = engine_.find(id);
  if (engine == engine_.end()) return;
  auto notification = GPtr<WebKitNotification>::ref(engine->second.notification.get());
  // The handler must be disconnected before webkit_notification_close, which emits "closed";
  // otherwise it would ask the service to close a notification that is already gone.
  forget_engine(engine);
  webkit_notification_close(notification.get());
}

}  // namespace kivo
