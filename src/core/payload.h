// The app payload: what makes one packed app differ from another, appended
// to the runtime's executable file. The runtime reads it from its own file
// at start; the packer writes it.
//
// Layout, at the end of the file:
//
//   body:    entry*           entry = u32 name length, name, u64 data length, data
//   trailer: "KIVOPACK"       magic (8 bytes)
//            u32 version      format version
//            u32 count        number of entries
//            u64 size         body size in bytes
//            sha256[32]       over the body and the 24 trailer bytes before it
//
// Integers are little-endian. Entry names: "kivo.json", "app.json",
// "capability.json" (each exactly once), "page:<relative path>" for the
// packaged local pages and "icon:<pixels>" for square PNG icons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kivo::payload {

inline constexpr std::string_view kMagic = "KIVOPACK";
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr std::size_t kTrailerSize = 56;
// Limits that keep a hostile or damaged file from making the reader
// allocate or loop without bound.
inline constexpr uint64_t kMaxBodySize = uint64_t{1} << 30;
inline constexpr uint32_t kMaxEntries = 100000;
inline constexpr uint32_t kMaxNameLength = 4096;
inline constexpr uint32_t kMaxIconSize = 1024;

struct NamedFile {
  std::string path;  // relative, '/'-separated, no "." or ".." segments
  std::string data;
};

struct Icon {
  uint32_t size = 0;  // width and height in pixels
  std::string png;
};

struct Contents {
  std::string kivo_json;
  std::string app_json;
  std::string capability_json;
  std::vector<NamedFile> pages;
  std::vector<Icon> icons;
};

struct Trailer {
  uint32_t version = 0;
  uint32_t count = 0;
  uint64_t body_size = 0;
  std::string sha256;  // 32 raw bytes
};

// The bytes to append to a runtime: body and trailer. Fails on a page path
// or icon size the reader would refuse.
Result<std::string> write_payload(const Contents& contents);

// Reads the trailer from the last kTrailerSize bytes of a file of
// `file_size` bytes and checks it against the file's size.
Result<Trailer> read_trailer(std::string_view last_bytes, uint64_t file_size);

// Checks the body's digest and reads its entries.
Result<Contents> read_body(std::string_view body, const Trailer& trailer);

// Both steps on a file (the runtime passes /proc/self/exe).
Result<Contents> read_payload_file(const std::string& path);

// A relative page path as the payload accepts it.
bool valid_page_path(std::string_view path);

// SHA-256 of `data` as 32 raw bytes.
std::string sha256(std::string_view data);

}  // namespace kivo::payload
