// Feeds arbitrary bytes to the app payload reader: once as the end of an
// executable file (trailer checks), once as a body sealed with a correct
// trailer, so that the entry reader is reached past the digest. Whatever
// it accepts must be written back by the writer and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/payload.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string le(uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kivo::payload;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (size >= kTrailerSize) {
    auto trailer = read_trailer(bytes.substr(size - kTrailerSize), size);
    if (trailer) (void)read_body(bytes.substr(size - kTrailerSize - trailer->body_size, trailer->body_size), *trailer);
  }

  const uint32_t count = size > 0 ? static_cast<uint8_t>(bytes[0]) % 16 : 3;
  const std::string body(bytes.substr(size > 0 ? 1 : 0));
  const std::string head = std::string(kMagic) + le(kFormatVersion, 4) + le(count, 4) + le(body.size(), 8);
  Trailer trailer{kFormatVersion, count, body.size(), sha256(body + head)};
  auto contents = read_body(body, trailer);
  if (!contents) return 0;
  auto written = write_payload(*contents);
  check(written.ok());
  const std::string& again = *written;
  auto reread = read_trailer(std::string_view(again).substr(again.size() - kTrailerSize), again.size());
  check(reread.ok());
  auto back = read_body(std::string_view(again).substr(0, reread->body_size), *reread);
  check(back.ok());
  check(back->kivo_json == contents->kivo_json && back->app_json == contents->app_json &&
        back->capability_json == contents->capability_json && back->pages.size() == contents->pages.size() &&
        back->icons.size() == contents->icons.size());
  return 0;
}
