// Sites in the sense of cookies' SameSite rule: a URL's scheme with its
// registrable domain ("https://example.co.uk" for
// https://a.b.example.co.uk:8443/x), from the Public Suffix List.
#pragma once

#include <optional>
#include <string>

#include "core/url.h"

namespace kivo {

// The site of `url`: its scheme, "://" and its registrable domain; an IP
// address, or a host that has no registrable domain (a public suffix
// itself, "localhost"), stands for itself. None for a URL without a host
// (about:blank, data:), which shares its site with nothing.
std::optional<std::string> site_of(const Url& url);

// Whether both URLs have a site and it is the same.
bool same_site(const Url& a, const Url& b);

}  // namespace kivo
