// Every call a page can make through the bridge, in one table: its name,
// the permission it needs, and the function that reads its arguments and
// runs it against the calling window or the desktop. The access check, the dispatcher, the page
// bridge's own test and the page-script harness all go by this table.
//
// Adding a page call: one row in page_calls.cpp, the port method it needs
// (core/ports.h and its backend implementation), its permission in
// config/capability.json, and, for a named helper of `window.__KIVO__`, one
// line of scripts/bridge.js.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/ports.h"
#include "core/result.h"

namespace kivo {

using Reply = std::function<void(Result<Json>)>;

// State the calls share for the life of the process.
struct CallState {
  // The number the badge commands last set; 0 = no badge.
  std::atomic<int64_t> badge_counter{0};
};

// What a call runs against: the calling window, the desktop, the shared
// state.
struct CallContext {
  WindowPort& window;
  DesktopPort& desktop;
  CallState& state;
};

struct PageCall {
  std::string_view name;        // exact, case-sensitive
  std::string_view permission;  // as the capability document grants it
  // Reads the arguments and runs the call; settles `reply` exactly once,
  // at once or later on the UI thread.
  void (*run)(CallContext& context, const Json& args, const Reply& reply);
};

std::span<const PageCall> page_calls();
const PageCall* find_page_call(std::string_view name);

// The permission a call needs; for a name that is no page call,
// "allow-<name>" with "-" for "_", which no capability grants for it.
std::string required_permission(std::string_view name);

// Runs a permitted call of the table: an exception of the call becomes its
// failure text; `reply` is settled exactly once.
void run_page_call(const PageCall& call, CallContext& context, const Json& args, const Reply& reply);

// run_page_call by name, and "Command <name> not found" for a name that is
// no page call. The bridge never gets here with such a name: the pipeline
// (answer_bridge_message) refuses it as not allowed by the access rules.
void dispatch(std::string_view name, CallContext& context, const Json& args, const Reply& reply);

}  // namespace kivo
