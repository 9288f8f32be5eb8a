// The page bridge: `window.__KIVO__` in the page's top document (bridge.js)
// talks over a private MessageChannel to the bridge's isolated script world
// (bridge_world.js), the only world that can reach the app's script message
// handler. Each committed document gets a fresh token in that world; the
// gate runs a call only with the token of the document the web view has
// committed and only when the access rules grant that document the call.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kivo {

struct AppWindow;

inline constexpr const char* kBridgeHandler = "kivoBridge";
// The script world of the bridge's isolated half.
inline constexpr const char* kBridgeWorld = "kivo-bridge";

// bridge_world.js with the exact origins it serves filled in.
std::string bridge_world_script(const std::vector<std::string>& origins);

// Registers the message handler on the window's content manager and starts
// tracking the committed URL of its web view.
void attach_bridge(AppWindow& window, WebKitUserContentManager* content);

// Runs a permitted platform operation ("window.close", "shell.open", ...)
// for the calling window and settles `reply` once.
void run_platform_operation(AppWindow& window, const std::string& name, const Json& args,
                            const std::function<void(Result<Json>)>& reply);

}  // namespace kivo
