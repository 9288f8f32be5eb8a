#include "core/commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include "core/access.h"
#include "core/utf8.h"
#include "core/download_command.h"

namespace kivo {

namespace {

constexpr int64_t kMaxBadge = 99999;
constexpr size_t kMaxBadgeLabelLength = 16;
constexpr double kMinZoom = 0.3;
constexpr double kMaxZoom = 2.0;

struct PlatformOperation {
  std::string_view name;
  std::string_view permission;
};

// The bridge's platform operations and the capability permission each needs.
constexpr std::array<PlatformOperation, 18> kPlatformOperations = {{
    {"shell.open", "shell:allow-open"},
    {"window.theme", "window:allow-theme"},
    {"window.startDragging", "window:allow-start-dragging"},
    {"window.toggleMaximize", "window:allow-toggle-maximize"},
    {"window.isFullscreen", "window:allow-is-fullscreen"},
    {"window.setFullscreen", "window:allow-set-fullscreen"},
    {"window.setResizable", "window:allow-set-resizable"},
    {"window.maximize", "window:allow-maximize"},
    {"window.minimize", "window:allow-minimize"},
    {"window.close", "window:allow-close"},
    {"webview.toggleDevtools", "webview:allow-toggle-devtools"},
    {"webview.print", "webview:allow-print"},
    {"notification.isPermissionGranted", "notification:allow-is-permission-granted"},
    {"notification.requestPermission", "notification:allow-request-permission"},
    {"notification.notify", "notification:allow-notify"},
    {"notification.getActive", "notification:allow-get-active"},
    {"notification.registerListener", "notification:allow-register-listener"},
    {"notification.registerActionTypes", "notification:allow-register-action-types"},
}};

const PlatformOperation* find_operation(std::string_view name) {
  auto it = std::find_if(kPlatformOperations.begin(), kPlatformOperations.end(),
                         [&](const PlatformOperation& op) { return op.name == name; });
  return it == kPlatformOperations.end() ? nullptr : &*it;
}

Error arg_error(std::string_view cmd, std::string_view key, const std::string& reason) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
              "`: " + reason);
}

Error missing(std::string_view cmd, std::string_view key) {
  return arg_error(cmd, key, "missing field `" + std::string(key) + "`");
}

Error wrong_type(std::string_view cmd, std::string_view key, const Json& found,
                 std::string_view expected) {
  return arg_error(
      cmd, key,
      "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

Error wrong_value(std::string_view cmd, std::string_view key, const Json& found,
                  std::string_view expected) {
  return arg_error(
      cmd, key,
      "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected));
}

// The argument under `key`; null counts as absent, as it does for optional
// fields of the page's calls.
const Json* lookup(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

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

std::string required_permission(std::string_view name) {
  if (const PlatformOperation* op = find_operation(name)) return std::string(op->permission);
  return command_permission(name);
}

bool is_platform_operation(std::string_view name) { return find_operation(name) != nullptr; }

Result<std::string> arg_string(const Json& args, std::string_view cmd, std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return missing(cmd, key);
  if (!value->is_string()) return wrong_type(cmd, key, *value, "a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> arg_optional_string(const Json& args, std::string_view cmd,
                                                       std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(cmd, key, *value, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<int64_t>> arg_optional_i64(const Json& args, std::string_view cmd,
                                                std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return std::optional<int64_t>();
  if (value->is_number_unsigned()) {
    uint64_t number = value->get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return wrong_value(cmd, key, *value, "i64");
    }
    return std::optional<int64_t>(static_cast<int64_t>(number));
  }
  if (value->is_number_integer()) return std::optional<int64_t>(value->get<int64_t>());
  return wrong_type(cmd, key, *value, "i64");
}

Result<double> arg_number(const Json& args, std::string_view cmd, std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return missing(cmd, key);
  if (!value->is_number()) return wrong_type(cmd, key, *value, "f64");
  return value->get<double>();
}

Result<uint8_t> arg_u8(const Json& args, std::string_view cmd, std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return missing(cmd, key);
  if (value->is_number_unsigned()) {
    if (value->get<uint64_t>() > 255) return wrong_value(cmd, key, *value, "u8");
    return static_cast<uint8_t>(value->get<uint64_t>());
  }
  // Only negative numbers are stored as signed integers.
  if (value->is_number_integer()) return wrong_value(cmd, key, *value, "u8");
  return wrong_type(cmd, key, *value, "u8");
}

Result<bool> arg_bool(const Json& args, std::string_view cmd, std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return missing(cmd, key);
  if (!value->is_boolean()) return wrong_type(cmd, key, *value, "a boolean");
  return value->get<bool>();
}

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

// The command table. Handlers are static members so that they may use the
// counter and host of the Commands object; synchronous handlers return their
// result and asynchronous ones settle the reply themselves.
struct Commands::Entry {
  using Sync = Result<Json> (*)(Commands& self, std::string_view label, const Json& args);
  using Async = void (*)(Commands& self, std::string_view label, const Json& args,
                         const Reply& reply);

  std::string_view name;
  Sync sync = nullptr;
  Async async = nullptr;

  static Result<Json> increment_dock_badge(Commands& self, std::string_view, const Json&) {
    int64_t next = incremented_badge(self.badge_counter_.load());
    self.badge_counter_.store(next);
    return settle(self.apply_badge(next));
  }

  static Result<Json> set_dock_badge(Commands& self, std::string_view, const Json& args) {
    Result<std::optional<int64_t>> count = arg_optional_i64(args, "set_dock_badge", "count");
    if (!count) return fail(count.error());
    std::optional<int64_t> badge = badge_from_count(*count);
    self.badge_counter_.store(badge.value_or(0));
    return settle(self.apply_badge(badge));
  }

  static Result<Json> set_dock_badge_label(Commands& self, std::string_view, const Json& args) {
    Result<std::optional<std::string>> label =
        arg_optional_string(args, "set_dock_badge_label", "label");
    if (!label) return fail(label.error());
    // A label replaces any count, so later increments start again from one.
    self.badge_counter_.store(0);
    Result<std::optional<int64_t>> badge = badge_from_label(*label);
    if (!badge) return fail(badge.error());
    return settle(self.apply_badge(*badge));
  }

  static Result<Json> clear_dock_badge(Commands& self, std::string_view, const Json&) {
    self.badge_counter_.store(0);
    return settle(self.apply_badge(std::nullopt));
  }

  static Result<Json> update_theme_mode(Commands& self, std::string_view, const Json& args) {
    Result<std::string> mode = arg_string(args, "update_theme_mode", "mode");
    if (!mode) return fail(mode.error());
    self.host_.set_theme_all(theme_from_mode(*mode));
    return Json();
  }

  static Result<Json> set_zoom(Commands& self, std::string_view label, const Json& args) {
    Result<double> percent = arg_number(args, "set_zoom", "percent");
    if (!percent) return fail(percent.error());
    Status set = self.host_.set_zoom(label, zoom_factor(*percent));
    if (!set) return fail("Failed to set zoom: " + set.error());
    return Json();
  }

  static Result<Json> webview_navigate(Commands& self, std::string_view label, const Json& args) {
    Result<std::string> action = arg_string(args, "webview_navigate", "action");
    if (!action) return fail(action.error());
    CommandHost& host = self.host_;
    // Navigation failures are logged rather than reported: the page asked
    // for a best-effort action and has no way to recover from it.
    if (*action == "reload") {
      if (Status s = host.reload(label); !s) {
        host.log("[Kivo] Failed to reload webview: " + s.error());
      }
      return Json();
    }
    if (*action == "back" || *action == "forward") {
      const bool back = *action == "back";
      if (host.step_history(label, back ? HistoryStep::Back : HistoryStep::Forward)) return Json();
      Status fallback =
          host.evaluate_script(label, back ? "window.history.back()" : "window.history.forward()");
      if (!fallback) host.log("[Kivo] Failed to step webview history: " + fallback.error());
      return Json();
    }
    return fail("Unknown webview_navigate action '" + *action + "' (expected reload|back|forward)");
  }

  static Result<Json> set_title_bar_color(Commands&, std::string_view, const Json& args) {
    // The title bar colour only matters on macOS; the arguments are still
    // validated so that a page sees the same errors on every platform.
    for (std::string_view key : {"red", "green", "blue"}) {
      Result<uint8_t> channel = arg_u8(args, "set_title_bar_color", key);
      if (!channel) return fail(channel.error());
    }
    return Json();
  }

  static Result<Json> quit_app(Commands& self, std::string_view, const Json&) {
    self.host_.quit_app();
    return Json();
  }

  static Result<Json> settle(const Status& status) {
    if (!status) return fail(status.error());
    return Json();
  }
};

const Commands::Entry* Commands::find(std::string_view name) {
  static const Entry kTable[] = {
      {"download_file", nullptr,
       [](Commands& self, std::string_view label, const Json& args, const Reply& reply) {
         run_download_file(self.host_, label, args, reply);
       }},
      {"increment_dock_badge", &Entry::increment_dock_badge},
      {"set_dock_badge", &Entry::set_dock_badge},
      {"set_dock_badge_label", &Entry::set_dock_badge_label},
      {"clear_dock_badge", &Entry::clear_dock_badge},
      {"update_theme_mode", &Entry::update_theme_mode},
      {"set_zoom", &Entry::set_zoom},
      {"webview_navigate", &Entry::webview_navigate},
      {"set_title_bar_color", &Entry::set_title_bar_color},
      {"quit_app", &Entry::quit_app},
      // Asynchronous so that asking the file manager never blocks the window.
      {"reveal_download", nullptr,
       [](Commands& self, std::string_view, const Json&, const Reply& reply) {
         run_reveal_download(self.host_, reply);
       }},
  };
  for (const Entry& entry : kTable) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool Commands::has(std::string_view name) const { return find(name) != nullptr; }

void Commands::run(std::string_view label, std::string_view name, const Json& args,
                   const Reply& reply) {
  const Entry* entry = find(name);
  if (!entry) {
    reply(fail("Command " + std::string(name) + " not found"));
    return;
  }
  if (entry->async) {
    // An asynchronous handler may reply before it throws; the guard keeps
    // the reply to exactly one settlement either way.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    Reply once = [reply, settled](Result<Json> result) {
      if (!settled->exchange(true)) reply(std::move(result));
    };
    try {
      entry->async(*this, label, args, once);
    } catch (const std::exception& e) {
      once(fail(std::string("Command ") + std::string(name) + " failed: " + e.what()));
    } catch (...) {
      once(fail(std::string("Command ") + std::string(name) + " failed"));
    }
    return;
  }
  Result<Json> result = [&]() -> Result<Json> {
    try {
      return entry->sync(*this, label, args);
    } catch (const std::exception& e) {
      return fail(std::string("Command ") + std::string(name) + " failed: " + e.what());
    } catch (...) {
      return fail(std::string("Command ") + std::string(name) + " failed");
    }
  }();
  reply(std::move(result));
}

Status Commands::apply_badge(std::optional<int64_t> count) { return host_.set_main_badge(count); }

}  // namespace kivo
