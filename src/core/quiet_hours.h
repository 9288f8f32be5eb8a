// Do not disturb: while it is on, the app's notifications stay off the
// desktop. Pure rules.
#pragma once

#include <string_view>

#include "core/notification_rules.h"

namespace kivo {

// The file in the app config folder that remembers the state ("on"/"off").
inline constexpr std::string_view kQuietHoursFile = "do-not-disturb.txt";

// What a page's notification call is answered with while it is held back:
// as if shown, so the page's code runs on and counts it as unread, with the
// click reported by the app (none will come), so the page pairs no later
// focus of its window with a click.
inline NotificationOutcome held_back_outcome() { return NotificationOutcome{true, false}; }

}  // namespace kivo
