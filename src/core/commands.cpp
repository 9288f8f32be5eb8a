#include "core/commands.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/utf8.h"

namespace kivo {
namespace {

constexpr int64_t kMaxBadge = 99999;
constexpr size_t kMaxBadgeLabelLength = 16;
constexpr double kMinZoom = 0.3;
constexpr double kMaxZoom = 2.0;

// A signed decimal integer as the label states it: an optional sign, then
// ASCII digits only, in the signed 64-bit range.
std::optional<int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
  uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  // -(2^63) has no positive counterpart, so negate in unsigned arithmetic.
  return static_cast<int64_t>(~magnitude + 1);
}

}  // namespace

int64_t incremented_badge(int64_t counter) {
  int64_t next = counter == std::numeric_limits<int64_t>::max() ? counter : counter + 1;
  return std::clamp<int64_t>(next, 1, kMaxBadge);
}

std::optional<int64_t> badge_from_count(std::optional<int64_t> count) {
  if (count && *count >= 1 && *count <= kMaxBadge) return count;
  return std::nullopt;
}

Result<std::optional<int64_t>> badge_from_label(const std::optional<std::string>& label) {
  if (!label) return std::optional<int64_t>();
  std::string_view trimmed = utf8::trim_space(*label);
  if (trimmed.empty()) return std::optional<int64_t>();
  if (utf8::count_scalars(trimmed) > kMaxBadgeLabelLength) {
    return fail("Badge label must be 16 characters or fewer");
  }
  return parse_i64(trimmed);
}

double zoom_factor(double percent) {
  // fmax/fmin rather than std::clamp so that NaN ends at the lower bound
  // instead of passing through to the web view.
  return std::fmin(std::fmax(percent / 100.0, kMinZoom), kMaxZoom);
}

Theme theme_from_mode(std::string_view mode) { return mode == "dark" ? Theme::Dark : Theme::Light; }

}  // namespace kivo
