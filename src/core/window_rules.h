// Rules of the app's windows that need no display: what a window loads
// first, and what a finished page load does to a window's visibility.
#pragma once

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

}  // namespace kivo
