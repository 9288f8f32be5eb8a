/*
 * Applies the new-window rules as plain functions over parsed URLs. decide_popup runs the checks
 * that need no state first, so a refused request leaves the caller's PopupBudget as it was.
 */
#include "core/popups.h"

#include "core/url.h"

namespace kivo {

// Times are appended in call order, so the oldest is at the front and expiry can stop at the first
// recent one. With popups taken at 0, 1, 2, 3 and 4 s, a call at 9 s is refused; at 10 s the first
// has expired and the call succeeds.
bool PopupBudget::take(SteadyTime now) {
  while (!opened_.empty() && now - opened_.front() >= kPopupWindow) opened_.pop_front();
  if (opened_.size() >= kMaxPopups) return false;
  opened_.push_back(now);
  return true;
}

namespace {

bool is_blank(std::string_view text) {
  Result<Url> url = Url::parse(text);
  return url && url->scheme() == "about" && url->path() == "blank";
}

}  // namespace

PopupDecision decide_popup(bool new_window, const PopupRequest& request, PopupBudget& budget,
                           SteadyTime now) {
  if (!request.user_gesture && !request.from_top_document) {
    return PopupDecision::RefusedWithoutGesture;
  }
  if (!new_window && !is_blank(request.url)) return PopupDecision::RefusedNotBlank;
  if (!budget.take(now)) return PopupDecision::RefusedTooMany;
  return PopupDecision::Open;
}

std::string popup_title(std::string_view text) {
  Result<Url> url = Url::parse(text);
  if (url && url->has_host() && !url->host().empty()) return url->host();
  return url ? url->href() : std::string(text);
}

DownloadWindow download_window(bool popup, std::string_view committed_url, bool opener_open) {
  if (!popup || !opener_open) return DownloadWindow::Stays;
  if (!committed_url.empty() && !is_blank(committed_url)) return DownloadWindow::Stays;
  return DownloadWindow::ClosesForOpener;
}

}  // namespace kivo
