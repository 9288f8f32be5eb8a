// Whether the web processes run in the engine's bubblewrap sandbox. The
// engine launches them through fixed paths and aborts the whole app when the
// launcher cannot build the sandbox, so start-up reads a few facts from the
// machine and turns the sandbox on only where it can start. A pure rule so
// that every combination is tested without a display.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kivo {

// The paths WebKitGTK runs the sandbox from (set when it is built).
inline constexpr std::string_view kSandboxLauncherPath = "/usr/bin/bwrap";
inline constexpr std::string_view kSandboxBusProxyPath = "/usr/bin/xdg-dbus-proxy";
// The engine's own switch that keeps every web process out of the sandbox.
inline constexpr std::string_view kSandboxOffVariable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// What the machine says.
struct SandboxFacts {
  bool launcher_found = false;    // kSandboxLauncherPath is an executable file
  bool bus_proxy_found = false;   // kSandboxBusProxyPath is an executable file
  bool turned_off = false;        // kSandboxOffVariable is set
  // Whether the runtime folder (XDG_RUNTIME_DIR, or GLib's stand-in) is a
  // folder this user can write: the engine makes its bus sockets there and
  // binds parts of it into the sandbox (the error says why not).
  Status runtime_folder;
  // Whether a process of this user could make a user namespace with a
  // mount namespace inside (the error says why not).
  Status user_namespaces;
  // The effective user is root (also root of a user namespace mapped to the
  // machine's root). The launcher run by root writes into the machine's root
  // folder (an empty /.flatpak-info, whose mere presence turns every GLib
  // program to the desktop portals), so root never gets the sandbox.
  bool root = false;
  // WAYLAND_DISPLAY names a path rather than a socket in the runtime
  // folder: the engine binds the display into the sandbox by that name
  // from the runtime folder only, and the web process would fail to start.
  bool wayland_display_is_path = false;
};

struct SandboxDecision {
  bool enabled = false;
  std::string reason;  // why not, when off; empty when on
};

// On when the engine's switch is not set, the launcher and the bus proxy
// are there, the runtime folder is usable, a user namespace can be made,
// and the app does not run as root. The first missing condition, in that
// order, is the reason.
SandboxDecision decide_sandbox(const SandboxFacts& facts);

// The one line start-up writes when the sandbox is off.
std::string sandbox_off_line(const SandboxDecision& decision);

}  // namespace kivo
