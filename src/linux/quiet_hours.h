// The do-not-disturb switch of the tray menu, remembered in the app config
// folder. The notification centre holds notifications back while it is on.
#pragma once

#include <filesystem>

namespace kivo {

class QuietHours {
 public:
  // Reads the remembered state; a damaged file is reported and reads as off.
  explicit QuietHours(const std::filesystem::path& config_dir);
  bool on() const { return on_; }
  // Flips the state and remembers it.
  void toggle();

 private:
  std::filesystem::path file_;
  bool on_ = false;
};

}  // namespace kivo
