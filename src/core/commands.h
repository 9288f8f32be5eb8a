// The rules of the window and app commands that need no platform: badge
// arithmetic, the zoom factor and the theme a mode names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ports.h"
#include "core/result.h"

namespace kivo {

int64_t incremented_badge(int64_t counter);                 // clamp(counter+1, 1, 99999), no overflow
std::optional<int64_t> badge_from_count(std::optional<int64_t> count);  // 1..99999 or none
// set_dock_badge_label: none to clear, a number to show, or the length error.
Result<std::optional<int64_t>> badge_from_label(const std::optional<std::string>& label);
double zoom_factor(double percent);                          // percent/100 clamped to [0.3, 2.0]
Theme theme_from_mode(std::string_view mode);                // "dark" exactly -> Dark

}  // namespace kivo
