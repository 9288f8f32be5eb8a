// Feeds arbitrary bytes to the strict JSON layer and to both document
// parsers. Besides not crashing, every window entry that parses must
// serialise to JSON that the strict layer reads back and that describes the
// same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/json.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Wraps one serialised window entry into the smallest document around it so
// that the entry can be parsed again as a window configuration.
std::string document_with(const std::string& window) {
  return R"({"windows": [)" + window +
         R"(], "user_agent": {"macos": "", "linux": "", "windows": ""},
         "system_tray": {"macos": false, "linux": false, "windows": false},
         "system_tray_path": "", "proxy_url": ""})";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Both flavours of the strict layer must agree on what is valid.
  check(kivo::parse_json_strict(text).ok() == kivo::parse_ordered_json_strict(text).ok());

  (void)kivo::parse_app_metadata(text);

  auto config = kivo::parse_kivo_config(text);
  if (!config.ok()) {
    check(!config.error().empty());
    return 0;
  }
  for (const auto& window : config->windows) {
    (void)kivo::check_url_type(window);
    const std::string json = kivo::serialize_window_config(window);
    // Every text of a parsed entry is valid UTF-8, so writing cannot fail.
    check(!json.empty());
    auto reread = kivo::parse_ordered_json_strict(json);
    check(reread.ok());
    check(reread->size() == 29);
    auto again = kivo::parse_kivo_config(document_with(json));
    check(again.ok());
    check(kivo::serialize_window_config(again->windows.at(0)) == json);
    check(kivo::page_config_script(window).find(json) != std::string::npos);
  }
  return 0;
}
