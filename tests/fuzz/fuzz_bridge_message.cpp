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
#include "core/commands.h"

namespace {

// A host whose operations all succeed without touching anything, so that
// every command runs to its end; quitting must not end the fuzzer.
class NoopHost : public kivo::CommandHost {
 public:
  kivo::Status set_main_badge(std::optional<int64_t>) override { return {}; }
  void set_theme_all(kivo::Theme) override {}
  kivo::Status set_zoom(std::string_view, double) override { return {}; }
  kivo::Status reload(std::string_view) override { return {}; }
  kivo::Status step_history(std::string_view, kivo::HistoryStep) override {
    // Failing here also exercises the page-history fallback.
    return kivo::fail("no history");
  }
  kivo::Status evaluate_script(std::string_view, std::string_view) override { return {}; }
  void quit_app() override {}
  void log(std::string_view) override {}
  // Downloads stop at the directory, so a fuzzed call never touches the
  // file system or the network; their arguments are still read.
  kivo::Result<std::filesystem::path> download_directory() override {
    return kivo::fail("no download directory");
  }
  std::optional<std::string> current_url(std::string_view) override { return std::nullopt; }
  void show_toast(std::string_view, const std::string&) override {}
  void start_download(std::string_view, kivo::TransferJob,
                      std::function<void(kivo::TransferOutcome)> done) override {
    done(kivo::TransferOutcome{});
  }
  void record_download(const std::filesystem::path&) override {}
  std::optional<std::filesystem::path> last_download() override { return std::nullopt; }
  void reveal_file(const std::filesystem::path&, std::function<void(kivo::Status)> done) override {
    done({});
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
  (void)kivo::is_platform_operation(message->name);
  const kivo::Gate gate = kivo::gate_call(rules(), "kivo", document, *message, permission);
  const bool popup = kivo::accepts_popup_signal(rules(), "kivo", document, *message);
  if (message->token != "fuzz-token" && (gate == kivo::Gate::Allow || popup)) std::abort();

  NoopHost host;
  kivo::Commands commands(host);
  if (!commands.has(message->name)) return 0;
  int replies = 0;
  commands.run("kivo", message->name, message->args, [&](kivo::Result<kivo::Json>) { ++replies; });
  if (replies != 1) std::abort();
  return 0;
}
