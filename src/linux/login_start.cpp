#include "linux/login_start.h"

#include <glib.h>

#include "core/switch_file.h"
#include "glib/gutil.h"

namespace kivo {
namespace fs = std::filesystem;

LoginStart::LoginStart(const fs::path& config_dir, LoginStartEntry entry, bool packed_default)
    : choice_file_(config_dir / kLoginStartChoiceFile),
      entry_file_(fs::path(g_get_user_config_dir()) / "autostart" / (entry.identifier + ".desktop")),
      entry_(std::move(entry)) {
  std::optional<bool> choice;
  if (Result<std::optional<bool>> read = read_switch_file(choice_file_); read) {
    choice = *read;
  } else {
    log_line("[Kivo] Could not read the start-at-login choice: " + read.error() +
             "; the packed setting applies.");
  }
  enabled_ = launch_at_login_wanted(packed_default, choice);
  apply();
}

void LoginStart::toggle() {
  enabled_ = !enabled_;
  if (auto saved = write_switch_file(choice_file_, enabled_); !saved) {
    log_line("[Kivo] Could not save the start-at-login choice: " + saved.error());
  }
  apply();
}

void LoginStart::apply() {
  if (enabled_ && entry_.executable.empty()) {
    log_line("[Kivo] Could not write the autostart entry: the app's executable is unknown.");
    return;
  }
  Result<LoginStartChange> change = apply_login_start(entry_file_, entry_, enabled_);
  if (!change) {
    log_line("[Kivo] Could not update the autostart entry: " + change.error());
  } else if (*change == LoginStartChange::Foreign) {
    log_line("[Kivo] Leaving " + entry_file_.string() +
             " alone: this app did not write it.");
  }
}

std::string own_executable() {
  GCharPtr target(g_file_read_link("/proc/self/exe", nullptr));
  return target ? std::string(target.get()) : std::string();
}

bool take_started_at_login() {
  const std::string name(kLoginStartVariable);
  const bool started = started_at_login(g_getenv(name.c_str()));
  g_unsetenv(name.c_str());
  return started;
}

}  // namespace kivo
