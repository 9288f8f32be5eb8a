// The small files the app writes besides downloads: the last visited URL of
// the main window and the window-state file. Plain file I/O, no GTK.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/url.h"

namespace kivo {

inline constexpr std::string_view kLastUrlFile = "last-url.txt";
inline constexpr std::string_view kWindowStateFile = "window-state.json";

// The most these files may hold. Both are only ever written by the app, far
// below these sizes; anything larger is not theirs and is never read whole.
inline constexpr std::size_t kLastUrlLimit = 64 * 1024;
inline constexpr std::size_t kWindowStateLimit = 1024 * 1024;

// Reads the regular file at `path` if it holds at most `limit` bytes.
// Nothing when it does not exist; an error when it is not a regular file
// (a FIFO, a device, a folder: opening one never blocks), is larger than
// `limit` or cannot be read.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::size_t limit);

// A usable last URL: the text parses as a URL (surrounding spaces and
// control characters do not matter) with scheme http or https.
std::optional<Url> usable_last_url(std::string_view text);

// Reads <dir>/last-url.txt. A missing file gives nothing without a message;
// any other problem is reported through `report` ("[Kivo] Could not read
// the last URL: ...") and also gives nothing.
std::optional<Url> read_last_url(const std::filesystem::path& dir,
                                 void (*report)(std::string_view line));

// Writes `url` to <dir>/last-url.txt when its scheme is http or https,
// creating the folder; returns false when nothing needed writing. A URL
// longer than kLastUrlLimit is an error and leaves the file as it was.
Result<bool> save_last_url(const std::filesystem::path& dir, std::string_view url);

// Writes `data` to `path` through a temporary file in the same folder and a
// rename, so a crash never leaves a half-written file behind. With `mode`,
// the temporary file has that mode before any byte is written, so the file
// is never readable by others, not even for a moment.
Status write_file_atomically(const std::filesystem::path& path, std::string_view data,
                             std::optional<std::filesystem::perms> mode = std::nullopt);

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

// Saved sizes and positions are clamped to what a window system can hold
// (X11 keeps coordinates in 16 bits): sizes to [0, kMaxWindowExtent],
// positions to [-kMaxWindowExtent, kMaxWindowExtent].
inline constexpr int kMaxWindowExtent = 32767;

// How many windows besides the main one the file remembers: popups and
// further windows come and go, their labels must not pile up.
inline constexpr std::size_t kRememberedOtherWindows = 5;

// The entries of the window-state file by window label, in the order they
// were last saved (oldest first).
class WindowStates {
 public:
  using Entry = std::pair<std::string, WindowState>;

  const WindowState* find(std::string_view label) const;
  // Stores `state` for `label` as the most recently saved entry.
  void put(std::string_view label, const WindowState& state);
  // Drops every entry but the one of `kept` and the `others` most recently
  // saved ones.
  void keep_recent(std::string_view kept, std::size_t others);
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// Parses the window-state file; a broken file reads as empty (it is only a
// convenience and is rewritten on the next save). Numbers out of range are
// clamped, never wrapped.
WindowStates parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowStates& states);
// Reads and parses the window-state file; a missing file reads as empty. A
// file that is not regular, larger than kWindowStateLimit or unreadable is
// reported through `report` ("[Kivo] Could not read the window state: ...")
// and reads as empty.
WindowStates read_window_states(const std::filesystem::path& file,
                                void (*report)(std::string_view line));
// The aspects of `current` selected by `flags`, over what `previous` held.
// An aspect that `current` does not know keeps what `previous` held: a
// display server that places windows itself (Wayland) gives no position,
// and the one saved under X11 stays for the next X11 session; a window that
// never had its normal size (it started fullscreen) keeps the saved size.
WindowState merge_window_state(const WindowState& previous, const WindowState& current,
                               const StateFlags& flags);

// The size and position a window has in its normal state, neither
// maximised, fullscreen nor tiled: what the window state saves, so that a
// window quit in fullscreen comes back at its normal size.
//
// The window system reports sizes (configure events) and states apart, in
// an order of its own: under X11 the window manager's configure for the
// fullscreen size arrives while the state still reads normal, and the state
// follows with it. So a configure in the normal state is held back until
// the events that came with it have been handled (`settled`); a change away
// from the normal state before that drops it.
class NormalGeometry {
 public:
  struct Geometry {
    int width = 0, height = 0;
    std::optional<int> x, y;  // none where the display server places windows
    friend bool operator==(const Geometry&, const Geometry&) = default;
  };
  void configured(const Geometry& now, bool normal_state);
  void state_changed(bool normal_state);
  void settled();
  // The last settled normal geometry; nothing before the first one.
  const std::optional<Geometry>& last() const { return settled_; }

 private:
  std::optional<Geometry> pending_;
  std::optional<Geometry> settled_;
};
// The aspects of `saved` that `flags` allow to restore.
WindowState restorable_state(const WindowState& saved, const StateFlags& flags);

}  // namespace kivo
