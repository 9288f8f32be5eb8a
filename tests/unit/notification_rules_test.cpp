// Notification icons (where they come from, data: URLs, image headers), the
// de-duplication across windows, the live notifications per window, the
// rate of each window's notifications and the icon cache's evictions.
#include "core/notification_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kivo {
namespace {

using std::chrono::milliseconds;

TEST(NotificationIcon, Source) {
  using K = IconSourceKind;
  // The page URL has a path and a query so that relative icons show how they resolve: "avatar.png"
  // replaces the last path segment "1" and drops the query, while "/avatars/7.png" starts again at
  // the site's root.
  const std::string page = "https://chat.example/rooms/1?x=y";
  struct Case {
    const char* icon;
    IconSourceKind kind;
    const char* url;
  };
  // The scheme left after resolving decides the kind. A path such as "/usr/share/..." therefore
  // becomes an address on the page's own site, and a scheme other than http, https or data falls
  // back to the app icon with an empty URL.
  const Case cases[] = {
      {"", K::AppIcon, ""},
      {"https://cdn.example/a.png", K::Http, "https://cdn.example/a.png"},
      {"http://cdn.example/a.png", K::Http, "http://cdn.example/a.png"},
      {"/avatars/7.png", K::Http, "https://chat.example/avatars/7.png"},
      {"avatar.png", K::Http, "https://chat.example/rooms/avatar.png"},
      {"//other.example/i.png", K::Http, "https://other.example/i.png"},
      {"data:image/png;base64,AAAA", K::Data, "data:image/png;base64,AAAA"},
      // A page never names a local file or anything else to the service.
      {"file:///etc/passwd", K::AppIcon, ""},
      {"/usr/share/icons/hicolor/48x48/apps/x.png", K::Http,
       "https://chat.example/usr/share/icons/hicolor/48x48/apps/x.png"},
      {"kivo://localhost/icon.png", K::AppIcon, ""},
      {"blob:https://chat.example/123", K::AppIcon, ""},
      {"javascript:alert(1)", K::AppIcon, ""},
      {"ftp://files.example/i.png", K::AppIcon, ""},
      {"https://[bad", K::AppIcon, ""},
  };
  for (const Case& c : cases) {
    const IconSource source = notification_icon_source(c.icon, page);
    EXPECT_EQ(source.kind, c.kind) << c.icon;
    EXPECT_EQ(source.url, c.url) << c.icon;
  }
  // Without a page URL only absolute URLs resolve.
  EXPECT_EQ(notification_icon_source("/a.png", "").kind, K::AppIcon);
  // An absolute URL needs no base, so an empty page URL does not turn it away.
  EXPECT_EQ(notification_icon_source("https://a.example/a.png", "").kind, K::Http);
}

TEST(NotificationIcon, DataUrls) {
  struct Case {
    std::string url;
    bool ok;
    // Holds the expected MIME type when ok is true and the expected error text otherwise.
    const char* mime_or_error;
    std::string bytes;
  };
  // The accepted rows fix the lenient parts: padding may be missing, letter case is ignored
  // outside the payload, whitespace inside base64 is skipped, a fragment is cut off, and broken
  // percent escapes such as "%zz" stay as literal text. A lone base64 character is refused because
  // its six bits cannot fill a byte. With no type given, "data:,hello" counts as text/plain and so
  // is no image.
  const Case cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", true, "image/png", "\x89PNG\r\n\x1a\n"},
      {"data:image/png;base64,iVBORw0KGgo", true, "image/png", "\x89PNG\r\n\x1a\n"},
      {"DATA:Image/PNG;BASE64,iVBO Rw0K\nGgo=", true, "image/png", "\x89PNG\r\n\x1a\n"},
      {"data:image/gif;charset=x;base64,R0lGODlh", true, "image/gif", "GIF89a"},
      {"data:image/svg+xml,%3Csvg%3E", true, "image/svg+xml", "<svg>"},
      {"data:image/png,%zz%4", true, "image/png", "%zz%4"},
      {"data:image/png;base64,iVBORw0KGgo=#frag", true, "image/png", "\x89PNG\r\n\x1a\n"},
      {"data:text/html;base64,PHNjcmlwdD4=", false, "not an image: 'text/html'", ""},
      {"data:,hello", false, "not an image: 'text/plain'", ""},
      {"data:image/;base64,AAAA", false, "not an image: 'image/'", ""},
      {"data:image/png;base64", false, "no ',' in the data: URL", ""},
      {"data:image/png;base64,a", false, "invalid base64 data", ""},
      {"data:image/png;base64,a*bc", false, "invalid base64 data", ""},
      {"data:image/png;base64,ab=c", false, "invalid base64 data", ""},
      {"https://a.example/x.png", false, "not a data: URL", ""},
  };
  for (const Case& c : cases) {
    auto decoded = decode_image_data_url(c.url);
    // This must stop the test on a mismatch, because the lines below read either the value or the
    // error, depending on the expected outcome.
    ASSERT_EQ(decoded.ok(), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(decoded->mime_type, c.mime_or_error) << c.url;
      EXPECT_EQ(decoded->bytes, c.bytes) << c.url;
    } else {
      EXPECT_EQ(decoded.error(), c.mime_or_error) << c.url;
    }
  }
}

TEST(NotificationIcon, DataUrlsAreBounded) {
  // 1 MiB of bytes passes; a single byte more does not, in either encoding.
  const std::string exact(kMaxIconBytes / 3 * 4 + 4, 'A');  // decodes to 1 MiB + 3 bytes
  EXPECT_EQ(decode_image_data_url("data:image/png;base64," + exact).error(),
            "image data larger than 1 MiB");
  // Base64 turns four characters into three bytes. 1048576 / 3 rounds down to 349525 groups, so
  // 1398100 characters decode to 1048575 bytes, just under the limit.
  const std::string fits(kMaxIconBytes / 3 * 4, 'A');  // 1 MiB - 1 bytes
  EXPECT_TRUE(decode_image_data_url("data:image/png;base64," + fits).ok());
  // Unescaped data maps one character to one byte, so here the limit can be met exactly and then
  // passed by one.
  EXPECT_TRUE(decode_image_data_url("data:image/png," + std::string(kMaxIconBytes, 'x')).ok());
  EXPECT_EQ(decode_image_data_url("data:image/png," + std::string(kMaxIconBytes + 1, 'x')).error(),
            "image data larger than 1 MiB");
  // Percent-encoding does not smuggle more bytes past the bound.
  std::string escaped;
  // Each three-character "%41" decodes to the single byte "A", so the loop describes an image one
  // byte over the limit.
  for (size_t i = 0; i < kMaxIconBytes + 1; ++i) escaped += "%41";
  EXPECT_EQ(decode_image_data_url("data:image/png," + escaped).error(),
            "image data larger than 1 MiB");
}

// Builds the first 29 bytes of a PNG: the 8-byte signature, the chunk length 13, the name IHDR and
// the 13 bytes of chunk data. The checksum is left out, so probing must not depend on it. The
// length of 16 is passed explicitly because the literal contains zero bytes, which would otherwise
// end the string early.
std::string png_header(uint32_t width, uint32_t height) {
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {width, height}) {
    // PNG stores numbers with the highest byte first, so a width of 192 is written as 00 00 00 C0.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  return b + std::string("\x08\x06\0\0\0", 5);
}

// GIF stores its sizes with the lowest byte first, the reverse of PNG: a width of 64 becomes 40
// 00. The three zero bytes at the end complete the 13 bytes of signature and screen descriptor.
std::string gif_header(uint16_t width, uint16_t height) {
  std::string b = "GIF89a";
  b.push_back(static_cast<char>(width & 0xFF));
  b.push_back(static_cast<char>(width >> 8));
  b.push_back(static_cast<char>(height & 0xFF));
  b.push_back(static_cast<char>(height >> 8));
  return b + std::string("\0\0\0", 3);
}

// SOI, an APP0 segment, then a baseline or progressive frame header.
std::string jpeg_header(uint16_t width, uint16_t height, unsigned char frame = 0xC0) {
  // The APP0 length of 0x0010 counts its own two bytes but not the marker, so the frame marker
  // follows 16 bytes after FF E0. A probe has to skip by that length to find it.
  std::string b("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  b += std::string("\xFF", 1) + static_cast<char>(frame) + std::string("\x00\x11\x08", 3);
  // A JPEG frame header gives the height before the width; swapping these pairs would go unnoticed
  // with square images, which is why the cases also use 640 by 480.
  b.push_back(static_cast<char>(height >> 8));
  b.push_back(static_cast<char>(height & 0xFF));
  b.push_back(static_cast<char>(width >> 8));
  b.push_back(static_cast<char>(width & 0xFF));
  // The frame segment announces 17 bytes but ends after 11, so these cases also show that the size
  // is read without the full segment being present.
  return b + std::string("\x03\x01\x22\x00", 4);
}

TEST(NotificationIcon, ProbeImage) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<ImageFormat> format;
    uint32_t width, height;
    bool allowed;
  };
  // Side length and area are limited separately: 4097 by 1 is refused although it has just 4097
  // pixels, and 4096 by 2049 is refused for its 8392704 pixels. 2048 by 2048, which is 4194304
  // pixels, still passes.
  const Case cases[] = {
      {"png", png_header(192, 192), ImageFormat::Png, 192, 192, true},
      {"png at the pixel limit", png_header(2048, 2048), ImageFormat::Png, 2048, 2048, true},
      {"png decompression bomb", png_header(30000, 30000), ImageFormat::Png, 30000, 30000, false},
      {"png long and thin", png_header(4097, 1), ImageFormat::Png, 4097, 1, false},
      {"png too many pixels", png_header(4096, 2049), ImageFormat::Png, 4096, 2049, false},
      {"png of zero width", png_header(0, 10), ImageFormat::Png, 0, 10, false},
      {"gif", gif_header(64, 32), ImageFormat::Gif, 64, 32, true},
      {"jpeg baseline", jpeg_header(640, 480), ImageFormat::Jpeg, 640, 480, true},
      {"jpeg progressive", jpeg_header(100, 200, 0xC2), ImageFormat::Jpeg, 100, 200, true},
      {"jpeg huge", jpeg_header(65000, 65000), ImageFormat::Jpeg, 65000, 65000, false},
  };
  for (const Case& c : cases) {
    auto info = probe_image(c.bytes);
    // Probing reports the size even of images that are too large or have zero width; turning those
    // down is left to icon_size_allowed. A caller therefore needs both steps before accepting an
    // image.
    ASSERT_TRUE(info.has_value()) << c.what;
    EXPECT_EQ(info->format, *c.format) << c.what;
    EXPECT_EQ(info->width, c.width) << c.what;
    EXPECT_EQ(info->height, c.height) << c.what;
    EXPECT_EQ(icon_size_allowed(*info), c.allowed) << c.what;
  }
  // These inputs must give no result at all. The PNG cut to 20 bytes has its width but not its
  // height. One JPEG segment claims 0xFFF0 bytes that do not follow. In the last row a length of 2
  // means an empty segment, so the next byte should be FF, but it is 0x41.
  const std::pair<const char*, std::string> refused[] = {
      {"empty", ""},
      {"html", "<!doctype html><html>"},
      {"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
      {"bmp", "BM\x36\0\0\0"},
      {"png cut short", png_header(10, 10).substr(0, 20)},
      {"png without IHDR first", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIDAT", 16) +
                                     std::string(8, '\0')},
      {"gif cut short", "GIF89a\x01"},
      {"jpeg without a frame before the scan", std::string("\xFF\xD8\xFF\xDA\x00\x08", 6) +
                                                   std::string(8, '\0')},
      {"jpeg with a segment running off the end", std::string("\xFF\xD8\xFF\xE0\xFF\xF0", 6)},
      {"jpeg with garbage between segments", std::string("\xFF\xD8\xFF\xE0\x00\x02\x41\x42", 8)},
  };
  for (const auto& [what, bytes] : refused) EXPECT_FALSE(probe_image(bytes).has_value()) << what;
}

TEST(NotificationDeduplicator, AcrossWindowsWithinTwoSeconds) {
  using Time = NotificationDeduplicator::Time;
  // Times are passed in by the caller, so the two-second rule is tested without waiting. Starting
  // at 100 seconds is arbitrary; only the differences count.
  const Time t0{std::chrono::seconds(100)};
  struct Step {
    const char* window;
    const char* title;
    int at_ms;
    bool shown;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Two rows show which time counts. A suppressed copy at 1500 ms leaves the start at 0, so 2500
  // ms is late enough to show. A repeat shown by the same window at 1000 ms does move the start,
  // so another window at 2900 ms is just 1900 ms behind and is suppressed. The limit is inclusive:
  // 2000 ms is suppressed and 2001 ms shows.
  const Case cases[] = {
      {"a second window's duplicate is suppressed",
       {{"kivo", "Ann: hi", 0, true}, {"kivo-1", "Ann: hi", 500, false}}},
      {"2 s later still counts", {{"kivo", "Ann: hi", 0, true}, {"kivo-1", "Ann: hi", 2000, false}}},
      {"after 2 s it shows", {{"kivo", "Ann: hi", 0, true}, {"kivo-1", "Ann: hi", 2001, true}}},
      {"the same window repeating shows",
       {{"kivo", "Ann: hi", 0, true}, {"kivo", "Ann: hi", 10, true}}},
      {"another title shows", {{"kivo", "Ann: hi", 0, true}, {"kivo-1", "Bob: hi", 10, true}}},
      {"a suppressed one does not extend the time",
       {{"kivo", "x", 0, true}, {"kivo-1", "x", 1500, false}, {"kivo-2", "x", 2500, true}}},
      {"the window that showed it last decides",
       {{"kivo", "x", 0, true}, {"kivo", "x", 1000, true}, {"kivo-1", "x", 2900, false}}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh object, while its steps share one, because later answers depend on
    // what was shown before.
    NotificationDeduplicator dedup;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(dedup.admit(s.window, s.title, "body", "icon", t0 + milliseconds(s.at_ms)), s.shown)
          << c.what << ", step " << i;
    }
  }
  // Body and icon are part of the comparison.
  NotificationDeduplicator dedup;
  EXPECT_TRUE(dedup.admit("kivo", "t", "b", "i", t0));
  EXPECT_TRUE(dedup.admit("kivo-1", "t", "other body", "i", t0));
  EXPECT_TRUE(dedup.admit("kivo-1", "t", "b", "other icon", t0));
  // This matches the first call in title, body and icon, so it is suppressed although two
  // different notifications were shown in between.
  EXPECT_FALSE(dedup.admit("kivo-1", "t", "b", "i", t0));
}

TEST(NotificationDeduplicator, MemoryStaysBounded) {
  NotificationDeduplicator dedup;
  const NotificationDeduplicator::Time t0{};
  // A flood of distinct notifications within the window: the oldest are
  // forgotten, so one of them is no longer recognised.
  for (size_t i = 0; i < NotificationDeduplicator::kMaxRemembered + 1; ++i) {
    // One more entry than the limit pushes out "t0", the oldest.
    EXPECT_TRUE(dedup.admit("kivo", "t" + std::to_string(i), "", "", t0));
  }
  EXPECT_TRUE(dedup.admit("kivo-1", "t0", "", "", t0));
  // Showing "t0" again took up a place itself, so the check uses "t10", which lies further from
  // the oldest end and is still remembered.
  EXPECT_FALSE(dedup.admit("kivo-1", "t10", "", "", t0));
}

TEST(LiveNotifications, CapAndLookups) {
  LiveNotifications live;
  // The return value of add is the entry it had to drop, and it stays empty while the window has
  // room. Page ids and service ids run in step here, so "kivo-7" has service id 7.
  for (uint32_t i = 1; i <= 200; ++i) {
    EXPECT_FALSE(live.add("kivo", "kivo-" + std::to_string(i), i).has_value());
  }
  EXPECT_EQ(live.count("kivo"), 200u);
  // The 201st makes room by dropping the oldest.
  auto evicted = live.add("kivo", "kivo-201", 201);
  ASSERT_TRUE(evicted.has_value());
  // The dropped entry comes back whole, with window, page id and service id, since it can no
  // longer be looked up afterwards.
  EXPECT_EQ(*evicted, (LiveNotifications::Entry{"kivo", "kivo-1", 1}));
  EXPECT_EQ(live.count("kivo"), 200u);
  EXPECT_FALSE(live.server_id("kivo", "kivo-1").has_value());
  // Other windows have their own 200.
  EXPECT_FALSE(live.add("kivo-1", "kivo-1", 500).has_value());
  EXPECT_EQ(live.by_server_id(500)->window, "kivo-1");
  EXPECT_EQ(live.server_id("kivo", "kivo-2"), 2u);

  // The service closed one; the page withdraws another.
  EXPECT_EQ(live.remove_server_id(2)->page_id, "kivo-2");
  EXPECT_FALSE(live.remove_server_id(2).has_value());
  EXPECT_EQ(live.remove("kivo", "kivo-3")->server_id, 3u);
  EXPECT_FALSE(live.remove("kivo", "kivo-3").has_value());
  EXPECT_FALSE(live.remove("nowhere", "kivo-3").has_value());
  // Two of the 200 entries were removed, "kivo-2" and "kivo-3"; the repeated removals must not
  // lower the count again.
  EXPECT_EQ(live.count("kivo"), 198u);

  // A page id shown again replaces its entry; a reused service id moves.
  live.add("kivo", "kivo-4", 900);
  EXPECT_EQ(live.server_id("kivo", "kivo-4"), 900u);
  // Replacing the entry must also drop its old service id 4, or a late event for that id would
  // reach the wrong notification.
  EXPECT_FALSE(live.by_server_id(4).has_value());
  // A service id belongs to one entry at a time, so giving 900 to another window takes it away
  // from "kivo-4".
  live.add("kivo-1", "other", 900);
  EXPECT_FALSE(live.server_id("kivo", "kivo-4").has_value());
  EXPECT_EQ(live.by_server_id(900)->window, "kivo-1");

  // The two entries are "kivo-1" with service id 500 and "other" with 900.
  EXPECT_EQ(live.remove_window("kivo-1").size(), 2u);
  EXPECT_EQ(live.count("kivo-1"), 0u);
}

TEST(NotificationRateLimiter, BurstThenOneEverySecondPerWindow) {
  using R = NotificationRateLimiter;
  NotificationRateLimiter limiter;
  const R::Time start{};
  auto admitted = [&](std::string_view window, R::Time at, int count) {
    int shown = 0;
    // The admitted flag adds 0 or 1, so the helper returns how many of the attempts were let
    // through at one moment.
    for (int i = 0; i < count; ++i) shown += limiter.admit(window, at).admitted;
    return shown;
  };
  // A loop: the burst, then nothing; the first drop alone is reported.
  EXPECT_EQ(admitted("main", start, R::kBurst), R::kBurst);
  const R::Decision first = limiter.admit("main", start);
  EXPECT_FALSE(first.admitted);
  EXPECT_TRUE(first.first_dropped);
  const R::Decision later = limiter.admit("main", start + milliseconds(10));
  EXPECT_FALSE(later.admitted);
  EXPECT_FALSE(later.first_dropped);
  // After 999 ms not even one full notification has been earned back, however often the window
  // tries.
  EXPECT_EQ(admitted("main", start + milliseconds(999), 1000), 0);
  // Another window has its own bucket.
  EXPECT_EQ(admitted("popup", start, 1000), R::kBurst);

  // One a second afterwards; a new run of drops is reported again.
  EXPECT_EQ(admitted("main", start + milliseconds(1000), 1000), 1);
  // 2.5 seconds have passed since the last admission, which earns two notifications and leaves
  // half of one. That half carries over, so another 500 ms is enough for the next at 4000 ms.
  EXPECT_EQ(admitted("main", start + milliseconds(3500), 1000), 2);
  EXPECT_EQ(admitted("main", start + milliseconds(4000), 1), 1);
  // The admission just before ended the earlier run of drops, so this refusal counts as the first
  // of a new run.
  EXPECT_TRUE(limiter.admit("main", start + milliseconds(4000)).first_dropped);

  // Quiet time fills the bucket up to the burst, never beyond.
  EXPECT_EQ(admitted("main", start + std::chrono::hours(5), 1000), R::kBurst);
  // A closed window's bucket goes; a window of that name starts full.
  limiter.forget("popup");
  // The popup had used up its burst at the start, and 1 ms earns back next to nothing, so a full
  // burst here can come only from forget.
  EXPECT_EQ(admitted("popup", start + milliseconds(1), 1000), R::kBurst);
}

TEST(IconCache, EvictsExpiredThenLeastRecentlyUsedBeyondTheLimits) {
  using std::chrono::hours;
  using std::chrono::minutes;
  const CachedIconFile::Time now = CachedIconFile::Time{} + hours(24 * 365);
  // Takes ages instead of times: how long ago the file was fetched and last used. A negative age
  // gives a time in the future.
  auto entry = [&](const char* name, uint64_t size, auto fetched_ago, auto used_ago) {
    return CachedIconFile{name, size, now - fetched_ago, now - used_ago};
  };
  // Both lists are sorted before comparing, so the order in which evictions are returned is not
  // part of what is tested.
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  const IconCacheLimits limits{3, 100};
  struct Case {
    const char* what;
    std::vector<CachedIconFile> entries;
    std::vector<std::string> evicted;
  };
  // With room for three entries, the uses 1, 2 and 3 minutes ago stay, and "c" at 4 and "a" at 5
  // minutes go. For bytes, "new" takes 60 of 100 and "mid" would make 110. Once it fails to fit,
  // "small" goes as well, although 61 bytes would have fitted.
  const Case cases[] = {
      {"within the limits", {entry("a", 10, hours(1), hours(1)), entry("b", 10, hours(2), minutes(1))}, {}},
      {"older than a day, even if used just now",
       {entry("old", 10, hours(25), minutes(0)), entry("new", 10, hours(23), hours(23))},
       {"old"}},
      {"fetched in the future", {entry("future", 10, -hours(2), -hours(2))}, {"future"}},
      {"more entries than allowed: the least recently used go",
       {entry("a", 1, hours(1), minutes(5)), entry("b", 1, hours(1), minutes(1)),
        entry("c", 1, hours(1), minutes(4)), entry("d", 1, hours(1), minutes(2)),
        entry("e", 1, hours(1), minutes(3))},
       {"a", "c"}},
      {"more bytes than allowed: older entries go even if a smaller one would fit",
       {entry("new", 60, hours(1), minutes(1)), entry("mid", 50, hours(1), minutes(2)),
        entry("small", 1, hours(1), minutes(3))},
       {"mid", "small"}},
      {"one entry larger than the whole cache", {entry("huge", 101, hours(1), minutes(1))}, {"huge"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorted(icon_cache_evictions(c.entries, now, limits)), sorted(c.evicted)) << c.what;
  }
  // An age of exactly 24 hours still counts as fresh.
  EXPECT_TRUE(icon_cache_fresh(now - hours(24), now));
  EXPECT_FALSE(icon_cache_fresh(now - hours(24) - minutes(1), now));

  // The default limits: 1,000 entries of 64 KiB leave at most 200, 16 MiB.
  std::vector<CachedIconFile> many;
  for (int i = 0; i < 1000; ++i) {
    // The oldest entry is 999 minutes old, under 17 hours, so none expires and the limits alone
    // decide.
    many.push_back({std::to_string(i), 64 * 1024, now - minutes(i), now - minutes(i)});
  }
  const std::vector<std::string> evicted = icon_cache_evictions(many, now);
  // 200 entries of 64 KiB take 12.5 MiB, below the 16 MiB limit, so the entry count is what evicts
  // the other 800. Entry "199" is the last one kept and "200" the first to go.
  EXPECT_EQ(evicted.size(), 800u);
  EXPECT_EQ(std::count(evicted.begin(), evicted.end(), "199"), 0);
  EXPECT_EQ(std::count(evicted.begin(), evicted.end(), "200"), 1);
}

}  // namespace
}  // namespace kivo
