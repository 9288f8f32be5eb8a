// The activation shortcut: the accelerator text of the configuration read
// into modifiers and a key name, the messages of a shortcut that cannot be
// used, and the debounce that lets one tap act once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kivo {

enum Modifier : uint32_t {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
  kModHyper = 1u << 4,
  kModMeta = 1u << 5,
};

struct Accelerator {
  uint32_t modifiers = 0;  // Modifier bits
  // An X keysym name: "k", "F5", "space", "Page_Up". Single letters are
  // lower case, as the key grab needs the unshifted symbol.
  std::string key;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Whether a keysym name is known to the platform; the parser asks it about
// every key name it produces. Empty: every syntactically valid name passes.
using KeyNameCheck = std::function<bool(std::string_view keysym)>;

// Reads either form of accelerator text:
// - the toolkit's: modifiers in angle brackets, then a keysym name:
//   "<Control><Alt>k", "<Primary><Shift>F5", "<Super>space";
//   modifier names are case-insensitive (Control, Ctrl, Primary, Shift,
//   Shft, Alt, Mod1, Super, Mod4, Hyper, Meta);
// - the plus form: names joined by "+", the key last: "Ctrl+Alt+K",
//   "CommandOrControl+Shift+Space", "Super+F12"; names are
//   case-insensitive, keys may be letters, digits, F1-F24, named keys
//   ("Space", "Enter", "PageUp", ...), "KeyA"/"Digit1" codes, a punctuation
//   character, or a keysym name.
// At least one modifier is required, except for a function key (F1-F24)
// alone: any other bare key grabbed for the whole desktop would swallow that
// key everywhere. The error texts follow the
// "Invalid activation shortcut '<text>': " prefix.
Result<Accelerator> parse_accelerator(std::string_view text, const KeyNameCheck& known = {});

// The lines a shortcut that cannot be used writes to the error stream.
std::string invalid_shortcut_line(std::string_view text, std::string_view error);
std::string shortcut_plugin_line(std::string_view text, std::string_view error);
std::string shortcut_bind_line(std::string_view text, std::string_view error);

using SteadyClockTime = std::chrono::steady_clock::time_point;

// The shortcut debounce: a trigger acts only when at least 300 ms have
// passed since set-up and since the last trigger that acted. A tap (press
// and release) therefore acts once, and a hold of 300 ms or more acts on
// the press and again on the release.
//
// The time between two triggers is the time between their key events as
// the input system stamped them (the X event's time, the portal's
// timestamp), not between their arrivals: what a trigger does (hiding
// windows) can hold the main loop past 300 ms, and the edges of a tap that
// waited meanwhile then arrive as far apart as the wait. Event times are
// milliseconds on a clock of the input system's own that wraps at 2^32
// (X's server time); 0 stands for none (X's CurrentTime, a portal that
// sends none). When either trigger has none, the arrival times decide.
// Set-up has no event time, so the time since set-up is always measured
// on arrival.
class ShortcutDebounce {
 public:
  static constexpr std::chrono::milliseconds kInterval{300};
  explicit ShortcutDebounce(SteadyClockTime setup) : setup_(setup) {}
  // Whether a trigger that arrived at `received`, with the event time
  // `event_ms`, acts. A call that finds the lock taken by a concurrent call
  // does not act.
  bool trigger(SteadyClockTime received, uint32_t event_ms = 0);

 private:
  std::mutex mutex_;
  SteadyClockTime setup_;
  bool acted_ = false;
  SteadyClockTime last_received_{};
  uint32_t last_event_ms_ = 0;
};

}  // namespace kivo
