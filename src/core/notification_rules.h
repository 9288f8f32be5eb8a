// Desktop notifications, the parts that need no desktop: where a
// notification's icon comes from, decoding data: images and checking image
// bytes before any decoder sees them, the de-duplication across windows,
// and the bounded set of notifications that are still on screen.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kivo {

// An icon is fetched or decoded only up to this size and within this time;
// anything beyond gives the app's icon.
inline constexpr size_t kMaxIconBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kIconDeadline{2000};
// Images larger than this (in pixels, either side or in total) are not
// decoded: a small compressed file can unpack to gigabytes.
inline constexpr uint32_t kMaxIconSide = 4096;
inline constexpr uint64_t kMaxIconPixels = 2048ull * 2048ull;

enum class IconSourceKind {
  AppIcon,  // nothing usable: the app's own icon
  Http,     // fetch `url` with the app's HTTP client
  Data,     // decode the data: URL `url`
};

struct IconSource {
  IconSourceKind kind = IconSourceKind::AppIcon;
  std::string url;
};

// The page's icon text resolved as a URL against the page that sent it.
// Only http(s) and data: URLs are used; every other scheme (file:, the
// app's own scheme, blob:, javascript:) and text that does not resolve
// give the app's icon, so a page never names a local file to the
// notification service.
IconSource notification_icon_source(std::string_view icon, std::string_view page_url);

struct DecodedData {
  std::string mime_type;  // lower case, without parameters: "image/png"
  std::string bytes;
};

// Decodes a data: URL whose media type is an image ("data:image/png;base64,
// ..." or percent-encoded), refusing anything that decodes to more than
// kMaxIconBytes.
Result<DecodedData> decode_image_data_url(std::string_view url);

enum class ImageFormat { Png, Jpeg, Gif };

struct ImageInfo {
  ImageFormat format;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The format and size that the bytes' own header states, for the formats a
// notification icon may have; nothing for anything else or a header that
// is cut short. The decoder for the format is chosen from this, never from
// what a server or a page claims.
std::optional<ImageInfo> probe_image(std::string_view bytes);

// Whether an image of that size may be decoded (both sides from 1 to
// kMaxIconSide and at most kMaxIconPixels pixels).
bool icon_size_allowed(const ImageInfo& info);

// The decoder's name of the format: "png", "jpeg", "gif".
std::string_view image_format_name(ImageFormat format);

// Answers whether a notification from one window is shown: not when another
// window of the app showed one with the same title, body and icon within
// the last 2 seconds (2 s ago still counts). A notification that is shown
// is remembered. The same window repeating itself is its own business.
class NotificationDeduplicator {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kWindow{2000};
  static constexpr size_t kMaxRemembered = 512;

  // True: show it (and remember it); false: suppressed.
  bool admit(std::string_view window, std::string_view title, std::string_view body,
             std::string_view icon, Time now);

 private:
  struct Shown {
    std::string window, title, body, icon;
    Time at;
  };
  std::deque<Shown> recent_;
};

// How fast one window's notifications reach the desktop: a token bucket per
// window, kBurst at once and then one every kRefill. Every path a window has
// (the page's calls and the engine's own notifications) draws on the same
// bucket; what comes faster is dropped, and the first drop of each run is
// reported so that one "[Kivo]" line stands for the whole run.
class NotificationRateLimiter {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr int kBurst = 10;
  static constexpr std::chrono::milliseconds kRefill{1000};

  struct Decision {
    bool admitted = false;
    // Dropped, and the first since the window's last admitted notification.
    bool first_dropped = false;
  };
  Decision admit(std::string_view window, Time now);
  // The window went: its bucket goes with it.
  void forget(std::string_view window);

 private:
  struct Bucket {
    int tokens = kBurst;
    Time refilled_at;
    bool dropping = false;
  };
  std::map<std::string, Bucket, std::less<>> buckets_;
};

// The on-disk cache of notification icons: each entry is a small image
// already scaled for the service. An entry is fetched again once it is older
// than kIconCacheLifetime; the folder holds at most kMaxEntries entries and
// kMaxBytes bytes, the least recently used going first.
inline constexpr std::chrono::hours kIconCacheLifetime{24};

struct IconCacheLimits {
  size_t max_entries = 200;
  uint64_t max_bytes = 16ull * 1024 * 1024;
};

struct CachedIconFile {
  using Time = std::chrono::system_clock::time_point;
  std::string name;
  uint64_t size = 0;
  Time fetched;  // when it was written
  Time used;     // when it was last read or written
};

// Whether an entry fetched at `fetched` may still be used at `now`. A time
// well in the future (a clock that went back) is not trusted.
bool icon_cache_fresh(CachedIconFile::Time fetched, CachedIconFile::Time now);

// The names of the entries to delete: every entry that is no longer fresh,
// then, most recently used first, whatever lies beyond the limits.
std::vector<std::string> icon_cache_evictions(std::vector<CachedIconFile> entries,
                                              CachedIconFile::Time now,
                                              const IconCacheLimits& limits = {});

// The notifications of each window that are still on screen: the page's id
// and the notification service's id, at most 200 per window (the oldest
// makes room for a new one).
class LiveNotifications {
 public:
  static constexpr size_t kMaxPerWindow = 200;

  struct Entry {
    std::string window;
    std::string page_id;
    uint32_t server_id = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // Records a shown notification. An earlier entry with the same page id in
  // that window or the same service id is replaced. Returns the window's
  // oldest entry when it had to make room for this one.
  std::optional<Entry> add(std::string_view window, std::string_view page_id, uint32_t server_id);
  std::optional<uint32_t> server_id(std::string_view window, std::string_view page_id) const;
  std::optional<Entry> by_server_id(uint32_t server_id) const;
  // Forgets one entry (the service closed it, or the page withdrew it).
  std::optional<Entry> remove_server_id(uint32_t server_id);
  std::optional<Entry> remove(std::string_view window, std::string_view page_id);
  // Forgets a window's entries and returns them.
  std::vector<Entry> remove_window(std::string_view window);
  size_t count(std::string_view window) const;

 private:
  std::map<std::string, std::deque<Entry>, std::less<>> windows_;
};


// What a page asks the send_notification call to show.
struct NotificationParams {
  std::string id;
  std::string title;
  std::string body;
  std::string icon;
  bool silent = false;
};

// The answer of send_notification: the app reports the click itself, or
// nothing was shown because another window showed the same just now.
struct NotificationOutcome {
  bool native_click = false;
  bool suppressed = false;
};
Json outcome_json(const NotificationOutcome& outcome);

// The page's id of a notification: 1 to 64 bytes, each an ASCII letter,
// digit, "-" or "_" (the length is checked first).
Status check_notification_id(std::string_view id);

// Reads `params` of send_notification: unknown fields are ignored, a missing
// required field or a wrong type (a null `silent` included) fails with the
// argument text; then the id is checked.
Result<NotificationParams> read_notification_params(const Json& args);

}  // namespace kivo
