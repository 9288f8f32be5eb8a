// The app's one web context, which every web view shares: the website data
// manager (the data folder, or nothing kept in incognito; the proxy; the TLS
// policy), the web process's memory limit and sandbox, the packaged local
// pages and the runtime's pages, the downloads the web views start, and the
// engine's notification permissions for the app's origins. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <span>

#include "core/bridge.h"
#include "core/config.h"
#include "core/payload.h"
#include "core/result.h"
#include "glib/gutil.h"

namespace kivo {

class CookieKeeper;
class WindowRegistry;

struct WebContext {
  GPtr<WebKitWebContext> context;
  // Keeps the session cookies; none in incognito.
  std::unique_ptr<CookieKeeper> cookies;
};

// What the context is built from. Everything referred to lives as long as
// the context.
struct WebContextSetup {
  const KivoConfig& config;
  // The folder of the engine's data and cache.
  std::filesystem::path data_dir;
  std::span<const payload::NamedFile> pages;
  const BridgeOrigins& origins;
  WindowRegistry& windows;
};

Result<WebContext> build_web_context(const WebContextSetup& setup);

// The web process's memory limit (KIVO_WEB_MEMORY_LIMIT_MB, else 2 GiB):
// WebKit ends a web process that goes past it, and frees caches on its way
// there.
using MemorySettings = GOwned<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;
MemorySettings web_memory_settings();

}  // namespace kivo
