// The app as packed: the payload that the packer appended to this
// executable, read once at start, and the app's icons as the default icon
// list of every window.
#pragma once

#include <span>

#include "core/payload.h"
#include "core/result.h"

namespace kivo {

// Reads and checks the payload of the running executable (/proc/self/exe).
// The contents live until the process ends.
Result<const payload::Contents*> load_packed_contents();

// Makes the payload's icons (any sizes) the default icon list of every
// window; AppWindow::reapply_icon sets that list on a window it shows.
// Needs GTK to be initialised. An icon that does not decode is reported.
void set_default_window_icons(std::span<const payload::Icon> icons);

}  // namespace kivo
