// Feeds arbitrary bytes to the session cookie file's parser. Besides not
// crashing: a file that parses holds only cookies a cookie can hold, no
// more than the limit, and writes back to a file that reads as the same
// cookies; a refused file has an error text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/cookies.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cookies = kivo::parse_session_cookies(text);
  if (!cookies.ok()) {
    check(!cookies.error().empty());
    return 0;
  }
  check(cookies->size() <= kivo::kMaxSessionCookies);
  for (const kivo::Cookie& cookie : *cookies) check(kivo::check_cookie(cookie).ok());
  // Everything read is kept again when saved (all are session cookies).
  check(kivo::session_cookies_to_keep(*cookies) == *cookies || text.size() > kivo::kSessionCookieFileLimit);
  auto again = kivo::parse_session_cookies(kivo::serialize_session_cookies(*cookies));
  check(again.ok());
  check(*again == *cookies);
  return 0;
}
