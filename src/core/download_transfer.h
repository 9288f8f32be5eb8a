// The transfer of the download command: one libcurl client per process,
// redirects followed by our own loop (so that the Referer and cookie rules
// apply to every hop), and the body streamed chunk by chunk into a file
// that is created exclusively. Blocking; callers run it off the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download.h"
#include "core/url.h"

namespace kivo {

inline constexpr int kMaxDownloadRedirects = 10;
inline constexpr int kMaxCreateAttempts = 100;

// When a transfer gives up on a server that stopped sending: below
// `min_bytes_per_second` for `slow_for`, or no connection after
// `connect_within`. A stalled transfer would otherwise hold its thread and
// its partial file for as long as the server keeps the connection open.
struct TransferLimits {
  long min_bytes_per_second = 1024;
  std::chrono::seconds slow_for{60};
  std::chrono::seconds connect_within{30};
};

struct TransferJob {
  Url url;             // the first request
  std::string target;  // download directory joined with the sanitised name
  std::optional<std::string> user_agent;
  std::optional<std::string> referrer;  // see first_referrer()
  // The document that asked for the download (the web view's committed
  // page, not a URL the page names); its site decides which cookies go
  // along. None: every request counts as cross-site.
  std::optional<Url> document;
  TransferLimits limits;
  // The app's configured proxy_url: the transfer takes the web view's proxy
  // (see client_proxy). Empty: libcurl's own rules (http_proxy, no_proxy,
  // ... from the environment).
  std::string proxy_url;
};

// The cookies that the web view's store holds for a request URL. Called on
// the transferring thread before every request; it may block while the
// backend asks the web view's cookie store.
using CookieLookup = std::function<std::vector<CookieRecord>(const Url&)>;
using LineSink = std::function<void(std::string_view)>;

struct TransferOutcome {
  bool ok = false;
  std::string file;                      // success: the saved file
  std::string error;                     // failure: the text for the page
  std::optional<DownloadMessage> toast;  // failure: the toast to show, if any
};

// Fetches `job.url` and saves it under a free name next to `job.target`.
// On any failure after the file was created the partial file is removed
// (a removal failure is written to `log`). `cancelled`, when given and set,
// stops the transfer at the next chunk.
TransferOutcome run_transfer(const TransferJob& job, const CookieLookup& cookies,
                             const LineSink& log, const std::atomic<bool>* cancelled = nullptr);

// A small resource fetched into memory with the same client (notification
// icons): bounded in size and in time, whatever the server does.
struct MemoryFetch {
  Url url;
  std::optional<std::string> user_agent;
  size_t max_bytes = 1024 * 1024;
  // For the whole fetch, redirects included.
  std::chrono::milliseconds deadline{2000};
  int max_redirects = 5;
  std::string proxy_url;  // as TransferJob's
};

struct FetchedBody {
  std::string body;
  std::string content_type;  // as the server sent it; may be empty
  std::string url;           // the URL that answered, after redirects
};

// Fetches an http(s) URL with GET. Each hop's Cookie header comes from
// `cookies` for that hop's own URL, so a redirect to another site never
// carries the first site's cookies. Fails on a status other than 2xx, a
// body larger than `max_bytes` (stopped as soon as that is known), a
// deadline that passes, a redirect to anything but http(s), or a
// configured proxy that client_proxy refuses (no request is made then).
// Blocking.
// The Cookie header to send with a request to a URL, or none.
using CookieHeaderLookup = std::function<std::optional<std::string>(const Url&)>;

Result<FetchedBody> fetch_to_memory(const MemoryFetch& request, const CookieHeaderLookup& cookies,
                                    const std::atomic<bool>* cancelled = nullptr);

// Creates a new file at `path` or, when that name is taken, at the next free
// name (at most kMaxCreateAttempts tries); never follows or replaces an
// existing entry. Yields the open descriptor and the path used.
struct CreatedFile {
  int fd = -1;
  std::string path;
};
Result<CreatedFile> create_download_file(const std::string& path);

}  // namespace kivo
