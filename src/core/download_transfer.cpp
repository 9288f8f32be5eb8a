/*
 * Fetches http(s) URLs with libcurl, either into a newly created file (run_transfer) or into a
 * size-limited string (fetch_to_memory). Both borrow an easy handle from one process-wide client
 * and make one request per loop turn, following redirects themselves so that the scheme check and
 * the cookies are worked out again for each hop. The header callback decides at the end of the
 * response headers whether the body is wanted and leaves the result in an exchange struct.
 * Refusing a body looks like an error to libcurl, so the loops read the exchange before they judge
 * the curl code.
 */
#include "core/download_transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/window_options.h"

namespace kivo {
namespace {

// libcurl reads the socket in chunks of this size and hands each one to the
// write callback; large chunks mean few system calls for big files while
// memory stays small and constant.
constexpr long kChunkSize = 256 * 1024;
// Idle handles kept for reuse. Each keeps its own live connections, so a
// later download to the same server skips the connect and TLS handshake.
constexpr size_t kMaxIdleHandles = 4;

// The process-wide client: a share object for the DNS cache and TLS
// sessions (locked, usable from any thread) and a pool of easy handles.
// Connections live in the easy handles, because libcurl does not support
// one connection cache shared by concurrent threads.
class Client {
 public:
  // A failed build is kept as well, so every later call gets the same error without another try.
  // Initialising a local static is thread-safe, so concurrent first calls build one client.
  static const Result<Client*>& shared() {
    // Built once and never destroyed: transfers may still run on worker
    // threads while the process exits.
    static const Result<Client*> client = build();
    return client;
  }

  // Gives the most recently returned handle, or a new one when the pool is empty; null when
  // libcurl cannot make one. A pooled handle may still carry options of its last transfer until
  // perform_get resets it.
  CURL* take() {
    {
      std::lock_guard lock(pool_mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  // Takes back ownership of the handle. With four handles already idle, a fifth is cleaned up,
  // which also closes its connections. Null is accepted because Handle passes on whatever take()
  // gave it.
  void give(CURL* handle) {
    if (!handle) return;
    std::lock_guard lock(pool_mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
    curl_easy_cleanup(handle);
  }

  CURLSH* share() const { return share_; }

 private:
  static Result<Client*> build() {
    if (CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      return fail(curl_easy_strerror(code));
    }
    auto client = std::make_unique<Client>();
    client->share_ = curl_share_init();
    if (!client->share_) return fail("cannot create the shared connection data");
    const auto set = [&](CURLSHoption option, auto value) {
      return curl_share_setopt(client->share_, option, value);
    };
    // All five options are set, in the order written, before the first code is checked. The lock
    // functions and their user pointer must be in place before any easy handle uses the share.
    for (CURLSHcode code :
         {set(CURLSHOPT_LOCKFUNC, &Client::lock), set(CURLSHOPT_UNLOCKFUNC, &Client::unlock),
          set(CURLSHOPT_USERDATA, client.get()), set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
          set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION)}) {
      if (code != CURLSHE_OK) return fail(curl_share_strerror(code));
    }
    // From here on nothing deletes the client, so the pointer given to the lock callbacks stays
    // valid until the process ends.
    return client.release();
  }

  // Libcurl calls this before it touches shared data. The access kind is ignored, so readers take
  // the same exclusive lock as writers, but DNS and TLS session data have separate mutexes and do
  // not block each other.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Client*>(user)->locks_.at(static_cast<size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Client*>(user)->locks_.at(static_cast<size_t>(data)).unlock();
  }

  CURLSH* share_ = nullptr;
  // Indexed by curl_lock_data; CURL_LOCK_DATA_LAST is one past the highest value.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  // Guards idle_; transfers run without holding it.
  std::mutex pool_mutex_;
  std::vector<CURL*> idle_;
};

// An easy handle borrowed from the client for one download.
class Handle {
 public:
  explicit Handle(Client& client) : client_(client), curl_(client.take()) {}
  ~Handle() { client_.give(curl_); }
  // A copy would put the same handle into the pool twice, and two threads could then use it at
  // once.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CURL* get() const { return curl_; }

 private:
  Client& client_;
  CURL* curl_;
};

// Owns the list that libcurl only points to, so it must live until the request that uses it has
// ended.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  // Adds "Name: value"; curl drops a header given as "Name:" with nothing
  // after it, so an empty value takes curl's "Name;" form.
  void add(std::string_view name, std::string_view value) {
    std::string line(name);
    line += value.empty() ? ";" : ": " + std::string(value);
    list = curl_slist_append(list, line.c_str());
  }
};

// Other 3xx codes, such as 304, are not followed and end as a status error. No code needs a change
// of method here, since each request is a GET already.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Accepts tab and the range from space to tilde. A redirect target with raw UTF-8, such as the
// bytes C3 A9, is turned down before it reaches the URL parser.
bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
  }
  return true;
}

// Folds only A to Z and so does not depend on the locale: 'L' (76) becomes 'l' (108), while bytes
// outside that range must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_field(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// One request and its response, as the callbacks see them.
struct Exchange {
  // Starts as Pending and leaves it at most once, at the end of the final header block. Body is
  // the only result for which `file` has been opened.
  enum class Decision { Pending, Redirect, BadStatus, CreateFailed, Body };

  CURL* curl = nullptr;
  const std::string* target = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  Decision decision = Decision::Pending;
  long status = 0;
  std::optional<std::string> location;
  std::string create_error;
  CreatedFile file;
  std::string write_error;

  // Called at the end of the final header block: whether to take the body.
  bool decide() {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A redirect status without a Location header has nowhere to go and falls through to
    // BadStatus.
    if (is_redirect_status(status) && location) {
      decision = Decision::Redirect;
      return false;
    }
    if (status < 200 || status > 299) {
      decision = Decision::BadStatus;
      return false;
    }
    // The file is created only once a 2xx status is known, so a redirect or an error page leaves
    // nothing on disk.
    Result<CreatedFile> created = create_download_file(*target);
    if (!created) {
      decision = Decision::CreateFailed;
      create_error = created.error();
      return false;
    }
    file = *created;
    decision = Decision::Body;
    return true;
  }
};

// Libcurl passes one header line per call, with its line ending and without a terminating null.
// For "Location: /b\r\n" the colon is at index 8 and the stored value is "/b".
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  // Trailers after the body carry nothing we use.
  if (exchange.decision != Exchange::Decision::Pending) return length;
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) response came before it.
    exchange.location.reset();
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
    // After an interim block such as 100 the real status line is still to come, so the decision
    // waits for the next block.
    if (status >= 100 && status < 200) return length;
    // Returning less than the line's length makes libcurl stop the
    // transfer: a redirect's or an error's body is never read.
    return exchange.decide() ? length : 0;
  }
  const size_t colon = line.find(':');
  // The first Location of a header block wins; a repeated one is ignored.
  if (colon != std::string_view::npos && !exchange.location &&
      equals_ignoring_case(line.substr(0, colon), "location")) {
    exchange.location = std::string(trim_field(line.substr(colon + 1)));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (exchange.decision != Exchange::Decision::Body) return 0;
  // Each chunk is written completely before libcurl reads the next one.
  for (size_t written = 0; written < length;) {
    const ssize_t n = ::write(exchange.file.fd, data + written, length - written);
    // A signal that came before any byte was written is no error, so the call is repeated. A short
    // write continues at the new offset: after 100 of 256 bytes, the next call offers the
    // remaining 156.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      exchange.write_error = n < 0 ? std::strerror(errno) : "failed to write whole buffer";
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  return length;
}

// Libcurl calls this regularly during a request, also while no data arrives, so cancelling ends a
// stalled transfer too. A nonzero result makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK.
// Without a flag the request cannot be cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& exchange = *static_cast<Exchange*>(user);
  return exchange.cancelled && exchange.cancelled->load() ? 1 : 0;
}

// An empty `toast` means that the user sees no message, as for a cancelled download.
TransferOutcome failure(std::string error, std::optional<DownloadMessage> toast) {
  TransferOutcome outcome;
  outcome.error = std::move(error);
  outcome.toast = toast;
  return outcome;
}

// Closes and removes a file that will not be completed.
void discard(CreatedFile& file, const LineSink& log) {
  // A descriptor of -1 is already closed, which leaves only the unlink. If that fails it is
  // logged, and the caller still reports the original error.
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  if (::unlink(file.path.c_str()) != 0 && log) {
    log("[Kivo] Failed to remove partial download " + file.path + ": " + std::strerror(errno));
  }
}

// One request of fetch_to_memory and its response.
struct MemoryExchange {
  CURL* curl = nullptr;
  size_t max_bytes = 0;
  const std::atomic<bool>* cancelled = nullptr;
  long status = 0;
  // Set at the end of the final header block; before that, `status` may still be an interim one.
  bool headers_done = false;
  // Tells a stop for size from the other stops by a callback, which give the same curl error.
  bool too_large = false;
  std::optional<std::string> location;
  std::string content_type;
  std::string body;
};

size_t on_memory_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<MemoryExchange*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (exchange.headers_done) return length;
  if (line.starts_with("HTTP/")) {
    exchange.location.reset();
    exchange.content_type.clear();
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &exchange.status);
    if (exchange.status >= 100 && exchange.status < 200) return length;
    exchange.headers_done = true;
    // Redirects and error statuses both stop here without a body; fetch_to_memory tells them apart
    // by status and location.
    if (exchange.status < 200 || exchange.status > 299) return 0;
    // Stays negative when the server announces no length; on_memory_body then enforces the limit
    // as the data arrives.
    curl_off_t announced = -1;
    curl_easy_getinfo(exchange.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > static_cast<curl_off_t>(exchange.max_bytes)) {
      exchange.too_large = true;
      return 0;
    }
    return length;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string_view name = line.substr(0, colon);
  // The first Location counts, whereas a repeated Content-Type replaces the earlier one.
  if (!exchange.location && equals_ignoring_case(name, "location")) {
    exchange.location = std::string(trim_field(line.substr(colon + 1)));
  } else if (equals_ignoring_case(name, "content-type")) {
    exchange.content_type = std::string(trim_field(line.substr(colon + 1)));
  }
  return length;
}

size_t on_memory_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<MemoryExchange*>(user);
  const size_t length = size * count;
  // Checked before the append, so the body never grows past the limit: with a limit of 100 and 80
  // bytes held, a chunk of 30 stops the request and the body stays at 80.
  if (exchange.body.size() + length > exchange.max_bytes) {
    exchange.too_large = true;
    return 0;
  }
  exchange.body.append(data, length);
  return length;
}

int on_memory_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& exchange = *static_cast<MemoryExchange*>(user);
  return exchange.cancelled && exchange.cancelled->load() ? 1 : 0;
}

// The callbacks of one request and the data they share.
struct Callbacks {
  curl_write_callback header;
  curl_write_callback body;
  curl_xferinfo_callback progress;
  // Passed to all three callbacks, so they must all cast it to the same exchange type.
  void* exchange;
};

struct Hop {
  CURLcode code;
  std::string error;  // the client's own text, else the code's
};

// One GET of `url` on the shared client, as both transfers make it:
// http(s) only, redirects left to the caller, no signals, `headers` and
// the callbacks; `more` sets the caller's own options. With a `proxy`
// (client_proxy's form) every request goes through it, and the
// environment's proxy variables can neither replace it nor exempt a host.
Hop perform_get(CURL* curl, CURLSH* share, const std::string& url,
                const std::optional<std::string>& proxy, curl_slist* headers,
                const Callbacks& callbacks, const std::function<void(CURL*)>& more) {
  // Starts empty, which shows after the request whether libcurl wrote a text of its own.
  char error_text[CURL_ERROR_SIZE] = {};
  // Clears the options of the handle's last transfer but keeps its live connections, which is the
  // point of pooling handles.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, share);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Libcurl's signal-based timeouts do not work reliably with several threads, and transfers may
  // run on worker threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy->c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, callbacks.header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, callbacks.exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, callbacks.body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, callbacks.exchange);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, callbacks.progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, callbacks.exchange);
  // Progress reports are off by default, and without them the callback that checks for
  // cancellation would not run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // Runs after the common options, so the caller can override them.
  more(curl);
  const CURLcode code = curl_easy_perform(curl);
  // The error buffer lives on this stack, the header list on the caller's.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // The handle goes back to the pool and outlives both, so neither pointer may stay in it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  return {code, error_text[0] ? error_text : curl_easy_strerror(code)};
}

}  // namespace

Result<FetchedBody> fetch_to_memory(const MemoryFetch& request, const CookieHeaderLookup& cookies,
                                    const std::atomic<bool>* cancelled) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole redirect chain. With 5000 ms and a first hop of 1200 ms, the
  // second request gets about 3800 ms.
  const Clock::time_point deadline = Clock::now() + request.deadline;
  const Result<std::optional<std::string>> proxy = client_proxy(request.proxy_url);
  if (!proxy) return fail("Unusable proxy: " + proxy.error());
  const Result<Client*>& client = Client::shared();
  if (!client) return fail("Failed to build the HTTP client: " + client.error());
  // Held for all hops, so a redirect to the same server can reuse the connection.
  Handle handle(**client);
  CURL* curl = handle.get();
  if (!curl) return fail("Failed to build the HTTP client: cannot create a transfer handle");

  Url current = request.url;
  for (int redirects = 0;;) {
    if (current.scheme() != "http" && current.scheme() != "https") {
      return fail("only http and https URLs are fetched");
    }
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Zero must end here, because CURLOPT_TIMEOUT_MS takes 0 as no timeout. A rest below one
    // millisecond is cut to 0 and ends here too.
    if (remaining.count() <= 0) {
      return fail("no answer within " + std::to_string(request.deadline.count()) + " ms");
    }
    HeaderList headers;
    // Looked up again for each hop, so a redirect carries the cookies of its own URL. A value with
    // a line break would start another header, so it is left out.
    if (std::optional<std::string> cookie = cookies ? cookies(current) : std::nullopt;
        cookie && !cookie->empty() && is_header_value(*cookie)) {
      headers.add("Cookie", *cookie);
    }
    if (request.user_agent && is_header_value(*request.user_agent)) {
      headers.add("User-Agent", *request.user_agent);
    }
    MemoryExchange exchange;
    exchange.curl = curl;
    exchange.max_bytes = request.max_bytes;
    exchange.cancelled = cancelled;
    const Hop hop = perform_get(
        curl, (*client)->share(), current.href(), *proxy, headers.list,
        {&on_memory_header, &on_memory_body, &on_memory_progress, &exchange}, [&](CURL* handle) {
          curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
          curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                           static_cast<curl_off_t>(request.max_bytes));
        });
    const CURLcode code = hop.code;
    const std::string& client_error = hop.error;

    // Size is tested first, because a stop by the callbacks gives a general write error that says
    // nothing about the limit.
    if (exchange.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return fail("response larger than " + std::to_string(request.max_bytes) + " bytes");
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail("cancelled");
    // Must come before the test of the curl code: on_memory_header stopped this request on
    // purpose, so the code is an error although the redirect is fine.
    if (exchange.headers_done && is_redirect_status(exchange.status) && exchange.location) {
      // With a limit of 3, three redirects are followed, and a redirect in the fourth response
      // fails.
      if (redirects == request.max_redirects) {
        return fail("more than " + std::to_string(request.max_redirects) + " redirects");
      }
      if (!is_visible_ascii(*exchange.location)) return fail("invalid redirect location");
      // A relative location is resolved against the URL that answered with it: "y" received from
      // path "/a/x" leads to "/a/y". The loop's start then checks the new scheme.
      Result<Url> next = Url::parse(*exchange.location, &current);
      if (!next) return fail("invalid redirect location: " + next.error());
      current = std::move(next).value();
      ++redirects;
      continue;
    }
    if (exchange.headers_done && (exchange.status < 200 || exchange.status > 299)) {
      return fail("HTTP status " + std::to_string(exchange.status) + " " +
                  std::string(http_reason_phrase(exchange.status)));
    }
    if (code != CURLE_OK) return fail(client_error);
    // The last value is the URL that finally answered, which differs from request.url after a
    // redirect.
    return FetchedBody{std::move(exchange.body), std::move(exchange.content_type), current.href()};
  }
}

// Creates the file under the first free name and hands the open descriptor to the caller, who must
// close it. unique_path only proposes a name; the exclusive open decides. If report.pdf exists,
// report-1.pdf is tried, and if that is taken in the meantime, report-2.pdf.
Result<CreatedFile> create_download_file(const std::string& path) {
  std::string candidate = unique_path(path);
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    // The system call would stop at an embedded null and create a file with a shortened name.
    if (candidate.find('\0') != std::string::npos) return fail(std::strerror(EINVAL));
    // O_EXCL: an existing file, directory or symbolic link (even a dangling
    // one) makes this fail instead of being followed or overwritten.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return CreatedFile{fd, candidate};
    // Only a taken name is worth another try; a missing permission or a full disk would fail for
    // the next number too.
    if (errno != EEXIST) return fail(std::strerror(errno));
    // Another download took the name since it was checked.
    candidate = unique_path(candidate);
  }
  return fail("no free download filename");
}

TransferOutcome run_transfer(const TransferJob& job, const CookieLookup& cookies,
                             const LineSink& log, const std::atomic<bool>* cancelled) {
  const Result<std::optional<std::string>> proxy = client_proxy(job.proxy_url);
  if (!proxy) return failure("Unusable proxy: " + proxy.error(), DownloadMessage::Failed);
  const Result<Client*>& client = Client::shared();
  if (!client) {
    return failure("Failed to build download HTTP client: " + client.error(),
                   DownloadMessage::Failed);
  }
  Handle handle(**client);
  CURL* curl = handle.get();
  if (!curl) {
    return failure("Failed to build download HTTP client: cannot create a transfer handle",
                   DownloadMessage::Failed);
  }

  Url current = job.url;
  std::optional<std::string> referrer = job.referrer;
  // Lives outside the loop because it remembers the chain: after a hop to another site, later hops
  // count as cross-site even when they return to the document's site.
  SameSiteChain chain(job.document);
  for (int redirects = 0;;) {
    if (current.scheme() != "http" && current.scheme() != "https") {
      return failure("Downloads require an HTTP(S) URL", DownloadMessage::Failed);
    }
    // Catches a cancellation from before the first request or between two hops; during a request
    // on_progress does.
    if (cancelled && cancelled->load()) return failure("Download cancelled", std::nullopt);

    HeaderList headers;
    // Called once per hop, even without a cookie lookup, so that the chain sees each request.
    const bool same_site_request = chain.next(current);
    if (std::optional<std::string> cookie =
            cookies ? cookie_header(cookies(current), same_site_request) : std::nullopt;
        cookie && is_header_value(*cookie)) {
      headers.add("Cookie", *cookie);
    }
    if (job.user_agent && is_header_value(*job.user_agent)) {
      headers.add("User-Agent", *job.user_agent);
    }
    std::optional<std::string> referer = referer_for(referrer, current);
    if (referer && !is_header_value(*referer)) referer.reset();
    if (referer) headers.add("Referer", *referer);
    // The next hop's rule starts from what this request actually sent.
    referrer = referer;

    Exchange exchange;
    exchange.curl = curl;
    exchange.target = &job.target;
    exchange.cancelled = cancelled;
    const Hop hop = perform_get(
        curl, (*client)->share(), current.href(), *proxy, headers.list,
        {&on_header, &on_body, &on_progress, &exchange}, [&](CURL* handle) {
          // Sends the path as the URL has it; libcurl would otherwise resolve "/../" and "/./"
          // parts itself.
          curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
          // Keeps a proxy's answer to CONNECT away from on_header, which takes the lines it gets
          // for the server's response.
          curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
          curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kChunkSize);
          // No option here limits the total time, so a big file may take as long as it needs. Only
          // a transfer that stays below this rate for the whole `slow_for` period is ended.
          curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, job.limits.min_bytes_per_second);
          curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                           static_cast<long>(job.limits.slow_for.count()));
          curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                           static_cast<long>(job.limits.connect_within.count()));
        });
    const CURLcode code = hop.code;
    const std::string& client_error = hop.error;

    // For a redirect, a bad status or a failed create, on_header has stopped the request and the
    // curl code is an error. The decision is therefore read first, and the code counts only for
    // Pending and Body.
    switch (exchange.decision) {
      case Exchange::Decision::Redirect: {
        if (redirects == kMaxDownloadRedirects) {
          return failure("Download exceeded 10 redirects", DownloadMessage::Failed);
        }
        if (!is_visible_ascii(*exchange.location)) {
          return failure("Invalid download redirect: failed to convert header to a str",
                         DownloadMessage::Failed);
        }
        Result<Url> next = Url::parse(*exchange.location, &current);
        if (!next) {
          return failure("Invalid download redirect: " + next.error(), DownloadMessage::Failed);
        }
        current = std::move(next).value();
        ++redirects;
        continue;
      }
      case Exchange::Decision::BadStatus:
        return failure("Download failed with HTTP status " + std::to_string(exchange.status) + " " +
                           std::string(http_reason_phrase(exchange.status)),
                       DownloadMessage::Failed);
      case Exchange::Decision::CreateFailed:
        return failure("Failed to create file: " + exchange.create_error,
                       DownloadMessage::CannotSave);
      case Exchange::Decision::Pending:
        // No final header block arrived, as after a failed connection, so there is no file to
        // remove.
        if (code == CURLE_ABORTED_BY_CALLBACK) return failure("Download cancelled", std::nullopt);
        return failure(code == CURLE_OK ? "empty reply from server" : client_error,
                       DownloadMessage::Failed);
      case Exchange::Decision::Body:
        break;
    }

    CreatedFile& file = exchange.file;
    if (code != CURLE_OK) {
      // A full disk and a broken connection both arrive as a curl error; write_error tells them
      // apart and so selects the toast.
      if (!exchange.write_error.empty()) {
        discard(file, log);
        return failure("Failed to write chunk: " + exchange.write_error,
                       DownloadMessage::CannotSave);
      }
      discard(file, log);
      if (code == CURLE_ABORTED_BY_CALLBACK) return failure("Download cancelled", std::nullopt);
      // A broken body is a network failure like any other for the user.
      return failure("Failed to get chunk: " + client_error, DownloadMessage::Failed);
    }
    // On Linux, close releases the descriptor even when it reports an error, and closing it again
    // could hit a file opened meanwhile by another thread. With -1 stored, discard only unlinks.
    const int fd = std::exchange(file.fd, -1);
    // Some file systems report a failed write only at close, so the download counts as finished
    // only after this.
    if (::close(fd) != 0) {
      const std::string error = std::strerror(errno);
      discard(file, log);
      return failure("Failed to finish writing file: " + error, DownloadMessage::CannotSave);
    }
    TransferOutcome outcome;
    outcome.ok = true;
    // The path that was really created, which may be a numbered variant of job.target.
    outcome.file = file.path;
    return outcome;
  }
}

}  // namespace kivo
