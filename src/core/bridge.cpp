#include "core/bridge.h"

#include <algorithm>
#include <exception>
#include <random>
#include <sstream>

#include "core/url.h"

namespace kivo {

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  if (text.size() > kMaxBridgeMessageBytes) {
    return fail("bridge message larger than 1 MiB");
  }
  try {
    Result<Json> parsed = parse_json_strict(text);
    if (!parsed) return fail(parsed.error());
    Json& doc = *parsed;
    if (!doc.is_object()) {
      return fail("invalid type: " + describe_json_value(doc) + ", expected a map");
    }
    BridgeMessage message;
    auto token = doc.find("token");
    if (token == doc.end()) return fail("missing field `token`");
    if (!token->is_string()) {
      return fail("invalid type: " + describe_json_value(*token) + ", expected a string for `token`");
    }
    message.token = token->get<std::string>();

    auto popup = doc.find("popup");
    if (popup != doc.end()) {
      if (!popup->is_boolean()) {
        return fail("invalid type: " + describe_json_value(*popup) +
                    ", expected a boolean for `popup`");
      }
      if (doc.contains("cmd")) return fail("a popup signal carries no `cmd`");
      message.popup = popup->get<bool>();
      return message;
    }

    auto cmd = doc.find("cmd");
    if (cmd == doc.end()) return fail("missing field `cmd`");
    if (!cmd->is_string()) {
      return fail("invalid type: " + describe_json_value(*cmd) + ", expected a string for `cmd`");
    }
    message.name = cmd->get<std::string>();
    auto args = doc.find("args");
    if (args != doc.end() && !args->is_null()) {
      if (!args->is_object()) return fail("invalid args: expected a map");
      message.args = std::move(*args);
    }
    return message;
  } catch (const std::exception& e) {
    return fail(std::string("invalid message: ") + e.what());
  }
}

std::string new_document_token() {
  std::random_device device;
  std::ostringstream token;
  token << std::hex;
  for (int i = 0; i < 4; ++i) token << device();
  return token.str();
}

namespace {

// Compares without stopping at the first difference, so that the time a
// refusal takes says nothing about how much of a guess was right.
bool same_token(std::string_view expected, std::string_view given) {
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return difference == 0;
}

}  // namespace

bool holds_token(const DocumentState& document, std::string_view token) {
  return same_token(document.token, token);
}

namespace {

// The committed document when the message is its own and it is a real page.
std::optional<Url> sending_document(const DocumentState& document, const BridgeMessage& message) {
  if (document.error_page || !holds_token(document, message.token)) return std::nullopt;
  Result<Url> url = Url::parse(document.url);
  if (!url) return std::nullopt;
  return std::move(url).value();
}

// The gate proper, on the sending document's parsed URL (none: refused).
bool grants_call(const AccessRules& rules, std::string_view label, const std::optional<Url>& page,
                 std::string_view permission) {
  return page && rules.allows(label, *page, permission);
}

bool serves_popup_signal(const AccessRules& rules, std::string_view label,
                         const std::optional<Url>& page) {
  return page && rules.serves(label, *page);
}

}  // namespace

Gate gate_call(const AccessRules& rules, std::string_view label, const DocumentState& document,
               const BridgeMessage& message, std::string_view permission) {
  if (message.popup) return Gate::Refuse;
  return grants_call(rules, label, sending_document(document, message), permission) ? Gate::Allow
                                                                                     : Gate::Refuse;
}

bool accepts_popup_signal(const AccessRules& rules, std::string_view label,
                          const DocumentState& document, const BridgeMessage& message) {
  if (!message.popup) return false;
  return serves_popup_signal(rules, label, sending_document(document, message));
}

void answer_bridge_message(std::string_view text, const AccessRules& rules,
                           const ReceiverOf& receiver_of, const Reply& reply) {
  Result<BridgeMessage> message = parse_bridge_message(text);
  if (!message) return reply(fail(message.error()));
  std::optional<BridgeReceiver> receiver = receiver_of(message->token);
  // The sending document, its URL parsed once: none when no window has
  // committed a document that holds the token, or that document is an
  // error page.
  const std::optional<Url> page =
      receiver ? sending_document(receiver->document, *message) : std::nullopt;
  const std::string_view label = receiver ? receiver->label : std::string_view();
  // Below, a page implies the receiver.
  if (message->popup) {
    if (serves_popup_signal(rules, label, page)) receiver->popup_opening = *message->popup;
    return reply(Json());
  }
  // The row is looked up once: its permission is what the gate checks, and
  // it is what runs. A name with no row has nothing a rule could grant.
  const PageCall* call = find_page_call(message->name);
  if (!call || !grants_call(rules, label, page, call->permission)) {
    return reply(fail(acl_refusal(message->name)));
  }
  run_page_call(*call, receiver->context, message->args, reply);
}

BridgeOrigins bridge_origins(const KivoConfig& config) {
  BridgeOrigins out;
  const auto add = [](std::vector<std::string>& list, std::string item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
  };
  add(out.origins, std::string(kLocalScheme) + "://" + std::string(kLocalHost));
  add(out.url_patterns, std::string(kLocalScheme) + "://" + std::string(kLocalHost) + "/*");
  for (const WindowConfig& window : config.windows) {
    if (window.url_type != "web") continue;
    Result<Url> url = Url::parse(window.url);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
      continue;
    }
    add(out.origins, url->origin());
    add(out.url_patterns, url->scheme() + "://" + url->host() + "/*");
  }
  return out;
}

bool is_app_document(const BridgeOrigins& origins, std::string_view url) {
  Result<Url> parsed = Url::parse(url);
  // A blob document carries its maker's origin but gets no bridge.
  if (!parsed || parsed->scheme() == "blob") return false;
  // The app's own scheme has no web origin of its own; its documents are
  // named by scheme and host, as the list names them.
  const std::string origin = parsed->scheme() == kLocalScheme
                                 ? parsed->scheme() + "://" + parsed->host()
                                 : parsed->origin();
  return std::find(origins.origins.begin(), origins.origins.end(), origin) != origins.origins.end();
}

}  // namespace kivo
