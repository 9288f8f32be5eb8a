// Camera, microphone and screen access of the app's own documents: which
// document may ask at all, what a remembered answer decides, the text of
// the window's prompt, and the file that remembers the user's answers per
// origin and kind. Plain rules and file I/O, no GTK.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.h"
#include "core/result.h"

namespace kivo {

inline constexpr std::string_view kMediaPermissionsFile = "media-permissions.json";
// The app writes a few hundred bytes per origin; anything larger is not its.
inline constexpr std::size_t kMediaPermissionsLimit = 256 * 1024;
// The most origins the file may name: the app's own origins are a handful.
inline constexpr std::size_t kMaxMediaOrigins = 256;

enum class MediaKind { Camera, Microphone, Screen };
enum class MediaAnswer { Allow, Deny };

// The kinds one engine request asks for, in the order camera, microphone,
// screen. A screen request is one of its own: sound that comes with a shared
// screen is part of sharing the screen.
std::vector<MediaKind> requested_kinds(bool audio, bool video, bool display);

// The origin that a request of the window's committed document speaks for:
// that of an app document (the bridge origins: the app's local content and
// the origins of its web window entries), never of an engine error page.
// Nothing for any other document: such a request is denied without asking.
std::optional<std::string> media_requester(const BridgeOrigins& origins,
                                           const DocumentState& document);

// The remembered answers by origin and kind.
class MediaPermissions {
 public:
  std::optional<MediaAnswer> answer(std::string_view origin, MediaKind kind) const;
  void remember(std::string_view origin, MediaKind kind, MediaAnswer answer);
  bool empty() const { return answers_.empty(); }
  const std::map<std::string, std::map<MediaKind, MediaAnswer>, std::less<>>& answers() const {
    return answers_;
  }

 private:
  std::map<std::string, std::map<MediaKind, MediaAnswer>, std::less<>> answers_;
};

// What the app does with a request of `origin` for `kinds`. The engine
// grants a request whole or not at all, so a remembered Deny of any kind
// denies it, and it is allowed only when every kind is remembered as
// allowed; otherwise the user is asked for the kinds without an answer
// (`ask`), and an undecided kind is never granted without one.
struct MediaDecision {
  enum class Verdict { Allow, Deny, Ask };
  Verdict verdict = Verdict::Deny;
  std::vector<MediaKind> ask;
  friend bool operator==(const MediaDecision&, const MediaDecision&) = default;
};
MediaDecision decide_media(const MediaPermissions& remembered, std::string_view origin,
                           const std::vector<MediaKind>& kinds);

// The prompt's line for `origin` (its host and port are shown) asking for
// `kinds`: "<host> wants to use your camera", "... your microphone",
// "... your camera and microphone", "<host> wants to share your screen".
std::string media_prompt_text(std::string_view origin, const std::vector<MediaKind>& kinds);

// {"origins": {"<origin>": {"camera": "allow", "microphone": "deny"}}}
std::string serialize_media_permissions(const MediaPermissions& permissions);
// Anything the app would not have written (not JSON, another shape, an
// unknown kind or answer, an origin that is no http(s) or kivo origin, more
// than kMaxMediaOrigins origins) is an error: the file is refused whole.
Result<MediaPermissions> parse_media_permissions(std::string_view text);

// Reads the file at `file`. A missing file gives nothing without a message;
// a damaged one is reported through `report` as one line ("[Kivo] Could not
// read the media permissions: ...") and reads as empty, so every request is
// asked anew.
MediaPermissions read_media_permissions(const std::filesystem::path& file,
                                        void (*report)(std::string_view line));
// Writes the file atomically with mode 0600, creating its folder.
Status save_media_permissions(const std::filesystem::path& file,
                              const MediaPermissions& permissions);

}  // namespace kivo
