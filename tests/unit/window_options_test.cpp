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
  struct Case {
    std::string proxy_url;
    bool applies;
    std::optional<std::string> argument;
  };
  const std::vector<Case> cases = {
      {"socks5://127.0.0.1", true, "--proxy-server=socks5://127.0.0.1:1080"},
      {"socks5://proxy.test:9050", true, "--proxy-server=socks5://proxy.test:9050"},
      {"http://proxy.test:3128", true, "--proxy-server=http://proxy.test:3128"},
      {"http://proxy.test", true, "--proxy-server=http://proxy.test:80"},
      {"https://proxy.test:8443", true, std::nullopt},
      {"", false, std::nullopt},
      {"not a url", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto setting = proxy_setting(c.proxy_url);
    ASSERT_EQ(setting.has_value(), c.applies) << c.proxy_url;
    if (setting) {
      EXPECT_EQ(setting->url, c.proxy_url);
      EXPECT_EQ(setting->argument, c.argument) << c.proxy_url;
    }
  }
}

TEST(WindowOptions, BrowserArguments) {
  const std::string base =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
      "--disable-blink-features=AutomationControlled";
  WindowConfig plain;
  EXPECT_EQ(browser_arguments(plain, ""), base);
  EXPECT_EQ(browser_arguments(plain, "https://proxy.test"), base);

  WindowConfig all;
  all.ignore_certificate_errors = true;
  all.enable_wasm = true;
  EXPECT_EQ(browser_arguments(all, "http://proxy.test:3128"),
            base +
                " --ignore-certificate-errors --enable-features=SharedArrayBuffer"
                " --enable-unsafe-webgpu --proxy-server=http://proxy.test:3128");
}

TEST(WindowOptions, IncognitoNeverSavesPasswords) {
  struct Case {
    bool password_autosave;
    bool incognito;
    bool enabled;
  };
  for (const Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
    WindowConfig w;
    w.password_autosave = c.password_autosave;
    w.incognito = c.incognito;
    EXPECT_EQ(password_autosave_enabled(w), c.enabled);
  }
}

}  // namespace
}  // namespace kivo
