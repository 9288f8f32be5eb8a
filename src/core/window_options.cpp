#include "core/window_options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/url.h"

namespace kivo {

namespace {

// Height kept free below a window that fills the work area, in logical
// pixels, so that its bottom edge is not hidden behind a panel.
constexpr double kPanelAllowance = 40;

}  // namespace

Size initial_inner_size(const WindowConfig& w, const std::optional<Monitor>& monitor) {
  if (!monitor) return {w.width, w.height};
  // A monitor that reports no usable scale would otherwise turn every size
  // into infinity or a negative number.
  const double scale = (std::isfinite(monitor->scale) && monitor->scale > 0) ? monitor->scale : 1;
  const double reserved = kPanelAllowance * scale;
  if (monitor->work_width != 0 && monitor->work_height > reserved) {
    return {std::min(w.width, monitor->work_width) / scale,
            std::min(w.height, monitor->work_height - reserved) / scale};
  }
  return {w.width / scale, w.height / scale};
}

std::optional<Size> minimum_inner_size(const WindowConfig& w) {
  if (!(w.min_width > 0) && !(w.min_height > 0)) return std::nullopt;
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
  std::string credentials;
  if (!url->username().empty() || !url->password().empty()) {
    credentials = url->username();
    if (!url->password().empty()) credentials += ":" + url->password();
    credentials += "@";
  }
  return ProxySetting{url->scheme() + "://" + credentials + url->host() + ":" +
                      std::to_string(*default_port) + url->path()};
}

}  // namespace kivo
