/*
 * Keeps an on/off switch in memory and in a file under the config folder.
 */
#include "linux/quiet_hours.h"

#include "core/quiet_hours.h"
#include "core/switch_file.h"
#include "glib/gutil.h"

namespace kivo {

QuietHours::QuietHours(const std::filesystem::path& config_dir)
    : file_(config_dir / kQuietHoursFile) {
  Result<std::optional<bool>> read = read_switch_file(file_);
  if (!read) {
    log_line("[Kivo] Could not read the do-not-disturb state: " + read.error() +
             "; it starts off.");
    return;
  }
  // A read that gives no value counts as off.
  on_ = read->value_or(false);
}

void QuietHours::toggle() {
  on_ = !on_;
  // A failed save is only logged: the new state still holds in memory.
  if (auto saved = write_switch_file(file_, on_); !saved) {
    log_line("[Kivo] Could not save the do-not-disturb state: " + saved.error());
  }
}

}  // namespace kivo
