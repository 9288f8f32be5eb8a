// The new-window policy: gestures, the top document's own popups, the
// budget per opener and the popup's title.
#include "core/popups.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The gesture rule comes before the blank-page rule: a blank popup with neither a gesture nor the
// top document behind it is refused for the missing gesture, even with new_window off.
TEST(PopupPolicy, Decisions) {
  struct Case {
    const char* what;
    bool new_window;
    // The values after the URL are the user gesture and whether the top document itself asked; one
    // of them is enough to pass the gesture rule.
    PopupRequest request;
    PopupDecision expected;
  };
  const Case cases[] = {
      {"a click on a link", true, {"https://app.example/x", true, false}, PopupDecision::Open},
      {"the top document's own window.open", true, {"https://app.example/x", false, true},
       PopupDecision::Open},
      {"a frame's window.open without a gesture", true, {"about:blank", false, false},
       PopupDecision::RefusedWithoutGesture},
      {"without new_window a blank popup", false, {"about:blank", true, false}, PopupDecision::Open},
      {"without new_window blank with a fragment", false, {"about:blank#x", false, true},
       PopupDecision::Open},
      {"without new_window a page", false, {"https://app.example/x", true, false},
       PopupDecision::RefusedNotBlank},
      {"without new_window BLANK in capitals", false, {"about:BLANK", true, false},
       PopupDecision::RefusedNotBlank},
      {"without new_window and without a gesture", false, {"about:blank", false, false},
       PopupDecision::RefusedWithoutGesture},
  };
  for (const Case& c : cases) {
    // A new budget for each case, so the limit on the number of popups cannot affect the answer.
    PopupBudget budget;
    EXPECT_EQ(decide_popup(c.new_window, c.request, budget, SteadyTime{}), c.expected) << c.what;
  }
}

TEST(PopupPolicy, AtMostFivePerOpenerInTenSeconds) {
  PopupBudget budget;
  // Time is passed in as an argument, so the test moves through ten seconds without waiting.
  const SteadyTime start{seconds(100)};
  const PopupRequest click{"https://app.example/", true, false};
  for (int i = 0; i < 5; ++i) {
    // These five are spent at 100.000 to 100.004 s and fill the budget.
    EXPECT_EQ(decide_popup(true, click, budget, start + milliseconds(i)), PopupDecision::Open) << i;
  }
  EXPECT_EQ(decide_popup(true, click, budget, start + seconds(9)), PopupDecision::RefusedTooMany);
  // A refused request spends nothing: once the first one is 10 s old, one more opens.
  EXPECT_EQ(decide_popup(true, click, budget, start + seconds(10)), PopupDecision::Open);
  EXPECT_EQ(decide_popup(true, click, budget, start + seconds(10)), PopupDecision::RefusedTooMany);
  // Requests refused for other reasons spend nothing either.
  PopupBudget other;
  for (int i = 0; i < 10; ++i) {
    // A web page with new_window off is refused as not blank. Ten of these would exhaust the
    // budget if refusals were charged to it.
    decide_popup(false, click, other, start);
  }
  EXPECT_EQ(decide_popup(true, click, other, start), PopupDecision::Open);
}

// The title is the host without port or path; a text that yields no host is shown whole, fragment
// included.
TEST(PopupPolicy, Title) {
  EXPECT_EQ(popup_title("https://accounts.example:8443/o/auth?x=1"), "accounts.example");
  EXPECT_EQ(popup_title("about:blank"), "about:blank");
  EXPECT_EQ(popup_title("about:blank#frag"), "about:blank#frag");
  EXPECT_EQ(popup_title("not a url"), "not a url");
}

// The window closes when three things hold together: it is a popup, it has shown nothing but a
// blank page, and its opener is still open. If one of them fails, it stays.
TEST(PopupPolicy, WindowOfAWebViewDownload) {
  struct Case {
    const char* what;
    bool popup;
    // The address of the page the window has loaded so far; an empty string stands for none yet.
    const char* committed;
    bool opener_open;
    DownloadWindow expected;
  };
  const Case cases[] = {
      {"a popup whose first load is the download", true, "", true, DownloadWindow::ClosesForOpener},
      {"a popup that only had the initial blank page", true, "about:blank", true,
       DownloadWindow::ClosesForOpener},
      {"blank with a fragment is still blank", true, "about:blank#x", true,
       DownloadWindow::ClosesForOpener},
      {"a popup showing a page of its own", true, "http://kivo.test/files.html", true,
       DownloadWindow::Stays},
      {"another about page is a document", true, "about:srcdoc", true, DownloadWindow::Stays},
      {"the opener has gone: closing would end the app", true, "", false, DownloadWindow::Stays},
      {"the main window before its first page", false, "", true, DownloadWindow::Stays},
      {"the main window", false, "http://kivo.test/", true, DownloadWindow::Stays},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(download_window(c.popup, c.committed, c.opener_open), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kivo
