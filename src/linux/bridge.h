// The page bridge: a top-frame document-start script defines one global,
// `window.__KIVO__`, whose calls travel as JSON text over a WebKit script
// message handler with reply. Every message carries the per-process key that
// only the top document's bridge holds and the URL its document had at
// document start; both are checked against the web view's committed URL
// before the access rules and the command run.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace kivo {

struct AppWindow;

inline constexpr const char* kBridgeHandler = "kivoBridge";

// The bridge script for one process (bridge.js with its key filled in).
std::string bridge_script(std::string_view key);

// Registers the message handler on the window's content manager and starts
// tracking the committed URL of its web view.
void attach_bridge(AppWindow& window, WebKitUserContentManager* content);

// Runs a permitted platform operation ("window.close", "shell.open", ...)
// for the calling window and settles `reply` once.
void run_platform_operation(AppWindow& window, const std::string& name, const Json& args,
                            const std::function<void(Result<Json>)>& reply);

}  // namespace kivo
