// The close and quit rule: one page asked at a time, the answer timer,
// Stay cancelling a quit, windows that go by themselves.
#include "core/quit.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using Kind = CloseStep::Kind;

CloseStep ask(std::string label) { return {Kind::Ask, std::move(label)}; }
CloseStep force(std::string label) { return {Kind::Force, std::move(label)}; }
const CloseStep kNothing{};
const CloseStep kQuit{Kind::Quit, {}};

TEST(Closing, QuitAsksEachWindowInTurnThenQuits) {
  Closing closing;
  EXPECT_EQ(closing.quit({"kivo", "kivo-1", "kivo-2"}), ask("kivo"));
  EXPECT_TRUE(closing.quitting());
  EXPECT_TRUE(closing.waits_for_page());
  // The first page objects: no timer while the user decides, who leaves.
  closing.page_objected("kivo");
  EXPECT_FALSE(closing.waits_for_page());
  EXPECT_EQ(closing.timed_out("kivo"), kNothing);
  EXPECT_EQ(closing.closed("kivo"), ask("kivo-1"));
  // The second page lets its window go at once.
  EXPECT_EQ(closing.closed("kivo-1"), ask("kivo-2"));
  // The third never answers: it is closed anyway.
  EXPECT_EQ(closing.timed_out("kivo-2"), force("kivo-2"));
  EXPECT_EQ(closing.closed("kivo-2"), kQuit);
}

TEST(Closing, StayCancelsTheQuitAndKeepsTheRest) {
  Closing closing;
  EXPECT_EQ(closing.quit({"kivo", "kivo-1", "kivo-2"}), ask("kivo"));
  EXPECT_EQ(closing.closed("kivo"), ask("kivo-1"));
  closing.page_objected("kivo-1");
  EXPECT_EQ(closing.stayed("kivo-1"), kNothing);
  EXPECT_FALSE(closing.quitting());
  EXPECT_FALSE(closing.asking());
  // "kivo-2" was never asked and is not asked later.
  EXPECT_EQ(closing.closed("kivo-2"), kNothing);
  // A later quit starts from scratch.
  EXPECT_EQ(closing.quit({"kivo-1"}), ask("kivo-1"));
  EXPECT_EQ(closing.closed("kivo-1"), kQuit);
}

TEST(Closing, WindowClosesWaitInLineAndStayKeepsOnlyThatWindow) {
  Closing closing;
  EXPECT_EQ(closing.close_window("a"), ask("a"));
  EXPECT_EQ(closing.close_window("b"), kNothing);
  EXPECT_EQ(closing.close_window("b"), kNothing);  // asked once
  closing.page_objected("a");
  EXPECT_EQ(closing.stayed("a"), ask("b"));
  EXPECT_EQ(closing.closed("b"), kNothing);
  EXPECT_FALSE(closing.asking());
  EXPECT_FALSE(closing.quitting());
}

TEST(Closing, QuitDuringAWindowCloseTakesItOver) {
  Closing closing;
  EXPECT_EQ(closing.close_window("b"), ask("b"));
  EXPECT_EQ(closing.quit({"a", "b"}), kNothing);  // "b" is asked already
  EXPECT_EQ(closing.quit({"a", "b"}), kNothing);  // one quit at a time
  EXPECT_EQ(closing.close_window("a"), kNothing);  // the quit closes it
  EXPECT_EQ(closing.closed("b"), ask("a"));
  EXPECT_EQ(closing.closed("a"), kQuit);
}

TEST(Closing, StaleAndForeignAnswersChangeNothing) {
  Closing closing;
  EXPECT_EQ(closing.quit({"a", "b"}), ask("a"));
  // A page that was not asked (its own navigation's beforeunload), a timer
  // of a window no longer asked, a Stay on another window.
  closing.page_objected("b");
  EXPECT_TRUE(closing.waits_for_page());
  EXPECT_EQ(closing.stayed("b"), kNothing);
  EXPECT_TRUE(closing.quitting());
  EXPECT_EQ(closing.closed("a"), ask("b"));
  EXPECT_EQ(closing.timed_out("a"), kNothing);
  EXPECT_EQ(closing.stayed("a"), kNothing);
  EXPECT_EQ(closing.timed_out("b"), force("b"));
  EXPECT_EQ(closing.closed("b"), kQuit);
}

TEST(Closing, QuitEndsWhenTheWindowsLeftGoByThemselves) {
  Closing closing;
  EXPECT_EQ(closing.quit({"a", "b"}), ask("a"));
  EXPECT_EQ(closing.closed("b"), kNothing);  // a popup closed by its opener
  EXPECT_EQ(closing.closed("a"), kQuit);
  Closing empty;
  EXPECT_EQ(empty.quit({}), kQuit);
}

}  // namespace
}  // namespace kivo
