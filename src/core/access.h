// Access rules for page calls: the capability document, the configured-origins
// capability derived from the window entries, URL patterns and the check that
// every bridge call passes before it runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/result.h"
#include "core/url.h"

namespace kivo {

// The URL scheme and host under which the app serves its packaged local
// pages ("kivo://localhost/index.html").
inline constexpr std::string_view kLocalScheme = "kivo";
inline constexpr std::string_view kLocalHost = "localhost";

// The app's own local content: scheme kLocalScheme and host kLocalHost
// (without a port or credentials).
// Nothing is served under another host of the scheme, and such a URL is no
// local content.
bool is_local_content(const Url& url);

// A remote URL pattern of the form scheme://host[:port]/path where each part
// may hold "*" (any run of characters) and "\" escapes the next character
// (so "\:" is a literal colon inside an IPv6 host).
class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view pattern);
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;                // literal, lower case
  std::vector<std::string> host_;     // glob split at unescaped '*'
  std::string port_;                  // literal digits or "" for default
  std::vector<std::string> path_;     // glob split at unescaped '*'
};

struct Capability {
  std::string identifier;
  std::vector<std::string> webviews;     // label globs: "kivo", "kivo-*"
  std::vector<std::string> permissions;  // "allow-set-zoom", "window:allow-close", ...
  // Empty: the capability applies to the app's local content only.
  std::vector<UrlPattern> remote_urls;
};

// Reads the capability document ("$schema" and unknown members ignored).
Result<Capability> parse_capability(std::string_view text);

// The remote-origin patterns of every "web" window entry, in order and
// without duplicates; errors are those of the access-rule build step
// ("Remote IPC requires a hostname", ...).
Result<std::vector<std::string>> remote_origin_patterns(const KivoConfig& config);

// The capability document re-read as "kivo-configured-origins" with the
// given patterns as its remote URL list.
Result<Capability> configured_origins_capability(std::string_view capability_text,
                                                 const std::vector<std::string>& patterns);

// "allow-" + command with every "_" replaced by "-".
std::string command_permission(std::string_view command);
// "Command <name> not allowed by ACL"
std::string acl_refusal(std::string_view name);
// Glob match of a web-view label against a "webviews" entry ("kivo-*").
bool label_matches(std::string_view glob, std::string_view label);

class AccessRules {
 public:
  void add(Capability capability) { capabilities_.push_back(std::move(capability)); }
  // Whether a page showing `page_url` in the web view `label` holds
  // `permission`. Local content (is_local_content) is served by capabilities
  // without remote URLs, network pages by those whose patterns match.
  bool allows(std::string_view label, const Url& page_url, std::string_view permission) const;
  // Whether any capability applies to a page showing `page_url` in the web
  // view `label`, whatever it grants.
  bool serves(std::string_view label, const Url& page_url) const;
  const std::vector<Capability>& capabilities() const { return capabilities_; }

 private:
  bool applies(const Capability& capability, std::string_view label, const Url& page_url) const;
  std::vector<Capability> capabilities_;
};

// Builds the app's rules at set-up: the embedded capability document, plus
// the configured-origins capability when there is at least one pattern.
Result<AccessRules> build_access_rules(const KivoConfig& config, std::string_view capability_text);

}  // namespace kivo
