// Feeds arbitrary bytes to the bridge message parser and runs every message
// that parses through the command table, as the backend does after its
// access check. Any crash, sanitizer report or double reply is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kivo::Result<kivo::BridgeCall> call = kivo::parse_bridge_message(text);
  if (!call) return 0;

  (void)kivo::required_permission(call->name);
  (void)kivo::is_platform_operation(call->name);

  NoopHost host;
  kivo::Commands commands(host);
  if (!commands.has(call->name)) return 0;
  int replies = 0;
  commands.run("kivo", call->name, call->args, [&](kivo::Result<kivo::Json>) { ++replies; });
  if (replies != 1) std::abort();
  return 0;
}
