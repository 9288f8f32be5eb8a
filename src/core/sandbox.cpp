/*
 * Turns the facts that start-up gathered into a verdict on the sandbox; the first failing fact
 * supplies the reason that sandbox_off_line puts into its message.
 */
#include "core/sandbox.h"

#include <utility>

namespace kivo {

SandboxDecision decide_sandbox(const SandboxFacts& facts) {
  auto off = [](std::string reason) { return SandboxDecision{false, std::move(reason)}; };
  if (facts.turned_off) return off(std::string(kSandboxOffVariable) + " is set");
  if (!facts.launcher_found) {
    return off(std::string(kSandboxLauncherPath) + " is missing (Debian package bubblewrap)");
  }
  if (!facts.bus_proxy_found) {
    return off(std::string(kSandboxBusProxyPath) + " is missing (Debian package xdg-dbus-proxy)");
  }
  // The Status already says why the folder cannot be used, so its text becomes the reason
  // unchanged.
  if (!facts.runtime_folder) return off(facts.runtime_folder.error());
  if (!facts.user_namespaces) {
    return off("user namespaces are not available: " + facts.user_namespaces.error());
  }
  if (facts.wayland_display_is_path) {
    return off("WAYLAND_DISPLAY names a path, and the sandbox reaches the display only by a name "
               "in the runtime folder");
  }
  if (facts.root) {
    return off(
        "the app runs as root, and the engine's sandbox launcher would write into the machine's "
        "root folder (/.flatpak-info), which turns every GLib program to the desktop portals");
  }
  return {true, ""};
}

// Call it only for a decision that is off: an enabled one has an empty reason, and the line would
// still say that there is no sandbox.
std::string sandbox_off_line(const SandboxDecision& decision) {
  return "[Kivo] The web process runs without the sandbox: " + decision.reason;
}

}  // namespace kivo
