#include "core/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace kivo {
namespace {

std::string port_text(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : std::string();
}

// Compares every field the case gives and returns the differences, one per
// line, so one failure message shows everything that is off for an input.
std::string mismatches(const nlohmann::json& c, const Result<Url>& parsed) {
  if (c.value("failure", false)) {
    return parsed ? "parsed as " + parsed->href() + " but should fail\n" : "";
  }
  if (!parsed) return "failed: " + parsed.error() + "\n";
  const Url& url = *parsed;
  const std::pair<const char*, std::string> actual[] = {
      {"href", url.href()},         {"protocol", url.protocol()},
      {"username", url.username()}, {"password", url.password()},
      {"host", url.host_and_port()}, {"hostname", url.hostname()},
      {"port", port_text(url)},     {"pathname", url.pathname()},
      {"search", url.search()},     {"hash", url.hash()},
      {"origin", url.origin()},
  };
  std::string out;
  for (const auto& [field, value] : actual) {
    if (!c.contains(field)) continue;
    const std::string expected = c[field].get<std::string>();
    if (value != expected) out += std::string(field) + ": \"" + value + "\" != \"" + expected + "\"\n";
  }
  return out;
}

TEST(UrlTest, WebPlatformTestData) {
  std::ifstream file(KIVO_TESTDATA "/url/urltestdata.json");
  ASSERT_TRUE(file) << "missing " KIVO_TESTDATA "/url/urltestdata.json";
  const nlohmann::json cases = nlohmann::json::parse(file);

  int count = 0;
  for (const nlohmann::json& c : cases) {
    if (c.is_string()) continue;  // a comment
    ++count;
    const std::string input = c["input"].get<std::string>();
    Result<Url> parsed = fail("not parsed");
    if (!c.contains("base") || c["base"].is_null()) {
      parsed = Url::parse(input);
    } else {
      auto base = Url::parse(c["base"].get<std::string>());
      ASSERT_TRUE(base) << "base " << c["base"] << ": " << base.error();
      parsed = Url::parse(input, &*base);
    }
    const std::string diff = mismatches(c, parsed);
    EXPECT_TRUE(diff.empty()) << "input " << c["input"] << " base " << c["base"] << "\n" << diff;
  }
  // Guards against a truncated or replaced data file passing vacuously.
  EXPECT_GT(count, 800);
}

TEST(UrlTest, InternationalHosts) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://Faß.DE/", "xn--fa-hia.de"},
      {"http://i\u2764.ws/", "xn--i-7iq.ws"},
      {"http://\u2603.xn--ida/", "xn--n3h.xn--ida"},
      {"http://xn--4db.\u2603/", nullptr},
      {"http://\u0300a.com/", nullptr},
      {"http://xn--a.com/", nullptr},
  };
  for (const auto& [input, host] : cases) {
    auto url = Url::parse(input);
    if (host == nullptr) {
      EXPECT_FALSE(url) << input;
    } else {
      ASSERT_TRUE(url) << input << ": " << url.error();
      EXPECT_EQ(url->host(), host) << input;
    }
  }
}

TEST(UrlTest, ParseAgainstBaseText) {
  auto url = Url::parse("../b?x", "https://example.com/a/c");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://example.com/b?x");
  EXPECT_EQ(Url::parse("x", "not a url").error(), "invalid base URL: relative URL without a base");
}

TEST(UrlTest, FailureTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"/relative", "relative URL without a base"},
      {"http://example.com:65536/", "invalid port number"},
      {"http://example.com:8o/", "invalid port number"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://exa%mple.com/", "invalid domain character"},
  };
  for (const auto& [input, error] : cases) {
    auto url = Url::parse(input);
    ASSERT_FALSE(url) << input;
    EXPECT_EQ(url.error(), error) << input;
  }
}

TEST(UrlTest, Ports) {
  struct Case {
    const char* input;
    std::optional<uint16_t> port;
    std::optional<uint16_t> port_or_default;
    const char* host_and_port;
  };
  const Case cases[] = {
      {"https://example.com/", std::nullopt, 443, "example.com"},
      {"https://example.com:443/", std::nullopt, 443, "example.com"},
      {"https://example.com:8443/", 8443, 8443, "example.com:8443"},
      {"http://example.com:80/", std::nullopt, 80, "example.com"},
      {"http://example.com:443/", 443, 443, "example.com:443"},
      {"ws://[::1]:80/", std::nullopt, 80, "[::1]"},
      {"kivo://localhost/index.html", std::nullopt, std::nullopt, "localhost"},
      {"kivo://localhost:9/", 9, 9, "localhost:9"},
      {"file:///etc/hosts", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->port(), c.port) << c.input;
    EXPECT_EQ(url->port_or_default(), c.port_or_default) << c.input;
    EXPECT_EQ(url->host_and_port(), c.host_and_port) << c.input;
  }
}

TEST(UrlTest, Origins) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://Example.COM:80/a", "http://example.com"},
      {"https://example.com:8443/a?b#c", "https://example.com:8443"},
      {"https://user:pw@[::1]/", "https://[::1]"},
      {"kivo://localhost/index.html", "null"},
      {"blob:https://example.com:444/uuid", "https://example.com:444"},
      {"blob:kivo://localhost/uuid", "null"},
      {"blob:garbage", "null"},
      {"data:text/html,hi", "null"},
      {"file:///tmp/x", "null"},
  };
  for (const auto& [input, origin] : cases) {
    auto url = Url::parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->origin(), origin) << input;
  }
}

TEST(UrlTest, SameOrigin) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://example.com/", "https://example.com:443/other", true},
      {"https://example.com:443/", "https://EXAMPLE.com./", false},
      {"https://example.com/", "https://example.com:8443/", false},
      {"https://example.com/", "http://example.com/", false},
      {"https://example.com/", "https://www.example.com/", false},
      {"http://127.0.0.1/", "http://0x7f.1/", true},
      {"kivo://localhost/a.html", "kivo://localhost/b.html?x", true},
      {"kivo://localhost/", "kivo://localhost:1/", false},
      {"kivo://localhost/", "https://localhost/", false},
      {"data:text/html,a", "data:text/html,a", false},
  };
  for (const Case& c : cases) {
    auto a = Url::parse(c.a);
    auto b = Url::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(same_origin(*a, *b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(same_origin(*b, *a), c.same) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace kivo
