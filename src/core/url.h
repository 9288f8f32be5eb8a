// A URL parser with WHATWG URL semantics for what the app needs: trimming,
// scheme and host case, default ports, IPv4/IPv6 hosts, percent-encoding,
// relative resolution against a base, origins and serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kivo {

class Url {
 public:
  // Parses `input` (optionally against `base`) as the URL standard's basic
  // URL parser does. Fails with a short English description of the problem.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  // The serialisation ("href").
  const std::string& href() const { return href_; }

  // Scheme without the colon, always lower case: "https".
  const std::string& scheme() const { return scheme_; }
  // Serialised host: "example.com", "127.0.0.1", "[::1]"; empty when the URL
  // has an empty host; has_host() is false when there is no host at all.
  const std::string& host() const { return host_; }
  bool has_host() const { return has_host_; }
  // Port when one is given and differs from the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  // Port, or the scheme's default port when there is one.
  std::optional<uint16_t> port_or_default() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Serialised path: "/a/b" for hierarchical URLs, the opaque path otherwise.
  const std::string& path() const { return path_; }
  bool has_opaque_path() const { return opaque_path_; }
  // Query and fragment without their leading "?" / "#"; nullopt when absent.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The URL standard's getters, e.g. protocol() == "https:", search() == "?q".
  std::string protocol() const { return scheme_ + ":"; }
  std::string hostname() const { return host_; }
  std::string host_and_port() const;  // the "host" getter
  std::string search() const;
  std::string hash() const;
  std::string pathname() const { return path_; }

  // ASCII serialisation of the origin: "https://example.com:8443", or "null"
  // for opaque origins (schemes other than http, https, ws, wss, ftp, and blob
  // URLs whose inner URL has one of those).
  std::string origin() const;

  bool is_special() const;
  static std::optional<uint16_t> default_port(std::string_view scheme);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  bool has_host_ = false;
  std::optional<uint16_t> port_;
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// True when both URLs have the same scheme, host and port (default ports
// filled in). Unlike comparing origin() texts this also relates two URLs of
// a custom scheme such as the app's local-page scheme.
bool same_origin(const Url& a, const Url& b);

}  // namespace kivo
