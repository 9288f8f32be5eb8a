// The new-window policy: which popup requests of a page become app windows,
// and what those windows are titled. Pure rules; the clock is passed in.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace kivo {

using SteadyTime = std::chrono::steady_clock::time_point;

// At most kMaxPopups windows per opener within kPopupWindow; a page that
// opens windows in a loop gets no more than that.
class PopupBudget {
 public:
  static constexpr size_t kMaxPopups = 5;
  static constexpr std::chrono::seconds kPopupWindow{10};
  // Records one popup at `now` and answers true, or answers false when the
  // budget is spent (nothing is recorded then).
  bool take(SteadyTime now);

 private:
  std::deque<SteadyTime> opened_;
};

struct PopupRequest {
  std::string_view url;  // the requested URL, as the engine gives it
  bool user_gesture = false;
  // The opener's top document said through its own bridge that it is
  // opening a popup right now (see the bridge's popup signal).
  bool from_top_document = false;
};

enum class PopupDecision {
  Open,
  // Without new_window only a blank popup opens: sign-in flows open one and
  // set its location later.
  RefusedNotBlank,
  // No user gesture and not the top document's own call: frames (ads,
  // embeds) never open windows by themselves.
  RefusedWithoutGesture,
  RefusedTooMany,
};

// Decides a request. The budget is spent only by a request that opens.
PopupDecision decide_popup(bool new_window, const PopupRequest& request, PopupBudget& budget,
                           SteadyTime now);

// The popup's title: the host of its URL, or the whole URL text when it has
// none ("about:blank").
std::string popup_title(std::string_view url);

// A web-view download started by a window. A popup whose first navigation
// turned into a download would stay behind blank, titled with the host
// (browsers close such a tab): it closes and its opener shows the
// download's messages. It stays when it has shown a document of its own
// (nothing but the initial "about:blank" counts as none), when it is no
// popup, or when its opener is gone (closing the last window would end the
// app and the download with it).
enum class DownloadWindow { Stays, ClosesForOpener };
DownloadWindow download_window(bool popup, std::string_view committed_url, bool opener_open);

}  // namespace kivo
