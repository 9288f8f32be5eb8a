/*
 * Carries page calls between the bridge's script world and native code. The world's script gets
 * its list of origins filled in, the message handler is registered in that same world, and a token
 * is handed to the document there. An incoming message is read as text, and its answer goes
 * through a PendingReply, which the returned callback keeps alive until the call is settled.
 */
#include "linux/bridge.h"

#include <jsc/jsc.h>

#include <memory>

#include "core/json.h"
#include "linux/embedded.h"
#include "glib/gutil.h"

namespace kivo {
namespace {

// Owns one reference to the reply object; a non-null reply_ means the page still waits.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GPtr<JSCContext>::ref(context)) {}
  // Runs when the last copy of the callback goes; after a normal settle reply_ is null and nothing
  // is sent.
  ~PendingReply() {
    if (reply_) settle(fail("The app dropped the call"));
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
    // With the replace handler, invalid UTF-8 becomes a replacement character instead of an
    // exception, which would end the process if thrown from the destructor.
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    GPtr<JSCValue> value = GPtr<JSCValue>::adopt(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  GPtr<JSCContext> context_;
};

}  // namespace

std::string bridge_world_script(const std::vector<std::string>& origins) {
  std::string script(embedded::page_script("bridge_world.js"));
  static constexpr std::string_view kPlaceholder = "__KIVO_ALLOWED_ORIGINS__";
  Json list = Json::array();
  for (const std::string& origin : origins) list.push_back(origin);
  if (auto at = script.find(kPlaceholder); at != std::string::npos) {
    // Non-ASCII characters are escaped here, and an empty origin list becomes [].
    script.replace(at, kPlaceholder.size(), list.dump(-1, ' ', true));
  }
  return script;
}

void register_bridge_handler(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         kBridgeWorld);
}

void give_document_token(WebKitWebView* view, const std::string& token) {
  const std::string script =
      "(function (t) { if (typeof kivoBridgeDocument === 'function') kivoBridgeDocument(t);"
      " else globalThis.kivoBridgePendingToken = t; })(\"" + token + "\");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

std::string bridge_message_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  GCharPtr text(jsc_value_to_string(value));
  return text ? std::string(text.get()) : std::string();
}

Reply bridge_reply(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Copies of the callback share this one object, so the first call through any of them answers
  // and later calls do nothing.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  return [pending](Result<Json> outcome) { pending->settle(outcome); };
}

}  // namespace kivo
