// The app's browser keys: which key, with which modifiers, does what in an
// app window, given the window entry's switches; and which presses of a
// held key are fresh. The GTK side asks these rules about every key press
// that the page left alone (a page that cancels its keydown keeps the key).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/accelerator.h"

namespace kivo {

enum class KeyAction {
  None,
  Back,
  Forward,
  Reload,
  ReloadBypassingCache,
  ZoomIn,
  ZoomOut,
  ZoomReset,
  Find,
  FindNext,
  FindPrevious,
  CloseWindow,
  Quit,
  CopyAddress,
  ToggleFullscreen,
};

// The window entry's switches that govern the keys.
struct KeySwitches {
  // Navigation, reload, zoom, the window keys and F11; off with the entry's
  // `disabled_web_shortcuts`.
  bool web_shortcuts = true;
  // Ctrl+F, Ctrl+G and Ctrl+Shift+G; on with the entry's `enable_find`.
  bool find = false;
};

// `key` is the X keysym name of the key as the keyboard layout gives it with
// the modifiers held ("r", "R" with Shift or Caps Lock, "plus", "equal",
// "F5", "Left", "KP_Add"); letters count in either case. `modifiers` are
// the Modifier bits held; lock keys are not modifiers here.
KeyAction browser_key_action(std::string_view key, uint32_t modifiers, const KeySwitches& switches);

// The call in the top document's page world that does an action of the
// page scripts (the zoom of the event script, which keeps the level per
// origin in the page's local storage; the find panel); empty for the
// actions the window does itself. A document without those scripts, or
// that replaced them, is left to itself.
std::string_view page_call_of(KeyAction action);

// Leaves the page's own fullscreen (an element's, a video's, say).
inline constexpr std::string_view kLeavePageFullscreenCall =
    "document.fullscreenElement && document.exitFullscreen().catch(function () {});";

// Tells fresh key presses from the repeats of a held key, so that a held
// key acts once. Every press and release is to be shown as it happens; a
// toolkit that hands a key back after the page declined it shows the same
// press a second time (same key code, same time stamp), and that copy gets
// the answer the press got, even when the key was released in between.
class HeldKeys {
 public:
  enum class Press { Fresh, Repeat };
  Press press(uint32_t keycode, uint32_t time);
  void release(uint32_t keycode);

 private:
  std::optional<uint32_t> held_;
  std::optional<uint32_t> last_keycode_;
  uint32_t last_time_ = 0;
  Press last_ = Press::Fresh;
};

}  // namespace kivo
