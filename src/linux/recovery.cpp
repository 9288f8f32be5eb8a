#include "linux/recovery.h"

#include <chrono>
#include <utility>

#include "core/download.h"
#include "core/url.h"
#include "linux/app_window.h"
#include "glib/gutil.h"

namespace kivo {
namespace {

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went past its memory limit"
                                                            : "it crashed";
}

}  // namespace

// Failures that are not about reaching the site keep WebKit's own
// handling: the user's or a new navigation's cancel, a navigation that
// became a download or that the policy refused, content handed to a
// plug-in, and certificate errors (trying again will not fix those). Of
// those, the engine shows no error page after a cancel, a policy change
// that interrupted the load or content a plug-in takes over.
LoadFailure classify_load_failure(const GError* error) {
  if (!error) return LoadFailure::Other;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return LoadFailure::Stopped;
  }
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR || error->domain == G_TLS_ERROR) {
    return LoadFailure::Other;
  }
  return LoadFailure::Unreached;
}

WindowRecovery::WindowRecovery(CrashReloadRecord& crashes, AppWindow& window)
    : crashes_(crashes), window_(window) {
  WebKitWebView* view = window_.view();
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     static_cast<WindowRecovery*>(data)->on_web_process_terminated(reason);
                   }),
                   this);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                  gpointer data) -> gboolean {
                     // A document that failed after it was committed stays
                     // as far as it came, as it would without us.
                     if (event == WEBKIT_LOAD_COMMITTED) return FALSE;
                     return static_cast<WindowRecovery*>(data)->on_load_failed(uri, error);
                   }),
                   this);
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     return static_cast<WindowRecovery*>(data)->on_decide_policy(decision, type);
                   }),
                   this);
}

WindowRecovery::~WindowRecovery() {
  cancel_retry();
  stop_watching_network();
  if (retry_idle_) g_source_remove(retry_idle_);
  g_signal_handlers_disconnect_by_data(window_.view(), this);
}

// Only a window on the offline page listens to the network monitor, which
// is created on first use (it reads the routing table), so a start without
// a failed load never pays for it.
void WindowRecovery::watch_network() {
  if (network_handler_) return;
  network_handler_ = g_signal_connect(
      g_network_monitor_get_default(), "network-changed",
      G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
        static_cast<WindowRecovery*>(data)->on_network_changed(available != FALSE);
      }),
      this);
}

void WindowRecovery::stop_watching_network() {
  if (!network_handler_) return;
  g_signal_handler_disconnect(g_network_monitor_get_default(), std::exchange(network_handler_, 0));
}

void WindowRecovery::on_load_changed(WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(window_.view());
  Result<Url> committed = Url::parse(uri ? uri : "");
  // A runtime page stands in for the wanted one; any other document that
  // arrives is a success and ends the recovery.
  if (committed && is_runtime_page_url(*committed)) return;
  state_ = State::Normal;
  attempt_ = 0;
  wanted_.clear();
  host_.clear();
  cancel_retry();
  stop_watching_network();
}

std::optional<std::string> WindowRecovery::wanted_url() const {
  if (state_ == State::Normal || wanted_.empty()) return std::nullopt;
  return wanted_;
}

std::optional<std::string> WindowRecovery::page_html(RecoveryPage page) const {
  const bool shows = (page == RecoveryPage::Stopped && state_ == State::Stopped) ||
                     (page == RecoveryPage::Offline && state_ == State::Offline);
  if (!shows) return std::nullopt;
  return recovery_page_html(page, message_language(std::nullopt), host_);
}

bool WindowRecovery::on_load_failed(const char* uri, GError* error) {
  if (!uri || classify_load_failure(error) != LoadFailure::Unreached) return FALSE;
  Result<Url> failed = Url::parse(uri);
  if (!failed || (failed->scheme() != "http" && failed->scheme() != "https")) return FALSE;
  log_line("[Kivo] Could not load " + failed->href() + " in window " + window_.label() + ": " +
           error->message);
  // A retry that failed while the offline page is up for the same URL
  // leaves that page as it is and waits longer.
  Result<Url> shown = Url::parse(window_.document().url);
  const bool offline_shown = state_ == State::Offline && wanted_ == failed->href() && shown &&
                             runtime_page_of(*shown) == RecoveryPage::Offline;
  wanted_ = failed->href();
  host_ = failed->host();
  if (!offline_shown) {
    state_ = State::Offline;
    attempt_ = 0;
    show(RecoveryPage::Offline);
  }
  watch_network();
  schedule_retry();
  // WebKit's own error page does not follow.
  return TRUE;
}

void WindowRecovery::on_web_process_terminated(WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // The site's last committed page; a runtime page keeps what it stands
  // in for.
  const std::string& committed = window_.document().url;
  const char* loading = webkit_web_view_get_uri(window_.view());
  if (is_retryable_url(committed)) {
    wanted_ = committed;
  } else if (wanted_.empty() && loading && is_retryable_url(loading)) {
    // Nothing committed yet: the page that was on its way.
    wanted_ = loading;
  }
  if (crashes_.permit(std::chrono::steady_clock::now())) {
    log_line("[Kivo] Reloading window " + window_.label() + ": its web process ended, " +
             reason_text(reason));
    webkit_web_view_reload(window_.view());
    return;
  }
  log_line("[Kivo] Not reloading window " + window_.label() + " again: its web process ended, " +
           reason_text(reason) + ", after two reloads within a minute");
  cancel_retry();
  stop_watching_network();
  state_ = State::Stopped;
  show(RecoveryPage::Stopped);
}

// The pages' button submits to the retry URI: the window loads what it
// wanted, if it wants anything. The URI itself is never loaded.
bool WindowRecovery::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  Result<Url> target = Url::parse(uri ? uri : "");
  if (!target || !is_retry_request(*target)) return FALSE;
  webkit_policy_decision_ignore(decision);
  // The load starts once this decision is over.
  if (!retry_idle_) {
    retry_idle_ = run_idle([this] {
      retry_idle_ = 0;
      retry();
    });
  }
  return TRUE;
}

void WindowRecovery::on_network_changed(bool available) {
  if (state_ != State::Offline || !available) return;
  cancel_retry();
  retry();
}

void WindowRecovery::show(RecoveryPage page) {
  webkit_web_view_load_uri(window_.view(), recovery_page_uri(page).c_str());
}

void WindowRecovery::retry() {
  if (state_ == State::Normal || !is_retryable_url(wanted_)) return;
  webkit_web_view_load_uri(window_.view(), wanted_.c_str());
}

void WindowRecovery::schedule_retry() {
  cancel_retry();
  const auto delay = retry_delay(attempt_++);
  retry_source_ = g_timeout_add_seconds(
      static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WindowRecovery*>(data);
        self->retry_source_ = 0;
        self->retry();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WindowRecovery::cancel_retry() {
  if (retry_source_) g_source_remove(std::exchange(retry_source_, 0));
}

}  // namespace kivo
