// Linux desktop services over D-Bus and GIO, on the one session-bus
// connection of the process: the launcher badge, opening URLs and folders
// with the system's handler, and showing a file in the file manager
// (notifications: notifications.h). Everything here runs on the UI thread.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kivo {

// The session bus, connected once and kept for the life of the process.
Result<GDBusConnection*> session_bus();

// The state of a service that talks over the session bus (the tray item,
// the notifier): a new `State` holding its settings, its event handlers and
// the bus; fails when there is no session bus.
template <class State, class Settings, class Events>
Result<std::unique_ptr<State>> new_bus_state(Settings settings, Events events) {
  Result<GDBusConnection*> bus = session_bus();
  if (!bus) return fail(bus.error());
  auto state = std::make_unique<State>();
  state->settings = std::move(settings);
  state->events = std::move(events);
  state->bus = *bus;
  return state;
}

// Shows `count` on the app's launcher entry, or removes it (none), with the
// com.canonical.Unity.LauncherEntry Update signal that docks and task
// managers listen to. `desktop_id` names the app's .desktop file.
Status set_launcher_badge(std::string_view desktop_id, std::optional<int64_t> count);

// The schemes that may be opened with the system's handler.
bool may_open_externally(std::string_view url);

// Opens an http, https, mailto or tel URL with the default handler, which
// gets the parsed and serialised URL (its href), never the text as given;
// `done` receives the outcome.
void open_externally(std::string_view url, std::function<void(Status)> done);

// org.freedesktop.FileManager1.ShowItems, falling back to opening the
// containing folder with the default handler.
void reveal_in_file_manager(const std::filesystem::path& file, std::function<void(Status)> done);

}  // namespace kivo
