#include "linux/media_access.h"

#include <memory>
#include <utility>

namespace kivo {

const MediaPermissions& MediaStore::permissions() {
  if (!permissions_) permissions_ = read_media_permissions(file_, log_line);
  return *permissions_;
}

void MediaStore::remember(const std::string& origin, const std::vector<MediaKind>& kinds,
                          MediaAnswer answer) {
  permissions();
  for (MediaKind kind : kinds) permissions_->remember(origin, kind, answer);
  // The answer holds for this run even when it cannot be kept.
  if (Status saved = save_media_permissions(file_, *permissions_); !saved) {
    log_line("[Kivo] Could not save the media permissions: " + saved.error());
  }
}

MediaPrompt::MediaPrompt(MediaStore& store) : store_(store) {}

MediaPrompt::~MediaPrompt() {
  if (bar_) {
    g_signal_handlers_disconnect_by_data(bar_, this);
    g_object_remove_weak_pointer(G_OBJECT(bar_), reinterpret_cast<gpointer*>(&bar_));
  }
  if (checking_) g_cancellable_cancel(checking_.get());
  if (pending_) webkit_permission_request_deny(pending_.get());
}

GtkWidget* MediaPrompt::wrap(GtkWidget* view) {
  view_ = view;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Mnemonics: Alt+A and Alt+D answer from the keyboard while the bar shows.
  bar_ = gtk_info_bar_new_with_buttons("_Allow", GTK_RESPONSE_ACCEPT, "_Deny", GTK_RESPONSE_REJECT,
                                       nullptr);
  g_object_add_weak_pointer(G_OBJECT(bar_), reinterpret_cast<gpointer*>(&bar_));
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_QUESTION);
  // The bar shows only while it asks, whatever shows the window's widgets.
  gtk_widget_set_no_show_all(bar_, TRUE);
  label_ = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label_), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), label_);
  gtk_widget_show(label_);
  g_signal_connect(bar_, "response", G_CALLBACK(+[](GtkInfoBar*, gint response, gpointer data) {
                     static_cast<MediaPrompt*>(data)->answer(
                         response == GTK_RESPONSE_ACCEPT ? MediaAnswer::Allow : MediaAnswer::Deny);
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_widget_show(box);
  return box;
}

namespace {

// The engine's request names no frame: a frame of another origin that the
// top document gave a media feature through its `allow` attribute asks in
// the top document's name. Only the top document can give the features
// (a frame's own owner element is the top document's), so the app asks it,
// in a world of the app's own that no page script reaches, whether any of
// its frames carries a media feature in `allow`; while one does, every
// media request of the window is denied without asking.
constexpr const char* kMediaWorld = "kivo-media";
constexpr std::string_view kDelegationCheck =
    "Array.prototype.some.call(document.querySelectorAll('iframe[allow], frame[allow]'), "
    "(f) => /(?:^|;)\\s*(camera|microphone|display-capture)(?=[\\s;]|$)/i.test(f.getAttribute('allow')))";

}  // namespace

struct MediaPrompt::Check {
  MediaPrompt* prompt;
  GPtr<GCancellable> cancellable;
  GPtr<WebKitPermissionRequest> request;
  std::string origin;
  std::vector<MediaKind> kinds;
};

void MediaPrompt::on_request(WebKitUserMediaPermissionRequest* request,
                             const std::optional<std::string>& requester) {
  auto* permission = WEBKIT_PERMISSION_REQUEST(request);
  std::vector<MediaKind> kinds =
      requested_kinds(webkit_user_media_permission_is_for_audio_device(request) != FALSE,
                      webkit_user_media_permission_is_for_video_device(request) != FALSE,
                      webkit_user_media_permission_is_for_display_device(request) != FALSE);
  if (!requester || kinds.empty() || checking_ || pending_ || !bar_ || !view_) {
    webkit_permission_request_deny(permission);
    return;
  }
  checking_ = GPtr<GCancellable>::adopt(g_cancellable_new());
  auto* check = new Check{this, GPtr<GCancellable>::ref(checking_.get()),
                          GPtr<WebKitPermissionRequest>::ref(permission), *requester, std::move(kinds)};
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(view_), kDelegationCheck.data(), static_cast<gssize>(kDelegationCheck.size()),
      kMediaWorld, nullptr, checking_.get(),
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Check> check = unbox<Check>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        const bool delegates = !value || !jsc_value_is_boolean(value) || jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        const bool cancelled = g_cancellable_is_cancelled(check->cancellable.get());
        if (error) g_error_free(error);
        // A cancelled check belongs to a document or a window that is gone:
        // its request is denied and nothing else of it is touched.
        if (cancelled) {
          webkit_permission_request_deny(check->request.get());
          return;
        }
        check->prompt->checked(*check, delegates);
      },
      check);
}

void MediaPrompt::checked(Check& check, bool delegates) {
  checking_.reset();
  if (delegates) {
    log_line("[Kivo] Denied a camera or microphone request: the page gives these features to its frames");
    webkit_permission_request_deny(check.request.get());
    return;
  }
  decide(std::move(check.request), check.origin, check.kinds);
}

void MediaPrompt::decide(GPtr<WebKitPermissionRequest> request, const std::string& origin,
                         const std::vector<MediaKind>& kinds) {
  const MediaDecision decision = decide_media(store_.permissions(), origin, kinds);
  switch (decision.verdict) {
    case MediaDecision::Verdict::Allow:
      webkit_permission_request_allow(request.get());
      return;
    case MediaDecision::Verdict::Deny:
      webkit_permission_request_deny(request.get());
      return;
    case MediaDecision::Verdict::Ask:
      break;
  }
  pending_ = std::move(request);
  origin_ = origin;
  asking_ = decision.ask;
  requested_ = kinds;
  gtk_label_set_text(GTK_LABEL(label_), media_prompt_text(origin_, asking_).c_str());
  gtk_widget_show(bar_);
}

void MediaPrompt::document_changed() {
  if (checking_) g_cancellable_cancel(std::exchange(checking_, {}).get());
  if (!pending_) return;
  webkit_permission_request_deny(pending_.get());
  close_bar();
}

void MediaPrompt::answer(MediaAnswer answer) {
  if (!pending_) return;
  store_.remember(origin_, asking_, answer);
  // Decided again from the store: the kinds that were not asked were
  // remembered as allowed, so an Allow grants the request whole.
  const MediaDecision decision = decide_media(store_.permissions(), origin_, requested_);
  if (decision.verdict == MediaDecision::Verdict::Allow) {
    webkit_permission_request_allow(pending_.get());
  } else {
    webkit_permission_request_deny(pending_.get());
  }
  close_bar();
}

void MediaPrompt::close_bar() {
  pending_.reset();
  origin_.clear();
  asking_.clear();
  requested_.clear();
  if (bar_) gtk_widget_hide(bar_);
  if (view_) gtk_widget_grab_focus(view_);
}

}  // namespace kivo
