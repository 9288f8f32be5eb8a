// The app's notifications: the pages' send_notification and
// close_notification calls and the engine's own notifications (a service
// worker's showNotification) go through one Notifier, with the same app
// name, icon rule and de-duplication across windows. A click on one shows
// and focuses the window that sent it and runs the page's click handler.
// UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/notification_rules.h"
#include "core/result.h"
#include "linux/gutil.h"
#include "linux/notifications.h"

namespace kivo {

class App;
class AppWindow;

class NotificationCenter {
 public:
  NotificationCenter(App& app, NotifierSettings settings);
  ~NotificationCenter();

  // A page's notification. Suppressed when another window showed the same
  // within 2 s; otherwise shown, remembered by the page's id (200 per window
  // at most) and answered with whether the app reports its click.
  void send(AppWindow& window, NotificationParams params,
            std::function<void(Result<NotificationOutcome>)> done);
  // Withdraws the window's notification with the page's id, if still shown.
  void close(std::string_view window, std::string_view page_id);
  // The engine's own notification shown by `window`'s web view.
  void show_engine_notification(AppWindow& window, WebKitNotification* notification);
  // A window went: its notifications can no longer be clicked through.
  void window_closed(const std::string& window);

 private:
  Result<Notifier*> notifier();
  void on_action(uint32_t id, const std::string& action);
  void on_closed(uint32_t id);
  void after_shown(AppWindow& window);

  App& app_;
  NotifierSettings settings_;
  std::unique_ptr<Notifier> notifier_;
  NotificationDeduplicator recent_;
  LiveNotifications live_;
  // The engine's notifications on screen, by the service's id.
  struct EngineNotification {
    std::string window;
    GPtr<WebKitNotification> notification;
    gulong closed_handler = 0;
  };
  void forget_engine(std::map<uint32_t, EngineNotification>::iterator it);
  std::map<uint32_t, EngineNotification> engine_;
  // Alive while this object is: callbacks that outlive it check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kivo
