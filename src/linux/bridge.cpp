#include "linux/bridge.h"

#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "core/access.h"
#include "core/commands.h"
#include "core/url.h"
#include "linux/app.h"
#include "linux/desktop.h"
#include "linux/embedded.h"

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

bool is_load_in_progress(const AppWindow& window) { return window.load_in_progress; }

// Access check and dispatch of one parsed call. When the call's document
// and the committed document differ while a load is still in progress, the
// decision waits for the commit: the message may come from the new document
// before its commit has been reported.
void handle_call(AppWindow& window, const BridgeCall& call, const ReplyHandle& handle) {
  App& app = *window.app;
  const Reply reply = make_reply(handle);
  if (call.key != app.bridge_key()) {
    reply(fail(acl_refusal(call.name)));
    return;
  }
  auto committed = Url::parse(window.committed_uri);
  auto document = Url::parse(call.document_url);
  const bool same_document = committed && document && same_origin(*committed, *document);
  if (!same_document && is_load_in_progress(window)) {
    window.pending.push_back([&window, call, handle] { handle_call(window, call, handle); });
    return;
  }
  if (!same_document ||
      !app.access().allows(window.label, *committed, required_permission(call.name))) {
    reply(fail(acl_refusal(call.name)));
    return;
  }
  if (is_platform_operation(call.name)) {
    run_platform_operation(window, call.name, call.args, reply);
  } else if (app.commands().has(call.name)) {
    app.commands().run(window.label, call.name, call.args, reply);
  } else {
    reply(fail("Command " + call.name + " not found"));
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
  char* text = jsc_value_to_string(value);
  auto call = parse_bridge_message(text ? text : "");
  g_free(text);
  if (!call) {
    handle->settle(fail(call.error()));
    return TRUE;
  }
  handle_call(*window, *call, handle);
  return TRUE;
}

void flush_pending(AppWindow& window) {
  auto pending = std::move(window.pending);
  window.pending.clear();
  for (auto& run : pending) run();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      window->load_in_progress = true;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      const char* uri = webkit_web_view_get_uri(view);
      window->committed_uri = uri ? uri : "";
      window->load_in_progress = false;
      flush_pending(*window);
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      window->load_in_progress = false;
      flush_pending(*window);
      break;
  }
}

// Same-document navigations (fragments, pushState) change the URI without a
// load and can never change the origin. A change of origin here is a load
// that has only started (WebKit reports the target of an API load at once,
// while the old document still runs), so it waits for the commit.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || window->load_in_progress) return;
  auto current = Url::parse(window->committed_uri);
  auto next = Url::parse(uri);
  if (current && next && same_origin(*current, *next)) window->committed_uri = uri;
}

}  // namespace

std::string bridge_script(std::string_view key) {
  std::string script(embedded::page_script("bridge.js"));
  static constexpr std::string_view kPlaceholder = "__KIVO_BRIDGE_KEY__";
  if (auto at = script.find(kPlaceholder); at != std::string::npos) {
    script.replace(at, kPlaceholder.size(), key);
  }
  return script;
}

void attach_bridge(AppWindow& window, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.view, "notify::uri", G_CALLBACK(on_uri_changed), &window);
}

}  // namespace kivo
