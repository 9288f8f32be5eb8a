// Ports for tests: one object serves as the calling window and as the
// desktop, and records every call as one line ("badge 3", "zoom kivo 1.25",
// "toast kivo <script>", ...). Fallible calls fail with the text set for
// them. Downloads run as `on_download` says (by default: nothing happens
// and the call ends with an empty outcome).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/download.h"
#include "core/page_calls.h"
#include "core/ports.h"

namespace kivo::testing_support {

// Window and desktop calls go into one list, so a test can check their order across both ports.
// Set the public fields first, run `call` or the code under test, then compare `take_events`.
class FakePorts : public WindowPort, public DesktopPort {
 public:
  std::string window_label = "kivo";
  std::optional<std::string> view_url;
  // An unset text means success. Calls that can fail are recorded before they answer, so a failed
  // one shows up too; download_directory is the exception and leaves no line.
  std::optional<std::string> badge_error, zoom_error, reload_error, step_error, eval_error,
      reveal_error, directory_error, notification_error;
  // Given to both notify and send_notification unless notification_error is set.
  NotificationOutcome notification_outcome;
  std::filesystem::path directory;
  Theme current_theme = Theme::Light;
  bool fullscreen = false;
  // Takes over the job and its callback, and has to call `done` itself for the download to end.
  std::function<void(TransferJob, TransferDone)> on_download;

  // Lives as long as the object, so state left by one page call is seen by the next.
  CallState state;

  // Runs one page call and returns its single settlement: the value's JSON
  // text or "error: <text>".
  std::string call(std::string_view name, const Json& args = Json::object()) {
    CallContext context{*this, *this, state};
    int replies = 0;
    std::string settled;
    // The callback refers to locals of this function, so it must not run after `dispatch` has
    // returned.
    dispatch(name, context, args, [&](Result<Json> result) {
      ++replies;
      settled = result.ok() ? result->dump() : "error: " + result.error();
    });
    // Any count but one is added to the text and spoils the comparison in the test: a call that
    // never answers yields " (settled 0 times)".
    if (replies != 1) settled += " (settled " + std::to_string(replies) + " times)";
    return settled;
  }

  std::vector<std::string> take_events() {
    std::lock_guard lock(mutex_);
    // Empties the list as well, so the next check sees only newer events.
    return std::exchange(events_, {});
  }
  void record(std::string line) {
    // The mutex is not recursive: `record` must not be called with it held.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
  }

  // WindowPort
  const std::string& label() const override { return window_label; }
  std::optional<std::string> document_url() const override { return view_url; }
  Status set_zoom(double factor) override {
    // std::to_string writes six decimals, so a factor of 1.25 is recorded as "zoom kivo 1.250000".
    record("zoom " + window_label + " " + std::to_string(factor));
    return outcome(zoom_error);
  }
  Status reload() override {
    record("reload " + window_label);
    return outcome(reload_error);
  }
  Status step_history(HistoryStep step) override {
    record("step " + window_label + (step == HistoryStep::Back ? " back" : " forward"));
    return outcome(step_error);
  }
  Status evaluate_script(std::string_view script) override {
    record("eval " + window_label + " " + std::string(script));
    return outcome(eval_error);
  }
  void show_toast(const std::string& script) override { record("toast " + window_label + " " + script); }
  void toggle_devtools() override { record("devtools " + window_label); }
  void print() override { record("print " + window_label); }
  void start_download(TransferJob job, TransferDone done) override {
    // No event is recorded for a download. Without a handler `done` runs before this function
    // returns, with this object as the window.
    if (on_download) {
      on_download(std::move(job), std::move(done));
    } else {
      done(TransferOutcome{}, this);
    }
  }
  void close() override { record("close " + window_label); }
  Status start_dragging() override {
    record("drag " + window_label);
    return {};
  }
  void toggle_maximize() override { record("toggle-maximize " + window_label); }
  void maximize() override { record("maximize " + window_label); }
  void minimize() override { record("minimize " + window_label); }
  bool is_fullscreen() const override { return fullscreen; }
  // Only recorded: is_fullscreen keeps answering with the field that the test has set.
  // set_theme_all leaves current_theme alone in the same way.
  void set_fullscreen(bool on) override { record(std::string("fullscreen ") + (on ? "on" : "off")); }
  void set_resizable(bool on) override { record(std::string("resizable ") + (on ? "on" : "off")); }

  // DesktopPort
  Status set_main_badge(BadgeChange, std::optional<int64_t> count) override {
    // The kind of change is not recorded, only the count, or "badge none" when there is none.
    record("badge " + (count ? std::to_string(*count) : std::string("none")));
    return outcome(badge_error);
  }
  Theme theme() const override { return current_theme; }
  void set_theme_all(Theme theme) override {
    record(theme == Theme::Dark ? "theme dark" : "theme light");
  }
  void quit_app() override { record("quit"); }
  void log(std::string_view line) override { record("log " + std::string(line)); }
  void open_uri(std::string_view url, std::function<void(Status)> done) override {
    record("open " + std::string(url));
    done({});
  }
  Result<std::filesystem::path> download_directory() override {
    if (directory_error) return fail(*directory_error);
    return directory;
  }
  void record_download(const std::filesystem::path& file) override {
    record("recorded " + file.string());
    // Kept besides the event, so that last_download returns the newest file as a real desktop
    // would.
    slot_.store(file);
  }
  std::optional<std::filesystem::path> last_download() override { return slot_.load(); }
  void reveal_file(const std::filesystem::path& file, std::function<void(Status)> done) override {
    record("reveal " + file.string());
    done(outcome(reveal_error));
  }
  void notify(WindowPort& window, std::string_view title, std::string_view,
              std::string_view, std::function<void(Result<NotificationOutcome>)> done) override {
    // Only the title is recorded; the other texts are ignored.
    record("notify " + window.label() + " " + std::string(title));
    if (notification_error) return done(fail(*notification_error));
    done(notification_outcome);
  }
  std::vector<uint32_t> active_notifications() override { return {}; }
  void send_notification(WindowPort& window, NotificationParams params,
                         std::function<void(Result<NotificationOutcome>)> done) override {
    // The quotes keep empty fields visible: a title alone gives "'Hi' '' ''".
    record("send-notification " + window.label() + " " + params.id + " '" + params.title + "' '" +
           params.body + "' '" + params.icon + "'" + (params.silent ? " silent" : ""));
    if (notification_error) return done(fail(*notification_error));
    done(notification_outcome);
  }
  void close_notification(WindowPort& window, std::string_view id) override {
    record("close-notification " + window.label() + " " + std::string(id));
  }

 private:
  // The error is not used up: the call keeps failing until the test resets the field.
  static Status outcome(const std::optional<std::string>& error) {
    if (error) return fail(*error);
    return {};
  }
  // Guards events_ alone. The public fields are read without it, so set them before another thread
  // makes calls.
  std::mutex mutex_;
  std::vector<std::string> events_;
  LastDownloadSlot slot_;
};

}  // namespace kivo::testing_support
