/*
 * Decides whether a page in a given web view holds a permission, from a capability document and
 * the web addresses in the configuration. At set-up build_access_rules() parses the document into
 * one capability for local content and, if the configuration has web windows, reads it again into
 * a second one limited to their origins. After that AccessRules::allows() looks for a single
 * capability that fits the label, the page URL and the permission. URL patterns and labels are
 * both cut at their wildcards and share glob_matches(). Bad input to the build ends in an error
 * Result and no rules at all.
 */
#include "core/access.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "core/json.h"

namespace kivo {

namespace {

constexpr std::string_view kHostnameRequired = "Remote IPC requires a hostname";
constexpr std::string_view kLiteralOriginRequired =
    "Remote IPC requires a literal HTTP or HTTPS origin";
constexpr std::string_view kConfiguredOriginsIdentifier = "kivo-configured-origins";

// Characters that would turn a configured host into a wildcard or an escape
// once it is written into a pattern. The URL parser already rejects "?" and
// "\" inside hosts, but the check does not rely on that.
constexpr std::string_view kNonLiteralHostChars = "*?(){}\\";

struct PermissionSet {
  std::string_view name;
  // An initializer_list does not own its elements; the arrays last here because the sets are
  // initialised in place at namespace scope.
  std::initializer_list<std::string_view> grants;
};

// Permission sets named in a capability stand for the permissions they grant.
const PermissionSet kPermissionSets[] = {
    {"notification:default",
     {"notification:allow-is-permission-granted", "notification:allow-request-permission",
      "notification:allow-notify", "notification:allow-get-active",
      "notification:allow-register-listener", "notification:allow-register-action-types"}},
    {"path:default", {"path:allow-resolve-directory"}},
};

// Sets are one level deep: a set name inside another set would not be expanded. A listed
// "path:allow-resolve-directory" gives that permission by the exact comparison, a listed
// "path:default" through its set.
bool grants(std::string_view listed, std::string_view permission) {
  if (listed == permission) return true;
  for (const PermissionSet& set : kPermissionSets) {
    if (set.name != listed) continue;
    return std::find(set.grants.begin(), set.grants.end(), permission) != set.grants.end();
  }
  return false;
}

// Matches `text` against a glob given as the literal pieces between its
// wildcards: the first piece anchors the start, the last the end, and the
// pieces in between are found left to right, which is enough for "*" alone.
bool glob_matches(const std::vector<std::string>& pieces, std::string_view text) {
  if (pieces.empty()) return text.empty();
  if (pieces.size() == 1) return text == pieces.front();
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  // Keeps the start and the end from sharing characters: "ab*ba" must not match "aba", though that
  // text starts with "ab" and ends with "ba". It also keeps the length passed to substr() below
  // from wrapping under zero.
  if (text.size() < first.size() + last.size()) return false;
  if (!text.starts_with(first) || !text.ends_with(last)) return false;
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    // Taking the leftmost hit leaves the longest remainder for later pieces, so no backtracking is
    // needed. An empty piece, as from "**", is found at 0 and removes nothing.
    size_t at = middle.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces[i].size());
  }
  return true;
}

// Splits a glob at its unescaped "*" into literal pieces, resolving "\x" to
// "x". Fails on a trailing lone backslash.
Result<std::vector<std::string>> split_glob(std::string_view glob) {
  // Starts with one empty piece, so the result is never empty and a single piece means there was
  // no wildcard. "a\*b*" gives "a*b" and an empty last piece, which fits any ending.
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < glob.size(); ++i) {
    char c = glob[i];
    if (c == '\\') {
      if (i + 1 == glob.size()) return fail("URL pattern ends with a dangling escape");
      pieces.back() += glob[++i];
    } else if (c == '*') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// Position of the first unescaped occurrence of `wanted` at or after `from`.
size_t find_unescaped(std::string_view text, char wanted, size_t from = 0) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the escaped character, so the colons in "\:\:1" are not taken for the start of
      // a port.
      ++i;
    } else if (text[i] == wanted) {
      return i;
    }
  }
  return std::string_view::npos;
}

bool is_scheme(std::string_view scheme) {
  // The scheme is never a glob, so "*" fails here. The cast is needed because isalpha() is
  // undefined for negative char values other than EOF.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Reads an optional array-of-strings member of the capability document.
Status read_string_list(const Json& doc, const char* key, std::vector<std::string>& out) {
  auto it = doc.find(key);
  // A missing member leaves the list empty, while null is a type error. Items read before a bad
  // one stay in `out`, but read_capability() then drops the whole capability.
  if (it == doc.end()) return {};
  if (!it->is_array()) {
    return fail(std::string("invalid type: ") + describe_json_value(*it) +
                ", expected a sequence for `" + key + "`");
  }
  for (const Json& item : *it) {
    if (!item.is_string()) {
      return fail(std::string("invalid type: ") + describe_json_value(item) +
                  ", expected a string in `" + key + "`");
    }
    out.push_back(item.get<std::string>());
  }
  return {};
}

Result<Capability> read_capability(std::string_view text) {
  Result<Json> parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) {
    return fail("invalid type: " + describe_json_value(doc) + ", expected a map");
  }
  Capability capability;
  auto id = doc.find("identifier");
  if (id == doc.end() || id->is_null()) return fail("missing field `identifier`");
  if (!id->is_string()) {
    return fail("invalid type: " + describe_json_value(*id) +
                ", expected a string for `identifier`");
  }
  capability.identifier = id->get<std::string>();
  if (Status s = read_string_list(doc, "webviews", capability.webviews); !s) return fail(s.error());
  if (Status s = read_string_list(doc, "permissions", capability.permissions); !s) {
    return fail(s.error());
  }
  return capability;
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  if (pattern.empty()) return fail("URL pattern is empty");
  size_t separator = pattern.find("://");
  if (separator == std::string_view::npos) return fail("URL pattern has no \"://\"");
  std::string_view scheme = pattern.substr(0, separator);
  if (!is_scheme(scheme)) return fail("URL pattern has an invalid scheme");
  std::string_view rest = pattern.substr(separator + 3);

  size_t path_start = find_unescaped(rest, '/');
  if (path_start == std::string_view::npos) {
    // A trailing backslash hides the end of the text from find_unescaped, so
    // it is reported as what it is before the missing path.
    if (!split_glob(rest)) return fail("URL pattern ends with a dangling escape");
    return fail("URL pattern has no path");
  }
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = rest.substr(path_start);

  std::string_view host = authority;
  std::string_view port;
  // "[\:\:1]:8080" splits at its only unescaped colon into the host "[\:\:1]" and the port "8080".
  // The escapes are resolved afterwards by split_glob().
  size_t colon = find_unescaped(authority, ':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("URL pattern has no host");

  UrlPattern out;
  out.text_ = std::string(pattern);
  out.scheme_ = ascii_lower(scheme);

  Result<std::vector<std::string>> host_glob = split_glob(ascii_lower(host));
  if (!host_glob) return fail(host_glob.error());
  out.host_ = std::move(host_glob.value());

  if (colon != std::string_view::npos) {
    // Ports are compared as numbers, so "08080" and "8080" are the same port.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return fail("URL pattern has an invalid port");
    }
    unsigned number = 0;
    for (char c : port) number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 65535) return fail("URL pattern has an invalid port");
    out.port_ = std::to_string(number);
  }

  // Unlike the host, the path is not folded, so its literal pieces are matched in their own letter
  // case.
  Result<std::vector<std::string>> path_glob = split_glob(path);
  if (!path_glob) return fail(path_glob.error());
  out.path_ = std::move(path_glob.value());
  return out;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme() != scheme_) return false;
  if (!glob_matches(host_, url.host())) return false;
  if (port_.empty()) {
    // Without a port the pattern means the scheme's default port only.
    if (url.port().has_value()) return false;
  } else {
    std::optional<uint16_t> port = url.port_or_default();
    if (!port || std::to_string(*port) != port_) return false;
  }
  return glob_matches(path_, url.path());
}

Result<Capability> parse_capability(std::string_view text) {
  // The JSON library throws on internal errors (e.g. invalid UTF-8 while
  // describing a value); those must become error values here.
  try {
    return read_capability(text);
  } catch (const std::exception& e) {
    return fail(std::string("invalid capability: ") + e.what());
  }
}

Result<std::vector<std::string>> remote_origin_patterns(const KivoConfig& config) {
  std::vector<std::string> patterns;
  for (const WindowConfig& window : config.windows) {
    if (window.url_type != "web") continue;
    Result<Url> url = Url::parse(window.url);
    if (!url) return fail(url.error());
    if (!url->has_host() || url->host().empty()) return fail(std::string(kHostnameRequired));
    if (url->scheme() != "http" && url->scheme() != "https") {
      return fail(std::string(kLiteralOriginRequired));
    }
    // Has to run before the escaping below, which adds backslashes of its own. Refusing "*" here
    // means each generated host pattern stands for one host.
    if (url->host().find_first_of(kNonLiteralHostChars) != std::string::npos) {
      return fail(std::string(kLiteralOriginRequired));
    }

    std::string host;
    for (char c : url->host()) {
      // compile() takes the first unescaped colon for the start of the port, so an IPv6 host would
      // be cut short without this.
      if (c == ':') host += '\\';
      host += c;
    }
    std::string port = url->port() ? ":" + std::to_string(*url->port()) : "";
    std::string pattern = url->scheme() + "://" + host + port + "/*";

    // Serves as a check: the compiled form is dropped and the text is returned, to be compiled
    // again in configured_origins_capability().
    Result<UrlPattern> compiled = UrlPattern::compile(pattern);
    if (!compiled) return fail(compiled.error());
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
      patterns.push_back(std::move(pattern));
    }
  }
  return patterns;
}

Result<Capability> configured_origins_capability(std::string_view capability_text,
                                                 const std::vector<std::string>& patterns) {
  Result<Capability> capability = parse_capability(capability_text);
  if (!capability) return capability;
  // Labels and permissions stay those of the document, so configured origins get the same grants
  // as local pages. With no patterns remote_urls would stay empty, which applies() reads as local
  // content; build_access_rules() calls this only for a non-empty list.
  capability->identifier = std::string(kConfiguredOriginsIdentifier);
  for (const std::string& text : patterns) {
    Result<UrlPattern> pattern = UrlPattern::compile(text);
    if (!pattern) return fail(pattern.error());
    capability->remote_urls.push_back(std::move(pattern.value()));
  }
  return capability;
}

std::string command_permission(std::string_view command) {
  std::string permission = "allow-";
  for (char c : command) permission += c == '_' ? '-' : c;
  return permission;
}

std::string acl_refusal(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

bool label_matches(std::string_view glob, std::string_view label) {
  // Unlike split_glob() this knows no escapes, and a backslash is an ordinary character. "kivo-*"
  // becomes "kivo-" and an empty piece, so it matches "kivo-2" but not "kivo".
  std::vector<std::string> pieces(1);
  for (char c : glob) {
    if (c == '*') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return glob_matches(pieces, label);
}

bool is_local_content(const Url& url) {
  return url.scheme() == kLocalScheme && url.has_host() && url.host() == kLocalHost &&
         !url.port() && url.username().empty() && url.password().empty();
}

bool AccessRules::applies(const Capability& capability, std::string_view label,
                          const Url& page_url) const {
  // A capability without "webviews" entries fits no label, because any_of() is false on an empty
  // list.
  const bool for_label =
      std::any_of(capability.webviews.begin(), capability.webviews.end(),
                  [&](const std::string& glob) { return label_matches(glob, label); });
  if (!for_label) return false;
  const bool remote_page = page_url.scheme() == "http" || page_url.scheme() == "https";
  const bool local_page = is_local_content(page_url);
  // An empty pattern list selects the local branch, so one capability serves local pages or
  // network pages, never both.
  if (capability.remote_urls.empty()) return local_page;
  return remote_page &&
         std::any_of(capability.remote_urls.begin(), capability.remote_urls.end(),
                     [&](const UrlPattern& pattern) { return pattern.matches(page_url); });
}

bool AccessRules::allows(std::string_view label, const Url& page_url,
                         std::string_view permission) const {
  // The same capability has to pass both tests: one that fits the page cannot borrow a permission
  // from another that does not. With no capabilities the answer is false.
  return std::any_of(capabilities_.begin(), capabilities_.end(), [&](const Capability& capability) {
    return applies(capability, label, page_url) &&
           std::any_of(capability.permissions.begin(), capability.permissions.end(),
                       [&](const std::string& listed) { return grants(listed, permission); });
  });
}

bool AccessRules::serves(std::string_view label, const Url& page_url) const {
  return std::any_of(capabilities_.begin(), capabilities_.end(), [&](const Capability& capability) {
    return applies(capability, label, page_url);
  });
}

Result<AccessRules> build_access_rules(const KivoConfig& config, std::string_view capability_text) {
  AccessRules rules;
  Result<Capability> embedded = parse_capability(capability_text);
  if (!embedded) return fail(embedded.error());
  // parse_capability() leaves remote_urls empty, so this first capability covers local content
  // only.
  rules.add(std::move(embedded.value()));

  Result<std::vector<std::string>> patterns = remote_origin_patterns(config);
  // One bad web entry fails the whole build, not just the rules for that window.
  if (!patterns) return fail(patterns.error());
  if (!patterns->empty()) {
    Result<Capability> configured = configured_origins_capability(capability_text, *patterns);
    if (!configured) return fail(configured.error());
    rules.add(std::move(configured.value()));
  }
  return rules;
}

}  // namespace kivo
