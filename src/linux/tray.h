// The tray icon: a StatusNotifierItem exported over GDBus with its menu as a
// com.canonical.dbusmenu menu (libdbusmenu-glib), registered with the
// org.kde.StatusNotifierWatcher of the session. A click on the icon is the
// item's Activate; the icon can carry a count. UI thread only.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "glib/gutil.h"

namespace kivo {

struct TrayItem {
  std::string id;     // "hide_app", ...
  std::string label;  // "Hide", ...
  std::optional<bool> checked;  // a check item and its state; none: a plain item
};

struct TraySettings {
  std::string id;     // the item's Id: the app identifier
  std::string title;  // the item's Title: the product name
  std::vector<TrayItem> items;
  GPtr<GdkPixbuf> image;  // none: the item has no icon
};

struct TrayEvents {
  std::function<void()> activate;                       // a click on the icon
  std::function<void(const std::string& id)> menu_item;  // a menu item was chosen
};

class Tray {
 public:
  // Exports the item and its menu and registers them with the watcher.
  // Without a watcher on the bus it fails and leaves nothing behind.
  static Result<std::unique_ptr<Tray>> create(TraySettings settings, TrayEvents events);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Draws `count` on the icon ("99+" above 99); none or below 1 shows the
  // plain icon. Hosts learn of it through NewIcon.
  void set_badge(std::optional<int64_t> count);

  // Sets the state of the check item `id`; hosts learn of it through the
  // menu's ItemsPropertiesUpdated.
  void set_checked(std::string_view id, bool checked);

  // The bus name the item is registered under.
  const std::string& bus_name() const;

  struct State;

 private:
  explicit Tray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The tray's image: the file at `system_tray_path` when it loads, else the
// app's default window icon, else none (the caller then writes
// kNoTrayIconLine). A file that does not load is not reported.
GPtr<GdkPixbuf> tray_image(const std::string& system_tray_path);

// The error line of a tray that could not be created; the app runs on.
std::string tray_unavailable_line(const std::string& error);

}  // namespace kivo
