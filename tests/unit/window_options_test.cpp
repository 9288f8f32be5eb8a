#include "core/window_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo {
namespace {

WindowConfig sized(double width, double height, double min_width = 0, double min_height = 0) {
  WindowConfig w;
  w.width = width;
  w.height = height;
  w.min_width = min_width;
  w.min_height = min_height;
  return w;
}

TEST(WindowOptions, InitialInnerSize) {
  struct Case {
    std::string name;
    WindowConfig window;
    std::optional<Monitor> monitor;
    Size expected;
  };
  const std::vector<Case> cases = {
      {"ScaledMonitor", sized(1440, 900), Monitor{1920, 1040, 1.5}, {960, 600}},
      {"ClampedToWorkArea", sized(2560, 1440), Monitor{1920, 1040, 1.0}, {1920, 1000}},
      {"NoMonitor", sized(1440, 900), std::nullopt, {1440, 900}},
      {"ZeroWidthWorkArea", sized(1000, 800), Monitor{0, 1040, 2.0}, {500, 400}},
      {"WorkAreaNoTallerThanPanel", sized(1000, 800), Monitor{1920, 80, 2.0}, {500, 400}},
      {"UnusableScaleCountsAsOne", sized(1000, 800), Monitor{1920, 1040, 0}, {1000, 800}},
  };
  for (const auto& c : cases) {
    const Size size = initial_inner_size(c.window, c.monitor);
    EXPECT_DOUBLE_EQ(size.width, c.expected.width) << c.name;
    EXPECT_DOUBLE_EQ(size.height, c.expected.height) << c.name;
  }
}

TEST(WindowOptions, MinimumInnerSize) {
  struct Case {
    std::string name;
    WindowConfig window;
    std::optional<Size> expected;
  };
  const std::vector<Case> cases = {
      {"WidthOnly", sized(1440, 900, 800, 0), Size{800, 900}},
      {"HeightOnly", sized(1440, 900, 0, 600), Size{1440, 600}},
      {"Both", sized(1440, 900, 800, 600), Size{800, 600}},
      {"Neither", sized(1440, 900), std::nullopt},
      {"NegativeIsNone", sized(1440, 900, -5, -5), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto size = minimum_inner_size(c.window);
    ASSERT_EQ(size.has_value(), c.expected.has_value()) << c.name;
    if (size) {
      EXPECT_EQ(size->width, c.expected->width) << c.name;
      EXPECT_EQ(size->height, c.expected->height) << c.name;
    }
  }
}

TEST(WindowOptions, ProxySetting) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"socks5://127.0.0.1", "socks5://127.0.0.1:1080"},
      {"socks5://proxy.test:9050", "socks5://proxy.test:9050"},
      {"http://proxy.test:3128", "http://proxy.test:3128"},
      {"http://proxy.test", "http://proxy.test:80/"},
      {"http://user:secret@proxy.test", "http://user:secret@proxy.test:80/"},
      {"http://proxy.test:80", "http://proxy.test:80/"},
      {"https://proxy.test", "https://proxy.test"},
      {"https://proxy.test:8443", "https://proxy.test:8443"},
      {"", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [proxy_url, expected] : cases) {
    const std::optional<ProxySetting> setting = proxy_setting(proxy_url);
    ASSERT_EQ(setting.has_value(), expected.has_value()) << proxy_url;
    if (setting) {
      EXPECT_EQ(setting->url, *expected) << proxy_url;
    }
  }
}

// What the app's own client gets for the same proxy_url: the web view's
// proxy with the same default ports, written out for libcurl (whose own
// default would be 1080 for an http proxy), or an error where libcurl
// cannot take the proxy the web view has.
TEST(WindowOptions, ClientProxy) {
  struct Case {
    const char* proxy_url;
    std::optional<std::string> proxy;  // none: no proxy configured
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"http://proxy.test", "http://proxy.test:80"},
      {"http://proxy.test:3128", "http://proxy.test:3128"},
      {"http://proxy.test:80/", "http://proxy.test:80"},
      {"http://user:p%40ss@proxy.test", "http://user:p%40ss@proxy.test:80"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"socks5://127.0.0.1", "socks5h://127.0.0.1:1080"},
      {"socks5://proxy.test:9050", "socks5h://proxy.test:9050"},
      {"socks://proxy.test:1080", "socks5h://proxy.test:1080"},
      {"socks4a://proxy.test:1080", "socks4a://proxy.test:1080"},
      {"https://proxy.test", "https://proxy.test:443"},
      {"", std::nullopt},
      {"not a url", std::nullopt},
      {"socks4://proxy.test", std::nullopt, "proxy_url names no port"},
      {"ftp://proxy.test:21", std::nullopt, "unsupported proxy scheme ftp"},
      {"file:///tmp/proxy", std::nullopt, "unsupported proxy scheme file"},
      {"socks5:proxy.test", std::nullopt, "proxy_url names no host"},
  };
  for (const Case& c : cases) {
    const Result<std::optional<std::string>> proxy = client_proxy(c.proxy_url);
    if (c.error) {
      ASSERT_FALSE(proxy.ok()) << c.proxy_url;
      EXPECT_EQ(proxy.error(), c.error) << c.proxy_url;
      continue;
    }
    ASSERT_TRUE(proxy.ok()) << c.proxy_url << ": " << proxy.error();
    EXPECT_EQ(*proxy, c.proxy) << c.proxy_url;
  }
}

}  // namespace
}  // namespace kivo
