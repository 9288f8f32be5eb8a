// Desktop notifications through org.freedesktop.Notifications over GDBus:
// Notify with the app's name, its desktop entry, sound and image hints and
// the "default" action where the service offers actions; CloseNotification;
// ActionInvoked and NotificationClosed routed back by id. A page's icon is
// fetched (http/https, bounded in size and time, cached on disk) or decoded
// (data:) on a worker thread; anything else gives the app's icon. Every
// call and callback runs on the UI thread.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/download_transfer.h"
#include "core/result.h"
#include "glib/gutil.h"

namespace kivo {

struct NotifierSettings {
  std::string app_name;       // productName
  std::string desktop_entry;  // the identifier: ties notifications to the launcher entry
  // The app's icon as image data (the default window icon); may be empty.
  GPtr<GdkPixbuf> app_image;
  // The folder whose "notification-icons" subfolder caches fetched icons:
  // $XDG_CACHE_HOME/<identifier>.
  std::filesystem::path cache_dir;
};

struct NotificationRequest {
  std::string title;
  std::string body;
  std::string icon;      // the page's text, resolved against page_url
  std::string page_url;  // the document that sent the notification
  bool silent = false;
  // The Cookie header for the icon's URL (and each redirect's), asked on a
  // worker thread; may be empty.
  CookieHeaderLookup cookies;
  std::optional<std::string> user_agent;
};

struct ShownNotification {
  uint32_t id = 0;
  // The notification carries the "default" action: a click on it arrives
  // as ActionInvoked(id, "default").
  bool default_action = false;
};

struct NotifierEvents {
  // With the activation token the service sent for this click
  // (ActivationToken, before ActionInvoked); empty when it sent none.
  std::function<void(uint32_t id, const std::string& action, const std::string& activation_token)>
      action_invoked;
  // `reason` as the service gives it (1 expired, 2 dismissed, 3 closed by a
  // call, 4 other).
  std::function<void(uint32_t id, uint32_t reason)> closed;
};

class Notifier {
 public:
  // Subscribes to the service's signals on the process's session bus.
  static Result<std::unique_ptr<Notifier>> create(NotifierSettings settings,
                                                  NotifierEvents events);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Shows one notification. The icon is resolved first, within
  // kIconDeadline at most; `done` receives the service's id or its error
  // (it is not called once the Notifier is gone).
  void show(NotificationRequest request, std::function<void(Result<ShownNotification>)> done);
  // CloseNotification; `done` (optional) receives the outcome.
  void close(uint32_t id, std::function<void(Status)> done = {});

  struct State;

 private:
  explicit Notifier(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Decodes icon bytes whose own header says PNG, JPEG or GIF of an allowed
// size, scaled down to at most 128 pixels a side. Safe on any thread.
Result<GPtr<GdkPixbuf>> decode_icon(const std::string& bytes);

}  // namespace kivo
