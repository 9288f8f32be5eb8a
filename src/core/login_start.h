// Start at login: the XDG autostart entry the app writes for itself, the
// user's remembered choice, and the rules that decide between them. Plain
// file I/O, no GTK.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kivo {

// The variable the autostart entry sets in the started app's environment:
// a start at login goes to the tray when the app has one.
inline constexpr std::string_view kLoginStartVariable = "KIVO_STARTED_AT_LOGIN";
// The key that marks an autostart entry as written by this app; its value
// is the app's identifier.
inline constexpr std::string_view kLoginStartMarker = "X-Kivo-Identifier";
// The file in the app config folder that keeps the user's choice.
inline constexpr std::string_view kLoginStartChoiceFile = "launch-at-login.txt";

struct LoginStartEntry {
  std::string name;        // the product name (the identifier without one)
  std::string executable;  // the running app's own executable
  std::string identifier;
};

// The entry's text: Type=Application, Name, an Exec that runs the
// executable through `env` with kLoginStartVariable=1 (each argument quoted
// by the rule of the packed desktop entry), Icon = the identifier,
// X-GNOME-Autostart-enabled=true and the marker.
std::string login_start_entry_text(const LoginStartEntry& entry);

// Whether the entry text is one this app wrote: the [Desktop Entry] group
// carries the marker with exactly `identifier`.
bool is_own_login_start_entry(std::string_view text, std::string_view identifier);

// The user's choice wins over the packed default.
inline bool launch_at_login_wanted(bool packed_default, std::optional<bool> user_choice) {
  return user_choice.value_or(packed_default);
}

// Whether the started process is a start at login with a tray to go to.
bool started_at_login(const char* variable_value);

// What applying the wanted state did to the entry file.
enum class LoginStartChange {
  None,     // it already was as wanted (or absent and not wanted)
  Written,  // written or rewritten
  Removed,  // the app's own entry was removed
  Foreign,  // a file of that name that the app did not write: left alone
};

// Makes `file` hold `entry` when `wanted` (written atomically, only when its
// text differs), or removes it when not wanted and it is the app's own.
// A file of the same name without the app's marker is never touched.
Result<LoginStartChange> apply_login_start(const std::filesystem::path& file,
                                           const LoginStartEntry& entry, bool wanted);

}  // namespace kivo
