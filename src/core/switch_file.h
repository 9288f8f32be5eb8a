// The app's remembered on/off choices of the tray menu (start at login, do
// not disturb): one small file each in the app config folder. Plain file
// I/O, no GTK.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace kivo {

// A remembered on/off choice: a file that holds "on" or "off". None when
// the file does not exist; an error when it holds anything else or cannot
// be read (the caller reports it and goes on without a choice).
Result<std::optional<bool>> read_switch_file(const std::filesystem::path& file);
Status write_switch_file(const std::filesystem::path& file, bool on);

}  // namespace kivo
