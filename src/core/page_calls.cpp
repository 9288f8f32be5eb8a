/*
 * Looks up a page's call by name in one static table and runs it against the calling window, the
 * desktop and a shared badge counter. dispatch finds the row, and run_page_call wraps the reply in
 * a settle-once guard before it invokes the row's function. Rows that take arguments read them
 * first and answer with the error if one is unusable, so the ports see checked values. Success
 * without a value is answered with a null Json. Operations that finish later answer from a
 * callback that holds its own copy of the reply.
 */
#include "core/page_calls.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "core/access.h"
#include "core/arguments.h"
#include "core/commands.h"
#include "core/download_command.h"

namespace kivo {
namespace {

// Turns a port's Status into a page reply: an error keeps its text, and success becomes a null
// Json, since a Status carries no value for the page.
Result<Json> done(const Status& status) {
  if (!status) return fail(status.error());
  return Json();
}

// Sets the badge from a number or none; the counter has been updated first,
// so it moves even when the badge itself cannot be set.
void apply_badge(CallContext& call, BadgeChange change, std::optional<int64_t> count,
                 const Reply& reply) {
  // The result of setting the badge alone decides the reply, so the page can see an error although
  // the counter keeps its new value.
  reply(done(call.desktop.set_main_badge(change, count)));
}

// Lets a callback that receives a Status answer in the same form as the calls that get theirs at
// once.
void reply_status(const Reply& reply, Status status) { reply(done(status)); }

// A window operation that takes no arguments and cannot fail.
template <void (WindowPort::*Operation)()>
void window_operation(CallContext& call, const Json&, const Reply& reply) {
  (call.window.*Operation)();
  reply(Json());
}

// A window operation that takes {"value": <boolean>}.
template <void (WindowPort::*Operation)(bool)>
void window_flag(CallContext& call, const Json& args, const Reply& reply, std::string_view name) {
  // An unusable value ends the call here, before the window is touched, so a refused call changes
  // nothing.
  Result<bool> value = arg_bool(args, name, "value");
  if (!value) {
    reply(fail(value.error()));
    return;
  }
  (call.window.*Operation)(*value);
  reply(Json());
}

// The table, in the order the commands were specified; platform operations
// of the bridge follow. Rows run on the UI thread.
constexpr PageCall kPageCalls[] = {
    {"download_file", "allow-download-file", run_download_file},
    {"send_notification", "allow-send-notification",
     [](CallContext& call, const Json& args, const Reply& reply) {
       Result<NotificationParams> params = read_notification_params(args);
       if (!params) return reply(fail(params.error()));
       // The callback may run after this function has returned, when the reference parameter is
       // gone, so it captures reply by copy. The copy still shares the settled flag set up in
       // run_page_call, which keeps the single-settlement rule across both.
       call.desktop.send_notification(call.window, std::move(params).value(),
                                      [reply](Result<NotificationOutcome> outcome) {
                                        if (!outcome) {
                                          return reply(fail("Failed to show notification: " +
                                                            outcome.error()));
                                        }
                                        reply(outcome_json(*outcome));
                                      });
     }},
    {"close_notification", "allow-close-notification",
     [](CallContext& call, const Json& args, const Reply& reply) {
       Result<std::string> id = arg_string(args, "close_notification", "id");
       if (!id) return reply(fail(id.error()));
       // The id has to pass its own check as well as being a string; the desktop is not asked to
       // close anything under an id that fails it.
       if (Status valid = check_notification_id(*id); !valid) return reply(fail(valid.error()));
       call.desktop.close_notification(call.window, *id);
       reply(Json());
     }},
    {"increment_dock_badge", "allow-increment-dock-badge",
     [](CallContext& call, const Json&, const Reply& reply) {
       // Load and store are two separate steps on the atomic, so no increment is lost only as long
       // as the rows run one after another on the UI thread. A caller on another thread would need
       // a single atomic update instead.
       const int64_t next = incremented_badge(call.state.badge_counter.load());
       call.state.badge_counter.store(next);
       apply_badge(call, BadgeChange::Raised, next, reply);
     }},
    {"set_dock_badge", "allow-set-dock-badge",
     [](CallContext& call, const Json& args, const Reply& reply) {
       Result<std::optional<int64_t>> count = arg_optional_i64(args, "set_dock_badge", "count");
       // Returning before the store leaves both the counter and the badge as they were when the
       // argument is unusable.
       if (!count) return reply(fail(count.error()));
       const std::optional<int64_t> badge = badge_from_count(*count);
       // The counter takes the number that badge_from_count settled on, not the raw argument, so
       // the next increment starts from what the badge was given. No badge is stored as 0, the
       // counter's value for none.
       call.state.badge_counter.store(badge.value_or(0));
       apply_badge(call, BadgeChange::Set, badge, reply);
     }},
    {"set_dock_badge_label", "allow-set-dock-badge-label",
     [](CallContext& call, const Json& args, const Reply& reply) {
       Result<std::optional<std::string>> label =
           arg_optional_string(args, "set_dock_badge_label", "label");
       if (!label) return reply(fail(label.error()));
       // A label replaces any count, so later increments start again from one.
       call.state.badge_counter.store(0);
       Result<std::optional<int64_t>> badge = badge_from_label(*label);
       // The Result and the optional inside it mean different things: an error is answered to the
       // page, while an empty optional is a valid outcome that goes on to the desktop as a badge
       // without a number.
       if (!badge) return reply(fail(badge.error()));
       apply_badge(call, BadgeChange::Set, *badge, reply);
     }},
    {"clear_dock_badge", "allow-clear-dock-badge",
     [](CallContext& call, const Json&, const Reply& reply) {
       call.state.badge_counter.store(0);
       apply_badge(call, BadgeChange::Cleared, std::nullopt, reply);
     }},
    {"update_theme_mode", "allow-update-theme-mode",
     [](CallContext& call, const Json& args, const Reply& reply) {
       Result<std::string> mode = arg_string(args, "update_theme_mode", "mode");
       if (!mode) return reply(fail(mode.error()));
       // Only an unusable argument is refused here. theme_from_mode gives back a theme and no
       // error, so the page gets a null reply for whatever string it sends.
       call.desktop.set_theme_all(theme_from_mode(*mode));
       reply(Json());
     }},
    {"set_zoom", "allow-set-zoom",
     [](CallContext& call, const Json& args, const Reply& reply) {
       Result<double> percent = arg_number(args, "set_zoom", "percent");
       if (!percent) return reply(fail(percent.error()));
       // The page speaks in percent and the window in a factor, so the value goes through
       // zoom_factor first. Unlike a failed navigation, a failed zoom is reported to the page.
       const Status set = call.window.set_zoom(zoom_factor(*percent));
       if (!set) return reply(fail("Failed to set zoom: " + set.error()));
       reply(Json());
     }},
    {"webview_navigate", "allow-webview-navigate",
     [](CallContext& call, const Json& args, const Reply& reply) {
       Result<std::string> action = arg_string(args, "webview_navigate", "action");
       if (!action) return reply(fail(action.error()));
       // Navigation failures are logged rather than reported: the page asked
       // for a best-effort action and has no way to recover from it.
       if (*action == "reload") {
         // Each known action returns from its own branch, so the unknown-action reply at the end
         // is reached only when no name matched.
         if (Status reloaded = call.window.reload(); !reloaded) {
           call.desktop.log("[Kivo] Failed to reload webview: " + reloaded.error());
         }
         return reply(Json());
       }
       if (*action == "back" || *action == "forward") {
         const bool back = *action == "back";
         // The native history step is tried first, and the script runs only if that reports false.
         // For example, "forward" with a refused step evaluates window.history.forward(). The page
         // gets null in either case, and a failing script leaves a log line.
         if (!call.window.step_history(back ? HistoryStep::Back : HistoryStep::Forward)) {
           const Status fallback = call.window.evaluate_script(back ? "window.history.back()"
                                                                    : "window.history.forward()");
           if (!fallback) call.desktop.log("[Kivo] Failed to step webview history: " + fallback.error());
         }
         return reply(Json());
       }
       reply(fail("Unknown webview_navigate action '" + *action + "' (expected reload|back|forward)"));
     }},
    {"set_title_bar_color", "allow-set-title-bar-color",
     [](CallContext&, const Json& args, const Reply& reply) {
       // Linux title bars take their colours from the theme; the components
       // are still checked so that a page sees the same errors everywhere.
       for (std::string_view key : {"red", "green", "blue"}) {
         // The first bad component ends the call: with a valid red and an unusable green, the page
         // gets the error for green and blue is not looked at. The return leaves the whole
         // function, so the null reply below cannot follow an error.
         Result<uint8_t> channel = arg_u8(args, "set_title_bar_color", key);
         if (!channel) return reply(fail(channel.error()));
       }
       reply(Json());
     }},
    {"quit_app", "allow-quit-app",
     [](CallContext& call, const Json&, const Reply& reply) {
       call.desktop.quit_app();
       reply(Json());
     }},
    {"reveal_download", "allow-reveal-download", run_reveal_download},

    {"shell.open", "shell:allow-open",
     [](CallContext& call, const Json& args, const Reply& reply) {
       Result<std::string> path = arg_string(args, "shell.open", "path");
       if (!path) return reply(fail(path.error()));
       // The answer waits for the desktop's callback, so the page learns whether the opening
       // worked and not merely that it was requested.
       call.desktop.open_uri(*path, [reply](Status opened) { reply_status(reply, opened); });
     }},
    {"window.theme", "window:allow-theme",
     [](CallContext& call, const Json&, const Reply& reply) {
       // Any theme other than Dark is reported as "light", so the page has just two strings to
       // handle.
       reply(Json(call.desktop.theme() == Theme::Dark ? "dark" : "light"));
     }},
    {"window.startDragging", "window:allow-start-dragging",
     [](CallContext& call, const Json&, const Reply& reply) {
       // Starting a drag can fail, so it returns a Status and cannot use window_operation, whose
       // template accepts only void methods.
       reply(done(call.window.start_dragging()));
     }},
    {"window.toggleMaximize", "window:allow-toggle-maximize",
     window_operation<&WindowPort::toggle_maximize>},
    {"window.isFullscreen", "window:allow-is-fullscreen",
     [](CallContext& call, const Json&, const Reply& reply) { reply(Json(call.window.is_fullscreen())); }},
    {"window.setFullscreen", "window:allow-set-fullscreen",
     [](CallContext& call, const Json& args, const Reply& reply) {
       // The table stores plain function pointers with three parameters. This lambda adds the
       // fourth, the command name that window_flag needs for reading its argument, and captures
       // nothing so that it still converts to such a pointer.
       window_flag<&WindowPort::set_fullscreen>(call, args, reply, "window.setFullscreen");
     }},
    {"window.setResizable", "window:allow-set-resizable",
     [](CallContext& call, const Json& args, const Reply& reply) {
       window_flag<&WindowPort::set_resizable>(call, args, reply, "window.setResizable");
     }},
    {"window.maximize", "window:allow-maximize", window_operation<&WindowPort::maximize>},
    {"window.minimize", "window:allow-minimize", window_operation<&WindowPort::minimize>},
    // A close request: hide-on-close of the main window still applies.
    {"window.close", "window:allow-close", window_operation<&WindowPort::close>},
    {"webview.toggleDevtools", "webview:allow-toggle-devtools",
     window_operation<&WindowPort::toggle_devtools>},
    {"webview.print", "webview:allow-print", window_operation<&WindowPort::print>},
    {"notification.isPermissionGranted", "notification:allow-is-permission-granted",
     [](CallContext&, const Json&, const Reply& reply) { reply(Json(true)); }},
    {"notification.requestPermission", "notification:allow-request-permission",
     [](CallContext&, const Json&, const Reply& reply) { reply(Json("granted")); }},
    {"notification.notify", "notification:allow-notify",
     [](CallContext& call, const Json& args, const Reply& reply) {
       Result<std::string> title = arg_string(args, "notification.notify", "title");
       if (!title) return reply(fail(title.error()));
       // Two layers again: the Result fails for an unusable argument, while an absent body or icon
       // is an empty optional and becomes an empty string in the call below.
       Result<std::optional<std::string>> body = arg_optional_string(args, "notification.notify", "body");
       if (!body) return reply(fail(body.error()));
       Result<std::optional<std::string>> icon = arg_optional_string(args, "notification.notify", "icon");
       if (!icon) return reply(fail(icon.error()));
       // Answered null whether shown or suppressed.
       call.desktop.notify(call.window, *title, body->value_or(""), icon->value_or(""),
                           [reply](Result<NotificationOutcome> shown) {
                             // Both branches are spelled as Result<Json> because the conditional
                             // operator needs one common type. The outcome itself is dropped,
                             // whereas send_notification passes it to the page.
                             reply(shown ? Result<Json>(Json()) : Result<Json>(fail(shown.error())));
                           });
     }},
    {"notification.getActive", "notification:allow-get-active",
     [](CallContext& call, const Json&, const Reply& reply) {
       // Starting from an explicit array makes the answer [] when nothing is active, where a
       // default Json would be null. Ids 3 and 7 give [{"id":3},{"id":7}].
       Json list = Json::array();
       for (uint32_t id : call.desktop.active_notifications()) list.push_back({{"id", id}});
       reply(list);
     }},
    // The notifications this app shows carry no listener or action types of
    // their own; both are accepted and change nothing.
    {"notification.registerListener", "notification:allow-register-listener",
     [](CallContext&, const Json&, const Reply& reply) { reply(Json()); }},
    {"notification.registerActionTypes", "notification:allow-register-action-types",
     [](CallContext&, const Json&, const Reply& reply) { reply(Json()); }},
};

}  // namespace

// The span views a table with static storage, so callers may keep it, and the pointers from
// find_page_call, for as long as the program runs.
std::span<const PageCall> page_calls() { return kPageCalls; }

// Compares names exactly, one row after another, and returns the first match. A second row with
// the same name would therefore never be reached. Callers must handle nullptr for an unknown name.
const PageCall* find_page_call(std::string_view name) {
  auto it = std::find_if(std::begin(kPageCalls), std::end(kPageCalls),
                         [&](const PageCall& call) { return call.name == name; });
  return it == std::end(kPageCalls) ? nullptr : &*it;
}

// The table's own permission string wins; the name-derived form is used only for names without a
// row. Bridge operations such as "window.close" need the table, since their permission,
// "window:allow-close", has a different shape.
std::string required_permission(std::string_view name) {
  if (const PageCall* call = find_page_call(name)) return std::string(call->permission);
  return command_permission(name);
}

void dispatch(std::string_view name, CallContext& context, const Json& args, const Reply& reply) {
  const PageCall* call = find_page_call(name);
  if (!call) {
    // The name is copied into a string first because a string_view cannot be joined to a literal
    // with "+".
    reply(fail("Command " + std::string(name) + " not found"));
    return;
  }
  run_page_call(*call, context, args, reply);
}

void run_page_call(const PageCall& call, CallContext& context, const Json& args, const Reply& reply) {
  const std::string_view name = call.name;
  // A call may reply before it throws, or reply later from a callback; the
  // guard keeps the reply to exactly one settlement either way.
  auto settled = std::make_shared<std::atomic<bool>>(false);
  // The guard owns a copy of the reply and a share of the flag, so copies of it kept by callbacks
  // stay valid after this function returns and all see the same settlement.
  const Reply once = [reply, settled](Result<Json> result) {
    // exchange sets the flag and returns its old value in one step: the first caller reads false
    // and answers, and later callers read true and are dropped.
    if (!settled->exchange(true)) reply(std::move(result));
  };
  try {
    // The try block covers the call itself. Code that a port runs later from a callback is outside
    // it and has to turn its own errors into replies.
    call.run(context, args, once);
  } catch (const std::exception& e) {
    // If the call had already answered before it threw, the guard drops this text and the page
    // keeps the first answer.
    once(fail("Command " + std::string(name) + " failed: " + e.what()));
  } catch (...) {
    once(fail("Command " + std::string(name) + " failed"));
  }
}

}  // namespace kivo
