// The small files the app writes besides downloads: the last visited URL of
// the main window and the window-state file. Plain file I/O, no GTK.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/url.h"

namespace kivo {

inline constexpr std::string_view kLastUrlFile = "last-url.txt";
inline constexpr std::string_view kWindowStateFile = "window-state.json";

// A usable last URL: the text parses as a URL (surrounding spaces and
// control characters do not matter) with scheme http or https.
std::optional<Url> usable_last_url(std::string_view text);

// Reads <dir>/last-url.txt. A missing file gives nothing without a message;
// any other problem is reported through `report` ("[Kivo] Could not read
// the last URL: ...") and also gives nothing.
std::optional<Url> read_last_url(const std::filesystem::path& dir,
                                 void (*report)(std::string_view line));

// Writes `url` to <dir>/last-url.txt when its scheme is http or https,
// creating the folder; returns false when nothing needed writing.
Result<bool> save_last_url(const std::filesystem::path& dir, std::string_view url);

// Writes `data` to `path` through a temporary file in the same folder and a
// rename, so a crash never leaves a half-written file behind.
Status write_file_atomically(const std::filesystem::path& path, std::string_view data);

// Which aspects of a window the window-state file keeps.
struct StateFlags {
  bool size = false;
  bool position = false;
  bool maximized = false;
  bool visible = false;
  bool decorations = false;
  bool fullscreen = false;
  // Only the fullscreen state for fullscreen apps; otherwise size, position,
  // maximised state and decorations.
  static StateFlags for_fullscreen(bool fullscreen);
};

struct WindowState {
  std::optional<int> width, height, x, y;
  std::optional<bool> maximized, visible, decorated, fullscreen;
};

using WindowStates = std::map<std::string, WindowState>;  // by window label

// Parses the window-state file; a broken file reads as empty (it is only a
// convenience and is rewritten on the next save).
WindowStates parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowStates& states);
// Reads and parses the window-state file; a missing file reads as empty.
WindowStates read_window_states(const std::filesystem::path& file);
// The aspects of `current` selected by `flags`, over what `previous` held.
WindowState merge_window_state(const WindowState& previous, const WindowState& current,
                               const StateFlags& flags);
// The aspects of `saved` that `flags` allow to restore.
WindowState restorable_state(const WindowState& saved, const StateFlags& flags);

}  // namespace kivo
