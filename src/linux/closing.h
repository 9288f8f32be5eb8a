// Closing windows and quitting through their pages: each close asks the
// page (webkit_web_view_try_close, which runs its beforeunload), a page that
// objects gets the app's own "Leave / Stay" dialog, and a page that gives no
// answer within kCloseAnswerTimeout is closed anyway. The order, the timer
// and what Stay cancels are the core rule Closing (src/core/quit.*). UI
// thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "core/quit.h"

namespace kivo {

class AppWindow;
class WindowRegistry;

// The text of the dialog, as the user reads it.
inline constexpr const char* kLeavePageText =
    "This page is asking you to confirm that you want to leave \u2014 information you've entered "
    "may not be saved.";
inline constexpr const char* kLeavePageTitle = "Leave page?";

class CloseCoordinator {
 public:
  // Closes the windows of `windows`; `quit` ends the app once every window
  // of a quit is gone.
  CloseCoordinator(WindowRegistry& windows, std::function<void()> quit);
  ~CloseCoordinator();
  CloseCoordinator(const CloseCoordinator&) = delete;
  CloseCoordinator& operator=(const CloseCoordinator&) = delete;

  // Asks the window's page, then closes the window.
  void close_window(AppWindow& window);
  // Asks every window in `labels` in turn, then quits; Stay cancels.
  void quit(std::vector<std::string> labels);
  bool quitting() const { return closing_.quitting(); }
  // Whether the window is being closed by this coordinator (asked now, or
  // part of a quit): its page's "close" then destroys it.
  bool takes(const AppWindow& window) const;
  // A page's beforeunload objects to leaving (a close or its own
  // navigation): the dialog, modal to the window, answers it.
  void confirm_leave(AppWindow& window, WebKitScriptDialog* dialog);
  // The window is destroyed.
  void closed(const std::string& label);

 private:
  void run(CloseStep step);
  void stop_timer();
  void stayed(const std::string& label);

  WindowRegistry& windows_;
  std::function<void()> quit_;
  Closing closing_;
  unsigned timer_ = 0;
};

}  // namespace kivo
