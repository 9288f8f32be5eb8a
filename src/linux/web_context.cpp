#include "linux/web_context.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/cookies.h"
#include "core/recovery.h"
#include "core/window_options.h"
#include "core/window_rules.h"
#include "linux/app_window.h"
#include "linux/cookies.h"
#include "linux/local_pages.h"
#include "linux/sandbox.h"
#include "linux/spelling.h"
#include "linux/webview_downloads.h"
#include "linux/window_registry.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

using ProxySettings = GOwned<WebKitNetworkProxySettings, webkit_network_proxy_settings_free>;

GPtr<WebKitWebsiteDataManager> data_manager(const KivoConfig& config, const fs::path& data_dir) {
  const WindowConfig& entry = config.windows.front();
  auto manager = GPtr<WebKitWebsiteDataManager>::adopt(
      entry.incognito
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", (data_dir / "cache").c_str(),
                                            nullptr));
  if (auto proxy = proxy_setting(config.proxy_url)) {
    ProxySettings settings(webkit_network_proxy_settings_new(proxy->url.c_str(), nullptr));
    webkit_website_data_manager_set_network_proxy_settings(manager.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           settings.get());
  }
  if (entry.ignore_certificate_errors) {
    webkit_website_data_manager_set_tls_errors_policy(manager.get(), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  }
  return manager;
}

// The engine's own notifications (a service worker's) are allowed for the
// app's origins up front, as the page's Notification replacement is; any
// other origin is asked through permission-request and denied.
void allow_notifications_of(WebKitWebContext* context, const BridgeOrigins& origins) {
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
                     const auto& origins = *static_cast<const BridgeOrigins*>(data);
                     GList* allowed = nullptr;
                     for (const std::string& origin : origins.origins) {
                       allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
                     }
                     webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
                     g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
                   }),
                   const_cast<BridgeOrigins*>(&origins));
}

// For the memory benchmarks only (BENCHMARKS.md, "Memory levers"): the
// engine's cache model chosen by KIVO_BENCH_CACHE_MODEL (browser, document
// or viewer). Without it the engine's default stays.
void apply_bench_cache_model(WebKitWebContext* context) {
  const char* value = g_getenv("KIVO_BENCH_CACHE_MODEL");
  if (!value) return;
  const std::string_view model(value);
  if (model == "browser") {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  } else if (model == "document") {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  } else if (model == "viewer") {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
}

// For the memory benchmarks only: KIVO_BENCH_MEMORY_PRESSURE "C,S" sets the
// conservative and strict thresholds (fractions of the limit).
void apply_bench_memory_thresholds(WebKitMemoryPressureSettings* settings) {
  const char* value = g_getenv("KIVO_BENCH_MEMORY_PRESSURE");
  if (!value) return;
  double conservative = 0;
  double strict = 0;
  if (std::sscanf(value, "%lf,%lf", &conservative, &strict) != 2) return;
  if (conservative <= 0 || strict <= conservative || strict >= 1) return;
  // Each setter checks its value against the other threshold: set in the
  // order that passes from wherever the two start.
  webkit_memory_pressure_settings_set_conservative_threshold(settings, std::min(conservative, 0.3));
  webkit_memory_pressure_settings_set_strict_threshold(settings, strict);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, conservative);
}

}  // namespace

Result<WebContext> build_web_context(const WebContextSetup& setup) {
  const WindowConfig& entry = setup.config.windows.front();
  if (g_mkdir_with_parents(setup.data_dir.c_str(), 0700) != 0) {
    return fail("Can't create dir " + setup.data_dir.string() + ": " + g_strerror(errno));
  }
  GPtr<WebKitWebsiteDataManager> manager = data_manager(setup.config, setup.data_dir);
  MemorySettings memory = web_memory_settings();
  WebContext built;
  built.context = GPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                   "memory-pressure-settings", memory.get(), nullptr)));
  WebKitWebContext* context = built.context.get();
  apply_bench_cache_model(context);
  // Before the first page loads: the saved session cookies are back in
  // place when it asks for them.
  if (!entry.incognito) {
    built.cookies = CookieKeeper::attach(manager.get(), setup.data_dir,
                                         keeps_session_cookies(entry) ? CookieKeeper::SessionCookies::Kept
                                                                      : CookieKeeper::SessionCookies::Dropped);
  }
  // Before the first web process starts. The engine aborts the app when
  // bubblewrap cannot build the sandbox, so it is asked for only where the
  // machine can.
  const SandboxDecision sandbox = decide_sandbox(read_sandbox_facts());
  webkit_web_context_set_sandbox_enabled(context, sandbox.enabled);
  if (!sandbox.enabled) log_line(sandbox_off_line(sandbox));
  register_local_pages(context, setup.pages);
  // Loading the dictionaries takes the UI thread some 25-35 ms: they are
  // loaded once the main loop is idle, while the first page loads in its
  // web process, not before that load starts. Nobody types that soon. The
  // app holds the context for as long as its main loop runs.
  run_idle([context] { enable_spell_checking(context); }, G_PRIORITY_LOW);
  WindowRegistry& windows = setup.windows;
  set_runtime_page_source([&windows](WebKitWebView* view, RecoveryPage page) -> std::optional<std::string> {
    AppWindow* window = windows.of_view(view);
    return window ? window->recovery_page(page) : std::nullopt;
  });
  attach_download_handler(context, windows, setup.config);
  allow_notifications_of(context, setup.origins);
  return built;
}

MemorySettings web_memory_settings() {
  unsigned limit = kDefaultWebMemoryLimitMb;
  const std::string variable(kWebMemoryLimitVariable);
  if (const char* value = g_getenv(variable.c_str())) {
    Result<unsigned> parsed = parse_web_memory_limit(value);
    if (parsed) {
      limit = *parsed;
    } else {
      log_line("[Kivo] Ignored " + variable + ": " + parsed.error() + "; the limit stays " +
               std::to_string(limit) + " MB");
    }
  }
  MemorySettings settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit);
  // WebKit frees caches from a third of the limit on, harder from half;
  // at the limit it ends the process. It looks every 5 s (30 s by default,
  // far too long for a page that allocates without bound).
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 1.0);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), 5.0);
  apply_bench_memory_thresholds(settings.get());
  return settings;
}

}  // namespace kivo
