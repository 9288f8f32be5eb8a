// The app's windows by label ("kivo", "kivo-<n>"): the one owner of every
// AppWindow, the ways to find one (by label, by its web view, by the token of
// its committed document), and deferred work on a window that only runs
// while that window still exists. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "glib/gutil.h"

namespace kivo {

class AppWindow;

class WindowRegistry {
 public:
  using Windows = std::map<std::string, std::unique_ptr<AppWindow>, std::less<>>;

  WindowRegistry();
  ~WindowRegistry();
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  // Takes the window under its label; returns it.
  AppWindow& add(std::unique_ptr<AppWindow> window);
  // Drops the window `label`, if it is here.
  void erase(std::string_view label);

  AppWindow* find(std::string_view label) const;
  // The window whose web view `view` is, if any.
  AppWindow* of_view(WebKitWebView* view) const;
  // The window whose committed document the app gave `token`, if any.
  AppWindow* of_document(std::string_view token) const;
  // Whether one of the windows has the focus.
  bool any_active() const;

  bool empty() const { return windows_.empty(); }
  Windows::const_iterator begin() const { return windows_.begin(); }
  Windows::const_iterator end() const { return windows_.end(); }

  // Runs `task` on the window `label` from the main loop: when the loop is
  // idle (at `priority`), or after `delay`. The label, not the window, is
  // carried, and the task is dropped when the window has gone by then.
  void later(std::string label, std::function<void(AppWindow&)> task,
             std::chrono::milliseconds delay = {}, int priority = G_PRIORITY_DEFAULT_IDLE);

 private:
  Windows windows_;
};

}  // namespace kivo
