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

// Registers the scheme on `context` and serves `pages` from it.
void register_local_pages(WebKitWebContext* context, std::span<const embedded::File> pages);

}  // namespace kivo
