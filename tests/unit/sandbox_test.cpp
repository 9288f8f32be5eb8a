/*
 * Checks how decide_sandbox turns a set of machine facts into a yes or a no with one reason, and
 * how sandbox_off_line turns a no into the line for the log. The facts are plain values filled in
 * by hand, so no case depends on the machine that runs the test. Cases start from ready() and
 * change what they are about, which ties the reason to that change.
 */
#include "core/sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

// Only the two launcher facts are set. The others keep their defaults, which must describe a
// usable machine, since the "Ready" row expects an enabled sandbox and an empty reason.
SandboxFacts ready() {
  SandboxFacts facts;
  facts.launcher_found = true;
  facts.bus_proxy_found = true;
  return facts;
}

SandboxFacts without_namespaces(bool root) {
  SandboxFacts facts = ready();
  facts.user_namespaces = fail("clone(CLONE_NEWUSER) failed: Operation not permitted");
  facts.root = root;
  return facts;
}

const std::string kRootReason =
    "the app runs as root, and the engine's sandbox launcher would write into the machine's root "
    "folder (/.flatpak-info), which turns every GLib program to the desktop portals";

TEST(Sandbox, Decision) {
  struct Case {
    std::string name;
    SandboxFacts facts;
    bool enabled;
    std::string reason;
  };
  SandboxFacts no_launcher = ready();
  no_launcher.launcher_found = false;
  SandboxFacts no_proxy = ready();
  no_proxy.bus_proxy_found = false;
  SandboxFacts switched_off = ready();
  switched_off.turned_off = true;
  SandboxFacts no_runtime_folder = ready();
  no_runtime_folder.runtime_folder =
      fail("the runtime folder /run/user/1000 is not a folder this user can write");
  SandboxFacts root = ready();
  root.root = true;
  SandboxFacts wayland_path = ready();
  wayland_path.wayland_display_is_path = true;
  // Everything except the Wayland path is wrong at once. The switch's reason is expected, so it
  // has to be looked at before the namespaces, root, the programs and the runtime folder.
  // "RootWithoutUserNamespace" likewise puts namespaces before root.
  SandboxFacts nothing = without_namespaces(true);
  nothing.launcher_found = false;
  nothing.bus_proxy_found = false;
  nothing.turned_off = true;
  nothing.runtime_folder = no_runtime_folder.runtime_folder;
  const std::vector<Case> cases = {
      {"Ready", ready(), true, ""},
      {"Root", root, false, kRootReason},
      {"WaylandDisplayPath", wayland_path, false,
       "WAYLAND_DISPLAY names a path, and the sandbox reaches the display only by a name in the "
       "runtime folder"},
      {"NoUserNamespace", without_namespaces(false), false,
       "user namespaces are not available: clone(CLONE_NEWUSER) failed: Operation not permitted"},
      {"RootWithoutUserNamespace", without_namespaces(true), false,
       "user namespaces are not available: clone(CLONE_NEWUSER) failed: Operation not permitted"},
      {"NoLauncher", no_launcher, false, "/usr/bin/bwrap is missing (Debian package bubblewrap)"},
      {"NoBusProxy", no_proxy, false,
       "/usr/bin/xdg-dbus-proxy is missing (Debian package xdg-dbus-proxy)"},
      {"NoRuntimeFolder", no_runtime_folder, false,
       "the runtime folder /run/user/1000 is not a folder this user can write"},
      {"EngineSwitchOff", switched_off, false, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"},
      {"FirstReasonWins", nothing, false, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"},
  };
  for (const auto& c : cases) {
    const SandboxDecision decision = decide_sandbox(c.facts);
    EXPECT_EQ(decision.enabled, c.enabled) << c.name;
    EXPECT_EQ(decision.reason, c.reason) << c.name;
  }
}

// The error text given to fail() must come through unchanged, first behind the decision's own
// words and then behind the log prefix.
TEST(Sandbox, OffLine) {
  EXPECT_EQ(sandbox_off_line(decide_sandbox(without_namespaces(false))),
            "[Kivo] The web process runs without the sandbox: user namespaces are not available: "
            "clone(CLONE_NEWUSER) failed: Operation not permitted");
}

}  // namespace
}  // namespace kivo
