// What a window asks for that a Wayland compositor does not do, told once
// at start rather than at every call that changes nothing.
#pragma once

#include <string>

namespace kivo {

// The requests of this configuration that have no effect on Wayland.
struct WaylandNoEffects {
  bool always_on_top = false;  // the compositor alone decides the stacking
  bool window_icons = false;   // icons packed with the app
};

// The one start-up line: "[Kivo] On Wayland ... has no effect: ...", listing
// what applies. The urgency hint and the program class always do.
std::string wayland_no_effect_line(const WaylandNoEffects& effects);

}  // namespace kivo
