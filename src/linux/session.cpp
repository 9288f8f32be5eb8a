#include "linux/session.h"

#include <vector>

#include "core/session.h"
#include "linux/app_window.h"
#include "linux/window_registry.h"
#include "glib/gutil.h"

namespace kivo {

namespace {

// Set on a popup's web view when it opened as a sign-in popup.
constexpr char kSignInPopupKey[] = "kivo-sign-in-popup";

void mark_sign_in(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kSignInPopupKey, GINT_TO_POINTER(1));
}

bool marked_sign_in(WebKitWebView* view) {
  return g_object_get_data(G_OBJECT(view), kSignInPopupKey) != nullptr;
}

// The answer to "window.name"; the task holds a reference to the web view
// until it is here.
void on_window_name(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
  if (!value) {
    g_clear_error(&error);
    return;
  }
  if (jsc_value_is_string(value)) {
    char* name = jsc_value_to_string(value);
    if (is_sign_in_popup("", name)) mark_sign_in(view);
    g_free(name);
  }
  g_object_unref(value);
}

void on_popup_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED || marked_sign_in(view)) return;
  webkit_web_view_evaluate_javascript(view, "window.name", -1, nullptr, nullptr, nullptr,
                                      on_window_name, nullptr);
}

}  // namespace

void note_popup(AppWindow& popup, std::string_view requested) {
  WebKitWebView* view = popup.view();
  if (is_sign_in_popup(requested, "")) {
    mark_sign_in(view);
    return;
  }
  // The handler goes with the web view.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_popup_load_changed), nullptr);
}

void save_session_windows(const std::filesystem::path& dir, const WindowRegistry& windows,
                          const BridgeOrigins& origins) {
  std::vector<OpenWindow> open;
  for (const auto& [label, window] : windows) {
    OpenWindow entry;
    entry.label = label;
    // A runtime page (offline, stopped) answers with the page it stands in for.
    entry.url = window->wanted_url().value_or("");
    entry.popup = !window->opener().empty();
    entry.sign_in = marked_sign_in(window->view());
    entry.error_page = window->document().error_page;
    open.push_back(std::move(entry));
  }
  if (Status saved = save_session(dir, session_windows(open, origins)); !saved) {
    log_line("[Kivo] Could not save the windows: " + saved.error());
  }
}

void restore_session_windows(const std::filesystem::path& dir, const BridgeOrigins& origins,
                             const std::function<void(const std::string& url)>& open) {
  for (const SessionWindow& window : read_session(dir, origins, log_line)) open(window.url);
}

}  // namespace kivo
