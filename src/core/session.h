// The further windows of a session: which of the app windows open at quit
// come back at the next start, and the file that lists them
// (`windows.json` beside `last-url.txt`). Pure rules and plain file I/O.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.h"
#include "core/persistence.h"
#include "core/result.h"
#include "core/url.h"

namespace kivo {

inline constexpr std::string_view kSessionFile = "windows.json";

// The most further windows a session keeps and reopens: a page that opened
// windows in a loop must not make every later start open them all again.
inline constexpr std::size_t kMaxSessionWindows = 8;

// Every URL at most kLastUrlLimit bytes, JSON escapes at most six bytes a
// byte, plus the labels and punctuation.
inline constexpr std::size_t kSessionFileLimit =
    kMaxSessionWindows * (6 * kLastUrlLimit + 256) + 256;

// The sign-in recognition of the page scripts (auth_matching.js), by host
// and path only: a sign-in address in a query or a fragment does not count.
bool is_sign_in_url(const Url& url);
// A popup is a sign-in popup when its window name is one that sign-in
// libraries give theirs, or its URL is a sign-in URL.
bool is_sign_in_popup(std::string_view url, std::string_view name);

// An app window as it is when the session is saved.
struct OpenWindow {
  std::string label;
  // The URL it shows, or the one its runtime page stands in for; empty when
  // it has none.
  std::string url;
  // Opened by a page (a popup of the new-window policy).
  bool popup = false;
  // Recognised as a sign-in popup when it opened.
  bool sign_in = false;
  // The committed document is the engine's page for a failed load.
  bool error_page = false;
};

// A window of the session file: its label when it was saved, and its URL.
struct SessionWindow {
  std::string label;
  std::string url;
  bool operator==(const SessionWindow&) const = default;
};

// The number of a further window's label ("kivo-12" -> 12); 0 for any other
// label, the main window's included.
std::size_t further_window_number(std::string_view label);

// Whether a URL may be reopened as a further window: http or https, at most
// kLastUrlLimit bytes, and of one of the app's own origins.
bool restorable_url(std::string_view url, const BridgeOrigins& origins);

// The windows to reopen at the next start, in the order of their labels'
// numbers, at most kMaxSessionWindows: further windows (never the main one,
// whose URL is last-url.txt's) with a restorable URL, except sign-in popups
// (by their mark, or a popup whose URL is a sign-in URL) and error pages.
std::vector<SessionWindow> session_windows(const std::vector<OpenWindow>& open,
                                           const BridgeOrigins& origins);

std::string serialize_session(const std::vector<SessionWindow>& windows);
// Parses the session file. Anything the app would not have written (not
// JSON, another shape, more than kMaxSessionWindows entries, a URL that is
// not http(s) or too long) is an error: the file is refused whole. Entries
// of origins that are no longer the app's are left out.
Result<std::vector<SessionWindow>> parse_session(std::string_view text,
                                                 const BridgeOrigins& origins);

// Reads <dir>/windows.json. A missing file gives nothing without a message;
// a damaged one is reported through `report` as one line ("[Kivo] Could not
// restore the windows: ...") and gives nothing.
std::vector<SessionWindow> read_session(const std::filesystem::path& dir,
                                        const BridgeOrigins& origins,
                                        void (*report)(std::string_view line));
// Writes <dir>/windows.json atomically, creating the folder.
Status save_session(const std::filesystem::path& dir, const std::vector<SessionWindow>& windows);

}  // namespace kivo
