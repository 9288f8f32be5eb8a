// Feeds arbitrary bytes to the bridge message parser, passes every message
// that parses through the gate, and runs it through the command table as
// the backend does once the gate allows it. Any crash, sanitizer report,
// a message over the size limit that parses, or a double reply is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// Rules with one remote origin; the gate's decision for each fuzzed message
// is checked against the token of a fixed committed document.
const kivo::AccessRules& rules() {
  static const kivo::AccessRules rules = [] {
    kivo::AccessRules built;
    kivo::Result<kivo::Capability> capability = kivo::configured_origins_capability(
        R"({"identifier": "x", "webviews": ["kivo", "kivo-*"],
            "permissions": ["allow-set-zoom", "allow-download-file", "window:allow-close"]})",
        {"https://app.example/*"});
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
  const std::string permission = kivo::required_permission(message->name);
  const kivo::Gate gate = kivo::gate_call(rules(), "kivo", document, *message, permission);
  const bool popup = kivo::accepts_popup_signal(rules(), "kivo", document, *message);
  if (message->token != "fuzz-token" && (gate == kivo::Gate::Allow || popup)) std::abort();

  NoopPorts ports;
  kivo::CallContext call{ports, ports, ports.state};
  int replies = 0;
  kivo::dispatch(message->name, call, message->args, [&](kivo::Result<kivo::Json>) { ++replies; });
  if (replies != 1) std::abort();
  return 0;
}
