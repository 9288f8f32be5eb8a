/*
 * Decides whether a document may use the camera, microphone or screen, and keeps the user's
 * answers in a JSON file. The engine's flags become a list of kinds, the document's URL becomes an
 * origin key, and the answers remembered under that key give allow, deny or a list of kinds to ask
 * about. The key ties the steps together: answers are stored and looked up by its exact text, so
 * the parser accepts a key only in the form that the origin rule itself produces. A file that
 * cannot be read or parsed leaves an empty set of answers.
 */
#include "core/media_permissions.h"

#include <algorithm>

#include "core/access.h"
#include "core/json.h"
#include "core/persistence.h"
#include "core/url.h"
#include "core/utf8.h"

namespace kivo {
namespace {

// Searched in both directions, so a name that is written is also understood on reading. A new kind
// needs a row here: without one it would be written under an empty key, and the parser would then
// refuse the whole file.
constexpr std::pair<MediaKind, std::string_view> kKindNames[] = {
    {MediaKind::Camera, "camera"},
    {MediaKind::Microphone, "microphone"},
    {MediaKind::Screen, "screen"},
};

std::string_view kind_name(MediaKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "";
}

std::optional<MediaKind> kind_named(std::string_view name) {
  for (const auto& [kind, text] : kKindNames) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

// The key of a document's origin: the app's own scheme has no web origin of
// its own and is named by scheme and host, as the bridge origins name it.
std::optional<std::string> origin_key(const Url& url) {
  if (url.scheme() == kLocalScheme) {
    if (!is_local_content(url)) return std::nullopt;
    return url.scheme() + "://" + url.host();
  }
  if (url.scheme() != "http" && url.scheme() != "https") return std::nullopt;
  return url.origin();
}

bool contains(const std::vector<MediaKind>& kinds, MediaKind kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

std::vector<MediaKind> requested_kinds(bool audio, bool video, bool display) {
  if (display) return {MediaKind::Screen};
  std::vector<MediaKind> kinds;
  if (video) kinds.push_back(MediaKind::Camera);
  if (audio) kinds.push_back(MediaKind::Microphone);
  return kinds;
}

std::optional<std::string> media_requester(const BridgeOrigins& origins,
                                           const DocumentState& document) {
  // The document check takes the URL as text; the parse after it serves to derive the key, and a
  // URL that fails there has no requester either.
  if (document.error_page || !is_app_document(origins, document.url)) return std::nullopt;
  Result<Url> url = Url::parse(document.url);
  if (!url) return std::nullopt;
  return origin_key(*url);
}

// No value means undecided, whether the origin is unknown or just this kind of it. Callers must
// keep that apart from a stored Deny.
std::optional<MediaAnswer> MediaPermissions::answer(std::string_view origin, MediaKind kind) const {
  auto entry = answers_.find(origin);
  if (entry == answers_.end()) return std::nullopt;
  auto found = entry->second.find(kind);
  if (found == entry->second.end()) return std::nullopt;
  return found->second;
}

void MediaPermissions::remember(std::string_view origin, MediaKind kind, MediaAnswer answer) {
  auto entry = answers_.find(origin);
  // The lookup takes the view as it is; a string is built only for an origin not yet present. A
  // later answer for the same kind replaces the earlier one.
  if (entry == answers_.end()) entry = answers_.emplace(std::string(origin), std::map<MediaKind, MediaAnswer>{}).first;
  entry->second[kind] = answer;
}

MediaDecision decide_media(const MediaPermissions& remembered, std::string_view origin,
                           const std::vector<MediaKind>& kinds) {
  // Without this check an empty request would leave the loop with nothing undecided and be
  // allowed.
  if (kinds.empty()) return {MediaDecision::Verdict::Deny, {}};
  std::vector<MediaKind> undecided;
  for (MediaKind kind : kinds) {
    const std::optional<MediaAnswer> answer = remembered.answer(origin, kind);
    // Ends the loop even when earlier kinds were undecided: camera unanswered and microphone
    // denied gives Deny with an empty ask list, so the user gets no question whose answer could
    // not change the outcome.
    if (answer == MediaAnswer::Deny) return {MediaDecision::Verdict::Deny, {}};
    if (!answer) undecided.push_back(kind);
  }
  if (undecided.empty()) return {MediaDecision::Verdict::Allow, {}};
  return {MediaDecision::Verdict::Ask, std::move(undecided)};
}

std::string media_prompt_text(std::string_view origin, const std::vector<MediaKind>& kinds) {
  Result<Url> url = Url::parse(origin);
  const std::string host = url && url->has_host() ? url->host_and_port() : std::string(origin);
  if (contains(kinds, MediaKind::Screen)) return host + " wants to share your screen";
  const bool camera = contains(kinds, MediaKind::Camera);
  const bool microphone = contains(kinds, MediaKind::Microphone);
  // Expects at least one kind, which the list of an Ask decision has; an empty list would read as
  // "microphone".
  const char* what = camera && microphone ? "camera and microphone" : camera ? "camera" : "microphone";
  return host + " wants to use your " + what;
}

std::string serialize_media_permissions(const MediaPermissions& permissions) {
  OrderedJson origins = OrderedJson::object();
  // Both maps iterate in sorted order, so equal answers give equal text however they were
  // remembered.
  for (const auto& [origin, kinds] : permissions.answers()) {
    OrderedJson entry = OrderedJson::object();
    for (const auto& [kind, answer] : kinds) {
      entry[std::string(kind_name(kind))] = answer == MediaAnswer::Allow ? "allow" : "deny";
    }
    origins[origin] = std::move(entry);
  }
  OrderedJson json = OrderedJson::object();
  json["origins"] = std::move(origins);
  return json.dump(2) + "\n";
}

Result<MediaPermissions> parse_media_permissions(std::string_view text) {
  if (!utf8::valid(text)) return fail("not UTF-8");
  auto json = parse_ordered_json_strict(text);
  if (!json) return fail(json.error());
  if (!json->is_object()) return fail("not a JSON object");
  auto origins = json->find("origins");
  if (origins == json->end() || !origins->is_object()) return fail("no object \"origins\"");
  if (origins->size() > kMaxMediaOrigins) {
    return fail("more than " + std::to_string(kMaxMediaOrigins) + " origins");
  }
  MediaPermissions out;
  for (auto it = origins->begin(); it != origins->end(); ++it) {
    Result<Url> url = Url::parse(it.key());
    const std::optional<std::string> key = url ? origin_key(*url) : std::nullopt;
    if (!key || *key != it.key()) return fail("not an origin: " + it.key());
    if (!it.value().is_object()) return fail("the answers of " + it.key() + " are not a JSON object");
    for (auto answer = it.value().begin(); answer != it.value().end(); ++answer) {
      const std::optional<MediaKind> kind = kind_named(answer.key());
      if (!kind) return fail("an unknown kind of " + it.key());
      if (*answer == "allow") {
        out.remember(*key, *kind, MediaAnswer::Allow);
      } else if (*answer == "deny") {
        out.remember(*key, *kind, MediaAnswer::Deny);
      } else {
        // Answers already collected in `out` are dropped with this return, so a caller does not
        // get half a file.
        return fail("an answer of " + it.key() + " that is neither \"allow\" nor \"deny\"");
      }
    }
  }
  return out;
}

MediaPermissions read_media_permissions(const std::filesystem::path& file,
                                        void (*report)(std::string_view line)) {
  auto content = read_regular_file(file, kMediaPermissionsLimit);
  if (!content) {
    // The line is a view of a temporary string, so `report` must copy it if it keeps it beyond the
    // call. It is called without a check and must not be null.
    report("[Kivo] Could not read the media permissions: " + content.error());
    return {};
  }
  if (!*content) return {};
  auto permissions = parse_media_permissions(**content);
  if (!permissions) {
    report("[Kivo] Could not read the media permissions: " + file.string() + ": " +
           permissions.error());
    return {};
  }
  return std::move(permissions).value();
}

// Writes the complete set in place of the old file, so `permissions` must also hold the answers
// read earlier, not just the new one.
Status save_media_permissions(const std::filesystem::path& file,
                              const MediaPermissions& permissions) {
  return write_file_atomically(file, serialize_media_permissions(permissions),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace kivo
