// Rules of the app's windows that need no display: what a window loads
// first, what a finished page load does to a window's visibility, and what
// the visibility toggle does.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kivo {

inline constexpr std::string_view kMainLabel = "kivo";
inline constexpr std::string_view kFurtherLabelPrefix = "kivo-";

// The URI of the packaged page that `text` names ("index.html" ->
// "kivo://localhost/index.html"); the start page of the local pages when
// `text` leaves the app's own scheme and host.
std::string local_page_uri(std::string_view text);

// What a window's web view loads first. `initial` is either a URL handed
// over as such (a popup's request, a restored last URL) or the configured
// `url` text. An http(s) URL is remote, whatever `url_type` says; another
// URL handed over as such (a popup's about:blank) loads as it is;
// configured text that is no http(s) URL names a packaged local page.
struct StartUrl {
  std::string uri;
  bool remote = false;
};
StartUrl resolve_start_url(std::string_view initial, bool given_as_url);

// What a finished page load does to its window. Pages of the "about"
// scheme never count. The main window is revealed once, unless the app
// starts hidden in the tray; a further window or popup that is not visible
// is shown and focused.
enum class PageLoadReaction { Nothing, RevealMain, ShowAndFocus };
PageLoadReaction page_load_reaction(std::string_view label, std::string_view url,
                                    bool starts_hidden, bool window_visible);

// One window as the visibility toggle (the tray's Activate, the activation
// shortcut) sees it: shown (mapped), minimised as the display server
// reports it, and focused (the active window of the desktop).
struct WindowPresence {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
};

// Whether the person sees the window. An X11 window manager reports a
// minimised window; a Wayland compositor never does (a minimised window
// stays mapped there), so without that report a window that lacks the
// focus counts as out of sight: minimised, or under other windows.
bool counts_as_shown(const WindowPresence& window, bool minimized_reported);

// The toggle hides every window when one of them counts as shown, and
// shows them all otherwise.
enum class VisibilityToggle { HideAll, ShowAll };
VisibilityToggle visibility_toggle(std::span<const WindowPresence> windows, bool minimized_reported);

// Whether showing the window has to map it anew (hide, then show). Where
// no minimised state is reported (Wayland), a mapped window without the
// focus may be minimised, and the compositor brings it back and focuses it
// only for an activation token of a user action, which a tray click or a
// second start does not give; a window mapped anew is focused as any new
// window.
bool shows_by_mapping_anew(const WindowPresence& window, bool minimized_reported);

}  // namespace kivo
