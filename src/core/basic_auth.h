// Which HTTP authentication challenges get the app's sign-in dialog. A
// challenge comes from the network, and a dialog asks the user for a secret
// on the app's behalf, so only the app's own sites, shown as the app's own
// top documents, may ask; every other challenge is cancelled and the page
// shows the server's answer. Pure rules: the backend reads the engine's
// request into a SignInChallenge and applies the decision.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bridge.h"

namespace kivo {

enum class SignInScheme { Basic, Digest, Ntlm, Other };

struct SignInChallenge {
  // The `basic_auth` app switch.
  bool basic_auth = false;
  SignInScheme scheme = SignInScheme::Other;
  bool for_proxy = false;
  // The protection space: the server (or proxy) that asks.
  std::string_view host;
  uint16_t port = 0;
  // The origin of the resource that was asked for, as scheme, host and
  // port (0 for the scheme's default), as the engine reports it.
  std::string_view origin_scheme;
  std::string_view origin_host;
  uint16_t origin_port = 0;
  // The URL of the top document the web view shows or is loading.
  std::string_view top_url;
  // The `proxy_url` of the configuration, "" for none.
  std::string_view proxy_url;
};

enum class SignInDecision { Dialog, Cancel };

// A dialog only with basic_auth on, for a user-and-password scheme, and
//  - for a server: when the resource's origin is one of the app's own
//    (BridgeOrigins) and so is the top document's: a frame of another
//    origin, or a top document of another site that frames the app's
//    site, gets none;
//  - for a proxy: when it is the configured HTTP(S) proxy (its host and
//    port), which carries every request of the app; a proxy the app was not
//    configured with gets none.
SignInDecision decide_sign_in(const SignInChallenge& challenge, const BridgeOrigins& origins);

// The dialog's text as plain strings (never markup): its title, the line
// that names who asks, and the line of a repeated challenge.
struct SignInTexts {
  std::string title;
  std::string asking;  // "kivo.test asks you to sign in: “Staff area”"
  std::string retry;   // empty on the first challenge
};
SignInTexts sign_in_texts(std::string_view host, uint16_t port, std::string_view realm, bool for_proxy,
                          bool is_retry);

}  // namespace kivo
