// The web view's own context menu, trimmed to the entries the core rule
// keeps (core/context_menu.h).
#pragma once

#include <webkit2/webkit2.h>

namespace kivo {

// Filters every context menu `view` is about to show.
void attach_context_menu_filter(WebKitWebView* view);

}  // namespace kivo
