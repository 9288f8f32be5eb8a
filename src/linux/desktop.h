// Linux desktop services over D-Bus and GIO, on the one session-bus
// connection of the process: the launcher badge, opening URLs and folders
// with the system's handler, and showing a file in the file manager
// (notifications: notifications.h). Everything here runs on the UI thread.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kivo {

// The session bus, connected once and kept for the life of the process.
Result<GDBusConnection*> session_bus();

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
