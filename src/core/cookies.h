// What the app keeps of its cookies across a restart. The engine writes
// cookies with an expiry to the cookie store itself; cookies without one
// (session cookies) live only in its memory, so the app keeps them in a
// file of its own when it reopens the last URL the way a browser that
// continues where it left off does. This file holds the session file's
// format and the rule of what is kept. Plain file reading, no GTK.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/download.h"  // SameSite
#include "core/result.h"

namespace kivo {

// Both live in the web view's data folder ($XDG_CONFIG_HOME/<productName>).
inline constexpr std::string_view kCookieStoreFile = "cookies.sqlite";
inline constexpr std::string_view kSessionCookieFile = "session-cookies.json";

// The session file is only ever written by the app, far below this size;
// anything larger is not ours and is never read whole.
inline constexpr std::size_t kSessionCookieFileLimit = 4 * 1024 * 1024;
// At most this many session cookies are kept (about what a browser keeps
// in all); the rest are dropped when saving and refused when reading.
inline constexpr std::size_t kMaxSessionCookies = 3000;
// A cookie whose name and value together are longer is not kept; browsers
// refuse such cookies when they are set.
inline constexpr std::size_t kMaxCookieSize = 4096;
// Domain and path are kept up to this length each.
inline constexpr std::size_t kMaxCookieAttribute = 1024;

// A cookie as the engine reports it.
struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
  SameSite same_site = SameSite::Lax;
  // No expiry: the cookie ends with the session.
  bool session = true;

  bool operator==(const Cookie&) const = default;
};

// Whether the app keeps session cookies across a restart: exactly when it
// reopens the last URL (WindowConfig::restores_last_url).
bool keeps_session_cookies(const WindowConfig& entry);

// Whether a cookie can be kept in the session file: UTF-8 text without
// control characters, name and value within kMaxCookieSize together, a
// name without '=' or ';' and a value without ';', a non-empty domain of
// at most kMaxCookieAttribute bytes without white space, a path starting
// with '/' of at most kMaxCookieAttribute bytes. The error names the field,
// never its content.
Status check_cookie(const Cookie& cookie);

// The cookies of `all` that the session file keeps: the session cookies
// that pass check_cookie, in their order, at most kMaxSessionCookies and no
// more than fit in kSessionCookieFileLimit once written.
std::vector<Cookie> session_cookies_to_keep(const std::vector<Cookie>& all);

// The session file: one JSON object,
//   {"version": 1, "cookies": [{"name": "...", "value": "...",
//     "domain": "...", "path": "/", "secure": false, "httpOnly": true,
//     "sameSite": "lax"}]}
// with sameSite one of "none", "lax", "strict".
std::string serialize_session_cookies(const std::vector<Cookie>& cookies);

// Parses the session file. Anything but exactly that format (a missing or
// unknown key, a wrong type, a cookie that fails check_cookie, more than
// kMaxSessionCookies cookies, another version) is an error for the whole
// file: nothing of a damaged file is kept. Error texts never quote the
// file's content (it holds session tokens).
Result<std::vector<Cookie>> parse_session_cookies(std::string_view text);

// Reads and parses the session file at `path`; a missing file holds no
// cookies. A file that is not regular, is larger than
// kSessionCookieFileLimit or does not parse is an error.
Result<std::vector<Cookie>> read_session_cookies(const std::filesystem::path& path);

}  // namespace kivo
