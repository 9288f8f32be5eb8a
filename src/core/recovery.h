// Rules that keep a window from staying dead: how often a crashed or
// killed web process is reloaded, when a failed load is tried again, the
// web process's memory limit, and the runtime's own pages that stand in for
// a page that cannot be shown ("This page stopped working", "You are
// offline"). Time points are handed in, so every rule runs on a fake clock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download.h"
#include "core/result.h"
#include "core/url.h"

namespace kivo {

// The times of the recent web-process reloads, one record for the whole
// app: every window's crashes draw on the same two reloads a minute.
class CrashReloadRecord {
 public:
  using Clock = std::chrono::steady_clock;
  // Forgets every reload whose age at `now`, in whole seconds, is 60 or
  // more; then grants (and records `now`) when fewer than two remain.
  bool permit(Clock::time_point now);

 private:
  std::vector<Clock::time_point> reloads_;
};

// How long a window showing the offline page waits before it tries the
// failed URL again: 5 s, 10 s, 30 s, then 60 s for every further attempt
// (`attempt` counts from 0, reset by a load that succeeds).
std::chrono::seconds retry_delay(unsigned attempt);

// The web process's memory limit in MiB, past which WebKit ends it.
inline constexpr unsigned kDefaultWebMemoryLimitMb = 2048;
inline constexpr unsigned kMinWebMemoryLimitMb = 128;
inline constexpr unsigned kMaxWebMemoryLimitMb = 1u << 20;  // 1 TiB
inline constexpr std::string_view kWebMemoryLimitVariable = "KIVO_WEB_MEMORY_LIMIT_MB";
// Reads the environment variable's value: a whole number of MiB within the
// bounds above, digits only. An error text says why the value is refused.
Result<unsigned> parse_web_memory_limit(std::string_view text);

// The runtime's pages live under this path of the app's own scheme and
// host; they win over any packaged page of the same path.
inline constexpr std::string_view kRuntimePagePrefix = "/_kivo/";
enum class RecoveryPage { Stopped, Offline };
std::string recovery_page_uri(RecoveryPage page);
// The URI the pages' button submits to: the window then loads what it
// wanted to show. It is never served.
std::string retry_uri();
// The runtime page a URL names (query and fragment ignored), if any.
std::optional<RecoveryPage> runtime_page_of(const Url& url);
bool is_retry_request(const Url& url);
bool is_runtime_page_url(const Url& url);

// The whole page: texts in `language`, the host escaped, no script. The
// button submits a form to retry_uri(); the server sends the page with a
// policy that allows no script, frame, object or foreign form target.
std::string recovery_page_html(RecoveryPage page, Language language, std::string_view host);
// The Content-Security-Policy header the pages are served with.
inline constexpr std::string_view kRecoveryPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; "
    "frame-ancestors 'none'";

// True for a URL that a window may be sent back to by itself: http or
// https, or a packaged page of the app's own local content (never one of
// the runtime's pages).
bool is_retryable_url(std::string_view url);

}  // namespace kivo
