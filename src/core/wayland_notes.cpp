/*
 * Builds the start-up line by collecting the phrases that apply and joining them with semicolons;
 * each optional phrase depends on one flag of the argument.
 */
#include "core/wayland_notes.h"

#include <string_view>
#include <vector>

namespace kivo {

std::string wayland_no_effect_line(const WaylandNoEffects& effects) {
  // The views point at string literals, so they are still valid when the loop joins them.
  std::vector<std::string_view> parts;
  if (effects.always_on_top) parts.push_back("always_on_top (the compositor decides the stacking)");
  parts.push_back("the urgency hint (no attention request in GTK 3 on Wayland)");
  if (effects.window_icons) {
    parts.push_back("the packed window icons (the compositor shows the icon of the desktop entry "
                    "named by the app id)");
  }
  parts.push_back("the program class (the app id, which is the identifier, takes its place)");
  std::string line = "[Kivo] On Wayland this has no effect: ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) line += "; ";
    line += parts[i];
  }
  return line;
}

}  // namespace kivo
