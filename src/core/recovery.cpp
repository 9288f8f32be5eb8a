/*
 * Holds the rules for recovering from crashed or unreachable pages: how often to reload, how long
 * to wait between retries, and which pages to show meanwhile. It also parses the web memory limit.
 * The recovery pages and the retry request share one URI scheme, host and path prefix and differ
 * in the name after it. runtime_uri() builds such URIs and runtime_name() takes them apart, so the
 * two must change together; the button in the generated HTML leads to the URI that
 * is_retry_request() recognises.
 */
#include "core/recovery.h"

#include <algorithm>

#include "core/access.h"

namespace kivo {

// Ages are cut to whole seconds, so a reload leaves the record once it is a full 60 s old. With
// reloads at 0 s and 20 s, a call at 50 s is refused and not recorded; at 60 s the first has
// dropped out and the call is permitted.
bool CrashReloadRecord::permit(Clock::time_point now) {
  std::erase_if(reloads_, [now](Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - at).count() >= 60;
  });
  if (reloads_.size() >= 2) return false;
  reloads_.push_back(now);
  return true;
}

// Attempts count from 0: 0 waits 5 s, 1 waits 10 s, 2 waits 30 s, and 3 or more wait 60 s. The
// clamp keeps the index inside the table.
std::chrono::seconds retry_delay(unsigned attempt) {
  static constexpr std::chrono::seconds kDelays[] = {std::chrono::seconds(5), std::chrono::seconds(10),
                                                     std::chrono::seconds(30), std::chrono::seconds(60)};
  return kDelays[std::min<unsigned>(attempt, std::size(kDelays) - 1)];
}

Result<unsigned> parse_web_memory_limit(std::string_view text) {
  const std::string bounds = "a whole number of megabytes from " + std::to_string(kMinWebMemoryLimitMb) +
                             " to " + std::to_string(kMaxWebMemoryLimitMb);
  // Only ASCII digits pass, so signs, spaces and units are refused. At most eight of them keep the
  // value below 100,000,000, which fits an unsigned long of 32 bits, so the loop below cannot
  // overflow. Leading zeros count towards the eight.
  if (text.empty() || text.size() > 8 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail("not " + bounds);
  }
  unsigned long value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value < kMinWebMemoryLimitMb || value > kMaxWebMemoryLimitMb) return fail("not " + bounds);
  return static_cast<unsigned>(value);
}

namespace {

constexpr std::string_view kStoppedName = "stopped";
constexpr std::string_view kOfflineName = "offline";
constexpr std::string_view kRetryName = "retry";

std::string local_base() { return std::string(kLocalScheme) + "://" + std::string(kLocalHost); }

std::string runtime_uri(std::string_view name) {
  return local_base() + std::string(kRuntimePagePrefix) + std::string(name);
}

// The name after the prefix, for the app's own local content only.
std::optional<std::string_view> runtime_name(const Url& url) {
  // This comes before the path check because a web site may use the same path, and its pages must
  // not count as the app's own.
  if (!is_local_content(url)) return std::nullopt;
  std::string_view path = url.path();
  if (!path.starts_with(kRuntimePagePrefix)) return std::nullopt;
  return path.substr(kRuntimePagePrefix.size());
}

// Each input character is handled once, so the ampersands it adds are not escaped again. Bytes of
// multi-byte UTF-8 characters never equal these ASCII characters and pass through unchanged.
std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

struct PageTexts {
  std::string_view lang;
  std::string_view title;
  std::string_view before_host;  // the explanation, around the host when it has one
  std::string_view after_host;
  std::string_view button;
};

// The views point at string literals, so they remain valid after the return.
PageTexts texts(RecoveryPage page, Language language) {
  const bool chinese = language == Language::Chinese;
  if (page == RecoveryPage::Stopped) {
    return chinese ? PageTexts{"zh-CN", "此页面已停止工作", "页面意外终止，本分钟内已重新加载两次。", "",
                               "重新加载"}
                   : PageTexts{"en", "This page stopped working",
                               "The page ended unexpectedly and was already reloaded twice this minute.",
                               "", "Reload"};
  }
  return chinese ? PageTexts{"zh-CN", "您已离线", "无法连接到 ", "。网络恢复后会自动重试。", "重试"}
                 : PageTexts{"en", "You are offline", "Cannot reach ",
                             ". The app tries again by itself when the network is back.",
                             "Try again"};
}

constexpr std::string_view kStyle =
    "html{color-scheme:light dark}"
    "body{font:15px/1.5 system-ui,sans-serif;margin:0;display:flex;min-height:100vh;"
    "align-items:center;justify-content:center;text-align:center}"
    "main{max-width:32em;padding:24px}h1{font-size:22px;font-weight:600;margin:0 0 8px}"
    "p{margin:0 0 20px;opacity:.8}button{font:inherit;padding:6px 20px}";

}  // namespace

std::string recovery_page_uri(RecoveryPage page) {
  return runtime_uri(page == RecoveryPage::Stopped ? kStoppedName : kOfflineName);
}

std::string retry_uri() { return runtime_uri(kRetryName); }

std::optional<RecoveryPage> runtime_page_of(const Url& url) {
  std::optional<std::string_view> name = runtime_name(url);
  // An empty optional compares unequal to a name, so foreign URLs fall through to the final
  // return, as unknown names do.
  if (name == kStoppedName) return RecoveryPage::Stopped;
  if (name == kOfflineName) return RecoveryPage::Offline;
  return std::nullopt;
}

bool is_retry_request(const Url& url) { return runtime_name(url) == kRetryName; }

// The prefix alone decides: the retry URI and names that match no page count too.
bool is_runtime_page_url(const Url& url) { return runtime_name(url).has_value(); }

std::string recovery_page_html(RecoveryPage page, Language language, std::string_view host) {
  const PageTexts t = texts(page, language);
  std::string explanation = std::string(t.before_host);
  // The host is the one part of the page that comes from the caller, so it is escaped; the other
  // parts are constants of this file.
  if (page == RecoveryPage::Offline) {
    explanation += "<b>" + escape_html(host) + "</b>" + std::string(t.after_host);
  }
  // The button submits to the retry URI of the same origin; nothing on the
  // page runs script.
  return "<!DOCTYPE html><html lang=\"" + std::string(t.lang) +
         "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
         "<title>" + std::string(t.title) + "</title><style>" + std::string(kStyle) +
         "</style></head><body><main><h1>" + std::string(t.title) + "</h1><p>" + explanation +
         "</p><form method=\"get\" action=\"" + std::string(kRuntimePagePrefix) +
         std::string(kRetryName) + "\"><button id=\"kivo-retry\" type=\"submit\" autofocus>" +
         std::string(t.button) + "</button></form></main></body></html>";
}

bool is_retryable_url(std::string_view url) {
  Result<Url> parsed = Url::parse(url);
  if (!parsed) return false;
  if (parsed->scheme() == "http" || parsed->scheme() == "https") return true;
  // Recovery pages and the retry URI are local content too; excluding them keeps a retry from
  // loading the recovery page itself again.
  return is_local_content(*parsed) && !is_runtime_page_url(*parsed);
}

}  // namespace kivo
