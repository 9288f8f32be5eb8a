// Where the app's badge count comes from. A page can set it through the
// Badging API (the badge commands), it can show an unread count in its
// document title, and notifications raise an automatic count. Pure rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

inline constexpr int64_t kMaxBadgeCount = 99999;

// The unread count at the start of a document title: after leading white
// space, a decimal number in round or square brackets, optionally followed
// by "+" inside them, and then white space or the end of the title:
// "(3) Inbox", "[12] #general", "(99+) Chat". Values above 99999 count as
// 99999; "N+" (more than N) counts as N + 1. A count elsewhere in the
// title, a bare number ("2024 report") or brackets around anything else
// ("(beta) app") are no count. "(0) Inbox" is a count of 0: the page says
// that nothing is unread.
std::optional<int64_t> title_unread_count(std::string_view title);

// Which source decides the badge: the Badging API while the page manages
// the badge (from setAppBadge until clearAppBadge), otherwise a title
// count when any window's title shows one, otherwise the automatic count
// that notifications raise.
struct BadgeInputs {
  bool page_managed = false;
  std::optional<int64_t> page_badge;   // what the Badging API set
  std::optional<int64_t> title_count;  // see title_unread_count
  std::optional<int64_t> auto_badge;   // the notifications' count
};
// The badge to show: a count from 1 to 99999, or none.
std::optional<int64_t> effective_badge(const BadgeInputs& inputs);

// Keeps the inputs as the badge commands and title changes arrive. The
// badge commands' own counter (Commands) goes on counting; this only
// decides what is shown.
class BadgeSources {
 public:
  // set_dock_badge and set_dock_badge_label: the page manages the badge.
  void badging_api_set(std::optional<int64_t> badge);
  // clear_dock_badge: the page stops managing the badge (clearAppBadge,
  // setAppBadge below 1) or clears the automatic count.
  void badge_cleared();
  // increment_dock_badge: the badge commands' counter now stands at
  // `count`: the automatic count, or the page's count while it manages it.
  void auto_badge_raised(int64_t count);
  // A window's title changed; a closed window is forgotten.
  void title_changed(const std::string& window, std::string_view title);
  void window_closed(const std::string& window);

  // The largest title count over the windows that show one.
  std::optional<int64_t> title_count() const;
  std::optional<int64_t> badge() const;

 private:
  BadgeInputs inputs_;
  std::map<std::string, int64_t, std::less<>> titles_;
};

}  // namespace kivo
