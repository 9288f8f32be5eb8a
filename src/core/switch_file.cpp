/*
 * Stores one on/off choice as a one-word text file and reads it back, passing failures on to the
 * caller as error texts.
 */
#include "core/switch_file.h"

#include <string_view>
#include <system_error>

#include "core/persistence.h"
#include "core/utf8.h"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// The file holds one word; anything larger is not the app's.
constexpr std::size_t kSwitchLimit = 64;


}  // namespace

Result<std::optional<bool>> read_switch_file(const fs::path& file) {
  Result<std::optional<std::string>> text = read_regular_file(file, kSwitchLimit);
  if (!text) return fail(text.error());
  if (!text->has_value()) return std::optional<bool>();
  // The word is written with a newline after it, so the text must be trimmed before it can equal
  // "on" or "off".
  const std::string_view value = utf8::trim_space(**text);
  if (value == "on") return std::optional<bool>(true);
  if (value == "off") return std::optional<bool>(false);
  return fail(file.string() + " holds neither \"on\" nor \"off\"");
}

Status write_switch_file(const fs::path& file, bool on) {
  std::error_code error;
  // A folder that already exists sets no error, so repeated writes pass.
  fs::create_directories(file.parent_path(), error);
  if (error) return fail(file.parent_path().string() + ": " + error.message());
  return write_file_atomically(file, on ? "on\n" : "off\n");
}

}  // namespace kivo
