// The further windows of a session on Linux: what the app windows open at
// quit are (src/core/session.* decides which come back), and reopening them
// at start. Everything here runs on the UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/bridge.h"

namespace kivo {

class AppWindow;
class WindowRegistry;

// Watches a popup that a page opened for signs of a sign-in popup: the URL
// it was opened for, and the window name of each document it commits (a
// sign-in library often opens its popup blank and names it). Such a window
// never comes back, whatever it shows later.
void note_popup(AppWindow& popup, std::string_view requested);

// Writes the further windows of `windows` that come back to <dir>/windows.json;
// a failure is one line on stderr.
void save_session_windows(const std::filesystem::path& dir, const WindowRegistry& windows,
                          const BridgeOrigins& origins);

// Reads <dir>/windows.json and hands each URL to `open`, in the file's order.
void restore_session_windows(const std::filesystem::path& dir, const BridgeOrigins& origins,
                             const std::function<void(const std::string& url)>& open);

}  // namespace kivo
