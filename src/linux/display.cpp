// Kept apart from the files that use it: the X11 headers define macros
// (Status, KeyPress, None) that clash with the app's own names.
#include "linux/display.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace kivo {

bool is_x11_display(GdkDisplay* display) { return display && GDK_IS_X11_DISPLAY(display); }

bool is_wayland_display(GdkDisplay* display) { return display && GDK_IS_WAYLAND_DISPLAY(display); }

}  // namespace kivo
