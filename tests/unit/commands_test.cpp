/*
 * Runs page calls by name against fake ports and compares two things for each: the settlement the
 * caller gets, and the events the call left at the host. Arguments go in as JSON text, pass
 * through the dispatcher and reach the ports, whose error and outcome fields a test sets
 * beforehand to play a failing host. Those fields and the badge counter last for a whole test, so
 * the order of calls matters, and events are taken after a step so that the next one starts with
 * none. The badge rules, the table of page calls and the permission names are also tested
 * directly, without ports.
 */
#include "core/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/access.h"
#include "core/page_calls.h"
#include "fake_ports.h"

namespace kivo {
namespace {

class CommandsTest : public testing::Test {
 protected:
  // Built anew for each test, so no counter, error or event carries over from one test to another.
  // Within a test they stay until they are changed or taken.
  testing_support::FakePorts ports;

  // Runs a call and returns its single settlement: "null" or "error: <text>".
  std::string call(std::string_view name, std::string_view args = "{}",
                   std::string_view label = "kivo") {
    // Set on each call, so a call made as kivo-2 does not leave that label behind for the next
    // one, which is kivo again by default.
    ports.window_label = std::string(label);
    return ports.call(name, Json::parse(args));
  }

  std::vector<std::string> take_events() { return ports.take_events(); }
  int64_t badge_counter() { return ports.state.badge_counter.load(); }
};

// One call in a sequence, with the state expected after it. The counter is checked apart from the
// badge because the two can differ: a label of 42 shows badge 42 but leaves the counter at 0.
struct BadgeStep {
  const char* name;
  const char* args;
  const char* outcome;  // "null" or "error: ..."
  const char* badge;    // host call made, nullptr for none
  int64_t counter;
};

// The steps share one counter and cannot be reordered. Incrementing stops at 99999, while setting
// 100000 removes the badge and resets the counter to 0. A label resets the counter whatever it
// shows, even when it is refused as too long: the counter goes from 8 to 0, and the increment
// after it gives 1, not 9.
TEST_F(CommandsTest, BadgeSequence) {
  const BadgeStep steps[] = {
      {"increment_dock_badge", "{}", "null", "badge 1", 1},
      {"increment_dock_badge", "{}", "null", "badge 2", 2},
      {"increment_dock_badge", "{}", "null", "badge 3", 3},
      {"set_dock_badge", R"({"count": 99999})", "null", "badge 99999", 99999},
      {"increment_dock_badge", "{}", "null", "badge 99999", 99999},
      {"set_dock_badge", R"({"count": 100000})", "null", "badge none", 0},
      {"set_dock_badge", R"({"count": 5})", "null", "badge 5", 5},
      {"set_dock_badge", R"({"count": 0})", "null", "badge none", 0},
      {"set_dock_badge", R"({"count": -3})", "null", "badge none", 0},
      {"set_dock_badge", R"({"count": null})", "null", "badge none", 0},
      {"set_dock_badge", "{}", "null", "badge none", 0},
      {"set_dock_badge", R"({"count": 4})", "null", "badge 4", 4},
      {"set_dock_badge_label", R"({"label": " 42 "})", "null", "badge 42", 0},
      {"set_dock_badge_label", R"({"label": "+7"})", "null", "badge 7", 0},
      {"set_dock_badge_label", R"({"label": "new"})", "null", "badge none", 0},
      {"set_dock_badge", R"({"count": 8})", "null", "badge 8", 8},
      {"set_dock_badge_label", R"({"label": "seventeen chars!!"})",
       "error: Badge label must be 16 characters or fewer", nullptr, 0},
      {"increment_dock_badge", "{}", "null", "badge 1", 1},
      {"clear_dock_badge", "{}", "null", "badge none", 0},
  };
  for (const BadgeStep& step : steps) {
    SCOPED_TRACE(std::string(step.name) + " " + step.args);
    EXPECT_EQ(call(step.name, step.args), step.outcome);
    std::vector<std::string> expected;
    // Without a badge the expected list stays empty, which asserts that the host was not called at
    // all.
    if (step.badge) expected.push_back(step.badge);
    EXPECT_EQ(take_events(), expected);
    EXPECT_EQ(badge_counter(), step.counter);
  }
}

// The counter keeps the new value although the host could not show it: two failed increments leave
// 2, and a failed set leaves 12. The caller gets the host's text with no prefix.
TEST_F(CommandsTest, BadgeHostErrorIsRepliedAndCounterStillMoves) {
  ports.badge_error = "Main window not found";
  EXPECT_EQ(call("increment_dock_badge"), "error: Main window not found");
  EXPECT_EQ(call("increment_dock_badge"), "error: Main window not found");
  EXPECT_EQ(badge_counter(), 2);
  EXPECT_EQ(call("set_dock_badge", R"({"count": 12})"), "error: Main window not found");
  EXPECT_EQ(badge_counter(), 12);
}

// A negative counter counts as 0, so -5 and the smallest int64 both give 1. From 99999 on the
// result stays 99999, so the largest int64 is never incremented and cannot overflow.
TEST(BadgeRules, Increment) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 1}, {41, 42}, {-5, 1}, {kMin, 1}, {99998, 99999}, {99999, 99999}, {kMax, 99999}};
  for (auto [counter, next] : cases) EXPECT_EQ(incremented_badge(counter), next) << counter;
}

// Whitespace around the label is dropped, Unicode spaces included, and the rest must be an
// optional sign and ASCII digits. Other text is no error but gives no badge: "+7" is 7, "007" is
// 7, "1.5" is nothing. The number is not clamped here, so sixteen digits come back whole.
TEST(BadgeRules, Label) {
  const std::pair<std::optional<std::string>, std::optional<int64_t>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"42", 42},
      {"\u00a0\u3000 42\u2029\u0085", 42},
      {"+7", 7},
      {"-5", -5},
      {"0", 0},
      {"007", 7},
      {"4 2", std::nullopt},
      {"1.5", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
      {"1234567890123456", 1234567890123456},
      {"ääääääääääääääää", std::nullopt},  // 16 scalar values, 32 bytes
      {"  new  ", std::nullopt},
  };
  for (const auto& [label, badge] : cases) {
    Result<std::optional<int64_t>> result = badge_from_label(label);
    ASSERT_TRUE(result.ok()) << label.value_or("<none>");
    EXPECT_EQ(*result, badge) << label.value_or("<none>");
  }
  // The limit counts characters, not bytes: sixteen "ä" take 32 bytes and pass above, seventeen
  // are refused. The last label still has seventeen letters once its spaces are dropped.
  for (const char* too_long : {"12345678901234567", "äääääääääääääääää", " abcdefghijklmnopq "}) {
    Result<std::optional<int64_t>> result = badge_from_label(std::string(too_long));
    ASSERT_FALSE(result.ok()) << too_long;
    EXPECT_EQ(result.error(), "Badge label must be 16 characters or fewer");
  }
}

// Labels cut off inside a character or starting in the middle of one. "\xe3\x80" is the beginning
// of U+3000, which is trimmed as a space when complete, so trimming from either end must cope with
// the missing byte. A digit before a stray byte, as in "1\xc3", does not count as 1. All of them
// give no badge and no error.
TEST(BadgeRules, LabelSurvivesBrokenUtf8) {
  for (const char* broken : {"\xff", "\xe3\x80", " \xe3\x80", "\x80\x80 ", "1\xc3"}) {
    Result<std::optional<int64_t>> result = badge_from_label(std::string(broken));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, std::nullopt);
  }
}

// The percentage becomes a factor and is limited at both ends: 250 gives 2.0 and 10 gives 0.3,
// while 87.5 passes as 0.875, so fractions are kept. The event names kivo-2, which shows that the
// zoom goes to the calling window.
TEST_F(CommandsTest, SetZoomClampsThePercentage) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"percent": 250})", "zoom kivo-2 2.000000"},
      {R"({"percent": 10})", "zoom kivo-2 0.300000"},
      {R"({"percent": 125})", "zoom kivo-2 1.250000"},
      {R"({"percent": 87.5})", "zoom kivo-2 0.875000"},
  };
  for (auto [args, event] : cases) {
    EXPECT_EQ(call("set_zoom", args, "kivo-2"), "null");
    EXPECT_EQ(take_events(), std::vector<std::string>{event});
  }
  ports.zoom_error = "Webview not found";
  EXPECT_EQ(call("set_zoom", R"({"percent": 100})"),
            "error: Failed to set zoom: Webview not found");
}

// One navigation with the host failures to play. step_fails makes the first attempt fail, for a
// reload as well as for a history step; fallback_fails makes the script that replaces a history
// step fail too.
struct NavigateCase {
  const char* action;
  bool step_fails;
  bool fallback_fails;
  const char* outcome;
  std::vector<std::string> events;
};

// Host failures never reach the page here; the call still settles with null. A failed reload is
// only logged. A failed history step is tried again as a script in the page, and only if that
// fails too is a line logged, with the script's error "no page" and not the first one. An unknown
// action is the caller's mistake and is answered with an error; the match is case-sensitive, so
// "Reload" is unknown.
TEST_F(CommandsTest, WebviewNavigate) {
  const NavigateCase cases[] = {
      {"reload", false, false, "null", {"reload kivo"}},
      {"reload", true, false, "null", {"reload kivo", "log [Kivo] Failed to reload webview: gone"}},
      {"back", false, false, "null", {"step kivo back"}},
      {"forward", false, false, "null", {"step kivo forward"}},
      {"back", true, false, "null", {"step kivo back", "eval kivo window.history.back()"}},
      {"forward",
       true,
       true,
       "null",
       {"step kivo forward", "eval kivo window.history.forward()",
        "log [Kivo] Failed to step webview history: no page"}},
      {"Reload",
       false,
       false,
       "error: Unknown webview_navigate action 'Reload' (expected reload|back|forward)",
       {}},
  };
  for (const NavigateCase& c : cases) {
    SCOPED_TRACE(c.action);
    // Assigned for each case, also back to nullopt, because the ports outlive the loop and a
    // failure from one row would otherwise spoil the next.
    ports.reload_error = ports.step_error =
        c.step_fails ? std::optional<std::string>("gone") : std::nullopt;
    ports.eval_error = c.fallback_fails ? std::optional<std::string>("no page") : std::nullopt;
    EXPECT_EQ(call("webview_navigate", Json{{"action", c.action}}.dump()), c.outcome);
    EXPECT_EQ(take_events(), c.events);
  }
}

TEST_F(CommandsTest, ThemeTitleBarAndQuit) {
  // Only the exact word "dark" selects the dark theme; "Dark" and the empty string are accepted
  // and give light.
  EXPECT_EQ(call("update_theme_mode", R"({"mode": "dark"})"), "null");
  EXPECT_EQ(call("update_theme_mode", R"({"mode": "Dark"})"), "null");
  EXPECT_EQ(call("update_theme_mode", R"({"mode": ""})"), "null");
  EXPECT_EQ(take_events(), (std::vector<std::string>{"theme dark", "theme light", "theme light"}));
  EXPECT_EQ(call("set_title_bar_color", R"({"red": 255, "green": 0, "blue": 12})"), "null");
  EXPECT_EQ(call("quit_app"), "null");
  // The title bar colour call leaves no event at the fake ports, so quit is the only one since the
  // last take.
  EXPECT_EQ(take_events(), std::vector<std::string>{"quit"});
}

// Types are checked strictly: 3.0 is refused as a count although it is whole, and "5" is not
// converted. 18446744073709551615 is an integer but does not fit an i64, so the message speaks of
// a value, not a type. A null mode counts as a missing field, whereas a null count is valid and
// clears the badge.
TEST_F(CommandsTest, ArgumentErrorsSettleWithoutRunning) {
  const std::pair<std::string, std::string> cases[] = {
      {"set_dock_badge", R"({"count": 2.5})"},
      {"set_dock_badge", R"({"count": 3.0})"},
      {"set_dock_badge", R"({"count": "5"})"},
      {"set_dock_badge", R"({"count": 18446744073709551615})"},
      {"set_dock_badge_label", R"({"label": 5})"},
      {"set_title_bar_color", R"({"red": 300, "green": 0, "blue": 0})"},
      {"set_title_bar_color", R"({"red": -1, "green": 0, "blue": 0})"},
      {"set_title_bar_color", R"({"red": 1, "green": 2})"},
      {"update_theme_mode", "{}"},
      {"update_theme_mode", R"({"mode": null})"},
      {"set_zoom", R"({"percent": "100"})"},
      {"webview_navigate", R"({"action": true})"},
  };
  const char* expected[] = {
      "invalid args `count` for command `set_dock_badge`: invalid type: floating point `2.5`, "
      "expected i64",
      "invalid args `count` for command `set_dock_badge`: invalid type: floating point `3.0`, "
      "expected i64",
      "invalid args `count` for command `set_dock_badge`: invalid type: string \"5\", expected i64",
      "invalid args `count` for command `set_dock_badge`: invalid value: integer "
      "`18446744073709551615`, expected i64",
      "invalid args `label` for command `set_dock_badge_label`: invalid type: integer `5`, "
      "expected a string",
      "invalid args `red` for command `set_title_bar_color`: invalid value: integer `300`, "
      "expected u8",
      "invalid args `red` for command `set_title_bar_color`: invalid value: integer `-1`, "
      "expected u8",
      "invalid args `blue` for command `set_title_bar_color`: missing field `blue`",
      "invalid args `mode` for command `update_theme_mode`: missing field `mode`",
      "invalid args `mode` for command `update_theme_mode`: missing field `mode`",
      "invalid args `percent` for command `set_zoom`: invalid type: string \"100\", expected f64",
      "invalid args `action` for command `webview_navigate`: invalid type: boolean `true`, "
      "expected a string",
  };
  // The two tables are matched by index, so a row added to one needs its message at the same place
  // in the other.
  static_assert(std::size(cases) == std::size(expected));
  // A counter other than 0 makes an unwanted reset visible in the loop. Its own badge event is
  // taken at once so that it does not appear in the first case.
  call("set_dock_badge", R"({"count": 6})");
  take_events();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first + " " + cases[i].second);
    EXPECT_EQ(call(cases[i].first, cases[i].second), std::string("error: ") + expected[i]);
    EXPECT_EQ(take_events(), std::vector<std::string>{});
    EXPECT_EQ(badge_counter(), 6);
  }
}

// Each row: the call, its arguments, the settlement and what reached the
// desktop (nothing when the arguments were refused).
TEST_F(CommandsTest, NotificationCalls) {
  // The longest id that is accepted; the same id with one more letter is refused below.
  const std::string id64(64, 'a');
  // 33 characters but 66 bytes. It is refused for its length and not for its letters, which shows
  // that an id is measured in bytes and that the length is checked before the alphabet. A single
  // "é" passes the length check and fails the second one.
  const std::string accented33 = [] {
    std::string text;
    for (int i = 0; i < 33; ++i) text += "\u00e9";
    return text;
  }();
  struct Case {
    std::string name, args, settled, event;
  };
  const std::string params_error = "error: invalid args `params` for command `send_notification`: ";
  // Only silent may be left out, and then the event lacks the word; given as null it is refused.
  // The unknown key x is ignored. An empty title, body or icon is fine, but the field must be
  // there.
  const Case cases[] = {
      {"send_notification", R"({"params": {"id": "kivo-1-ab", "title": "T", "body": "B", "icon": ""}})",
       R"({"nativeClick":false,"suppressed":false})", "send-notification kivo kivo-1-ab 'T' 'B' ''"},
      {"send_notification",
       R"({"params": {"id": "a_b-C9", "title": "T", "body": "", "icon": "i.png", "silent": true, "x": 1}})",
       R"({"nativeClick":false,"suppressed":false})",
       "send-notification kivo a_b-C9 'T' '' 'i.png' silent"},
      {"send_notification", R"({"params": {"id": ")" + id64 + R"(", "title": "", "body": "", "icon": ""}})",
       R"({"nativeClick":false,"suppressed":false})", "send-notification kivo " + id64 + " '' '' ''"},
      {"send_notification", R"({"params": {"id": ")" + id64 + R"(a", "title": "", "body": "", "icon": ""}})",
       "error: Notification id must be 1-64 characters", ""},
      {"send_notification", R"({"params": {"id": "", "title": "", "body": "", "icon": ""}})",
       "error: Notification id must be 1-64 characters", ""},
      {"send_notification", R"({"params": {"id": "a.b", "title": "", "body": "", "icon": ""}})",
       "error: Notification id must be alphanumeric, '-' or '_'", ""},
      {"send_notification", R"({"params": {"id": "a b", "title": "", "body": "", "icon": ""}})",
       "error: Notification id must be alphanumeric, '-' or '_'", ""},
      {"send_notification", R"({"params": {"id": "\u00e9", "title": "", "body": "", "icon": ""}})",
       "error: Notification id must be alphanumeric, '-' or '_'", ""},
      {"send_notification", R"({"params": {"id": ")" + accented33 + R"(", "title": "", "body": "", "icon": ""}})",
       "error: Notification id must be 1-64 characters", ""},
      {"send_notification", R"({"params": {"id": "a", "title": "", "body": "", "icon": "", "silent": null}})",
       params_error + "invalid type: null, expected a boolean", ""},
      {"send_notification", R"({"params": {"id": "a", "title": "", "body": ""}})",
       params_error + "missing field `icon`", ""},
      {"send_notification", R"({"params": {"id": "a", "title": 3, "body": "", "icon": ""}})",
       params_error + "invalid type: integer `3`, expected a string", ""},
      {"send_notification", "{}", params_error + "missing field `params`", ""},
      {"send_notification", R"({"params": [1]})",
       params_error + "invalid type: sequence, expected struct NotificationParams", ""},
      {"close_notification", R"({"id": "kivo-2-x"})", "null", "close-notification kivo kivo-2-x"},
      {"close_notification", R"({"id": "a/b"})",
       "error: Notification id must be alphanumeric, '-' or '_'", ""},
      {"close_notification", "{}",
       "error: invalid args `id` for command `close_notification`: missing field `id`", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    EXPECT_EQ(call(c.name, c.args), c.settled);
    const std::vector<std::string> expected =
        c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event};
    EXPECT_EQ(take_events(), expected);
  }

  // The app's own outcome, and a service that fails.
  ports.notification_outcome = {true, false};
  // The reply carries the port's outcome unchanged, nativeClick first and suppressed second.
  EXPECT_EQ(call("send_notification", R"({"params": {"id": "a", "title": "", "body": "", "icon": ""}})"),
            R"({"nativeClick":true,"suppressed":false})");
  // The error takes precedence over the outcome set above, which is still in place.
  ports.notification_error = "no service";
  EXPECT_EQ(call("send_notification", R"({"params": {"id": "a", "title": "", "body": "", "icon": ""}})"),
            "error: Failed to show notification: no service");
}

// The bridge's notification.notify goes to the same port as the page's
// notifications, with the sending window; shown or suppressed, it answers
// null.
TEST_F(CommandsTest, BridgeNotifyTakesTheWindowsPath) {
  const std::string args = R"({"title": "T", "body": "<b>B</b>", "icon": "file:///etc/passwd"})";
  // One outcome with both flags off and one with both on; neither shows in the answer, unlike the
  // reply of send_notification.
  for (const NotificationOutcome outcome : {NotificationOutcome{false, false}, NotificationOutcome{true, true}}) {
    ports.notification_outcome = outcome;
    EXPECT_EQ(call("notification.notify", args), "null");
    EXPECT_EQ(take_events(), std::vector<std::string>{"notify kivo T"});
  }
  ports.notification_error = "no service";
  // The service's text arrives bare here, without the "Failed to show notification: " that
  // send_notification puts before it.
  EXPECT_EQ(call("notification.notify", args), "error: no service");
}

// Lookup takes the name as it stands: another case, a trailing space or an operation without its
// service, such as "open", finds no row and gives a null pointer.
TEST(PageCallTable, NamesArePageCallsExactly) {
  for (const char* name :
       {"download_file", "send_notification", "close_notification", "increment_dock_badge", "set_dock_badge", "set_dock_badge_label",
        "clear_dock_badge", "update_theme_mode", "set_zoom", "webview_navigate",
        "set_title_bar_color", "quit_app", "reveal_download", "window.close", "shell.open"}) {
    EXPECT_NE(find_page_call(name), nullptr) << name;
  }
  for (const char* name : {"Quit_app", "quit_app ", "Download_file", "window.Close", "open",
                           "Send_notification", "close_notification ", "reveal_download ", ""}) {
    EXPECT_EQ(find_page_call(name), nullptr) << name;
  }
}

TEST(PageCallTable, RowsAreCompleteAndUnique) {
  std::vector<std::string_view> names;
  for (const PageCall& call : page_calls()) {
    EXPECT_FALSE(call.name.empty());
    EXPECT_NE(call.run, nullptr) << call.name;
    // names holds the rows before this one, so a duplicate is reported at its second appearance.
    EXPECT_EQ(std::count(names.begin(), names.end(), call.name), 0) << call.name;
    names.push_back(call.name);
    // Commands follow the capability document's naming: "allow-" and the
    // name with "-" for "_"; operations name their service.
    if (call.name.find('.') == std::string_view::npos) {
      EXPECT_EQ(call.permission, command_permission(call.name)) << call.name;
    } else {
      // For "window.close" the service is "window", so the permission has to begin with
      // "window:allow-". Only the beginning is checked here; whole permissions are compared in the
      // next test.
      const std::string_view service = call.name.substr(0, call.name.find('.'));
      EXPECT_TRUE(call.permission.starts_with(std::string(service) + ":allow-")) << call.name;
    }
  }
}

// An operation's capitals become dashes, so startDragging turns into start-dragging behind its
// service, while a command only has its underscores replaced. A name without a row follows the
// command rule whatever it looks like: "window.unknown" keeps its dot, and "Set_zoom" keeps its
// capital because it is not the command set_zoom.
TEST(Permissions, PlatformOperationsAndCommands) {
  const std::pair<const char*, const char*> cases[] = {
      {"window.close", "window:allow-close"},
      {"window.startDragging", "window:allow-start-dragging"},
      {"webview.toggleDevtools", "webview:allow-toggle-devtools"},
      {"notification.registerActionTypes", "notification:allow-register-action-types"},
      {"shell.open", "shell:allow-open"},
      {"set_dock_badge_label", "allow-set-dock-badge-label"},
      // No page call: a permission that nothing grants for it.
      {"window.unknown", "allow-window.unknown"},
      {"Set_zoom", "allow-Set-zoom"},
  };
  for (auto [name, permission] : cases) EXPECT_EQ(required_permission(name), permission) << name;
}

// The dispatcher on its own; the bridge refuses such a name before it gets
// here (BridgePipeline), so no page ever sees this answer.
TEST_F(CommandsTest, DispatchByANameWithNoRowAnswersNotFound) {
  EXPECT_EQ(call("set_zooom"), "error: Command set_zooom not found");
  EXPECT_EQ(take_events(), std::vector<std::string>{});
}

// Replies are JSON text, so the theme comes back in quotes and the flag without them.
TEST_F(CommandsTest, WindowOperationsReachTheCallingWindow) {
  EXPECT_EQ(call("window.close", "{}", "kivo-3"), "null");
  EXPECT_EQ(call("window.setFullscreen", R"({"value": true})"), "null");
  EXPECT_EQ(call("window.setFullscreen", R"({"value": "yes"})"),
            "error: invalid args `value` for command `window.setFullscreen`: invalid type: "
            "string \"yes\", expected a boolean");
  EXPECT_EQ(call("window.isFullscreen"), "false");
  EXPECT_EQ(call("window.theme"), "\"light\"");
  EXPECT_EQ(call("shell.open", R"({"path": "mailto:a@example.org"})"), "null");
  // Six calls but three events: the two queries change nothing at the host, and the refused
  // setFullscreen never got there. The close event carries kivo-3, the label of the window that
  // called.
  EXPECT_EQ(take_events(), (std::vector<std::string>{"close kivo-3", "fullscreen on",
                                                     "open mailto:a@example.org"}));
}

}  // namespace
}  // namespace kivo
