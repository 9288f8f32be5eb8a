// The message a later start sends the running instance over the
// single-instance socket: one line, "activate" or "activate <token>", where
// the token is the later start's activation token (XDG_ACTIVATION_TOKEN on
// Wayland, DESKTOP_STARTUP_ID on X11) that lets the running instance bring
// its window to the front. Anything else is refused: the socket is
// reachable by every process of the user.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// A token is 1 to kMaxActivationToken printable ASCII characters without
// spaces (0x21-0x7E).
inline constexpr std::size_t kMaxActivationToken = 256;
bool valid_activation_token(std::string_view token);

// The line to send, with its newline; a token that is not valid is left out.
std::string activation_message(std::string_view token);
// The longest line activation_message makes, newline included: more bytes
// without a newline are refused.
inline constexpr std::size_t kMaxActivationMessage = sizeof "activate " - 1 + kMaxActivationToken + 1;

struct ActivationRequest {
  std::string token;  // empty: none
};

enum class MessageState { Incomplete, Complete, Refused };

// Reads what has arrived so far: Incomplete while a valid message may still
// follow, Complete with `out` set, or Refused.
MessageState parse_activation_message(std::string_view received, ActivationRequest& out);

// The token a start was given, from its environment: XDG_ACTIVATION_TOKEN,
// else DESKTOP_STARTUP_ID; empty when neither holds a valid one.
std::string activation_token_from(const char* xdg_activation_token, const char* desktop_startup_id);

}  // namespace kivo
