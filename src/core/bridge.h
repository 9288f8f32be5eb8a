// The native end of the page bridge, the parts that need no web engine: the
// message the isolated half of the bridge posts, the document token that ties
// a call to the document that sent it, the gate every call passes, and the
// origins for which the bridge scripts are registered.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/access.h"
#include "core/config.h"
#include "core/json.h"
#include "core/page_calls.h"
#include "core/result.h"

namespace kivo {

// Messages larger than this are refused before they are parsed.
inline constexpr size_t kMaxBridgeMessageBytes = 1024 * 1024;

// One message of the isolated half of the bridge, after strict parsing:
//   {"token": <document token>, "cmd": <name>, "args": <object, optional>}
// or a popup signal of the top document:
//   {"token": <document token>, "popup": true | false}
struct BridgeMessage {
  std::string token;
  // Set for a popup signal: true while the top document opens a popup.
  std::optional<bool> popup;
  std::string name;
  Json args = Json::object();
};

// Fails on anything that is not such an object, and on any text longer than
// kMaxBridgeMessageBytes before looking at it.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// A fresh unguessable document token (128 random bits in hex).
std::string new_document_token();

// What the native side knows of the document a web view shows: the token it
// gave that document when it committed it, and its URL (same-document
// navigations included). An error page that the engine shows for a failed
// load is never served.
struct DocumentState {
  std::string token;
  std::string url;
  bool error_page = false;
};

// Whether `token` is the one the app gave the committed `document`. The
// token is what tells which web view a message comes from: web views built
// related to another (popups, pages of the site opened in a new window)
// post to their opener's message handler, so every bridge message reaches
// the app's one handler, which hands it to the window whose committed
// document holds its token. A window that has committed nothing holds none.
bool holds_token(const DocumentState& document, std::string_view token);

enum class Gate { Allow, Refuse };

// The bridge's gate: a call runs only when it carries the token of the
// document the web view has committed, and the access rules grant that
// document's origin in that web view the permission the call needs. The
// message's own content decides nothing else.
Gate gate_call(const AccessRules& rules, std::string_view label, const DocumentState& document,
               const BridgeMessage& message, std::string_view permission);

// Whether a popup signal comes from the committed document, and that
// document is one the access rules serve in that web view at all.
bool accepts_popup_signal(const AccessRules& rules, std::string_view label,
                          const DocumentState& document, const BridgeMessage& message);

// The window a bridge message may be for: the label of its web view, the
// document that web view has committed, what its calls run against, and the
// flag that the top document's popup signal sets.
struct BridgeReceiver {
  std::string_view label;
  const DocumentState& document;
  CallContext context;
  bool& popup_opening;
};

// The window whose committed document holds `token`, if any.
using ReceiverOf = std::function<std::optional<BridgeReceiver>(std::string_view token)>;

// The native side of one bridge message, from its text to its one answer:
// the text is parsed (parse_bridge_message; its error is the answer); the
// receiver is the window `receiver_of` names for the message's token; a
// popup signal accepted by accepts_popup_signal sets that window's flag,
// and every popup signal is answered null; a call that has a row in the
// page-call table and passes the gate with that row's permission runs
// (run_page_call); any other call, a name with no row included, is answered
// "Command <name> not allowed by ACL". `reply` is settled exactly once.
void answer_bridge_message(std::string_view text, const AccessRules& rules,
                           const ReceiverOf& receiver_of, const Reply& reply);

// Where the bridge scripts are registered: the exact serialised origins of
// the app's local content and of every "web" window entry, and the engine's
// user-script URL patterns that admit them (the engine's patterns cannot
// name a port, so the scripts check the exact origin themselves).
struct BridgeOrigins {
  std::vector<std::string> origins;
  std::vector<std::string> url_patterns;
};
BridgeOrigins bridge_origins(const KivoConfig& config);

// Whether the document at `url` is one of the app's own: its exact origin
// is one of `origins`. Such a document gets the bridge, and only such a
// document may use the clipboard from its scripts.
bool is_app_document(const BridgeOrigins& origins, std::string_view url);

}  // namespace kivo
