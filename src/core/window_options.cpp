/*
 * Works out window sizes from a window entry, and turns one proxy text into the forms that the web
 * engine and the HTTP client take. client_proxy starts from the text proxy_setting returns, so a
 * port filled in there reaches both clients. It then parses that text again to check its scheme,
 * host and port. The functions keep no state.
 */
#include "core/window_options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "core/url.h"

namespace kivo {

namespace {

// Height kept free below a window that fills the work area, in logical
// pixels, so that its bottom edge is not hidden behind a panel.
constexpr double kPanelAllowance = 40;

// "user[:password]@" as the URL has it (percent-encoded), or nothing.
std::string userinfo(const Url& url) {
  // A password without a user name still counts and gives ":password@".
  if (url.username().empty() && url.password().empty()) return {};
  std::string text = url.username();
  if (!url.password().empty()) text += ":" + url.password();
  return text + "@";
}

}  // namespace

Size initial_inner_size(const WindowConfig& w, const std::optional<Monitor>& monitor) {
  if (!monitor) return {w.width, w.height};
  // A monitor that reports no usable scale would otherwise turn every size
  // into infinity or a negative number.
  const double scale = (std::isfinite(monitor->scale) && monitor->scale > 0) ? monitor->scale : 1;
  const double reserved = kPanelAllowance * scale;
  if (monitor->work_width != 0 && monitor->work_height > reserved) {
    // At scale 2 on a 1920 by 1080 work area, 80 pixels are reserved, so a configured 1200 by 1100
    // becomes 600 by 500.
    return {std::min(w.width, monitor->work_width) / scale,
            std::min(w.height, monitor->work_height - reserved) / scale};
  }
  return {w.width / scale, w.height / scale};
}

std::optional<Size> minimum_inner_size(const WindowConfig& w) {
  if (!(w.min_width > 0) && !(w.min_height > 0)) return std::nullopt;
  // A single minimum pins the other side to its configured size: min_width 400 alone with height
  // 780 gives 400 by 780.
  return Size{w.min_width > 0 ? w.min_width : w.width, w.min_height > 0 ? w.min_height : w.height};
}

std::optional<ProxySetting> proxy_setting(std::string_view proxy_url) {
  if (proxy_url.empty()) return std::nullopt;
  auto url = Url::parse(proxy_url);
  if (!url) return std::nullopt;
  std::optional<uint16_t> default_port;
  if (url->scheme() == "http") default_port = 80;
  if (url->scheme() == "socks5") default_port = 1080;
  if (!default_port || url->port() || !url->has_host() || url->host().empty()) {
    return ProxySetting{std::string(proxy_url)};
  }
  const std::string credentials = userinfo(*url);
  return ProxySetting{url->scheme() + "://" + credentials + url->host() + ":" +
                      std::to_string(*default_port) + url->path()};
}

Result<std::optional<std::string>> client_proxy(std::string_view proxy_url) {
  const std::optional<ProxySetting> setting = proxy_setting(proxy_url);
  if (!setting) return std::optional<std::string>();
  Result<Url> url = Url::parse(setting->url);
  if (!url) return fail("proxy_url is not a URL: " + url.error());
  static constexpr std::pair<std::string_view, std::string_view> kSchemes[] = {
      {"http", "http"},     {"https", "https"},     {"socks4", "socks4"},
      {"socks4a", "socks4a"}, {"socks5", "socks5h"}, {"socks", "socks5h"},
  };
  const auto* scheme = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                    [&](const auto& entry) { return entry.first == url->scheme(); });
  if (scheme == std::end(kSchemes)) return fail("unsupported proxy scheme " + url->scheme());
  if (!url->has_host() || url->host().empty()) return fail("proxy_url names no host");
  // Covers a scheme that proxy_setting leaves without a port, such as https; one without a default
  // port fails on the next line.
  const std::optional<uint16_t> port = url->port_or_default();
  if (!port) return fail("proxy_url names no port");
  const std::string credentials = userinfo(*url);
  return std::optional<std::string>(std::string(scheme->second) + "://" + credentials + url->host() +
                                    ":" + std::to_string(*port));
}

}  // namespace kivo
