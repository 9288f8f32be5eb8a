// The app's notifications: the pages' send_notification and
// close_notification calls, the notification.* operations and the engine's
// own notifications of a web view go through one Notifier, with the same app
// name, icon rule, de-duplication across windows and rate per window. A
// click on one shows and focuses the window that sent it and runs the
// page's click handler. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/notification_rules.h"
#include "core/result.h"
#include "glib/gutil.h"
#include "linux/notifications.h"

namespace kivo {

class AppWindow;
class WindowRegistry;

class NotificationCenter {
 public:
  // The windows of `windows` send and show notifications; `revealed` runs
  // when a click brings one of them to the front.
  NotificationCenter(WindowRegistry& windows, std::function<void()> revealed, NotifierSettings settings);
  ~NotificationCenter();

  // A page's notification. Suppressed when another window showed the same
  // within 2 s; otherwise shown, remembered by the page's id (200 per window
  // at most) and answered with whether the app reports its click.
  void send(AppWindow& window, NotificationParams params,
            std::function<void(Result<NotificationOutcome>)> done);
  // The notification.* operations' notification: the same rules as send
  // without a page id; a click shows and focuses the window.
  void notify(AppWindow& window, std::string title, std::string body, std::string icon,
              std::function<void(Result<NotificationOutcome>)> done);
  // The service's ids of notify's notifications still on screen.
  std::vector<uint32_t> active() const;
  // Withdraws the window's notification with the page's id, if still shown.
  void close(std::string_view window, std::string_view page_id);
  // The engine's own notification shown by `window`'s web view.
  void show_engine_notification(AppWindow& window, WebKitNotification* notification);
  // A window went: its notifications can no longer be clicked through.
  void window_closed(const std::string& window);
  // Do not disturb: while on, every notification passes the same rules but
  // stays off the desktop; the pages' calls are answered as if shown.
  void set_quiet(bool quiet) { quiet_ = quiet; }

 private:
  Result<Notifier*> notifier();
  // Whether the window's notification goes on: within the window's rate and
  // not what another window showed just now.
  bool admit(const AppWindow& window, std::string_view title, std::string_view body,
             std::string_view icon_url);
  NotificationRequest request_for(AppWindow& window, std::string title, std::string body,
                                  std::string icon, bool silent);
  void on_action(uint32_t id, const std::string& action, const std::string& activation_token);
  void on_closed(uint32_t id);
  void after_shown(AppWindow& window);

  WindowRegistry& windows_;
  std::function<void()> revealed_;
  NotifierSettings settings_;
  std::unique_ptr<Notifier> notifier_;
  NotificationDeduplicator recent_;
  NotificationRateLimiter rate_;
  LiveNotifications live_;
  // notify's notifications on screen: the service's id and the window, the
  // oldest forgotten beyond kMaxPlain.
  static constexpr size_t kMaxPlain = 200;
  std::deque<std::pair<uint32_t, std::string>> plain_;
  // The engine's notifications on screen, by the service's id.
  struct EngineNotification {
    std::string window;
    GPtr<WebKitNotification> notification;
    gulong closed_handler = 0;
  };
  void forget_engine(std::map<uint32_t, EngineNotification>::iterator it);
  std::map<uint32_t, EngineNotification> engine_;
  bool quiet_ = false;
  // Alive while this object is: callbacks that outlive it check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kivo
