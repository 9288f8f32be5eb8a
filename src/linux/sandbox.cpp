#include "linux/sandbox.h"

#include <glib.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kivo {
namespace {

bool executable_file(std::string_view path) {
  const std::string name(path);
  return g_file_test(name.c_str(), G_FILE_TEST_IS_REGULAR) &&
         g_file_test(name.c_str(), G_FILE_TEST_IS_EXECUTABLE);
}

// A child is started in a new user namespace with a mount namespace in it,
// as bwrap does, and ends at once; the kernel makes the namespaces while it
// creates the child, so the parent learns the outcome from clone() itself.
// The mount namespace matters where a security module lets the user
// namespace be made but takes its capabilities away. The child shares the
// parent's memory until it ends (as posix_spawn's does), so no page tables
// are copied, and it is reaped by the main loop rather than waited for:
// tearing its mount namespace down takes up to a few milliseconds.
Status try_user_namespace() {
  constexpr std::size_t kStackSize = 16 * 1024;
  std::vector<char> stack(kStackSize);
  constexpr int kFlags = CLONE_VM | CLONE_VFORK | CLONE_NEWUSER | CLONE_NEWNS | SIGCHLD;
  // No signal handler may run in the child, on the parent's memory.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t child = clone([](void*) { return 0; }, stack.data() + stack.size(), kFlags, nullptr);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return fail(std::string("clone(CLONE_NEWUSER) failed: ") + g_strerror(error));
  g_child_watch_add(child, [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
  return {};
}

}  // namespace

SandboxFacts read_sandbox_facts() {
  SandboxFacts facts;
  facts.launcher_found = executable_file(kSandboxLauncherPath);
  facts.bus_proxy_found = executable_file(kSandboxBusProxyPath);
  facts.turned_off = g_getenv(std::string(kSandboxOffVariable).c_str()) != nullptr;
  const char* runtime = g_get_user_runtime_dir();
  if (!g_file_test(runtime, G_FILE_TEST_IS_DIR) || access(runtime, W_OK | X_OK) != 0) {
    facts.runtime_folder = fail(std::string("the runtime folder ") + runtime +
                                " is not a folder this user can write");
  }
  facts.user_namespaces = try_user_namespace();
  facts.root = geteuid() == 0;
  const char* wayland_display = g_getenv("WAYLAND_DISPLAY");
  facts.wayland_display_is_path = wayland_display && std::strchr(wayland_display, '/') != nullptr;
  return facts;
}

}  // namespace kivo
