/*
 * Holds the rules for a desktop notification from the page's arguments to its removal, without
 * doing any I/O. Arguments are read and checked, the icon text is resolved to a source, and image
 * bytes are decoded and measured by their header before a decoder is chosen. Separate state
 * objects suppress repeats across windows, limit the rate per window and track what is on screen.
 * Time is passed in by the caller, so those objects and the cache rules depend only on their
 * arguments and their own state.
 */
#include "core/notification_rules.h"

#include <algorithm>

#include "core/arguments.h"
#include "core/url.h"

namespace kivo {
namespace {

// ASCII only and independent of the locale; bytes above 127 pass through unchanged, so UTF-8 text
// is not damaged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Gives -1 for anything but a hex digit, so callers must test the sign before they combine two
// values.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding of the URL standard: a "%" not followed by two hex
// digits stays as it is.
std::optional<std::string> percent_decode(std::string_view text, size_t limit) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Checked before each byte is added, so decoding stops early on oversized input. Text that
    // ends exactly at the limit is still returned.
    if (out.size() >= limit) return std::nullopt;
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For "%2B" the digits are 2 and 11, which gives 2 * 16 + 11 = 43, the "+" character. The
        // loop's own step then skips the third character of the escape.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The forgiving base64 decode of the HTML standard.
Result<std::string> forgiving_base64(std::string_view text) {
  std::string data;
  for (char c : text) {
    if (!is_ascii_space(c)) data.push_back(c);
  }
  // Padding is removed only when it completes a group of four. Any other "=" stays in the data and
  // fails below as an invalid character.
  if (data.size() % 4 == 0) {
    if (data.ends_with("==")) {
      data.resize(data.size() - 2);
    } else if (data.ends_with("=")) {
      data.resize(data.size() - 1);
    }
  }
  // One character left over holds 6 bits, too few for a byte. Two or three left over are fine and
  // give one or two bytes.
  if (data.size() % 4 == 1) return fail("invalid base64 data");
  // Refuses oversized input before decoding it. Whole groups alone are counted here, so the one or
  // two bytes of a last partial group can still pass the limit and are caught after the loop.
  if (data.size() / 4 * 3 > kMaxIconBytes) return fail("image data larger than 1 MiB");
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : data) {
    const int value = base64_value(c);
    if (value < 0) return fail("invalid base64 data");
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    // "TQ" has the values 19 and 16, together 12 bits. The top 8 give 77, the letter "M", and the
    // 4 left over are dropped. Old bits shifted out of the buffer do no harm, since just the low
    // ones are read.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (out.size() > kMaxIconBytes) return fail("image data larger than 1 MiB");
  return out;
}

// The caller must make sure that four bytes exist at `at`. Each goes through unsigned char first,
// because a plain char may be signed and a byte such as 0x89 would then fill the upper bits with
// ones.
uint32_t be32(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

uint32_t be16(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1]));
}

uint32_t le16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}

// Walks the segments from the one after the two-byte start marker, which the caller has checked,
// until a frame header states the size. Nothing is returned when the data ends or breaks the
// marker structure before that.
std::optional<ImageInfo> probe_jpeg(std::string_view b) {
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<unsigned char>(b[i + 1]);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      i += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end, or data before a frame
    const uint32_t length = be16(b, i + 2);
    // The length counts its own two bytes, so a smaller one is malformed.
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie in the range of the frame markers but do not start a frame: they are
    // Huffman tables, a reserved code and arithmetic coding conditions.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (i + 9 > b.size()) return std::nullopt;
      // After the marker and length come one byte of precision, the height at i + 5 and the width
      // at i + 7. The height is stored first, while ImageInfo takes the width first.
      return ImageInfo{ImageFormat::Jpeg, be16(b, i + 7), be16(b, i + 5)};
    }
    // Skips the marker and the segment: a segment of length 16 at offset 2 leads to offset 20. An
    // offset past the end just ends the loop.
    i += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

IconSource notification_icon_source(std::string_view icon, std::string_view page_url) {
  if (icon.empty()) return {};
  Result<Url> resolved = Url::parse(icon, page_url);
  // An absolute icon URL can still be used when it does not resolve against the page's URL, for
  // instance because that URL is no valid base.
  if (!resolved) resolved = Url::parse(icon);
  if (!resolved) return {};
  const std::string& scheme = resolved->scheme();
  if (scheme == "http" || scheme == "https") return {IconSourceKind::Http, resolved->href()};
  if (scheme == "data") return {IconSourceKind::Data, resolved->href()};
  return {};
}

Result<DecodedData> decode_image_data_url(std::string_view url) {
  if (url.size() < 5 || lower(url.substr(0, 5)) != "data:") return fail("not a data: URL");
  url.remove_prefix(5);
  // The fragment is not part of the data. Without a "#" the find gives npos, and substr keeps the
  // whole text.
  url = url.substr(0, url.find('#'));
  const size_t comma = url.find(',');
  if (comma == std::string_view::npos) return fail("no ',' in the data: URL");
  std::string_view type = trim_ascii(url.substr(0, comma));
  const std::string_view body = url.substr(comma + 1);
  bool base64 = false;
  // Only the last parameter can mark base64: "image/png;base64" is marked, "image/png;base64;x=1"
  // is not, and its body is then taken as plain percent-encoded bytes.
  if (const size_t semicolon = type.rfind(';'); semicolon != std::string_view::npos &&
                                                 lower(trim_ascii(type.substr(semicolon + 1))) ==
                                                     "base64") {
    base64 = true;
    type = trim_ascii(type.substr(0, semicolon));
  }
  const std::string mime = lower(trim_ascii(type.substr(0, type.find(';'))));
  // A size of 6 is "image/" with no subtype. An empty type is named text/plain in the message, the
  // default of data: URLs.
  if (!mime.starts_with("image/") || mime.size() == 6) {
    return fail("not an image: '" + (mime.empty() ? std::string("text/plain") : mime) + "'");
  }
  // Base64 text is a third longer than the bytes it holds.
  const size_t limit = base64 ? kMaxIconBytes / 3 * 4 + 8 : kMaxIconBytes;
  std::optional<std::string> decoded = percent_decode(body, limit + 1);
  // The limit passed above is one higher, so a result of exactly limit + 1 bytes can come back and
  // has to be refused here. For base64 this bounds the text, whitespace included; the decoded
  // bytes are checked separately.
  if (!decoded || decoded->size() > limit) return fail("image data larger than 1 MiB");
  if (!base64) return DecodedData{mime, std::move(*decoded)};
  Result<std::string> bytes = forgiving_base64(*decoded);
  if (!bytes) return fail(bytes.error());
  return DecodedData{mime, std::move(bytes).value()};
}

std::optional<ImageInfo> probe_image(std::string_view b) {
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  if (b.starts_with(kPng)) {
    // The signature takes 8 bytes and the chunk length 4, so the chunk type is at 12, the width at
    // 16 and the height at 20. The size test must come first, as substr throws when it starts past
    // the end.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return ImageInfo{ImageFormat::Png, be32(b, 16), be32(b, 20)};
  }
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) {
    if (b.size() < 10) return std::nullopt;
    return ImageInfo{ImageFormat::Gif, le16(b, 6), le16(b, 8)};
  }
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
      static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF) {
    return probe_jpeg(b);
  }
  return std::nullopt;
}

// Both limits are needed: 4096 x 1024 is exactly 4194304 pixels and passes, while 4096 x 4096
// meets the side limit but has four times too many pixels.
bool icon_size_allowed(const ImageInfo& info) {
  if (info.width < 1 || info.height < 1) return false;
  if (info.width > kMaxIconSide || info.height > kMaxIconSide) return false;
  return static_cast<uint64_t>(info.width) * info.height <= kMaxIconPixels;
}

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Gif: return "gif";
  }
  return "";
}

// Entries are appended in call order, so `now` must not go back between calls if the oldest is to
// stay at the front. A suppressed notification is not recorded and so does not extend the 2
// seconds.
bool NotificationDeduplicator::admit(std::string_view window, std::string_view title,
                                     std::string_view body, std::string_view icon, Time now) {
  while (!recent_.empty() && now - recent_.front().at > kWindow) recent_.pop_front();
  for (const Shown& shown : recent_) {
    if (shown.window != window && shown.title == title && shown.body == body &&
        shown.icon == icon && now - shown.at <= kWindow) {
      return false;
    }
  }
  // Keeps the memory bounded during a flood: the oldest entry goes, even if it could still have
  // suppressed a repeat.
  if (recent_.size() >= kMaxRemembered) recent_.pop_front();
  recent_.push_back({std::string(window), std::string(title), std::string(body), std::string(icon),
                     now});
  return true;
}

NotificationRateLimiter::Decision NotificationRateLimiter::admit(std::string_view window,
                                                                Time now) {
  auto it = buckets_.find(window);
  if (it == buckets_.end()) {
    // A window seen for the first time starts with a full bucket.
    it = buckets_.emplace(std::string(window), Bucket{kBurst, now, false}).first;
  }
  Bucket& bucket = it->second;
  if (now > bucket.refilled_at) {
    const auto gained = (now - bucket.refilled_at) / kRefill;
    // Compared before the cast to int, so a very long pause cannot overflow the token count. Time
    // beyond a full bucket is not saved up.
    if (bucket.tokens + gained >= kBurst) {
      bucket.tokens = kBurst;
      bucket.refilled_at = now;
    } else {
      bucket.tokens += static_cast<int>(gained);
      // Moves on by whole refill steps only. With no tokens and 2500 ms gone, 2 tokens are added
      // and the time advances by 2000 ms; the other 500 ms count towards the next token. Setting
      // it to `now` would lose them at each call.
      bucket.refilled_at += gained * kRefill;
    }
  }
  if (bucket.tokens > 0) {
    --bucket.tokens;
    bucket.dropping = false;
    return {true, false};
  }
  // True once per run of drops, since only an admitted notification clears the flag.
  const bool first = !bucket.dropping;
  bucket.dropping = true;
  return {false, first};
}

void NotificationRateLimiter::forget(std::string_view window) {
  if (auto it = buckets_.find(window); it != buckets_.end()) buckets_.erase(it);
}

// A fetch time up to one minute ahead is tolerated for small clock corrections. An age of exactly
// 24 hours is still fresh.
bool icon_cache_fresh(CachedIconFile::Time fetched, CachedIconFile::Time now) {
  constexpr auto kClockSlack = std::chrono::minutes(1);
  return fetched <= now + kClockSlack && now - fetched <= kIconCacheLifetime;
}

std::vector<std::string> icon_cache_evictions(std::vector<CachedIconFile> entries,
                                              CachedIconFile::Time now,
                                              const IconCacheLimits& limits) {
  std::vector<std::string> evicted;
  std::erase_if(entries, [&](CachedIconFile& entry) {
    if (icon_cache_fresh(entry.fetched, now)) return false;
    evicted.push_back(std::move(entry.name));
    return true;
  });
  std::sort(entries.begin(), entries.end(), [](const CachedIconFile& a, const CachedIconFile& b) {
    // Equal times are ordered by name, so the choice does not depend on the order in which the
    // entries were listed.
    return a.used != b.used ? a.used > b.used : a.name < b.name;
  });
  // The most recently used entries that fit; the first that does not ends
  // the kept run, so an older entry never outlives a newer one.
  size_t kept = 0;
  uint64_t bytes = 0;
  bool full = false;
  for (CachedIconFile& entry : entries) {
    // The subtraction cannot wrap, because an entry is kept only if it fits the remaining bytes.
    // With a limit of 10 and sizes 6, 5 and 1, newest first, the 6 stays, the 5 exceeds the
    // remaining 4, and the 1 goes too although it would fit.
    full = full || kept == limits.max_entries || entry.size > limits.max_bytes - bytes;
    if (full) {
      evicted.push_back(std::move(entry.name));
      continue;
    }
    ++kept;
    bytes += entry.size;
  }
  return evicted;
}

std::optional<LiveNotifications::Entry> LiveNotifications::add(std::string_view window,
                                                               std::string_view page_id,
                                                               uint32_t server_id) {
  // Both removals come before the size check, so replacing an entry in a full window does not push
  // out another one. Replaced entries are not returned; only one evicted for space is. Removing by
  // service id searches every window, which keeps that id unique across them.
  remove(window, page_id);
  remove_server_id(server_id);
  auto it = windows_.find(window);
  if (it == windows_.end()) it = windows_.emplace(std::string(window), std::deque<Entry>{}).first;
  std::optional<Entry> evicted;
  if (it->second.size() >= kMaxPerWindow) {
    evicted = std::move(it->second.front());
    it->second.pop_front();
  }
  it->second.push_back({std::string(window), std::string(page_id), server_id});
  return evicted;
}

std::optional<uint32_t> LiveNotifications::server_id(std::string_view window,
                                                     std::string_view page_id) const {
  auto it = windows_.find(window);
  if (it == windows_.end()) return std::nullopt;
  for (const Entry& entry : it->second) {
    if (entry.page_id == page_id) return entry.server_id;
  }
  return std::nullopt;
}

// The map is keyed by window, so this scans all entries. It returns a copy, which stays valid when
// the entry is removed later.
std::optional<LiveNotifications::Entry> LiveNotifications::by_server_id(uint32_t server_id) const {
  for (const auto& [window, entries] : windows_) {
    for (const Entry& entry : entries) {
      if (entry.server_id == server_id) return entry;
    }
  }
  return std::nullopt;
}

std::optional<LiveNotifications::Entry> LiveNotifications::remove_server_id(uint32_t server_id) {
  for (auto& [window, entries] : windows_) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.server_id == server_id; });
    if (it != entries.end()) {
      Entry entry = std::move(*it);
      entries.erase(it);
      return entry;
    }
  }
  return std::nullopt;
}

// The window's deque stays in the map even when it becomes empty; removing the whole window is
// what erases it.
std::optional<LiveNotifications::Entry> LiveNotifications::remove(std::string_view window,
                                                                  std::string_view page_id) {
  auto found = windows_.find(window);
  if (found == windows_.end()) return std::nullopt;
  auto& entries = found->second;
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const Entry& e) { return e.page_id == page_id; });
  if (it == entries.end()) return std::nullopt;
  Entry entry = std::move(*it);
  entries.erase(it);
  return entry;
}

std::vector<LiveNotifications::Entry> LiveNotifications::remove_window(std::string_view window) {
  auto found = windows_.find(window);
  if (found == windows_.end()) return {};
  std::vector<Entry> entries(found->second.begin(), found->second.end());
  windows_.erase(found);
  return entries;
}

size_t LiveNotifications::count(std::string_view window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.size();
}


// Both fields are written even when false, so the receiver need not handle a missing one.
Json outcome_json(const NotificationOutcome& outcome) {
  Json value = Json::object();
  value["nativeClick"] = outcome.native_click;
  value["suppressed"] = outcome.suppressed;
  return value;
}

Status check_notification_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return fail("Notification id must be 1-64 characters");
  // Tests bytes, not characters: each byte of a non-ASCII letter in UTF-8 falls outside these
  // ranges and is refused.
  for (char c : id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return fail("Notification id must be alphanumeric, '-' or '_'");
  }
  return {};
}

Result<NotificationParams> read_notification_params(const Json& args) {
  // A null field is a value here, of the wrong type, not an absent one.
  Result<ParamsReader> reader = ParamsReader::open(args, "send_notification", "NotificationParams",
                                                   ParamsReader::Nulls::Values);
  if (!reader) return fail(reader.error());
  NotificationParams out;
  // The order of the pairs decides which error is reported when several fields are wrong: id
  // first, then title, body and icon.
  for (auto [key, target] : {std::pair{"id", &out.id}, std::pair{"title", &out.title},
                             std::pair{"body", &out.body}, std::pair{"icon", &out.icon}}) {
    Result<std::string> value = reader->string(key);
    if (!value) return fail(value.error());
    *target = std::move(value).value();
  }
  // `silent` may be left out; a null is no boolean.
  Result<std::optional<bool>> silent = reader->optional_bool("silent");
  if (!silent) return fail(silent.error());
  // The outer value tells whether reading worked, the inner one whether the field was there; left
  // out, `silent` keeps its default of false.
  if (*silent) out.silent = **silent;
  if (Status id = check_notification_id(out.id); !id) return fail(id.error());
  return out;
}

}  // namespace kivo
