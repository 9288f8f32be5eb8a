// Which authentication challenges get the sign-in dialog, and the dialog's
// texts.
#include "core/basic_auth.h"

#include <gtest/gtest.h>

#include "core/config.h"

namespace kivo {
namespace {

BridgeOrigins app_origins() {
  KivoConfig config;
  WindowConfig main;
  main.url = "https://kivo.test/index.html";
  main.url_type = "web";
  WindowConfig second;
  second.url = "http://intranet.kivo.test:8080/";
  second.url_type = "web";
  config.windows = {main, second};
  return bridge_origins(config);
}

TEST(BasicAuth, WhichChallengeGetsADialog) {
  using D = SignInDecision;
  using S = SignInScheme;
  // This challenge gets the dialog as it stands, and each row changes only what its name says, so
  // a Cancel can be put down to that change. The origin's port is left unset here; the row that
  // sets 443 expects the same answer.
  const SignInChallenge site{.basic_auth = true,
                             .scheme = S::Basic,
                             .host = "kivo.test",
                             .port = 443,
                             .origin_scheme = "https",
                             .origin_host = "kivo.test",
                             .top_url = "https://kivo.test/inbox",
                             .proxy_url = "http://127.0.0.1:18451"};
  // Works on a copy, so no row sees another row's change. The parameter is generic because every
  // row passes a lambda of its own type.
  const auto with = [&](auto change) {
    SignInChallenge c = site;
    change(c);
    return c;
  };
  struct Case {
    const char* what;
    SignInChallenge challenge;
    SignInDecision expected;
  };
  const Case cases[] = {
      {"the app's site in its own top document", site, D::Dialog},
      {"digest", with([](auto& c) { c.scheme = S::Digest; }), D::Dialog},
      {"ntlm", with([](auto& c) { c.scheme = S::Ntlm; }), D::Dialog},
      {"the explicit default port", with([](auto& c) { c.origin_port = 443; }), D::Dialog},
      {"upper-case host", with([](auto& c) { c.origin_host = "KIVO.test"; }), D::Dialog},
      {"the second window's origin with its port",
       with([](auto& c) {
         // Origin and top document move to the second window together, since a mismatch between
         // them is a Cancel. The path /x is not the configured one and does not matter. The host
         // and port fields keep kivo.test and 443, so for a site it is the origin fields that
         // decide.
         c.origin_scheme = "http";
         c.origin_host = "intranet.kivo.test";
         c.origin_port = 8080;
         c.top_url = "http://intranet.kivo.test:8080/x";
       }),
       D::Dialog},
      {"basic_auth off", with([](auto& c) { c.basic_auth = false; }), D::Cancel},
      {"a certificate request", with([](auto& c) { c.scheme = S::Other; }), D::Cancel},
      {"a frame of another origin", with([](auto& c) { c.origin_host = "other.test"; }), D::Cancel},
      {"a subdomain frame", with([](auto& c) { c.origin_host = "sub.kivo.test"; }), D::Cancel},
      {"the same host over http", with([](auto& c) { c.origin_scheme = "http"; }), D::Cancel},
      {"another port", with([](auto& c) { c.origin_port = 8443; }), D::Cancel},
      {"the app's site framed by a foreign top document",
       with([](auto& c) { c.top_url = "https://other.test/frame-kivo.html"; }), D::Cancel},
      {"no top document yet", with([](auto& c) { c.top_url = ""; }), D::Cancel},
      {"a blob top document", with([](auto& c) { c.top_url = "blob:https://kivo.test/1"; }), D::Cancel},
      {"a host with userinfo", with([](auto& c) { c.origin_host = "other.test@kivo.test"; }), D::Cancel},
      {"a host with a path", with([](auto& c) { c.origin_host = "kivo.test/x"; }), D::Cancel},
      {"a host with a port in it", with([](auto& c) { c.origin_host = "kivo.test:443"; }), D::Cancel},
      {"the local scheme", with([](auto& c) { c.origin_scheme = "kivo"; c.origin_host = "localhost"; }),
       D::Cancel},
      {"the configured proxy",
       with([](auto& c) {
         c.for_proxy = true;
         c.host = "127.0.0.1";
         c.port = 18451;
       }),
       D::Dialog},
      {"the configured proxy from a foreign page",
       with([](auto& c) {
         c.for_proxy = true;
         c.host = "127.0.0.1";
         c.port = 18451;
         // Origin and top document are both foreign, yet the dialog stays: a proxy's challenge
         // does not depend on the page that was loading.
         c.origin_host = "other.test";
         c.top_url = "https://other.test/";
       }),
       D::Dialog},
      {"the configured proxy with basic_auth off",
       with([](auto& c) {
         // The switch comes before the proxy match, which would succeed here.
         c.basic_auth = false;
         c.for_proxy = true;
         c.host = "127.0.0.1";
         c.port = 18451;
       }),
       D::Cancel},
      {"another proxy port",
       with([](auto& c) {
         c.for_proxy = true;
         c.host = "127.0.0.1";
         // The host still matches; 3128 against 18451 is enough to refuse.
         c.port = 3128;
       }),
       D::Cancel},
      {"another proxy host",
       with([](auto& c) {
         c.for_proxy = true;
         c.host = "proxy.other.test";
         c.port = 18451;
       }),
       D::Cancel},
      {"a proxy without a configured one",
       with([](auto& c) {
         c.for_proxy = true;
         c.host = "127.0.0.1";
         c.port = 18451;
         // Host and port are those of the accepted row, so the empty proxy_url alone makes the
         // difference.
         c.proxy_url = "";
       }),
       D::Cancel},
      {"a SOCKS proxy's host",
       with([](auto& c) {
         c.for_proxy = true;
         c.host = "127.0.0.1";
         c.port = 1080;
         // Host and port agree with this URL, which leaves its scheme as the reason for the
         // Cancel.
         c.proxy_url = "socks5://127.0.0.1:1080";
       }),
       D::Cancel},
  };
  const BridgeOrigins origins = app_origins();
  for (const Case& c : cases) {
    EXPECT_EQ(decide_sign_in(c.challenge, origins), c.expected) << c.what;
  }
}

TEST(BasicAuth, TextsShowTheHostAndTheRealmAsPlainOneLineText) {
  // The last two arguments select the proxy wording and the retry line. Port 443 is left out of
  // the text, as is 80 further down, while 8080 and 18451 are shown.
  SignInTexts texts = sign_in_texts("kivo.test", 443, "Staff area", false, false);
  EXPECT_EQ(texts.title, "Sign in");
  EXPECT_EQ(texts.asking, "kivo.test asks you to sign in: \u201cStaff area\u201d");
  EXPECT_EQ(texts.retry, "");

  texts = sign_in_texts("kivo.test", 8080, "", false, true);
  // An empty realm drops the colon and the quotation marks too, not just the words between them.
  EXPECT_EQ(texts.asking, "kivo.test:8080 asks you to sign in");
  // Only the presence of a retry text is checked, so its wording can change freely.
  EXPECT_NE(texts.retry, "");

  texts = sign_in_texts("127.0.0.1", 18451, "squid", true, false);
  EXPECT_EQ(texts.title, "Proxy sign-in");
  EXPECT_EQ(texts.asking, "The proxy 127.0.0.1:18451 asks you to sign in: \u201csquid\u201d");

  // Markup stays text (the dialog sets it as text); control characters
  // and malformed bytes do not reach the label; a long realm is cut.
  texts = sign_in_texts("kivo.test", 80, "<b>Bank</b>\nof\x01 x\xff", false, false);
  // The newline becomes one space. The \x01 becomes another, next to the space already there,
  // hence two before the x. The stray byte \xff turns into U+FFFD.
  EXPECT_EQ(texts.asking, "kivo.test asks you to sign in: \u201c<b>Bank</b> of  x\uFFFD\u201d");
  texts = sign_in_texts("kivo.test", 80, std::string(500, 'a'), false, false);
  // Of 500 letters 120 stay, and the ellipsis comes on top of them.
  EXPECT_EQ(texts.asking, "kivo.test asks you to sign in: \u201c" + std::string(120, 'a') + "\u2026\u201d");
}

}  // namespace
}  // namespace kivo
