// The platform operations of the page bridge: the calling window, its web
// view, the shell-open service and desktop notifications.
#include <map>

#include "core/commands.h"
#include "linux/app.h"
#include "linux/bridge.h"
#include "linux/desktop.h"

namespace kivo {
namespace {

using Operation = void (*)(AppWindow&, const std::string& name, const Json& args, const Reply&);

// GObject writes a gboolean, which is int-sized, through the pointer, so `dark` cannot be declared
// as a one-byte bool.
bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

// Hands the move over to the window manager and replies as soon as it is requested, so an empty
// reply does not mean that the drag has ended.
void start_dragging(AppWindow& window, const std::string&, const Json&, const Reply& reply) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) {
    reply(fail("No pointer to drag the window with"));
    return;
  }
  int x = 0, y = 0;
  // The position comes in root-window coordinates, which is what gtk_window_begin_move_drag
  // expects along with the mouse button, here 1 for the primary one.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window.window, 1, x, y, GDK_CURRENT_TIME);
  reply(Json());
}

// Serves two table entries with one boolean "value". Any name except "window.setFullscreen" ends
// up changing resizability, so another entry pointed here needs a branch of its own.
void set_flag(AppWindow& window, const std::string& name, const Json& args, const Reply& reply) {
  auto value = arg_bool(args, name, "value");
  if (!value) {
    reply(fail(value.error()));
    return;
  }
  if (name == "window.setFullscreen") {
    *value ? gtk_window_fullscreen(window.window) : gtk_window_unfullscreen(window.window);
  } else {
    gtk_window_set_resizable(window.window, *value);
  }
  reply(Json());
}

// The callback holds its own copy of `reply`, so it stays valid even if the outcome arrives after
// this function has returned.
void shell_open(AppWindow&, const std::string& name, const Json& args, const Reply& reply) {
  auto path = arg_string(args, name, "path");
  if (!path) {
    reply(fail(path.error()));
    return;
  }
  open_externally(*path, [reply](Status status) {
    reply(status ? Result<Json>(Json()) : Result<Json>(fail(status.error())));
  });
}

// Only the title is required. For body and icon there are two levels: a failed Result is answered
// with its error, while an absent value inside a good Result becomes an empty string.
void notify(AppWindow& window, const std::string& name, const Json& args, const Reply& reply) {
  auto title = arg_string(args, name, "title");
  if (!title) {
    reply(fail(title.error()));
    return;
  }
  auto body = arg_optional_string(args, name, "body");
  auto icon = arg_optional_string(args, name, "icon");
  if (!body || !icon) {
    reply(fail(!body ? body.error() : icon.error()));
    return;
  }
  // GTK returns null for a window without a title, and a std::string must not be built from null.
  const char* app_name = gtk_window_get_title(window.window);
  show_notification(app_name ? app_name : "", *title, body->value_or(""), icon->value_or(""),
                    [reply](Result<uint32_t> shown) {
                      // The new id is not passed back here; a page learns ids from
                      // "notification.getActive".
                      reply(shown ? Result<Json>(Json()) : Result<Json>(fail(shown.error())));
                    });
}

// The web view's developer extras are off (window.cpp): they are what puts
// "Inspect Element" into every context menu. They are on only while the
// inspector that a granted page asked for is open.
void toggle_inspector(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  // An inspector that has a web view is taken as open, so this call closes it and switches the
  // extras off again.
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    return;
  }
  // The mark on the inspector object keeps the handler to one connection; without it, each opening
  // would add another. The handler covers an inspector closed by the user rather than by this
  // function.
  if (!g_object_get_data(G_OBJECT(inspector), "kivo-closed-handler")) {
    g_object_set_data(G_OBJECT(inspector), "kivo-closed-handler", GINT_TO_POINTER(1));
    // Tying the connection to `settings` drops it when that object goes away, so the callback
    // never gets a dangling pointer.
    g_signal_connect_object(inspector, "closed",
                            G_CALLBACK(+[](WebKitWebInspector*, gpointer data) {
                              webkit_settings_set_enable_developer_extras(WEBKIT_SETTINGS(data),
                                                                          FALSE);
                            }),
                            settings, GConnectFlags(0));
  }
  // The extras have to be on before the inspector is shown, as WebKit offers it only with them
  // enabled.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_web_inspector_show(inspector);
}

// Branches with a value to report reply and return; the others fall through to the empty reply at
// the end. So "window.theme" answers "dark" or "light", while "window.minimize" answers with an
// empty Json. A branch that replies without returning would answer twice.
void simple(AppWindow& window, const std::string& name, const Json&, const Reply& reply) {
  GtkWindow* w = window.window;
  if (name == "window.close") {
    // Goes through the close request, so hide-on-close still applies.
    gtk_window_close(w);
  } else if (name == "window.toggleMaximize") {
    gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
  } else if (name == "window.maximize") {
    gtk_window_maximize(w);
  } else if (name == "window.minimize") {
    gtk_window_iconify(w);
  } else if (name == "window.isFullscreen") {
    // Reports the field held by AppWindow; set_flag only asks GTK for the change and does not
    // write this field itself.
    reply(Json(window.fullscreen));
    return;
  } else if (name == "window.theme") {
    reply(Json(prefers_dark() ? "dark" : "light"));
    return;
  } else if (name == "webview.toggleDevtools") {
    toggle_inspector(window.view);
  } else if (name == "webview.print") {
    WebKitPrintOperation* operation = webkit_print_operation_new(window.view);
    // Blocks until the dialog is dismissed, so the reply is sent only after that.
    webkit_print_operation_run_dialog(operation, w);
    g_object_unref(operation);
  } else if (name == "notification.isPermissionGranted") {
    reply(Json(true));
    return;
  } else if (name == "notification.requestPermission") {
    reply(Json("granted"));
    return;
  } else if (name == "notification.getActive") {
    Json list = Json::array();
    // Ids 3 and 7 give [{"id":3},{"id":7}]; with none active the page gets an empty array, not
    // null.
    for (uint32_t id : active_notifications()) list.push_back({{"id", id}});
    reply(list);
    return;
  }
  // registerListener and registerActionTypes need no native state: the
  // notifications this app shows carry no actions.
  reply(Json());
}

// Built on first use and then shared. A name is callable only if it is listed here, and the
// strings must match those compared in `simple` and `set_flag`.
const std::map<std::string, Operation, std::less<>>& operations() {
  static const std::map<std::string, Operation, std::less<>> table = {
      {"shell.open", shell_open},
      {"window.theme", simple},
      {"window.startDragging", start_dragging},
      {"window.toggleMaximize", simple},
      {"window.isFullscreen", simple},
      {"window.setFullscreen", set_flag},
      {"window.setResizable", set_flag},
      {"window.maximize", simple},
      {"window.minimize", simple},
      {"window.close", simple},
      {"webview.toggleDevtools", simple},
      {"webview.print", simple},
      {"notification.isPermissionGranted", simple},
      {"notification.requestPermission", simple},
      {"notification.notify", notify},
      {"notification.getActive", simple},
      {"notification.registerListener", simple},
      {"notification.registerActionTypes", simple},
  };
  return table;
}

}  // namespace

// An unlisted name is answered with an error, so the caller is not left waiting. The name is
// passed on because shared handlers branch on it.
void run_platform_operation(AppWindow& window, const std::string& name, const Json& args,
                            const Reply& reply) {
  auto it = operations().find(name);
  if (it == operations().end()) {
    reply(fail("Command " + name + " not found"));
    return;
  }
  it->second(window, name, args, reply);
}

}  // namespace kivo
