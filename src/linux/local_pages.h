// The pages packaged with the app, served under the app's own URL scheme
// and host only ("kivo://localhost/<path>"). They are the app's local
// content for the access rules. Anything else of the scheme, another host
// or an unknown path, is answered with a plain-text 404. Paths under
// "/_kivo/" belong to the runtime's own pages and win over packaged pages
// of the same path.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/payload.h"
#include "core/recovery.h"

namespace kivo {

// Registers the scheme on `context` and serves `pages` from it.
void register_local_pages(WebKitWebContext* context, std::span<const payload::NamedFile> pages);

// Where the runtime's pages come from: the page for the web view that asks,
// or nothing (a 404) when that web view does not show it.
using RuntimePageSource = std::function<std::optional<std::string>(WebKitWebView*, RecoveryPage)>;
void set_runtime_page_source(RuntimePageSource source);

}  // namespace kivo
