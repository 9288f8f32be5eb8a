#include "linux/closing.h"

#include <chrono>
#include <utility>

#include "core/window_rules.h"
#include "linux/app_window.h"
#include "linux/window_registry.h"
#include "glib/gutil.h"

namespace kivo {

CloseCoordinator::CloseCoordinator(WindowRegistry& windows, std::function<void()> quit)
    : windows_(windows), quit_(std::move(quit)) {}

CloseCoordinator::~CloseCoordinator() { stop_timer(); }

void CloseCoordinator::close_window(AppWindow& window) { run(closing_.close_window(window.label())); }

void CloseCoordinator::quit(std::vector<std::string> labels) { run(closing_.quit(std::move(labels))); }

bool CloseCoordinator::takes(const AppWindow& window) const {
  return closing_.quitting() || closing_.asking() == window.label();
}

void CloseCoordinator::closed(const std::string& label) {
  if (closing_.asking() == label) stop_timer();
  run(closing_.closed(label));
}

void CloseCoordinator::stop_timer() {
  if (timer_) g_source_remove(std::exchange(timer_, 0u));
}

// Each step may close a window at once (a page without beforeunload, a dead
// web process), which comes back here through `closed` before the call
// that caused it returns; so nothing is touched after it.
void CloseCoordinator::run(CloseStep step) {
  switch (step.kind) {
    case CloseStep::Kind::Nothing:
      return;
    case CloseStep::Kind::Quit:
      stop_timer();
      quit_();
      return;
    case CloseStep::Kind::Force: {
      log_line("[Kivo] The page of window '" + step.label + "' did not answer the close request within " +
               std::to_string(kCloseAnswerTimeout.count()) + " s; closing it anyway");
      stop_timer();
      if (AppWindow* window = windows_.find(step.label)) {
        window->dismiss();
      } else {
        run(closing_.closed(step.label));
      }
      return;
    }
    case CloseStep::Kind::Ask: {
      AppWindow* window = windows_.find(step.label);
      if (!window) {
        run(closing_.closed(step.label));
        return;
      }
      stop_timer();
      timer_ = run_after(static_cast<guint>(std::chrono::milliseconds(kCloseAnswerTimeout).count()),
                         [this, label = step.label] {
                           timer_ = 0;
                           run(closing_.timed_out(label));
                         });
      webkit_web_view_try_close(window->view());
      return;
    }
  }
}

void CloseCoordinator::stayed(const std::string& label) { run(closing_.stayed(label)); }

namespace {

// One dialog's answer to one beforeunload; it holds the engine's dialog
// until the user decides or the dialog goes with its window.
struct LeaveQuestion {
  CloseCoordinator* coordinator;
  std::string label;
  WebKitScriptDialog* dialog;
  bool answered = false;
};

void answer(LeaveQuestion& question, bool leave) {
  if (question.answered) return;
  question.answered = true;
  webkit_script_dialog_confirm_set_confirmed(question.dialog, leave);
  webkit_script_dialog_close(question.dialog);
  webkit_script_dialog_unref(question.dialog);
}

}  // namespace

void CloseCoordinator::confirm_leave(AppWindow& window, WebKitScriptDialog* dialog) {
  closing_.page_objected(window.label());
  if (!closing_.waits_for_page()) stop_timer();
  // A window in the tray is shown, so the user sees the page in question.
  if (!counts_as_shown(window.presence(), display_reports_minimized())) window.show(Focus::Take);

  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* message = gtk_message_dialog_new(window.gtk_window(), flags, GTK_MESSAGE_QUESTION,
                                              GTK_BUTTONS_NONE, "%s", kLeavePageText);
  gtk_window_set_title(GTK_WINDOW(message), kLeavePageTitle);
  // Stay is the default and Escape (or closing the dialog) means Stay too,
  // so nothing is lost by accident.
  gtk_dialog_add_button(GTK_DIALOG(message), "_Stay", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(message), "_Leave", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(message), GTK_RESPONSE_CANCEL);

  // The question goes with the dialog's "destroy" handler, after that
  // handler ran.
  auto* question =
      static_cast<LeaveQuestion*>(box(LeaveQuestion{this, window.label(), webkit_script_dialog_ref(dialog)}));
  g_signal_connect(message, "response", G_CALLBACK(+[](GtkDialog* message, int response, gpointer data) {
    auto* question = static_cast<LeaveQuestion*>(data);
    const bool leave = response == GTK_RESPONSE_ACCEPT;
    const bool was_open = !question->answered;
    answer(*question, leave);
    CloseCoordinator* coordinator = question->coordinator;
    const std::string label = question->label;
    gtk_widget_destroy(GTK_WIDGET(message));  // frees `question`
    if (was_open && !leave) coordinator->stayed(label);
  }), question);
  // A dialog that goes with its window without an answer keeps the page.
  g_signal_connect_data(message, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
    answer(*static_cast<LeaveQuestion*>(data), false);
  }), question, boxed_closure_destroy<LeaveQuestion>, GConnectFlags(0));
  gtk_widget_show_all(message);
  if (GtkWidget* stay = gtk_dialog_get_widget_for_response(GTK_DIALOG(message), GTK_RESPONSE_CANCEL)) {
    gtk_widget_grab_focus(stay);
  }
}

}  // namespace kivo
