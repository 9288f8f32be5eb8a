/*
 * Turns a key press into a browser action, and some actions into a script for the page. The
 * mapping is stateless and depends on the keysym, the modifiers and two switches. HeldKeys
 * separately tells a fresh press from a repeat by remembering the last press and the key still
 * held, so it needs releases reported as well as presses.
 */
#include "core/keys.h"

#include <string>

namespace kivo {
namespace {

// Letters in either case: Shift and Caps Lock give the upper-case keysym.
std::string lower_letter(std::string_view key) {
  std::string text(key);
  // Only single letters are folded; names such as "Left", "F5" or "KP_Add" keep their case and are
  // compared exactly below.
  if (text.size() == 1 && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

constexpr uint32_t kNone = 0;

}  // namespace

KeyAction browser_key_action(std::string_view keysym, uint32_t modifiers, const KeySwitches& switches) {
  const std::string key = lower_letter(keysym);
  const uint32_t ctrl = kModControl;
  const uint32_t ctrl_shift = kModControl | kModShift;

  // Handled before the web_shortcuts test, so the find keys work even with the other shortcuts
  // switched off. Modifiers are compared for equality throughout: an extra bit, such as Alt with
  // Ctrl+F, prevents the match.
  if (switches.find) {
    if (modifiers == ctrl && key == "f") return KeyAction::Find;
    if (modifiers == ctrl && key == "g") return KeyAction::FindNext;
    if (modifiers == ctrl_shift && key == "g") return KeyAction::FindPrevious;
  }
  if (!switches.web_shortcuts) return KeyAction::None;

  // The layout decides which symbol a key gives, so Shift may be held for
  // the zoom keys: "+" is shifted on some layouts and not on others.
  if (modifiers == ctrl || modifiers == ctrl_shift) {
    if (key == "equal" || key == "plus" || key == "KP_Add") return KeyAction::ZoomIn;
    if (key == "minus" || key == "KP_Subtract") return KeyAction::ZoomOut;
    if (key == "0" || key == "KP_0") return KeyAction::ZoomReset;
  }
  if (modifiers == ctrl) {
    if (key == "r") return KeyAction::Reload;
    if (key == "bracketleft") return KeyAction::Back;
    if (key == "bracketright") return KeyAction::Forward;
    if (key == "w") return KeyAction::CloseWindow;
    if (key == "q") return KeyAction::Quit;
    if (key == "l") return KeyAction::CopyAddress;
  }
  if (modifiers == ctrl_shift && key == "r") return KeyAction::ReloadBypassingCache;
  if (modifiers == kModAlt) {
    if (key == "Left") return KeyAction::Back;
    if (key == "Right") return KeyAction::Forward;
  }
  if (key == "F5") {
    if (modifiers == kNone) return KeyAction::Reload;
    if (modifiers == kModShift) return KeyAction::ReloadBypassingCache;
  }
  if (key == "F11" && modifiers == kNone) return KeyAction::ToggleFullscreen;
  return KeyAction::None;
}

std::string_view page_call_of(KeyAction action) {
  switch (action) {
    case KeyAction::ZoomIn:
      // The guard before each call makes the script do nothing on a page where the object is not
      // defined.
      return "window.kivoZoom && window.kivoZoom.zoomIn();";
    case KeyAction::ZoomOut:
      return "window.kivoZoom && window.kivoZoom.zoomOut();";
    case KeyAction::ZoomReset:
      return "window.kivoZoom && window.kivoZoom.reset();";
    case KeyAction::Find:
      return "window.kivoFind && window.kivoFind.open();";
    case KeyAction::FindNext:
      return "window.kivoFind && window.kivoFind.next();";
    case KeyAction::FindPrevious:
      return "window.kivoFind && window.kivoFind.previous();";
    default:
      // Empty means the action has no page script, so the caller has to carry it out another way.
      return {};
  }
}

HeldKeys::Press HeldKeys::press(uint32_t keycode, uint32_t time) {
  // The same keycode and time count as one event reported again and get the earlier answer;
  // otherwise the second report of a fresh press would look like a repeat. For keycode 38, times
  // 100, 100 and 130 give Fresh, Fresh, Repeat.
  if (last_keycode_ == keycode && last_time_ == time) return last_;
  last_keycode_ = keycode;
  last_time_ = time;
  last_ = held_ == keycode ? Press::Repeat : Press::Fresh;
  held_ = keycode;
  return last_;
}

void HeldKeys::release(uint32_t keycode) {
  // Releasing an older key leaves the newer one held, since only the latest pressed key is
  // tracked.
  if (held_ == keycode) held_.reset();
}

}  // namespace kivo
