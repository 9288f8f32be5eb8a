#include "core/site.h"

#include <libpsl.h>

#include <string_view>

namespace kivo {
namespace {

// The newest list on the system (the publicsuffix package's file, when it
// is newer than the copy built into libpsl). Loaded once and kept for the
// life of the process; libpsl contexts are read-only after loading.
const psl_ctx_t* suffix_list() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

// The URL parser serialises IPv4 hosts in dotted decimal and IPv6 hosts in
// brackets, and a domain cannot end in a number, so the characters tell.
bool is_ip_address(std::string_view host) {
  return host.starts_with('[') || host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> site_of(const Url& url) {
  if (!url.has_host() || url.host().empty()) return std::nullopt;
  const std::string& host = url.host();
  std::string domain = host;
  if (!is_ip_address(host)) {
    const psl_ctx_t* list = suffix_list();
    if (const char* registrable = list ? psl_registrable_domain(list, host.c_str()) : nullptr) {
      domain = registrable;
    }
  }
  return url.scheme() + "://" + domain;
}

bool same_site(const Url& a, const Url& b) {
  const std::optional<std::string> first = site_of(a);
  return first && first == site_of(b);
}

}  // namespace kivo
