// Feeds arbitrary bytes to the app's bridge pipeline (answer_bridge_message:
// parse, gate, page-call table), as the window's handler does, with a
// receiver whatever the token says, so that the gate's own token check
// decides. Any crash, sanitizer report, a message over the size limit that
// parses, anything but exactly one reply, or a message without the
// document's token that reaches a port or the popup flag is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.h"
#include "core/page_calls.h"
#include "fake_ports.h"

namespace {

// Ports whose operations all succeed without touching anything, so that
// every call runs to its end; downloads stop at the directory, so a fuzzed
// call never touches the file system or the network, and history steps fail
// to exercise the page-history fallback too.
struct NoopPorts : kivo::testing_support::FakePorts {
  NoopPorts() {
    directory_error = "no download directory";
    step_error = "no history";
  }
};

// Rules with one remote origin that grant web views "kivo" and "kivo-*"
// every page call, so that a message with the document's token runs
// whichever row it names with the fuzzed arguments; the web view "guest"
// is served by no rule.
const kivo::AccessRules& rules() {
  static const kivo::AccessRules rules = [] {
    kivo::Json capability_doc = {{"identifier", "x"}, {"webviews", {"kivo", "kivo-*"}}};
    kivo::Json permissions = kivo::Json::array();
    for (const kivo::PageCall& call : kivo::page_calls()) permissions.push_back(call.permission);
    capability_doc["permissions"] = permissions;
    kivo::AccessRules built;
    kivo::Result<kivo::Capability> capability =
        kivo::configured_origins_capability(capability_doc.dump(), {"https://app.example/*"});
    if (!capability) std::abort();
    built.add(std::move(capability).value());
    return built;
  }();
  return rules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kivo::Result<kivo::BridgeMessage> message = kivo::parse_bridge_message(text);
  // Now and then the same text padded with white space past the limit:
  // it must be refused whatever it holds, although it would parse.
  if (size > 0 && data[0] % 64 == 0 && size <= kivo::kMaxBridgeMessageBytes) {
    std::string padded(text);
    padded.resize(kivo::kMaxBridgeMessageBytes + 1, ' ');
    if (kivo::parse_bridge_message(padded)) std::abort();
  }
  if (!message) return 0;
  if (size > kivo::kMaxBridgeMessageBytes) std::abort();

  const kivo::DocumentState document{"fuzz-token", "https://app.example/page", false};
  // Every other input goes to a web view that no rule serves.
  const std::string_view label = size % 2 ? "kivo" : "guest";
  NoopPorts ports;
  bool popup_opening = false;
  const kivo::ReceiverOf receiver_of = [&](std::string_view) -> std::optional<kivo::BridgeReceiver> {
    return kivo::BridgeReceiver{label, document, kivo::CallContext{ports, ports, ports.state},
                                popup_opening};
  };
  int replies = 0;
  bool answered_ok = false;
  kivo::answer_bridge_message(text, rules(), receiver_of, [&](kivo::Result<kivo::Json> result) {
    ++replies;
    answered_ok = result.ok();
  });
  if (replies != 1) std::abort();
  // Refused: nothing ran, nothing was set, and a call got an error.
  if (message->token != "fuzz-token" || label != "kivo") {
    if (popup_opening || !ports.take_events().empty()) std::abort();
    if (!message->popup && answered_ok) std::abort();
  }
  return 0;
}
