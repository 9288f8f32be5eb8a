// Window and browser options derived from a window entry: the sizes a new
// window gets and the switches handed to the web engine. Pure functions so
// that the rules can be tested without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/result.h"

namespace kivo {

// A monitor's work area in physical pixels and its scale factor.
struct Monitor {
  double work_width;
  double work_height;
  double scale;
};

struct Size {
  double width;
  double height;
};

// Inner size in logical pixels. With a monitor whose work area is W x H
// physical pixels at scale S: if W != 0 and H > 40*S, the configured size
// clamped to W by H - 40*S (room for a panel), divided by S; otherwise the
// configured size divided by S. Without a monitor: the configured size.
// A scale that is not a positive number counts as 1.
Size initial_inner_size(const WindowConfig& w, const std::optional<Monitor>& monitor);

// Only when min_width > 0 or min_height > 0: (min_width if > 0 else width)
// by (min_height if > 0 else height).
std::optional<Size> minimum_inner_size(const WindowConfig& w);

// A proxy applies when proxy_url parses as a URL. `url` is what the web
// engine gets: proxy_url with the port filled in where it names none, 80
// for an http and 1080 for a socks5 proxy (the engine itself would take
// port 0 for those); other URLs stay as written.
struct ProxySetting {
  std::string url;
};

// Empty or unparsable text: no proxy at all.
std::optional<ProxySetting> proxy_setting(std::string_view proxy_url);

// The same proxy for the app's own HTTP client (libcurl), so that its
// requests leave the machine the way the web view's do. None where
// proxy_setting gives none. Otherwise "scheme://[user[:password]@]host:port"
// for CURLOPT_PROXY, always with the port that proxy_setting filled in or
// the URL named (https: 443), since libcurl's own default is 1080 for every
// kind. socks5 becomes socks5h: the engine's SOCKS5 client hands the host
// name to the proxy, and so does libcurl then (no lookup on this machine);
// "socks" (the engine's any-SOCKS) is taken as SOCKS5 as well; http, https,
// socks4 and socks4a keep their scheme. Any other scheme, or a proxy
// without a host or a port, is an error: the request must then fail rather
// than go out without the proxy.
Result<std::optional<std::string>> client_proxy(std::string_view proxy_url);

}  // namespace kivo
