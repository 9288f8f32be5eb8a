// Linux desktop services over D-Bus and GIO: the launcher badge, opening
// URLs with the system's handler, and desktop notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

typedef struct _GDBusConnection GDBusConnection;

namespace kivo {

// The process's one session-bus connection (GIO's shared one), borrowed:
// the caller does not unref it.
Result<GDBusConnection*> session_bus();

// Shows `count` on the app's launcher entry, or removes it (none), with the
// com.canonical.Unity.LauncherEntry Update signal that docks and task
// managers listen to. `desktop_id` names the app's .desktop file.
Status set_launcher_badge(std::string_view desktop_id, std::optional<int64_t> count);

// The schemes that may be opened with the system's handler.
bool may_open_externally(std::string_view url);

// Opens an http, https, mailto or tel URL with the default handler;
// `done` receives the outcome on the UI thread.
void open_externally(std::string_view url, std::function<void(Status)> done);

// org.freedesktop.Notifications: shows one notification; `done` receives
// the server's id or the error text.
void show_notification(std::string_view app_name, std::string_view title, std::string_view body,
                       std::string_view icon, std::function<void(Result<uint32_t>)> done);
// Ids of notifications this process showed that the server has not closed.
std::vector<uint32_t> active_notifications();

}  // namespace kivo
