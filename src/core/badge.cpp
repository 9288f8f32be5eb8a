/*
 * Turns window titles and badge commands into the one count to show. title_changed parses a title
 * and keeps its count under the window's name, the badge commands update inputs_, and badge()
 * joins the two in a copy at each call. The title_count inside inputs_ itself therefore stays
 * unset; titles_ is what holds those counts.
 */
#include "core/badge.h"

#include <algorithm>

#include "core/utf8.h"

namespace kivo {

std::optional<int64_t> title_unread_count(std::string_view title) {
  title = utf8::trim_space(title);
  if (title.size() < 3) return std::nullopt;
  const char open = title.front();
  const char close = open == '(' ? ')' : open == '[' ? ']' : '\0';
  if (!close) return std::nullopt;
  size_t i = 1;
  int64_t count = 0;
  const size_t first_digit = i;
  while (i < title.size() && title[i] >= '0' && title[i] <= '9') {
    // Capping at 100000, one past the maximum, after each digit keeps count * 10 from overflowing
    // however long the run of digits is; the min at the end brings the result down to 99999.
    count = std::min<int64_t>(count * 10 + (title[i] - '0'), kMaxBadgeCount + 1);
    ++i;
  }
  if (i == first_digit) return std::nullopt;
  bool more = false;
  if (i < title.size() && title[i] == '+') {
    more = true;
    ++i;
  }
  if (i >= title.size() || title[i] != close) return std::nullopt;
  ++i;
  if (i < title.size()) {
    size_t length = 0;
    const auto cp = utf8::decode(title.substr(i), length);
    if (!cp || !utf8::is_space(*cp)) return std::nullopt;
  }
  if (more) ++count;
  return std::min(count, kMaxBadgeCount);
}

std::optional<int64_t> effective_badge(const BadgeInputs& inputs) {
  const auto usable = [](std::optional<int64_t> count) -> std::optional<int64_t> {
    if (!count || *count < 1) return std::nullopt;
    return std::min(*count, kMaxBadgeCount);
  };
  // The first source present decides even when its value is not usable: a managed page without a
  // count, or a title of "(0)", gives no badge and hides a waiting auto_badge.
  if (inputs.page_managed) return usable(inputs.page_badge);
  if (inputs.title_count) return usable(inputs.title_count);
  return usable(inputs.auto_badge);
}

void BadgeSources::badging_api_set(std::optional<int64_t> badge) {
  inputs_.page_managed = true;
  inputs_.page_badge = badge;
  inputs_.auto_badge.reset();
}

void BadgeSources::badge_cleared() {
  inputs_.page_managed = false;
  inputs_.page_badge.reset();
  inputs_.auto_badge.reset();
}

void BadgeSources::auto_badge_raised(int64_t count) {
  // A raise while the page manages the badge moves the page's own count
  // (the badge commands' counter is one).
  if (inputs_.page_managed) {
    inputs_.page_badge = count;
  } else {
    inputs_.auto_badge = count;
  }
}

void BadgeSources::title_changed(const std::string& window, std::string_view title) {
  if (auto count = title_unread_count(title)) {
    titles_[window] = *count;
  } else {
    // A window that goes from "(3) Inbox" to "Inbox" must lose its entry, or the old 3 would go on
    // counting.
    titles_.erase(window);
  }
}

void BadgeSources::window_closed(const std::string& window) { titles_.erase(window); }

std::optional<int64_t> BadgeSources::title_count() const {
  std::optional<int64_t> largest;
  for (const auto& [window, count] : titles_) {
    if (!largest || count > *largest) largest = count;
  }
  return largest;
}

std::optional<int64_t> BadgeSources::badge() const {
  BadgeInputs inputs = inputs_;
  inputs.title_count = title_count();
  return effective_badge(inputs);
}

}  // namespace kivo
