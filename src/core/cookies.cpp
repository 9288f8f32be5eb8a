#include "core/cookies.h"

#include <array>
#include <optional>
#include <utility>

#include "core/json.h"
#include "core/persistence.h"
#include "core/utf8.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

// Written by serialize_session_cookies and demanded by parse_session_cookies. Changing it makes
// each file saved with the old number an error on the next load.
constexpr int kSessionFileVersion = 1;

constexpr std::pair<SameSite, std::string_view> kSameSiteNames[] = {
    {SameSite::None, "none"},
    {SameSite::Lax, "lax"},
    {SameSite::Strict, "strict"},
};

std::string_view same_site_name(SameSite policy) {
  for (const auto& [value, name] : kSameSiteNames) {
    if (value == policy) return name;
  }
  // Reached just for a value outside the table; "lax" keeps the written file readable, since the
  // parser refuses unknown names.
  return "lax";
}

// The match is exact and case counts: "lax" is found, "Lax" is not, and the parser then refuses
// the file.
std::optional<SameSite> same_site_from(std::string_view name) {
  for (const auto& [value, known] : kSameSiteNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

// Control characters (C0 and DEL) and, in `forbidden`, further bytes.
bool has_any(std::string_view text, std::string_view forbidden) {
  // The bytes must be unsigned. As signed chars, the bytes of non-ASCII UTF-8 text would be
  // negative, fall below 0x20 and count as control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || forbidden.find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

Status check_text(std::string_view text, std::string_view field, std::string_view forbidden) {
  if (!utf8::valid(text)) return fail(std::string(field) + " is not UTF-8");
  if (has_any(text, forbidden)) return fail(std::string(field) + " holds a character a cookie cannot hold");
  return {};
}

}  // namespace

bool keeps_session_cookies(const WindowConfig& entry) { return entry.restores_last_url(); }

Status check_cookie(const Cookie& cookie) {
  if (cookie.name.size() + cookie.value.size() > kMaxCookieSize) {
    return fail("name and value are longer than " + std::to_string(kMaxCookieSize) + " bytes");
  }
  // '=' is barred from the name but not from the value, because the first '=' of a name=value pair
  // ends the name: "a=b=c" can only mean name "a" and value "b=c".
  if (Status ok = check_text(cookie.name, "name", "=;"); !ok) return ok;
  if (Status ok = check_text(cookie.value, "value", ";"); !ok) return ok;
  if (cookie.domain.empty()) return fail("domain is empty");
  if (cookie.domain.size() > kMaxCookieAttribute || cookie.path.size() > kMaxCookieAttribute) {
    return fail("domain or path is longer than " + std::to_string(kMaxCookieAttribute) + " bytes");
  }
  if (Status ok = check_text(cookie.domain, "domain", " ;,/"); !ok) return ok;
  if (!cookie.path.starts_with('/')) return fail("path does not start with '/'");
  if (Status ok = check_text(cookie.path, "path", ";"); !ok) return ok;
  return {};
}

std::vector<Cookie> session_cookies_to_keep(const std::vector<Cookie>& all) {
  // What a cookie can take in the file at most: JSON escaping at most
  // doubles a text without control characters, the keys and punctuation
  // stay below the allowance. The kept cookies always fit within the limit
  // that reading applies, however large the page made them.
  constexpr std::size_t kEntryAllowance = 160;
  constexpr std::size_t kFileAllowance = 64;
  // 4 MiB less 64 bytes leaves 4194240 bytes for the entries.
  std::size_t budget = kSessionCookieFileLimit - kFileAllowance;
  std::vector<Cookie> kept;
  for (const Cookie& cookie : all) {
    // Counts kept cookies, not visited ones, so skipped cookies do not use up places.
    if (kept.size() == kMaxSessionCookies) break;
    if (!cookie.session || !check_cookie(cookie)) continue;
    // With a 3-byte name, 32-byte value, 11-byte domain and 1-byte path this is 2 * 47 + 160 =
    // 254. The largest cookie check_cookie accepts takes 2 * 6144 + 160 = 12448, so 336 of those
    // fit.
    const std::size_t most =
        2 * (cookie.name.size() + cookie.value.size() + cookie.domain.size() + cookie.path.size()) +
        kEntryAllowance;
    // The first cookie that does not fit ends the selection; a smaller one further on is not
    // tried.
    if (most > budget) break;
    budget -= most;
    kept.push_back(cookie);
  }
  return kept;
}

std::string serialize_session_cookies(const std::vector<Cookie>& cookies) {
  OrderedJson list = OrderedJson::array();
  for (const Cookie& cookie : cookies) {
    list.push_back(OrderedJson{
        {"name", cookie.name},
        {"value", cookie.value},
        {"domain", cookie.domain},
        {"path", cookie.path},
        {"secure", cookie.secure},
        {"httpOnly", cookie.http_only},
        {"sameSite", same_site_name(cookie.same_site)},
    });
  }
  OrderedJson file{{"version", kSessionFileVersion}, {"cookies", std::move(list)}};
  // Only checked cookies reach here, but a text that is not UTF-8 must
  // never throw out of a save: it is replaced rather than written.
  return file.dump(1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

Result<std::vector<Cookie>> parse_session_cookies(std::string_view text) {
  // The parser's own message quotes what it read last; it is not passed on.
  Result<Json> parsed = parse_json_strict(text);
  if (!parsed) return fail("the file is not valid JSON");
  const Json& file = *parsed;
  // Exactly two members with both names present leaves no room for an unknown key.
  if (!file.is_object() || file.size() != 2 || !file.contains("version") || !file.contains("cookies")) {
    return fail("the file is not an object with exactly \"version\" and \"cookies\"");
  }
  const Json& version = file.at("version");
  if (!version.is_number_integer() || version.get<int64_t>() != kSessionFileVersion) {
    return fail("unknown version");
  }
  const Json& list = file.at("cookies");
  if (!list.is_array()) return fail("\"cookies\" is not a list");
  if (list.size() > kMaxSessionCookies) {
    return fail("more than " + std::to_string(kMaxSessionCookies) + " cookies");
  }
  std::vector<Cookie> cookies;
  cookies.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list[i];
    // Errors name a cookie by its position, counted from 1, as in "cookie 2: path is not a
    // string", so they can be traced without quoting content.
    const std::string where = "cookie " + std::to_string(i + 1) + ": ";
    if (!entry.is_object() || entry.size() != 7) return fail(where + "not an object with the 7 keys");
    Cookie cookie;
    const auto text = [&](const char* key, std::string& out) -> Status {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_string()) return fail(where + key + " is not a string");
      out = it->get<std::string>();
      return {};
    };
    const auto flag = [&](const char* key, bool& out) -> Status {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_boolean()) return fail(where + key + " is not a boolean");
      out = it->get<bool>();
      return {};
    };
    std::string same_site;
    // The braced list runs all seven reads, in order, before the loop looks at the first result;
    // the earliest failure is the one reported. Seven keys found in an entry of size 7 also proves
    // that it holds no other key.
    for (Status read : {text("name", cookie.name), text("value", cookie.value), text("domain", cookie.domain),
                        text("path", cookie.path), flag("secure", cookie.secure),
                        flag("httpOnly", cookie.http_only), text("sameSite", same_site)}) {
      if (!read) return fail(read.error());
    }
    std::optional<SameSite> policy = same_site_from(same_site);
    if (!policy) return fail(where + "unknown sameSite");
    cookie.same_site = *policy;
    if (Status checked = check_cookie(cookie); !checked) return fail(where + checked.error());
    cookies.push_back(std::move(cookie));
  }
  return cookies;
}

Result<std::vector<Cookie>> read_session_cookies(const fs::path& path) {
  auto content = read_regular_file(path, kSessionCookieFileLimit);
  if (!content) return fail(content.error());
  // There are two layers here: the outer result tells whether reading failed, the inner optional
  // is empty when there is no file. A missing file gives an empty list, not an error.
  if (!*content) return std::vector<Cookie>{};
  auto cookies = parse_session_cookies(**content);
  if (!cookies) return fail(path.string() + ": " + cookies.error());
  return cookies;
}

}  // namespace kivo
