#include "linux/cookies.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/cookies.h"
#include "core/result.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

// The engine answers in milliseconds; these only bound a stuck network
// process, so a start or a quit never hangs on it.
constexpr guint kRestoreWaitMs = 5000;
constexpr guint kSaveWaitMs = 3000;
constexpr guint kSaveIntervalS = 60;

// Runs the main context until `done` turns true or `limit_ms` passed;
// whether it is done.
bool wait_for(const bool& done, guint limit_ms) {
  bool timed_out = false;
  const guint timer = g_timeout_add(limit_ms, [](gpointer data) -> gboolean {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
  }, &timed_out);
  while (!done && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return done;
}

// The web data folder only the user may enter, and the store's file only
// the user may read: created with mode 0600 before the engine opens it
// (SQLite gives its journal the database's mode), or narrowed to it when
// an earlier run left it wider.
Status prepare_store(const fs::path& data_dir, const fs::path& store) {
  struct stat info {};
  if (::stat(data_dir.c_str(), &info) != 0) return fail(data_dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return fail(data_dir.string() + ": not a folder");
  if ((info.st_mode & 077) != 0 && ::chmod(data_dir.c_str(), 0700) != 0) {
    return fail(data_dir.string() + ": cannot make it private: " + std::strerror(errno));
  }
  // O_NOFOLLOW: a link planted in place of the store would send the
  // cookies elsewhere. O_NONBLOCK: a FIFO never blocks the open.
  const int fd =
      ::open(store.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return fail(store.string() + ": " + std::strerror(errno));
  Status result;
  if (::fstat(fd, &info) != 0) {
    result = fail(store.string() + ": " + std::strerror(errno));
  } else if (!S_ISREG(info.st_mode)) {
    result = fail(store.string() + ": not a regular file");
  } else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    result = fail(store.string() + ": cannot make it private: " + std::strerror(errno));
  }
  ::close(fd);
  return result;
}

SoupSameSitePolicy soup_policy(SameSite policy) {
  switch (policy) {
    case SameSite::None:
      return SOUP_SAME_SITE_POLICY_NONE;
    case SameSite::Strict:
      return SOUP_SAME_SITE_POLICY_STRICT;
    case SameSite::Lax:
      break;
  }
  return SOUP_SAME_SITE_POLICY_LAX;
}

Cookie from_soup(SoupCookie* soup) {
  const auto text = [](const char* value) { return std::string(value ? value : ""); };
  Cookie cookie;
  cookie.name = text(soup_cookie_get_name(soup));
  cookie.value = text(soup_cookie_get_value(soup));
  cookie.domain = text(soup_cookie_get_domain(soup));
  cookie.path = text(soup_cookie_get_path(soup));
  cookie.secure = soup_cookie_get_secure(soup);
  cookie.http_only = soup_cookie_get_http_only(soup);
  cookie.same_site = same_site_of(soup);
  cookie.session = soup_cookie_get_expires(soup) == nullptr;
  return cookie;
}

// One save in flight: where it writes, and the flag it sets when done. It
// owns nothing of the keeper, so it may end after the keeper did.
struct SaveJob {
  fs::path file;
  std::shared_ptr<bool> done;
};

void on_all_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  auto job = unbox<SaveJob>(data);
  GError* error = nullptr;
  GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error) {
    log_line("[Kivo] Could not save the session cookies: " + take_error(error));
  } else {
    std::vector<Cookie> all;
    for (GList* item = list; item; item = item->next) {
      all.push_back(from_soup(static_cast<SoupCookie*>(item->data)));
    }
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    const std::string text = serialize_session_cookies(session_cookies_to_keep(all));
    // Through a temporary file of mode 0600 and a rename: never half
    // written, never readable by others, not even for a moment.
    if (!g_file_set_contents_full(job->file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
      log_line("[Kivo] Could not save the session cookies: " + take_error(error));
    }
  }
  *job->done = true;
}

// The additions of a restore still in flight.
struct RestoreState {
  std::size_t left = 0;
  std::size_t failed = 0;
  std::string first_error;
  bool done = false;
};

void on_cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
  auto state = unbox<std::shared_ptr<RestoreState>>(data);
  GError* error = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
    std::string text = take_error(error);
    if ((*state)->failed++ == 0) (*state)->first_error = std::move(text);
  }
  if (--(*state)->left == 0) (*state)->done = true;
}

}  // namespace

SameSite same_site_of(SoupCookie* cookie) {
  switch (soup_cookie_get_same_site_policy(cookie)) {
    case SOUP_SAME_SITE_POLICY_NONE:
      return SameSite::None;
    case SOUP_SAME_SITE_POLICY_STRICT:
      return SameSite::Strict;
    case SOUP_SAME_SITE_POLICY_LAX:
      break;
  }
  return SameSite::Lax;
}

std::unique_ptr<CookieKeeper> CookieKeeper::attach(WebKitWebsiteDataManager* manager,
                                                   const fs::path& data_dir, SessionCookies mode) {
  std::unique_ptr<CookieKeeper> keeper(new CookieKeeper(manager, data_dir / kSessionCookieFile, mode));
  const fs::path store = data_dir / kCookieStoreFile;
  if (Status prepared = prepare_store(data_dir, store); !prepared) {
    log_line("[Kivo] Cookies are kept for this run only: " + prepared.error());
  } else {
    webkit_cookie_manager_set_persistent_storage(keeper->cookies_, store.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  if (mode == SessionCookies::Dropped) {
    if (g_unlink(keeper->session_file_.c_str()) != 0 && errno != ENOENT) {
      log_line("[Kivo] Could not delete the saved session cookies: " + keeper->session_file_.string() + ": " +
               g_strerror(errno));
    }
    return keeper;
  }
  keeper->restore();
  keeper->changed_handler_ = g_signal_connect(keeper->cookies_, "changed",
                                              G_CALLBACK(+[](WebKitCookieManager*, gpointer data) {
                                                static_cast<CookieKeeper*>(data)->changed_ = true;
                                              }),
                                              keeper.get());
  keeper->timer_ = g_timeout_add_seconds(kSaveIntervalS, [](gpointer data) -> gboolean {
    auto* self = static_cast<CookieKeeper*>(data);
    if (self->changed_) {
      self->changed_ = false;
      self->start_save();
    }
    return G_SOURCE_CONTINUE;
  }, keeper.get());
  return keeper;
}

CookieKeeper::CookieKeeper(WebKitWebsiteDataManager* manager, fs::path session_file, SessionCookies mode)
    : manager_(GPtr<WebKitWebsiteDataManager>::ref(manager)),
      cookies_(webkit_website_data_manager_get_cookie_manager(manager)),
      session_file_(std::move(session_file)),
      mode_(mode) {}

CookieKeeper::~CookieKeeper() {
  if (changed_handler_) g_signal_handler_disconnect(cookies_, changed_handler_);
  if (timer_) g_source_remove(timer_);
}

void CookieKeeper::restore() {
  Result<std::vector<Cookie>> saved = read_session_cookies(session_file_);
  if (!saved) {
    log_line("[Kivo] Could not restore the session cookies: " + saved.error());
    return;
  }
  if (saved->empty()) return;
  auto state = std::make_shared<RestoreState>();
  state->left = saved->size();
  for (const Cookie& cookie : *saved) {
    // A max-age of -1 makes a session cookie, as it was.
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                       cookie.path.c_str(), -1);
    soup_cookie_set_secure(soup, cookie.secure);
    soup_cookie_set_http_only(soup, cookie.http_only);
    soup_cookie_set_same_site_policy(soup, soup_policy(cookie.same_site));
    webkit_cookie_manager_add_cookie(cookies_, soup, nullptr, on_cookie_added,
                                     box(state));
    soup_cookie_free(soup);
  }
  if (!wait_for(state->done, kRestoreWaitMs)) {
    log_line("[Kivo] Could not restore the session cookies: the engine did not answer in time");
  } else if (state->failed > 0) {
    log_line("[Kivo] Could not restore " + std::to_string(state->failed) + " of " +
             std::to_string(saved->size()) + " session cookies: " + state->first_error);
  }
}

std::shared_ptr<bool> CookieKeeper::start_save() {
  auto done = std::make_shared<bool>(false);
  webkit_cookie_manager_get_all_cookies(cookies_, nullptr, on_all_cookies, box(SaveJob{session_file_, done}));
  return done;
}

void CookieKeeper::save_now() {
  if (mode_ != SessionCookies::Kept) return;
  changed_ = false;
  std::shared_ptr<bool> done = start_save();
  if (!wait_for(*done, kSaveWaitMs)) {
    log_line("[Kivo] Could not save the session cookies: the engine did not answer");
  }
}

}  // namespace kivo
