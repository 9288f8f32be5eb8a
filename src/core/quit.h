// How windows close and how the app quits. Every close and every quit asks
// the page first (its beforeunload may object, and the user then decides),
// one window at a time; a page that gives no answer within
// kCloseAnswerTimeout is closed anyway. "Stay" on a window's page keeps
// that window; during a quit it cancels the whole quit and every window not
// yet closed stays. This is the rule alone: the backend reports what
// happened and carries out the step it gets back.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// How long a page may take to let its window go or to object, before the
// window is closed without its answer (a busy beforeunload, a web process
// that hangs). The user's own answer in the dialog has no limit.
inline constexpr std::chrono::seconds kCloseAnswerTimeout{5};

struct CloseStep {
  enum class Kind {
    Nothing,
    // Ask the page of `label` to close (beforeunload) and start the timer.
    Ask,
    // Close `label` without its page's answer.
    Force,
    // Every window of the quit is gone: end the app.
    Quit,
  };
  Kind kind = Kind::Nothing;
  std::string label;

  bool operator==(const CloseStep&) const = default;
};

class Closing {
 public:
  // A close request of one window (title bar, keys, a page call). It waits
  // behind the window being asked; a quit takes care of every window.
  CloseStep close_window(std::string label);
  // A quit: every window in `labels`, in that order, after the window being
  // asked now (if any). A quit already under way is not started again.
  CloseStep quit(std::vector<std::string> labels);
  // The page of `label` objects: the user is asked now, without a limit.
  void page_objected(std::string_view label);
  // The user chose to stay on the page of `label`.
  CloseStep stayed(std::string_view label);
  // The window `label` is gone, for whatever reason.
  CloseStep closed(std::string_view label);
  // The timer of `label` ran out.
  CloseStep timed_out(std::string_view label);

  bool quitting() const { return quitting_; }
  // The window whose page is being asked, if any.
  const std::optional<std::string>& asking() const { return asking_; }
  // Whether the timer runs: a page is asked and has not objected yet.
  bool waits_for_page() const { return asking_.has_value() && !objected_; }

 private:
  CloseStep next();

  std::optional<std::string> asking_;
  bool objected_ = false;
  std::deque<std::string> pending_;
  bool quitting_ = false;
};

}  // namespace kivo
