#include "linux/bridge.h"

#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "core/access.h"
#include "core/bridge.h"
#include "core/commands.h"
#include "core/url.h"
#include "linux/app.h"
#include "linux/desktop.h"
#include "linux/embedded.h"
#include "linux/gobject.h"

namespace kivo {
namespace {

// Settles one page call. Replies travel as a JSON text that the bridge
// turns into a resolved value or a rejection with the plain failure text.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (reply_) {
      // Never leave a page promise pending, even if a path forgot to settle.
      settle(fail("The app dropped the call"));
    }
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void settle(const Result<Json>& outcome) {
    if (!reply_) return;
    Json message = Json::object();
    message["ok"] = outcome.ok();
    if (outcome.ok()) {
      message["value"] = outcome.value();
    } else {
      message["error"] = outcome.error();
    }
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

using ReplyHandle = std::shared_ptr<PendingReply>;

Reply make_reply(const ReplyHandle& handle) {
  return [handle](Result<Json> outcome) { handle->settle(outcome); };
}

// Access check and dispatch of one parsed message. The gate decides on what
// the app knows itself: the web view the message came to, the token it gave
// the document it has committed, and that document's URL.
void handle_message(AppWindow& window, const BridgeMessage& message, const ReplyHandle& handle) {
  App& app = *window.app;
  const Reply reply = make_reply(handle);
  if (message.popup) {
    if (accepts_popup_signal(app.access(), window.label, window.document, message)) {
      window.popup_opening = *message.popup;
    }
    reply(Json());
    return;
  }
  const std::string permission = required_permission(message.name);
  if (gate_call(app.access(), window.label, window.document, message, permission) != Gate::Allow) {
    reply(fail(acl_refusal(message.name)));
    return;
  }
  if (is_platform_operation(message.name)) {
    run_platform_operation(window, message.name, message.args, reply);
  } else if (app.commands().has(message.name)) {
    app.commands().run(window.label, message.name, message.args, reply);
  } else {
    reply(fail("Command " + message.name + " not found"));
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  auto handle = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    handle->settle(fail("invalid bridge message: expected a JSON text"));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto message = parse_bridge_message(text ? std::string_view(text.get()) : std::string_view());
  if (!message) {
    handle->settle(fail(message.error()));
    return TRUE;
  }
  handle_message(*window, *message, handle);
  return TRUE;
}

// Hands the committed document its token, in the bridge's own script world.
// If the document has not run the bridge yet, the token waits for it there.
void give_token(WebKitWebView* view, const std::string& token) {
  const std::string script =
      "(function (t) { if (typeof kivoBridgeDocument === 'function') kivoBridgeDocument(t);"
      " else globalThis.kivoBridgePendingToken = t; })(\"" + token + "\");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      window->load_in_progress = true;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      // A new document: calls of the previous one no longer carry the
      // current token and are refused wherever they arrive.
      const char* uri = webkit_web_view_get_uri(view);
      DocumentState& document = window->document;
      document.url = uri ? uri : "";
      document.token = new_document_token();
      document.error_page = !window->failed_uri.empty() && window->failed_uri == document.url;
      window->failed_uri.clear();
      window->popup_opening = false;
      window->load_in_progress = false;
      give_token(view, document.token);
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      window->load_in_progress = false;
      break;
  }
}

// The engine follows a failed main-frame load with an error page of its own
// under the failed URL; that page runs no bridge call whatever its origin.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  const bool shows_error_page =
      !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
      !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
  if (shows_error_page && uri) window->failed_uri = uri;
  return FALSE;
}

// Same-document navigations (fragments, pushState) change the URI without a
// load and can never change the origin. A change of origin here is a load
// that has only started (WebKit reports the target of an API load at once,
// while the old document still runs); the commit will tell.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || window->load_in_progress) return;
  auto current = Url::parse(window->document.url);
  auto next = Url::parse(uri);
  if (current && next && same_origin(*current, *next)) window->document.url = uri;
}

}  // namespace

std::string bridge_world_script(const std::vector<std::string>& origins) {
  std::string script(embedded::page_script("bridge_world.js"));
  static constexpr std::string_view kPlaceholder = "__KIVO_ALLOWED_ORIGINS__";
  Json list = Json::array();
  for (const std::string& origin : origins) list.push_back(origin);
  if (auto at = script.find(kPlaceholder); at != std::string::npos) {
    script.replace(at, kPlaceholder.size(), list.dump(-1, ' ', true));
  }
  return script;
}

void attach_bridge(AppWindow& window, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         kBridgeWorld);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.view, "load-failed", G_CALLBACK(on_load_failed), &window);
  g_signal_connect(window.view, "notify::uri", G_CALLBACK(on_uri_changed), &window);
}

}  // namespace kivo
