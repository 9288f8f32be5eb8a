// What the display server does with a window's requests. X11 window
// managers honour what the app asks of a window; Wayland compositors keep
// some of it to themselves (the position above all).
#pragma once

#include <gtk/gtk.h>

namespace kivo {

// Whether `display` is an X11 display, where a window goes where the app
// moves it and reports where it is.
bool is_x11_display(GdkDisplay* display);
bool is_wayland_display(GdkDisplay* display);

}  // namespace kivo
