// Page calls: the bridge message, the table of native commands with their
// argument records, and the command logic that does not depend on the
// platform. Platform work goes through the CommandHost interface, which the
// Linux backend implements with GTK/WebKit and which tests replace.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/download_transfer.h"
#include "core/json.h"
#include "core/result.h"

namespace kivo {

// The permission a call needs: "allow-<command>" for the native commands and
// unknown names, the capability's permission for a platform operation
// ("window.close" -> "window:allow-close").
std::string required_permission(std::string_view name);

// Whether `name` is a platform operation of the bridge ("window.close", ...).
bool is_platform_operation(std::string_view name);

enum class Theme { Light, Dark };
enum class HistoryStep { Back, Forward };

// Argument readers in the shell's style. They fail with
// "invalid args `<key>` for command `<cmd>`: <reason>", the reason being
// "missing field `<key>`", "invalid type: <found>, expected <what>" or
// "invalid value: <found>, expected <what>".
Result<std::string> arg_string(const Json& args, std::string_view cmd, std::string_view key);
Result<std::optional<std::string>> arg_optional_string(const Json& args, std::string_view cmd,
                                                       std::string_view key);
Result<std::optional<int64_t>> arg_optional_i64(const Json& args, std::string_view cmd,
                                                std::string_view key);
Result<double> arg_number(const Json& args, std::string_view cmd, std::string_view key);
Result<uint8_t> arg_u8(const Json& args, std::string_view cmd, std::string_view key);
Result<bool> arg_bool(const Json& args, std::string_view cmd, std::string_view key);

// Badge arithmetic of the badge commands (pure).
int64_t incremented_badge(int64_t counter);                 // clamp(counter+1, 1, 99999), no overflow
std::optional<int64_t> badge_from_count(std::optional<int64_t> count);  // 1..99999 or none
// set_dock_badge_label: none to clear, a number to show, or the length error.
Result<std::optional<int64_t>> badge_from_label(const std::optional<std::string>& label);
double zoom_factor(double percent);                          // percent/100 clamped to [0.3, 2.0]
Theme theme_from_mode(std::string_view mode);                // "dark" exactly -> Dark

// Platform operations the commands need. Every method runs on the UI thread.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  // Badge of the main window ("kivo"): none removes it. Fails with
  // "Main window not found" or with the shell's own error text.
  virtual Status set_main_badge(std::optional<int64_t> count) = 0;
  virtual void set_theme_all(Theme theme) = 0;
  virtual Status set_zoom(std::string_view label, double factor) = 0;
  virtual Status reload(std::string_view label) = 0;
  // Schedules the web view's own history step; an error means it could not
  // be scheduled and the page-history fallback is evaluated instead.
  virtual Status step_history(std::string_view label, HistoryStep step) = 0;
  virtual Status evaluate_script(std::string_view label, std::string_view script) = 0;
  virtual void quit_app() = 0;  // saves window state, then exits with 0
  virtual void log(std::string_view line) = 0;  // one "[Kivo] ..." line

  // Downloads. The download directory of the configuration, created.
  virtual Result<std::filesystem::path> download_directory() = 0;
  // URL of the document in the web view `label`; none without one.
  virtual std::optional<std::string> current_url(std::string_view label) = 0;
  // Evaluates a toast script in the page of `label`; failures are logged.
  virtual void show_toast(std::string_view label, const std::string& script) = 0;
  // Runs `job` off the UI thread with the cookies of `label`'s web view and
  // hands the outcome to `done` back on the UI thread.
  virtual void start_download(std::string_view label, TransferJob job,
                              std::function<void(TransferOutcome)> done) = 0;
  // The last finished download slot.
  virtual void record_download(const std::filesystem::path& file) = 0;
  virtual std::optional<std::filesystem::path> last_download() = 0;
  // Shows `file` selected in the file manager; `done` runs on the UI thread.
  virtual void reveal_file(const std::filesystem::path& file, std::function<void(Status)> done) = 0;
};

using Reply = std::function<void(Result<Json>)>;

// The native commands. Holds the badge counter; runs each call and settles
// it through `reply` exactly once (synchronously for every command except the
// asynchronous ones, which may reply later).
class Commands {
 public:
  explicit Commands(CommandHost& host) : host_(host) {}

  // True when `name` is a command of this table (exact, case-sensitive).
  bool has(std::string_view name) const;

  // Runs an already permitted call from the web view `label`.
  void run(std::string_view label, std::string_view name, const Json& args, const Reply& reply);

  int64_t badge_counter() const { return badge_counter_.load(); }

 private:
  // One row of the command table in commands.cpp: a name and its handler.
  struct Entry;
  static const Entry* find(std::string_view name);

  Status apply_badge(std::optional<int64_t> count);
  CommandHost& host_;
  std::atomic<int64_t> badge_counter_{0};
};

}  // namespace kivo
