/*
 * Checks site_of, which reduces a URL to its scheme and registrable domain, and same_site, which
 * compares two URLs by that value. Ports, paths and subdomains drop out, while IP addresses and
 * public suffixes stay whole. URLs such as about:blank have no site and so match nothing.
 */
#include "core/site.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivo {
namespace {

// An ASSERT needs a void function, so a bad literal is recorded with EXPECT and about:blank is
// returned, which avoids dereferencing a failed Result.
Url url(const std::string& text) {
  Result<Url> parsed = Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : *Url::parse("about:blank");
}

TEST(Site, OfAUrl) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://a.b.example.co.uk:8443/x?y#z", "https://example.co.uk"},
      {"http://kivo.test/index.html", "http://kivo.test"},
      {"http://sub.kivo.test/", "http://kivo.test"},
      {"HTTP://Sub.KIVO.test./", "http://kivo.test."},
      {"https://co.uk/", "https://co.uk"},             // a public suffix stands for itself
      {"https://foo.github.io/", "https://foo.github.io"},  // private suffixes count
      {"https://a.b.bücher.example/", "https://xn--bcher-kva.example"},
      {"http://a.b.xn--fiqs8s/", "http://b.xn--fiqs8s"},
      {"http://localhost:8080/", "http://localhost"},
      {"http://127.0.0.1:18451/", "http://127.0.0.1"},  // addresses stand for themselves
      {"http://0x7f.1/", "http://127.0.0.1"},
      {"http://[::1]:80/", "http://[::1]"},
      {"kivo://localhost/index.html", "kivo://localhost"},
      {"about:blank", std::nullopt},
      {"data:text/plain,x", std::nullopt},
      {"file:///tmp/x", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(site_of(url(text)), expected) << text;
  }
}

TEST(Site, SameSite) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // about:blank is not even the same site as itself: two missing sites must not count as equal.
  const Case cases[] = {
      {"http://kivo.test/", "http://sub.kivo.test:8080/x", true},
      {"https://www.example.co.uk/", "https://example.co.uk/", true},
      {"http://kivo.test/", "https://kivo.test/", false},  // the scheme is part of the site
      {"http://kivo.test/", "http://other.test/", false},
      {"https://a.co.uk/", "https://b.co.uk/", false},
      {"https://a.github.io/", "https://b.github.io/", false},
      {"http://127.0.0.1/", "http://10.0.0.1/", false},  // not one site "0.1"
      {"http://127.0.0.1:1/", "http://127.0.0.1:2/", true},
      {"http://127.0.0.1/", "http://localhost/", false},
      {"about:blank", "about:blank", false},
      {"data:text/plain,x", "data:text/plain,x", false},
  };
  for (const Case& c : cases) {
    // Each pair is tried both ways round, since the answer must not depend on the order of the
    // arguments.
    EXPECT_EQ(same_site(url(c.a), url(c.b)), c.same) << c.a << " " << c.b;
    EXPECT_EQ(same_site(url(c.b), url(c.a)), c.same) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace kivo
