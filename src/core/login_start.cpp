/*
 * Keeps an autostart entry on disk in step with whether the app is to start at login. The entry's
 * text carries a marker line with the app's identifier, and an existing file is changed or removed
 * only when that marker is found in it; otherwise it is reported as foreign and left alone. The
 * entry's command sets an environment variable, by which the started process can tell a login
 * start from an ordinary one.
 */
#include "core/login_start.h"

#include <system_error>

#include "core/pack.h"
#include "core/persistence.h"
#include "core/utf8.h"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// An autostart entry is a few hundred bytes; a larger file is not the app's.
constexpr std::size_t kEntryLimit = 64 * 1024;


}  // namespace

std::string login_start_entry_text(const LoginStartEntry& entry) {
  using pack::desktop_exec_argument;
  using pack::desktop_value;
  const std::string name = entry.name.empty() ? entry.identifier : entry.name;
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + desktop_value(name) + "\n";
  // The escaping has two layers in a fixed order: the executable is quoted as one command
  // argument, then the whole command is escaped as a desktop file value.
  out += "Exec=" + desktop_value("env " + std::string(kLoginStartVariable) + "=1 " +
                                 desktop_exec_argument(entry.executable)) + "\n";
  out += "Icon=" + desktop_value(entry.identifier) + "\n";
  out += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  out += std::string(kLoginStartMarker) + "=" + desktop_value(entry.identifier) + "\n";
  return out;
}

bool is_own_login_start_entry(std::string_view text, std::string_view identifier) {
  bool in_main_group = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = utf8::trim_space(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with('[')) {
      // A marker under another group, such as "[Other]", does not count.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (utf8::trim_space(line.substr(0, equals)) != kLoginStartMarker) continue;
    // The first marker in the main group decides, even if a later one would match.
    return utf8::trim_space(line.substr(equals + 1)) == identifier;
  }
  return false;
}

bool started_at_login(const char* variable_value) {
  return variable_value && std::string_view(variable_value) == "1";
}

Result<LoginStartChange> apply_login_start(const fs::path& file, const LoginStartEntry& entry,
                                           bool wanted) {
  Result<std::optional<std::string>> existing = read_regular_file(file, kEntryLimit);
  std::error_code error;
  // Looks at the link itself, so a dangling symbolic link counts as present and ends up as Foreign
  // instead of being replaced.
  const bool present = fs::symlink_status(file, error).type() != fs::file_type::not_found;
  if (!existing) {
    // Not regular, too large or unreadable: whatever it is, it is not ours.
    if (present) return LoginStartChange::Foreign;
    return fail(existing.error());
  }
  const bool own = existing->has_value() && is_own_login_start_entry(**existing, entry.identifier);
  if (present && !own) return LoginStartChange::Foreign;
  if (!wanted) {
    if (!present) return LoginStartChange::None;
    // When the file has vanished in the meantime, remove yields false without an error, which
    // still counts as removed.
    if (!fs::remove(file, error) && error) return fail(file.string() + ": " + error.message());
    return LoginStartChange::Removed;
  }
  const std::string text = login_start_entry_text(entry);
  // Comparing the whole text means a changed name or executable path rewrites the entry, while an
  // identical one is not touched.
  if (existing->has_value() && **existing == text) return LoginStartChange::None;
  fs::create_directories(file.parent_path(), error);
  if (error) return fail(file.parent_path().string() + ": " + error.message());
  if (auto written = write_file_atomically(file, text); !written) return fail(written.error());
  return LoginStartChange::Written;
}

}  // namespace kivo
