// The sign-in dialog of HTTP authentication: the web view's `authenticate`
// signal, answered with a native user-and-password dialog for the app's
// own sites when `basic_auth` is on, and cancelled otherwise (the page then
// shows the server's answer).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/bridge.h"
#include "core/config.h"

namespace kivo {

// Answers every authentication challenge of `view`, whose toplevel is
// `window`. `config` and `origins` outlive the view (the app holds them).
void attach_sign_in(WebKitWebView* view, GtkWindow* window, const KivoConfig& config,
                    const BridgeOrigins& origins);

}  // namespace kivo
