/*
 * Decides which of the app's open windows are remembered, and turns that list into a JSON file and
 * back. On the way out, session_windows filters and orders the windows, and save_session
 * serializes the result and writes it. On the way in, read_session loads the file and
 * parse_session checks its contents against the app's origins again, so an edited or outdated file
 * is not taken at its word. The sign-in rules judge a URL by host and path, and a popup also by
 * its window name; session_windows uses them to leave sign-in popups out. Nothing here keeps state
 * between calls.
 */
#include "core/session.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/json.h"
#include "core/utf8.h"
#include "core/window_rules.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

// The tables of auth_matching.js; keep both in step.
constexpr auto kSignInHosts =
    std::to_array<std::string_view>({"login.microsoftonline.com", "appleid.apple.com"});
// Compared with whole path segments after is_sign_in_url has lowered the path, so entries must be
// lower case to match at all.
constexpr auto kSignInSegments = std::to_array<std::string_view>({
    "oauth", "oauth2", "auth", "authorize", "signin", "login", "servicelogin"});
constexpr auto kEnterpriseDomains = std::to_array<std::string_view>({"okta.com", "onelogin.com"});
constexpr auto kSamlSteps = std::to_array<std::string_view>({
    "sso", "acs", "login", "metadata", "consume", "redirect", "callback", "continue"});
constexpr auto kSsoSteps = std::to_array<std::string_view>({
    "saml",     "oidc", "oauth", "login",    "authorize", "redirect",
    "callback", "acs",  "start", "continue", "metadata"});
// Unlike hosts and paths, window names are compared as given: "oauth" matches, "OAuth" does not.
constexpr auto kSignInWindowNames = std::to_array<std::string_view>({
    "AppleAuthentication", "oauth2", "oauth", "google-auth", "auth-popup", "signin", "login"});

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// accounts.google.com, accounts.google.de, accounts.google.co.uk,
// accounts.google.com.br.
bool is_google_accounts_host(std::string_view host) {
  constexpr std::string_view prefix = "accounts.google.";
  if (!host.starts_with(prefix)) return false;
  const std::string_view rest = host.substr(prefix.size());
  const auto country = [](std::string_view code) {
    return code.size() == 2 && is_lower_letter(code[0]) && is_lower_letter(code[1]);
  };
  if (rest == "com" || country(rest)) return true;
  // Exactly two letters must remain after the second-level part: "com.br" leaves "br" and passes,
  // while "com.example" leaves "example" and fails.
  for (std::string_view second : {std::string_view("com."), std::string_view("co.")}) {
    if (rest.starts_with(second) && country(rest.substr(second.size()))) return true;
  }
  return false;
}

bool is_word_char(char c) {
  return is_lower_letter(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `path` holds `prefix` directly followed by one of `steps`.
template <std::size_t N>
bool has_step(std::string_view path, std::string_view prefix,
              const std::array<std::string_view, N>& steps) {
  // The search goes on after a miss because a later occurrence may still fit: in
  // "/sso/x/sso/start" the first is followed by "x", the second by "start". A step only has to
  // begin the remaining text, so "/sso/login.php" counts too.
  for (std::size_t at = path.find(prefix); at != std::string_view::npos;
       at = path.find(prefix, at + 1)) {
    const std::string_view after = path.substr(at + prefix.size());
    for (std::string_view step : steps) {
      if (after.starts_with(step)) return true;
    }
  }
  return false;
}

bool is_sign_in_path(std::string_view path) {
  // A sign-in word as a whole segment anywhere.
  std::vector<std::string_view> segments;
  // Each round starts on a slash and ends on the next one or at the end of the path: "/a/oauth/"
  // gives "a", "oauth" and an empty segment. A path without a leading slash gives no segments.
  for (std::size_t start = 0; start < path.size();) {
    if (path[start] != '/') break;
    const std::size_t end = std::min(path.find('/', start + 1), path.size());
    segments.push_back(path.substr(start + 1, end - start - 1));
    start = end;
  }
  for (std::string_view segment : segments) {
    if (one_of(segment, kSignInSegments)) return true;
  }
  // SAML, OIDC and ADFS endpoints.
  if (has_step(path, "/saml/", kSamlSteps) || has_step(path, "/saml2/", kSamlSteps) ||
      has_step(path, "/sso/", kSsoSteps)) {
    return true;
  }
  constexpr std::string_view adfs = "/adfs/ls";
  for (std::size_t at = path.find(adfs); at != std::string_view::npos;
       at = path.find(adfs, at + 1)) {
    const std::size_t next = at + adfs.size();
    // The name must end here: "/adfs/ls" and "/adfs/ls/" match, "/adfs/lsx" does not.
    if (next == path.size() || !is_word_char(path[next])) return true;
  }
  return false;
}

// Accepts "dialog" as the first or second segment, as in "/dialog/share" or "/v1/dialog/share",
// but no deeper.
bool is_facebook_dialog(std::string_view host, std::string_view path) {
  if (host != "facebook.com" && host != "www.facebook.com") return false;
  const auto dialog_at = [&](std::size_t at) {
    const std::string_view rest = path.substr(at);
    return rest.starts_with("dialog") && (rest.size() == 6 || rest[6] == '/');
  };
  // Also rules out an empty path, for which substr(1) in dialog_at would throw.
  if (!path.starts_with("/")) return false;
  if (dialog_at(1)) return true;
  const std::size_t second = path.find('/', 1);
  // With second > 1 the first segment cannot be empty, so "//dialog" is refused.
  return second != std::string_view::npos && second > 1 && dialog_at(second + 1);
}

// Changes only A to Z, whatever the locale; bytes of other characters stay as they are.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_web_url(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

}  // namespace

bool is_sign_in_url(const Url& url) {
  const std::string host = lower_ascii(url.host());
  const std::string path = lower_ascii(url.path());
  if (is_google_accounts_host(host) || one_of(std::string_view(host), kSignInHosts)) return true;
  if (is_sign_in_path(path) || is_facebook_dialog(host, path)) return true;
  for (std::string_view domain : kEnterpriseDomains) {
    const std::string_view h = host;
    // Matches the domain itself or a subdomain. The character before the suffix must be a dot:
    // "acme.okta.com" passes, "notokta.com" has a "t" there and fails. The size check keeps that
    // index within the host.
    if (h == domain || (h.size() > domain.size() && h.ends_with(domain) &&
                        h[h.size() - domain.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// A known window name is enough, whatever the URL. Otherwise the URL decides, and one that does
// not parse is no sign-in.
bool is_sign_in_popup(std::string_view url, std::string_view name) {
  if (one_of(name, kSignInWindowNames)) return true;
  Result<Url> parsed = Url::parse(url);
  return parsed && is_sign_in_url(*parsed);
}

// Returns 0 for every label that is not the prefix plus a positive decimal number, so callers can
// use 0 as "not a further window". After the prefix, "7" gives 7, while "07", "7a" and a number
// too large for size_t give 0. Refusing leading zeros leaves each number a single spelling.
std::size_t further_window_number(std::string_view label) {
  if (!label.starts_with(kFurtherLabelPrefix)) return 0;
  const std::string_view digits = label.substr(kFurtherLabelPrefix.size());
  if (digits.empty() || digits.front() == '0') return 0;
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return number;
}

bool restorable_url(std::string_view url, const BridgeOrigins& origins) {
  if (url.size() > kLastUrlLimit) return false;
  Result<Url> parsed = Url::parse(url);
  if (!parsed || !is_web_url(*parsed)) return false;
  return is_app_document(origins, parsed->href());
}

std::vector<SessionWindow> session_windows(const std::vector<OpenWindow>& open,
                                           const BridgeOrigins& origins) {
  std::vector<std::pair<std::size_t, SessionWindow>> kept;
  for (const OpenWindow& window : open) {
    const std::size_t number = further_window_number(window.label);
    if (number == 0 || window.sign_in || window.error_page) continue;
    if (!restorable_url(window.url, origins)) continue;
    // Only popups are judged by their URL here; an ordinary window on a path such as "/login" is
    // kept.
    if (window.popup && is_sign_in_popup(window.url, "")) continue;
    // The value can be used unchecked because restorable_url has just parsed the same text. The
    // normalized form is what gets stored.
    kept.push_back({number, SessionWindow{window.label, Url::parse(window.url)->href()}});
  }
  // Sorting by number rather than by label text puts 10 after 9. It has to come before the limit
  // below, so that the lowest-numbered windows are the ones kept.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SessionWindow> out;
  for (auto& [number, window] : kept) {
    if (out.size() == kMaxSessionWindows) break;
    out.push_back(std::move(window));
  }
  return out;
}

// Writes an object with one key, "windows", holding label and URL pairs in the given order. An
// empty list still gives a valid file, which parse_session reads back as no windows.
std::string serialize_session(const std::vector<SessionWindow>& windows) {
  OrderedJson list = OrderedJson::array();
  for (const SessionWindow& window : windows) {
    OrderedJson entry = OrderedJson::object();
    entry["label"] = window.label;
    entry["url"] = window.url;
    list.push_back(std::move(entry));
  }
  OrderedJson json = OrderedJson::object();
  json["windows"] = std::move(list);
  return json.dump(2);
}

Result<std::vector<SessionWindow>> parse_session(std::string_view text,
                                                 const BridgeOrigins& origins) {
  if (!utf8::valid(text)) return fail("not UTF-8");
  auto json = parse_ordered_json_strict(text);
  if (!json) return fail(json.error());
  if (!json->is_object()) return fail("not a JSON object");
  auto list = json->find("windows");
  if (list == json->end() || !list->is_array()) return fail("no list \"windows\"");
  // Counts the entries as written, before any is skipped below, so an overlong list is refused
  // whole.
  if (list->size() > kMaxSessionWindows) {
    return fail("more than " + std::to_string(kMaxSessionWindows) + " windows");
  }
  std::vector<SessionWindow> out;
  for (const OrderedJson& entry : *list) {
    if (!entry.is_object()) return fail("a window is not a JSON object");
    auto label = entry.find("label");
    auto url = entry.find("url");
    if (label == entry.end() || !label->is_string() || url == entry.end() || !url->is_string()) {
      return fail("a window without a label or a URL");
    }
    const std::string& href = url->get_ref<const std::string&>();
    if (href.size() > kLastUrlLimit) {
      return fail("a URL longer than " + std::to_string(kLastUrlLimit) + " bytes");
    }
    Result<Url> parsed = Url::parse(href);
    if (!parsed || !is_web_url(*parsed)) return fail("a URL that is not http or https");
    // A well-formed web URL that is not one of the app's documents drops just this window; the
    // malformed entries above reject the whole file.
    if (!is_app_document(origins, parsed->href())) continue;
    out.push_back({label->get<std::string>(), parsed->href()});
  }
  return out;
}

// Failures never reach the caller: they go to `report`, which must not be null, and the result is
// an empty list. The line passed to it may be a temporary string, so it is valid only during the
// call.
std::vector<SessionWindow> read_session(const fs::path& dir, const BridgeOrigins& origins,
                                        void (*report)(std::string_view line)) {
  const fs::path file = dir / kSessionFile;
  auto content = read_regular_file(file, kSessionFileLimit);
  if (!content) {
    report("[Kivo] Could not restore the windows: " + content.error());
    return {};
  }
  // The read succeeded but brought no content: there is nothing to restore and nothing to report.
  if (!*content) return {};
  auto windows = parse_session(**content, origins);
  if (!windows) {
    report("[Kivo] Could not restore the windows: " + file.string() + ": " + windows.error());
    return {};
  }
  return std::move(windows).value();
}

// Replaces the whole list at each call. An empty one is written too, so windows from an earlier
// save do not come back.
Status save_session(const fs::path& dir, const std::vector<SessionWindow>& windows) {
  return write_file_atomically(dir / kSessionFile, serialize_session(windows));
}

}  // namespace kivo
