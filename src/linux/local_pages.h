// The pages packaged with the app, served under the app's own URL scheme
// and host only ("kivo://localhost/<path>"). They are the app's local
// content for the access rules. Anything else of the scheme, another host
// or an unknown path, is answered with a plain-text 404.
#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <string_view>

#include "linux/embedded.h"

namespace kivo {

// The URI of the packaged page that `text` names ("index.html" ->
// "kivo://localhost/index.html").
std::string local_page_uri(std::string_view text);

// Registers the scheme on `context` and serves `pages` from it.
void register_local_pages(WebKitWebContext* context, std::span<const embedded::File> pages);

}  // namespace kivo
