// The records of the embedded documents: the app configuration (kivo.json)
// and the app metadata document, their strict parsing and the page-config
// serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kivo {

template <class T>
struct PlatformSpecific {
  T macos{};
  T linux{};
  T windows{};
  // The member this build reads: `linux` on Linux.
  const T& current() const { return linux; }
};

struct WindowConfig {
  std::string url;
  bool hide_title_bar = false;
  bool transparent_title_bar = false;
  bool hide_window_decorations = false;
  bool fullscreen = false;
  bool maximize = false;
  double width = 0;
  double height = 0;
  bool resizable = true;
  std::string url_type;
  bool always_on_top = false;
  bool dark_mode = false;
  bool disabled_web_shortcuts = false;
  std::string activation_shortcut;
  bool hide_on_close = false;
  bool incognito = false;
  bool restore_last_url = true;
  bool password_autosave = false;
  std::optional<std::string> title;
  bool enable_wasm = false;
  bool new_window = false;
  bool start_to_tray = false;
  bool force_internal_navigation = false;
  std::string internal_url_regex;
  bool enable_find = false;
  uint32_t zoom = 100;
  double min_width = 0;
  double min_height = 0;
  bool ignore_certificate_errors = false;

  // restore_last_url, url_type exactly "web" and not incognito.
  bool restores_last_url() const;
};

struct KivoConfig {
  std::vector<WindowConfig> windows;
  PlatformSpecific<std::string> user_agent;
  PlatformSpecific<bool> system_tray;
  std::string system_tray_path;
  std::string proxy_url;
  std::string download_dir;
  bool basic_auth = false;
  bool multi_instance = false;
  bool multi_window = false;
  bool launch_at_login = false;
};

struct AppMetadata {
  std::optional<std::string> product_name;   // "productName"
  std::string identifier;                     // "identifier" (required)
  std::optional<std::string> version;         // "version"
  std::optional<std::string> main_binary_name;  // "mainBinaryName"
  // Folder of the packaged local pages, relative to the documents' folder
  // ("build" -> "frontendDist"); absent when the app packages none.
  std::optional<std::string> frontend_dist;
};

inline constexpr std::string_view kNoWindowsError =
    "kivo.json must define at least one window configuration";

// Parses kivo.json. The error text is the parser's description; start-up
// prefixes it with "Failed to parse kivo config: ".
Result<KivoConfig> parse_kivo_config(std::string_view text);
Result<AppMetadata> parse_app_metadata(std::string_view text);

// "url_type must be 'web' or 'local', got '<value>'" unless exactly one of the two.
Status check_url_type(const WindowConfig& window);

// The keys of a window entry the parser reads, in declaration order.
std::vector<std::string_view> window_config_keys();

// The window entry as a compact JSON object text with all 29 keys in
// declaration order; an absent title is null. Empty when the entry cannot be
// written as JSON (a text that is not UTF-8, which no parsed entry has).
std::string serialize_window_config(const WindowConfig& window);

// "window.kivoConfig = <json>; window.kivoNativeDownloads = true;"
std::string page_config_script(const WindowConfig& window);

}  // namespace kivo
