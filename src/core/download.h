// Downloads, the parts that need no network and no GUI: where files go
// (the download directory), what they are called (sanitising and unique
// naming), which language the download messages speak, the toast scripts
// that show them, the Referer rule of the download command, and the slot
// that remembers the last finished download.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/url.h"

namespace kivo {

// Where the user's own folders are. The backend asks the desktop (XDG user
// directories, $HOME); tests pass fixed folders. Each lookup runs only when
// the setting needs it.
struct UserDirectories {
  std::function<Result<std::string>()> downloads;
  std::function<Result<std::string>()> home;
};

// The download directory for the `download_dir` setting (none when the app
// configuration is unavailable): the user's downloads folder when empty,
// "~" or "~/<relative>" under the home folder, otherwise an absolute path.
// Creates the directory and its parents. On Linux a "C:" component is an
// ordinary folder name and "~\" is no home prefix.
Result<std::filesystem::path> resolve_download_dir(const std::string* download_dir,
                                                   const UserDirectories& dirs);

// One safe, non-empty path segment from a suggested name: without control
// characters (C0, DEL, C1) and format characters (Unicode category Cf), the
// last piece between "/" and "\" that is not blank, trimmed, and without
// leading dots (never a hidden file); "download" when there is none, when
// it is ".", ".." or contains ":", or when nothing is left of it.
std::string sanitize_file_name(std::string_view suggested);

// A path that does not exist yet, made from `candidate` by numbering:
// report.pdf -> report-1.pdf -> report-2.pdf, invoice-2023.pdf ->
// invoice-2024.pdf. Only tests existence (symbolic links count, even
// dangling ones); callers still create the file exclusively.
std::string unique_path(std::string_view candidate);

// The canonical absolute form of an existing file, or the system's error
// text ("No such file or directory").
Result<std::filesystem::path> canonical_file(const std::filesystem::path& file);

enum class Language { English, Chinese };

// Reads one environment variable; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;
const char* process_environment(const char* name);

// Chinese when the tag begins with "zh" or contains "CN", "TW" or "HK"
// (case-sensitive). Without a tag the first of LANG, LC_ALL, LC_MESSAGES and
// LANGUAGE that is set to valid UTF-8 (also an empty value) decides.
Language message_language(const std::optional<std::string>& tag,
                          const EnvironmentLookup& environment = process_environment);

enum class DownloadMessage {
  Start = 0,
  Saved = 1,        // success without a path to show
  SavedReveal = 2,  // success; the toast's action reveals the file
  Failed = 3,       // network side
  CannotSave = 4,   // directory or file side
};

std::string_view download_message(DownloadMessage message, Language language);

inline constexpr std::string_view kRevealAction = "reveal_download";

// The script that shows `message` with the page's kivoToast, when the page
// has it. Both arguments are JSON string literals, so no text can break out
// of them.
std::string toast_script(std::string_view message, std::optional<std::string_view> action);

// The Referer of the first request: `page_url` only when the web view's
// current page is http(s) and has the same origin as `page_url`.
std::optional<std::string> first_referrer(const std::optional<std::string>& page_url,
                                          const std::optional<std::string>& view_url);

// The Referer sent with a request to `target` after `referrer`: the full
// referrer (without credentials and fragment) on the same origin, nothing
// from https to http, otherwise the referrer's origin and "/".
std::optional<std::string> referer_for(const std::optional<std::string>& referrer,
                                       const Url& target);

// A cookie as the web view's cookie store holds it, with the part of its
// attributes that decides whether a download request carries it.
enum class SameSite { None, Lax, Strict };
struct CookieRecord {
  std::string name;
  std::string value;
  SameSite same_site = SameSite::Lax;
};

// The SameSite context of a download: a top-level GET that the calling
// document starts, followed along its redirects. A request is same-site
// while the document is known and every request of the chain so far,
// this one included, is on the document's site; once the chain has left
// it, it stays cross-site.
class SameSiteChain {
 public:
  explicit SameSiteChain(std::optional<Url> document) : document_(std::move(document)) {}
  // Enters the chain's next request; whether it is same-site.
  bool next(const Url& request);

 private:
  std::optional<Url> document_;
  bool same_site_ = true;
};

// The Cookie header value ("a=1; b=2") of the store's cookies for one
// request: all of them for a same-site request; a cross-site one, being a
// top-level navigation, gets Lax and None cookies but no Strict ones. None
// when no cookie is left.
std::optional<std::string> cookie_header(const std::vector<CookieRecord>& cookies,
                                         bool same_site_request);

// Whether `text` may be sent as an HTTP header value: no control
// characters except tab, no DEL.
bool is_header_value(std::string_view text);

// The standard reason phrase of an HTTP status ("Not Found").
std::string_view http_reason_phrase(long status);

// The last file that the download command finished. Written from the UI
// thread, read by reveal_download; the lock makes the hand-over safe for
// any thread.
class LastDownloadSlot {
 public:
  void store(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
  }
  std::optional<std::filesystem::path> load() const {
    std::lock_guard lock(mutex_);
    return file_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> file_;
};

}  // namespace kivo
