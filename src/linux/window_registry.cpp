/*
 * Keeps the windows in one map sorted by label. Label lookups search its keys, while lookups by
 * view, document or focus walk the windows and stop at the first match. Deferred tasks look their
 * label up again when they run.
 */
#include "linux/window_registry.h"

#include <utility>

#include "core/bridge.h"
#include "linux/app_window.h"

namespace kivo {

WindowRegistry::WindowRegistry() = default;
// Defined here, where AppWindow is complete, as destroying the map's unique_ptrs requires.
WindowRegistry::~WindowRegistry() = default;

AppWindow& WindowRegistry::add(std::unique_ptr<AppWindow> window) {
  AppWindow& added = *window;
  const std::string label = added.label();
  windows_.emplace(label, std::move(window));
  return added;
}

void WindowRegistry::erase(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) windows_.erase(it);
}

AppWindow* WindowRegistry::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

AppWindow* WindowRegistry::of_view(WebKitWebView* view) const {
  // Without this check, null would match a window whose own view is null.
  if (!view) return nullptr;
  for (const auto& [label, window] : windows_) {
    if (window->view() == view) return window.get();
  }
  return nullptr;
}

AppWindow* WindowRegistry::of_document(std::string_view token) const {
  for (const auto& [label, window] : windows_) {
    if (holds_token(window->document(), token)) return window.get();
  }
  return nullptr;
}

bool WindowRegistry::any_active() const {
  for (const auto& [label, window] : windows_) {
    if (window->is_active()) return true;
  }
  return false;
}

void WindowRegistry::later(std::string label, std::function<void(AppWindow&)> task,
                           std::chrono::milliseconds delay, int priority) {
  // The closure holds `this`, so the registry must outlive its pending tasks.
  auto run = [this, label = std::move(label), task = std::move(task)] {
    if (AppWindow* window = find(label)) task(*window);
  };
  // A delay of 50 ms ignores `priority`; zero or less goes to the idle path, which uses it.
  if (delay.count() > 0) {
    run_after(static_cast<guint>(delay.count()), std::move(run));
  } else {
    run_idle(std::move(run), priority);
  }
}

}  // namespace kivo
