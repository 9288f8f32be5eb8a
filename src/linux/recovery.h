// What keeps one window from staying dead: a web process that crashed or
// went past its memory limit is reloaded under the app's shared record, and
// the runtime's "stopped working" page stands in when the record refuses; a
// main-frame load that fails shows the runtime's offline page and is tried
// again when the network changes or after a back-off. Both pages' button
// submits to the retry URI, which this window intercepts and answers by
// loading the page it wanted. Everything here runs on the UI thread.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "core/recovery.h"

namespace kivo {

class AppWindow;

// What a main-frame load-failed signal's error is.
enum class LoadFailure {
  // The load was stopped or handed on (the user's or a new navigation's
  // cancel, a policy change, content a plug-in takes): nothing follows.
  Stopped,
  // The site could not be reached: the engine's error page follows unless
  // the runtime's offline page stands in, and trying again may help.
  Unreached,
  // Anything else (a policy refusal, a plug-in's or a download's error, a
  // certificate error, no error at all): the engine's error page follows
  // and trying again will not help.
  Other,
};
LoadFailure classify_load_failure(const GError* error);

class WindowRecovery {
 public:
  // Connects to the window's web view.
  // Connects to the window's web view; `crashes` is the record that every
  // window's crash reloads share.
  WindowRecovery(CrashReloadRecord& crashes, AppWindow& window);
  ~WindowRecovery();
  WindowRecovery(const WindowRecovery&) = delete;
  WindowRecovery& operator=(const WindowRecovery&) = delete;

  // From the window's load handler.
  void on_load_changed(WebKitLoadEvent event);
  // While a runtime page stands in for a page, the URL of that page: what
  // the window wants to show and what the last URL keeps.
  std::optional<std::string> wanted_url() const;
  // The runtime page for this window's web view, when it shows that page.
  std::optional<std::string> page_html(RecoveryPage page) const;

 private:
  enum class State { Normal, Stopped, Offline };
  bool on_load_failed(const char* uri, GError* error);
  void on_web_process_terminated(WebKitWebProcessTerminationReason reason);
  bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_network_changed(bool available);
  void show(RecoveryPage page);
  void retry();
  void schedule_retry();
  void cancel_retry();
  void watch_network();
  void stop_watching_network();

  CrashReloadRecord& crashes_;
  AppWindow& window_;
  State state_ = State::Normal;
  std::string wanted_;
  std::string host_;
  unsigned attempt_ = 0;
  guint retry_source_ = 0;
  guint retry_idle_ = 0;
  gulong network_handler_ = 0;
};

}  // namespace kivo
