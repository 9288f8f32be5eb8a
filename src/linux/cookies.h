// Keeps the web views' cookies across restarts. Cookies with an expiry go
// to the engine's SQLite cookie store in the web data folder; session
// cookies, which the engine never writes, are saved by the app to its own
// file there (core/cookies.h has the format) and added back at the next
// start, before the first page loads. Both files are the user's alone
// (0600 in a 0700 folder): they hold sign-in tokens, so no cookie value is
// ever logged. Everything here runs on the GTK (UI) thread.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>

#include "core/download.h"
#include "glib/gutil.h"

namespace kivo {

// The SameSite rule of an engine cookie (Lax where the engine names none
// of the three), for the session-cookie file and for the cookies a
// transfer sends.
SameSite same_site_of(SoupCookie* cookie);

class CookieKeeper {
 public:
  enum class SessionCookies { Kept, Dropped };

  // Points the cookie store of `manager` (not an ephemeral one) at
  // <data_dir>/cookies.sqlite. With Kept, adds back the saved session
  // cookies, waiting for the engine (at most a few seconds), and saves
  // them from then on every minute in which they changed; with Dropped,
  // deletes the saved file. Problems are logged; the app goes on without
  // what failed.
  static std::unique_ptr<CookieKeeper> attach(WebKitWebsiteDataManager* manager,
                                              const std::filesystem::path& data_dir, SessionCookies mode);
  ~CookieKeeper();
  CookieKeeper(const CookieKeeper&) = delete;
  CookieKeeper& operator=(const CookieKeeper&) = delete;

  // Saves the session cookies now and waits for the engine's answer (at
  // most a few seconds): the app calls it once its event loop has ended.
  void save_now();

 private:
  CookieKeeper(WebKitWebsiteDataManager* manager, std::filesystem::path session_file, SessionCookies mode);
  void restore();
  // Asks the engine for all cookies; the answer writes the session file.
  // The returned flag turns true once that is done.
  std::shared_ptr<bool> start_save();

  GPtr<WebKitWebsiteDataManager> manager_;
  WebKitCookieManager* cookies_ = nullptr;  // owned by manager_
  std::filesystem::path session_file_;
  SessionCookies mode_;
  bool changed_ = false;
  gulong changed_handler_ = 0;
  guint timer_ = 0;
};

}  // namespace kivo
