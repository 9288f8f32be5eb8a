/*
 * Checks a one-line text message: the word "activate", optionally a space and a token, then a
 * newline. The parser sorts the bytes received so far into complete, incomplete or refused, and
 * fills in the token when the line is complete. The builder writes the same format and leaves out
 * a token that the parser would refuse, so both sides share one length limit. A separate helper
 * picks the token from two candidates.
 */
#include "core/hand_over.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

TEST(HandOver, MessagesAreReadWholeOrRefused) {
  const std::string longest(kMaxActivationToken, 't');
  struct Case {
    std::string received;
    MessageState state;
    std::string token;
  };
  // Input is refused once no further bytes could make it valid, even without a newline: "activate
  // abc" may still grow, but "activate a b" already holds a second space.
  const Case cases[] = {
      // What every start has sent, and what a start with a token sends.
      {"activate\n", MessageState::Complete, ""},
      {"activate gnome-shell/app/1234_TIME5678\n", MessageState::Complete,
       "gnome-shell/app/1234_TIME5678"},
      {"activate " + longest + "\n", MessageState::Complete, longest},
      // Parts of a valid message wait for the rest.
      {"", MessageState::Incomplete, ""},
      {"activ", MessageState::Incomplete, ""},
      {"activate", MessageState::Incomplete, ""},
      {"activate ", MessageState::Incomplete, ""},
      {"activate abc", MessageState::Incomplete, ""},
      // Anything else is refused as soon as it shows.
      {"x", MessageState::Refused, ""},
      {"activatex\n", MessageState::Refused, ""},
      {"activate \n", MessageState::Refused, ""},
      {"activate a b\n", MessageState::Refused, ""},
      {"activate a b", MessageState::Refused, ""},
      {"activate a\tb\n", MessageState::Refused, ""},
      {"activate caf\xc3\xa9\n", MessageState::Refused, ""},
      {std::string("activate a\0b\n", 12), MessageState::Refused, ""},
      {"activate a\r\n", MessageState::Refused, ""},
      {"activate\nactivate\n", MessageState::Refused, ""},
      {"activate " + longest + "t\n", MessageState::Refused, ""},
      {"activate " + longest + "t", MessageState::Refused, ""},
      {"ACTIVATE\n", MessageState::Refused, ""},
  };
  for (const Case& c : cases) {
    // The token starts as "stale" so that a plain "activate" line must clear it, not merely leave
    // it alone.
    ActivationRequest request{"stale"};
    EXPECT_EQ(parse_activation_message(c.received, request), c.state) << c.received;
    if (c.state == MessageState::Complete) {
      EXPECT_EQ(request.token, c.token) << c.received;
    }
  }
}

TEST(HandOver, TheSentMessageCarriesOnlyAValidToken) {
  EXPECT_EQ(activation_message(""), "activate\n");
  EXPECT_EQ(activation_message("id_TIME42"), "activate id_TIME42\n");
  EXPECT_EQ(activation_message("two words"), "activate\n");
  EXPECT_EQ(activation_message(std::string(kMaxActivationToken + 1, 't')), "activate\n");
  // The longest message is the token limit plus ten: nine characters for "activate " and one for
  // the newline.
  EXPECT_EQ(activation_message(std::string(kMaxActivationToken, 't')).size(), kMaxActivationMessage);

  EXPECT_EQ(activation_token_from("wayland-token", "x11_TIME1"), "wayland-token");
  EXPECT_EQ(activation_token_from(nullptr, "x11_TIME1"), "x11_TIME1");
  // An invalid first candidate counts as missing, just like a null one, so the second is used.
  EXPECT_EQ(activation_token_from("bad token", "x11_TIME1"), "x11_TIME1");
  EXPECT_EQ(activation_token_from("", nullptr), "");
}

}  // namespace
}  // namespace kivo
