// Camera, microphone and screen requests of a window's page: the app's one
// store of the user's answers (media-permissions.json in the app config
// folder) and each window's prompt, a GtkInfoBar above its web view. The
// rules are in core/media_permissions.h. UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/media_permissions.h"
#include "glib/gutil.h"

namespace kivo {

// The remembered answers, read from their file at the first request and
// written back after each answer of the user.
class MediaStore {
 public:
  explicit MediaStore(std::filesystem::path file) : file_(std::move(file)) {}
  const MediaPermissions& permissions();
  void remember(const std::string& origin, const std::vector<MediaKind>& kinds, MediaAnswer answer);

 private:
  std::filesystem::path file_;
  std::optional<MediaPermissions> permissions_;
};

// One window's prompt. At most one request is asked at a time: one that
// arrives while the bar is open is denied, so the window never shows two
// bars and an answer always belongs to the request it was given for.
class MediaPrompt {
 public:
  explicit MediaPrompt(MediaStore& store);
  // Denies the request being asked: the window goes.
  ~MediaPrompt();
  MediaPrompt(const MediaPrompt&) = delete;
  MediaPrompt& operator=(const MediaPrompt&) = delete;

  // A vertical box of the (hidden) bar above `view`: the window's child.
  GtkWidget* wrap(GtkWidget* view);
  // A media request of the window's page; `requester` is the origin of the
  // committed app document (media_requester), nothing for any other
  // document, whose request is denied without asking.
  void on_request(WebKitUserMediaPermissionRequest* request, const std::optional<std::string>& requester);
  // The web view committed a new document: the request being asked was the
  // previous one's and is denied.
  void document_changed();

 private:
  struct Check;
  // The top document was asked whether it gave the media features to a
  // frame; `delegates` is its answer.
  void checked(Check& check, bool delegates);
  void decide(GPtr<WebKitPermissionRequest> request, const std::string& origin,
              const std::vector<MediaKind>& kinds);
  void answer(MediaAnswer answer);
  void close_bar();

  MediaStore& store_;
  GtkWidget* bar_ = nullptr;    // owned by the box, which the window owns
  GtkWidget* label_ = nullptr;  // the bar's line
  GtkWidget* view_ = nullptr;
  // The check of the request that came last, while it runs: cancelled when
  // the document changes or the window goes, which denies its request.
  GPtr<GCancellable> checking_;
  GPtr<WebKitPermissionRequest> pending_;
  std::string origin_;
  std::vector<MediaKind> asking_;
  std::vector<MediaKind> requested_;
};

}  // namespace kivo
