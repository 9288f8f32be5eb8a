// The unread count in document titles and which source decides the badge.
#include "core/badge.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(TitleUnreadCount, Titles) {
  struct Case {
    const char* title;
    std::optional<int64_t> count;
  };
  const Case cases[] = {
      // Counts as chat and mail sites write them.
      {"(3) Inbox", 3},
      {"(1) Messenger", 1},
      {"(12) #general | Team Chat", 12},
      {"[3] Inbox - mail@example.org", 3},
      {"[120] Web IRC - libera", 120},
      {"(99+) Chat", 100},
      {"(3)", 3},
      {"  (7) Home / Feed", 7},
      {"(5)\tTabbed", 5},
      {"(4)\xE3\x80\x80" "Ideographic space", 4},
      {"(0) Inbox", 0},
      {"(007) Agents", 7},
      {"(123456) Flood", 99999},
      {"(99999999999999999999999) Overflow", 99999},
      // Not a count.
      {"", std::nullopt},
      {"Inbox", std::nullopt},
      {"2024 report", std::nullopt},
      {"3 unread messages", std::nullopt},
      {"(beta) app", std::nullopt},
      {"[WIP] Draft", std::nullopt},
      {"Inbox (3) - mail@example.org", std::nullopt},
      {"(3)Inbox", std::nullopt},
      {"(3 new) Inbox", std::nullopt},
      {"( 3 ) Inbox", std::nullopt},
      {"(-3) Inbox", std::nullopt},
      {"(+3) Inbox", std::nullopt},
      {"(3.5) Version", std::nullopt},
      {"(1,234) Inbox", std::nullopt},
      {"(3] Inbox", std::nullopt},
      {"{3} Inbox", std::nullopt},
      {"(3", std::nullopt},
      {"()", std::nullopt},
      {"(+) Add", std::nullopt},
      {"（3） Fullwidth", std::nullopt},
      {"(٣) Arabic-Indic digit", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title_unread_count(c.title), c.count) << '"' << c.title << '"';
  }
}

TEST(BadgePrecedence, EffectiveBadge) {
  struct Case {
    const char* what;
    BadgeInputs inputs;
    std::optional<int64_t> badge;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"the auto badge alone", {false, std::nullopt, std::nullopt, 4}, 4},
      {"a title count over the auto badge", {false, std::nullopt, 2, 4}, 2},
      {"a title count of 0 hides the auto badge", {false, std::nullopt, 0, 4}, std::nullopt},
      {"the Badging API over a title count", {true, 9, 2, 4}, 9},
      {"the Badging API's dot (no number) over a title count", {true, std::nullopt, 2, 4},
       std::nullopt},
      {"no longer managed: the title again", {false, 9, 2, std::nullopt}, 2},
      {"counts above the range are capped", {true, 150000, std::nullopt, std::nullopt}, 99999},
      {"negative counts show nothing", {false, std::nullopt, std::nullopt, -2}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(effective_badge(c.inputs), c.badge) << c.what;
}

TEST(BadgePrecedence, SourcesOverTime) {
  BadgeSources sources;
  sources.auto_badge_raised(1);
  sources.auto_badge_raised(2);
  EXPECT_EQ(sources.badge(), 2);
  // The site's title starts to show its own count: it wins over notifications.
  sources.title_changed("kivo", "(5) Inbox");
  EXPECT_EQ(sources.badge(), 5);
  sources.auto_badge_raised(3);
  EXPECT_EQ(sources.badge(), 5);
  // A second window with a larger count.
  sources.title_changed("kivo-1", "(8) Inbox");
  EXPECT_EQ(sources.badge(), 8);
  sources.window_closed("kivo-1");
  EXPECT_EQ(sources.badge(), 5);
  // The Badging API takes over, whatever the title says.
  sources.badging_api_set(11);
  sources.title_changed("kivo", "(6) Inbox");
  EXPECT_EQ(sources.badge(), 11);
  sources.badging_api_set(std::nullopt);  // setAppBadge() without a count
  EXPECT_EQ(sources.badge(), std::nullopt);
  // clearAppBadge: the title decides again.
  sources.badge_cleared();
  EXPECT_EQ(sources.badge(), 6);
  // The title loses its count: the automatic count applies from scratch.
  sources.title_changed("kivo", "Inbox");
  EXPECT_EQ(sources.badge(), std::nullopt);
  sources.auto_badge_raised(1);
  EXPECT_EQ(sources.badge(), 1);
  sources.badge_cleared();
  EXPECT_EQ(sources.badge(), std::nullopt);
  // A raise while the page manages the badge counts on from the page's count.
  sources.badging_api_set(5);
  sources.auto_badge_raised(6);
  EXPECT_EQ(sources.badge(), 6);
}

}  // namespace
}  // namespace kivo
