/*
 * Builds the app payload as one byte string and reads it back from the end of an executable.
 * write_payload emits the entries, then the trailer fields, then a digest over everything so far.
 * Reading runs the other way: read_payload_file loads the fixed-size trailer, read_trailer checks
 * its fields against the file size, and only then is the body loaded and passed to read_body,
 * which checks the digest before it parses entries. The writer and the reader share the entry
 * names, the path rule and the size limits, so a change to one side needs the other.
 */
#include "core/payload.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace kivo::payload {
namespace {

// These names and prefixes are part of the file format: a payload written with other spellings is
// refused by read_body as holding an unknown entry.
constexpr std::string_view kKivoJson = "kivo.json";
constexpr std::string_view kAppJson = "app.json";
constexpr std::string_view kCapabilityJson = "capability.json";
constexpr std::string_view kPagePrefix = "page:";
constexpr std::string_view kIconPrefix = "icon:";

// Lowest byte first, whatever the machine's own byte order: 0x01020304 is written as 04 03 02 01.
void put_u32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void put_u64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads from the highest byte down, shifting earlier bytes up: 38 00 00 00 with width 4 gives
// 0x38, which is 56. It does no bounds check, so the caller must make sure that at + width lies
// within bytes. The cast to unsigned char keeps bytes above 0x7f from being sign-extended.
uint64_t get_le(std::string_view bytes, std::size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// An entry takes 12 bytes of length fields plus its name and data: "kivo.json" with 2 bytes of
// data takes 4 + 9 + 8 + 2 = 23.
void put_entry(std::string& out, std::string_view name, std::string_view data) {
  put_u32(out, static_cast<uint32_t>(name.size()));
  out.append(name);
  put_u64(out, data.size());
  out.append(data);
}

// "icon:<pixels>" without sign, leading zero or spaces.
bool parse_icon_size(std::string_view text, uint32_t& size) {
  // Four digits are enough for kMaxIconSize and keep the sum below from overflowing. Refusing a
  // leading zero gives each size one spelling, so the duplicate-name check in read_body also
  // catches duplicate sizes; "0128" could otherwise stand beside "128".
  if (text.empty() || text.size() > 4 || text[0] == '0') return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > kMaxIconSize) return false;
  size = value;
  return true;
}

// Makes an untrusted name fit for one line of an error message: control bytes become '?', and
// anything past 80 bytes is replaced by "...".
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name.substr(0, 80)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  if (name.size() > 80) out += "...";
  return out + "\"";
}

}  // namespace

std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty string means the digest could not be computed. write_payload tests the length for
  // this, and in read_body an empty result cannot equal the 32 bytes taken from the trailer.
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

bool valid_page_path(std::string_view path) {
  // The prefix counts towards the entry's name length, so a path may have at most 4096 - 5 = 4091
  // bytes.
  if (path.empty() || path.size() > kMaxNameLength - kPagePrefix.size()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    // An empty segment stands for a leading, doubled or trailing slash, so "/a", "a//b" and "a/"
    // all fail here. "css/site.css" passes: "css" is checked first, then "site.css", which has no
    // further slash and ends the loop.
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      if (c == '\0' || c == '\\') return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

Result<std::string> write_payload(const Contents& contents) {
  std::string out;
  // Starts at 3 for the fixed entries written just below, which are present even when their text
  // is empty.
  uint32_t count = 3;
  put_entry(out, kKivoJson, contents.kivo_json);
  put_entry(out, kAppJson, contents.app_json);
  put_entry(out, kCapabilityJson, contents.capability_json);
  // The set holds views into contents.pages, which stays unchanged for the whole call.
  std::set<std::string_view> paths;
  for (const NamedFile& page : contents.pages) {
    if (!valid_page_path(page.path)) return fail("invalid local page path " + quoted(page.path));
    if (!paths.insert(page.path).second) return fail("local page " + quoted(page.path) + " given twice");
    put_entry(out, std::string(kPagePrefix) + page.path, page.data);
    ++count;
  }
  std::set<uint32_t> sizes;
  for (const Icon& icon : contents.icons) {
    if (icon.size == 0 || icon.size > kMaxIconSize) {
      return fail("invalid icon size " + std::to_string(icon.size));
    }
    if (!sizes.insert(icon.size).second) return fail("icon size " + std::to_string(icon.size) + " given twice");
    put_entry(out, std::string(kIconPrefix) + std::to_string(icon.size), icon.png);
    ++count;
  }
  if (out.size() > kMaxBodySize) return fail("the payload is larger than 1 GiB");
  if (count > kMaxEntries) return fail("the payload has more than " + std::to_string(kMaxEntries) + " entries");
  // Must be taken before the magic is appended, because the trailer announces the length of the
  // entries alone.
  const std::size_t body_size = out.size();
  out.append(kMagic);
  put_u32(out, kFormatVersion);
  put_u32(out, count);
  put_u64(out, body_size);
  // At this point out holds the body and 8 + 4 + 4 + 8 = 24 trailer bytes. The digest adds 32,
  // which makes the 56 of kTrailerSize.
  const std::string digest = sha256(out);
  if (digest.size() != 32) return fail("SHA-256 is not available");
  out.append(digest);
  return out;
}

Result<Trailer> read_trailer(std::string_view last_bytes, uint64_t file_size) {
  // The exact length check comes first, so the fixed offsets read below all lie inside last_bytes.
  if (file_size < kTrailerSize || last_bytes.size() != kTrailerSize ||
      last_bytes.substr(0, kMagic.size()) != kMagic) {
    return fail("the executable carries no app payload");
  }
  Trailer trailer;
  trailer.version = static_cast<uint32_t>(get_le(last_bytes, 8, 4));
  trailer.count = static_cast<uint32_t>(get_le(last_bytes, 12, 4));
  trailer.body_size = get_le(last_bytes, 16, 8);
  trailer.sha256 = std::string(last_bytes.substr(24, 32));
  // The version is judged before the other fields, since their meaning depends on it.
  if (trailer.version != kFormatVersion) {
    return fail("unsupported app payload format version " + std::to_string(trailer.version) +
                " (this runtime reads version " + std::to_string(kFormatVersion) + ")");
  }
  // read_payload_file allocates a buffer of this size next, so the limit has to be enforced here.
  if (trailer.body_size > kMaxBodySize) {
    return fail("the app payload's size field is too large: " + std::to_string(trailer.body_size) + " bytes");
  }
  if (trailer.count < 3 || trailer.count > kMaxEntries) {
    return fail("the app payload's entry count is out of range: " + std::to_string(trailer.count));
  }
  // The subtraction cannot wrap, because files shorter than the trailer were refused above. A file
  // of 1000 bytes can hold a body of at most 944.
  if (trailer.body_size > file_size - kTrailerSize) {
    return fail("the app payload is truncated: it announces " + std::to_string(trailer.body_size) +
                " bytes, the file holds " + std::to_string(file_size - kTrailerSize));
  }
  return trailer;
}

Result<Contents> read_body(std::string_view body, const Trailer& trailer) {
  if (body.size() != trailer.body_size) return fail("the app payload is truncated");
  {
    // Rebuilds the bytes the writer hashed, in the same order. The inner block frees this copy, as
    // large as the body, before the entries are copied out.
    std::string signed_part(body);
    signed_part.append(kMagic);
    put_u32(signed_part, trailer.version);
    put_u32(signed_part, trailer.count);
    put_u64(signed_part, trailer.body_size);
    if (sha256(signed_part) != trailer.sha256) {
      return fail("the app payload is altered: its SHA-256 does not match");
    }
  }
  Contents contents;
  bool seen_kivo = false, seen_app = false, seen_capability = false;
  std::set<std::string_view> names;
  std::size_t at = 0;
  uint32_t index = 0;
  while (at < body.size()) {
    const std::string entry = "the app payload's entry " + std::to_string(index);
    if (index >= trailer.count) return fail("the app payload holds more entries than its trailer announces");
    // at never exceeds body.size(), so the remainder cannot wrap. Each length is compared with
    // that remainder before at moves on.
    if (body.size() - at < 4) return fail(entry + " is cut short");
    const uint64_t name_length = get_le(body, at, 4);
    at += 4;
    if (name_length == 0 || name_length > kMaxNameLength) {
      return fail(entry + " has a name length out of range: " + std::to_string(name_length));
    }
    // One check covers the name and the data length field after it. The sum cannot overflow, as
    // the name length was limited just above.
    if (body.size() - at < name_length + 8) return fail(entry + " is cut short");
    const std::string_view name = body.substr(at, name_length);
    at += name_length;
    const uint64_t data_length = get_le(body, at, 8);
    at += 8;
    // Compared with the remainder and not as at + data_length, which could wrap for a huge 64-bit
    // length and pass.
    if (data_length > body.size() - at) {
      return fail(entry + " " + quoted(name) + " announces " + std::to_string(data_length) +
                  " bytes, more than the payload holds");
    }
    const std::string_view data = body.substr(at, data_length);
    at += data_length;
    if (!names.insert(name).second) return fail("the app payload holds " + quoted(name) + " twice");
    uint32_t size = 0;
    if (name == kKivoJson) {
      contents.kivo_json = data, seen_kivo = true;
    } else if (name == kAppJson) {
      contents.app_json = data, seen_app = true;
    } else if (name == kCapabilityJson) {
      contents.capability_json = data, seen_capability = true;
    } else if (name.starts_with(kPagePrefix) && valid_page_path(name.substr(kPagePrefix.size()))) {
      contents.pages.push_back({std::string(name.substr(kPagePrefix.size())), std::string(data)});
    } else if (name.starts_with(kIconPrefix) && parse_icon_size(name.substr(kIconPrefix.size()), size)) {
      contents.icons.push_back({size, std::string(data)});
    } else {
      // A page with an invalid path or an icon with an invalid size also ends here, because its
      // branch condition fails.
      return fail("the app payload holds an unknown entry " + quoted(name));
    }
    ++index;
  }
  // The loop already stops at too many entries, so this catches a body with fewer than announced.
  if (index != trailer.count) {
    return fail("the app payload holds " + std::to_string(index) + " entries, its trailer announces " +
                std::to_string(trailer.count));
  }
  // The minimum count does not prove the fixed entries are there: kivo.json, app.json and one page
  // make three and still lack capability.json.
  if (!seen_kivo) return fail("the app payload has no kivo.json");
  if (!seen_app) return fail("the app payload has no app.json");
  if (!seen_capability) return fail("the app payload has no capability.json");
  return contents;
}

Result<Contents> read_payload_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail("cannot read " + path + ": " + std::strerror(errno));
  const auto file_size = static_cast<uint64_t>(info.st_size);

  // Fills out completely or returns false. pread may deliver less than asked, so the loop
  // continues from done, and 0 means the file ended early. It takes an explicit offset, so the
  // trailer can be read before the body without seeking.
  auto read_at = [fd](std::string& out, uint64_t offset) -> bool {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };

  // A file shorter than a trailer gives an empty string, which read_trailer then refuses as
  // carrying no payload.
  std::string last(file_size < kTrailerSize ? 0 : kTrailerSize, '\0');
  if (!last.empty() && !read_at(last, file_size - kTrailerSize)) {
    return fail("cannot read " + path + ": " + std::strerror(errno));
  }
  auto trailer = read_trailer(last, file_size);
  if (!trailer) return fail(trailer.error());
  std::string body(trailer->body_size, '\0');
  // The body ends where the trailer starts: in a file of 1000 bytes with a 300-byte body it begins
  // at 1000 - 56 - 300 = 644.
  if (!read_at(body, file_size - kTrailerSize - trailer->body_size)) {
    return fail("cannot read " + path + ": " + std::strerror(errno));
  }
  return read_body(body, *trailer);
}

}  // namespace kivo::payload
