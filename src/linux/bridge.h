// The native end of the page bridge: `window.__KIVO__` in the page's top
// document (bridge.js) talks over a private MessageChannel to the bridge's
// isolated script world (bridge_world.js), the only world that can reach the
// app's script message handler. Each committed document gets a fresh token
// in that world; the window's gate (core/bridge.h) runs a call only with the
// token of the document the web view has committed and only when the access
// rules grant that document the call.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/page_calls.h"

namespace kivo {

inline constexpr const char* kBridgeHandler = "kivoBridge";
// The script world of the bridge's isolated half.
inline constexpr const char* kBridgeWorld = "kivo-bridge";

// bridge_world.js with the exact origins it serves filled in.
std::string bridge_world_script(const std::vector<std::string>& origins);

// Registers the handler in the bridge's world of `content`.
void register_bridge_handler(WebKitUserContentManager* content);

// Hands the committed document of `view` its token, in the bridge's own
// script world; a document that has not run the bridge yet keeps it there.
void give_document_token(WebKitWebView* view, const std::string& token);

// The text of a bridge message as it arrived; empty when it is no string.
std::string bridge_message_text(JSCValue* value);

// A Reply that settles the page's call: the outcome travels back as the
// text {"ok":true,"value":...} or {"ok":false,"error":"..."}. A call whose
// reply is dropped unsettled is answered with a failure, never left pending.
Reply bridge_reply(JSCValue* value, WebKitScriptMessageReply* reply);

}  // namespace kivo
