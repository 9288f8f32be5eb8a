/*
 * Decides what a window loads and when windows show or hide, from plain values passed in and
 * without touching a window. URL texts go through Url::parse first, so the choices rest on the
 * parsed scheme. visibility_toggle asks counts_as_shown about each window until one matches.
 */
#include "core/window_rules.h"

#include "core/access.h"
#include "core/url.h"

namespace kivo {

std::string local_page_uri(std::string_view text) {
  const std::string base = std::string(kLocalScheme) + "://" + std::string(kLocalHost) + "/";
  Result<Url> base_url = Url::parse(base);
  if (!base_url) return base;
  Result<Url> url = Url::parse(text, &*base_url);
  if (!url || !is_local_content(*url)) return base;
  return url->href();
}

StartUrl resolve_start_url(std::string_view initial, bool given_as_url) {
  Result<Url> url = Url::parse(initial);
  if (url && (url->scheme() == "http" || url->scheme() == "https")) return {url->href(), true};
  // Configured text such as "about:blank" does not stop here but goes on to local_page_uri.
  if (given_as_url && url) return {url->href(), false};
  return {local_page_uri(initial), false};
}

PageLoadReaction page_load_reaction(std::string_view label, std::string_view url,
                                    bool starts_hidden, bool window_visible) {
  Result<Url> parsed = Url::parse(url);
  if (parsed && parsed->scheme() == "about") return PageLoadReaction::Nothing;
  if (label == kMainLabel) {
    return starts_hidden ? PageLoadReaction::Nothing : PageLoadReaction::RevealMain;
  }
  if (label.starts_with(kFurtherLabelPrefix) && !window_visible) {
    return PageLoadReaction::ShowAndFocus;
  }
  return PageLoadReaction::Nothing;
}

bool counts_as_shown(const WindowPresence& window, bool minimized_reported) {
  if (!window.visible) return false;
  return minimized_reported ? !window.minimized : window.focused;
}

VisibilityToggle visibility_toggle(std::span<const WindowPresence> windows, bool minimized_reported) {
  for (const WindowPresence& window : windows) {
    if (counts_as_shown(window, minimized_reported)) return VisibilityToggle::HideAll;
  }
  // Also the answer for an empty list.
  return VisibilityToggle::ShowAll;
}

bool shows_by_mapping_anew(const WindowPresence& window, bool minimized_reported) {
  return !minimized_reported && window.visible && !window.focused;
}

}  // namespace kivo
