#include "core/basic_auth.h"

#include "core/url.h"
#include "core/utf8.h"
#include "core/window_options.h"

namespace kivo {
namespace {

// The resource's origin as a URL the parser normalises (case, default
// port), so that it compares with the configured origins as they are kept.
std::string origin_url(const SignInChallenge& challenge) {
  std::string url = std::string(challenge.origin_scheme) + "://" + std::string(challenge.origin_host);
  if (challenge.origin_port != 0) url += ":" + std::to_string(challenge.origin_port);
  return url + "/";
}

bool is_configured_proxy(const SignInChallenge& challenge) {
  const std::optional<ProxySetting> proxy = proxy_setting(challenge.proxy_url);
  if (!proxy) return false;
  Result<Url> url = Url::parse(proxy->url);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return false;
  Result<Url> asking = Url::parse("http://" + std::string(challenge.host) + "/");
  if (!asking || asking->host() != url->host()) return false;
  return url->port_or_default() == challenge.port;
}

// The realm as one line of at most kRealmLimit characters: control
// characters become spaces, a malformed byte U+FFFD, and a longer realm is
// cut with an ellipsis, so the server's text cannot stretch the dialog or
// break its lines.
constexpr size_t kRealmLimit = 120;

std::string shown_realm(std::string_view realm) {
  std::string out;
  size_t count = 0;
  while (!realm.empty()) {
    if (count == kRealmLimit) return out + "\u2026";
    size_t length = 1;
    const std::optional<char32_t> cp = utf8::decode(realm, length);
    if (!cp) {
      out += "\uFFFD";
    } else if (*cp < 0x20 || (*cp >= 0x7f && *cp < 0xa0) || *cp == 0x2028 || *cp == 0x2029) {
      out += ' ';
    } else {
      out.append(realm.substr(0, length));
    }
    realm.remove_prefix(length);
    ++count;
  }
  return out;
}

}  // namespace

SignInDecision decide_sign_in(const SignInChallenge& challenge, const BridgeOrigins& origins) {
  if (!challenge.basic_auth || challenge.scheme == SignInScheme::Other) return SignInDecision::Cancel;
  if (challenge.for_proxy) {
    return is_configured_proxy(challenge) ? SignInDecision::Dialog : SignInDecision::Cancel;
  }
  // The engine's origin parts are checked before they are joined: a host
  // with a path or a userinfo in it must not parse into something else.
  for (char c : challenge.origin_host) {
    if (c == '/' || c == '@' || c == '\\' || c == '?' || c == '#' || c == ':') return SignInDecision::Cancel;
  }
  if (challenge.origin_scheme != "http" && challenge.origin_scheme != "https") return SignInDecision::Cancel;
  if (!is_app_document(origins, origin_url(challenge))) return SignInDecision::Cancel;
  if (!is_app_document(origins, challenge.top_url)) return SignInDecision::Cancel;
  return SignInDecision::Dialog;
}

SignInTexts sign_in_texts(std::string_view host, uint16_t port, std::string_view realm, bool for_proxy,
                          bool is_retry) {
  SignInTexts texts;
  texts.title = for_proxy ? "Proxy sign-in" : "Sign in";
  std::string who = std::string(host);
  if (for_proxy || (port != 80 && port != 443 && port != 0)) who += ":" + std::to_string(port);
  texts.asking = (for_proxy ? "The proxy " : "") + who + " asks you to sign in";
  // The realm is the server's own text, shown as it came, in quotes so it
  // cannot pass for the app's words.
  if (!realm.empty()) texts.asking += ": \u201c" + shown_realm(realm) + "\u201d";
  if (is_retry) texts.retry = "The user name or password was not accepted. Try again.";
  return texts;
}

}  // namespace kivo
