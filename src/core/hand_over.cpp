/*
 * Builds and parses the activation line, with one token check shared by the sending, receiving and
 * environment-reading functions. The parser keeps no state between calls: it expects all the bytes
 * received so far, so a caller accumulates them and asks again while the answer is Incomplete.
 * `out` is written only on Complete.
 */
#include "core/hand_over.h"

#include <algorithm>

namespace kivo {
namespace {

constexpr std::string_view kActivate = "activate";

}  // namespace

bool valid_activation_token(std::string_view token) {
  return !token.empty() && token.size() <= kMaxActivationToken &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string activation_message(std::string_view token) {
  std::string line(kActivate);
  if (valid_activation_token(token)) line.append(" ").append(token);
  return line + "\n";
}

MessageState parse_activation_message(std::string_view received, ActivationRequest& out) {
  const size_t end = received.find('\n');
  if (end == std::string_view::npos) {
    // Refused as soon as the bytes so far cannot begin a valid line.
    if (received.size() >= kMaxActivationMessage) return MessageState::Refused;
    // Compares only as many bytes as have arrived: "act" may still become "activate" and waits,
    // while "acx" is refused at once.
    const std::string_view head = received.substr(0, std::min(received.size(), kActivate.size()));
    if (!kActivate.starts_with(head)) return MessageState::Refused;
    if (received.size() > kActivate.size()) {
      const std::string_view rest = received.substr(kActivate.size());
      if (rest.front() != ' ') return MessageState::Refused;
      const std::string_view token = rest.substr(1);
      // An empty token passes here because the bytes may end right after the space; once the
      // newline follows that space, the line is refused.
      if (!token.empty() && !valid_activation_token(token)) return MessageState::Refused;
    }
    return MessageState::Incomplete;
  }
  // Nothing may follow the line: a request is one line.
  if (end + 1 != received.size()) return MessageState::Refused;
  const std::string_view line = received.substr(0, end);
  if (line == kActivate) {
    out.token.clear();
    return MessageState::Complete;
  }
  if (!line.starts_with(kActivate) || line.size() <= kActivate.size() + 1 ||
      line[kActivate.size()] != ' ') {
    return MessageState::Refused;
  }
  const std::string_view token = line.substr(kActivate.size() + 1);
  if (!valid_activation_token(token)) return MessageState::Refused;
  out.token = std::string(token);
  return MessageState::Complete;
}

std::string activation_token_from(const char* xdg_activation_token, const char* desktop_startup_id) {
  for (const char* value : {xdg_activation_token, desktop_startup_id}) {
    // The null test comes first because a string_view must not be built from a null pointer.
    if (value && valid_activation_token(value)) return value;
  }
  return {};
}

}  // namespace kivo
