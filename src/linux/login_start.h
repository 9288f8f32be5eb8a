// Start at login on Linux: the app's XDG autostart entry in
// $XDG_CONFIG_HOME/autostart, kept as the packed launch_at_login or the
// user's choice from the tray says. UI thread only.
#pragma once

#include <filesystem>

#include "core/login_start.h"

namespace kivo {

class LoginStart {
 public:
  // Reads the user's choice from `config_dir` and brings the entry in line
  // with the wanted state; problems are reported and the app runs on.
  LoginStart(const std::filesystem::path& config_dir, LoginStartEntry entry, bool packed_default);

  bool enabled() const { return enabled_; }
  // The tray's check item: the state flips, the choice is remembered and
  // the entry follows.
  void toggle();

 private:
  void apply();

  std::filesystem::path choice_file_;
  std::filesystem::path entry_file_;
  LoginStartEntry entry_;
  bool enabled_ = false;
};

// The path of the running executable (/proc/self/exe); empty when unknown.
std::string own_executable();

// Whether this process was started by the app's autostart entry. The
// variable is removed from the environment, so that nothing the app starts
// (a link's handler, a second app) takes it for its own start at login.
bool take_started_at_login();

}  // namespace kivo
