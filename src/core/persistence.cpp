#include "core/persistence.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "core/json.h"
#include "core/utf8.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

bool is_web_scheme(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

template <class T>
void read_optional(const Json& object, const char* key, std::optional<T>& out) {
  auto it = object.find(key);
  if (it == object.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) out = it->template get<bool>();
  } else {
    if (it->is_number_integer()) out = it->template get<T>();
  }
}

template <class T>
void write_optional(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

}  // namespace

std::optional<Url> usable_last_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url || !is_web_scheme(*url)) return std::nullopt;
  return std::move(url).value();
}

std::optional<Url> read_last_url(const fs::path& dir, void (*report)(std::string_view)) {
  std::ifstream in(dir / kLastUrlFile, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::nullopt;
    report(std::string("[Kivo] Could not read the last URL: ") + std::strerror(errno));
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    report("[Kivo] Could not read the last URL: read error");
    return std::nullopt;
  }
  std::string text = content.str();
  if (!utf8::valid(text)) {
    report("[Kivo] Could not read the last URL: stream did not contain valid UTF-8");
    return std::nullopt;
  }
  return usable_last_url(text);
}

Status write_file_atomically(const fs::path& path, std::string_view data) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("Can't create dir " + path.parent_path().string() + ": " + ec.message());
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(temp.string() + ": " + std::strerror(errno));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      return fail(temp.string() + ": write failed");
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(path.string() + ": " + ec.message());
  }
  return {};
}

Result<bool> save_last_url(const fs::path& dir, std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed || !is_web_scheme(*parsed)) return false;
  auto written = write_file_atomically(dir / kLastUrlFile, url);
  if (!written) return fail(written.error());
  return true;
}

StateFlags StateFlags::for_fullscreen(bool fullscreen) {
  StateFlags flags;
  if (fullscreen) {
    flags.fullscreen = true;
  } else {
    flags.size = flags.position = flags.maximized = flags.decorations = true;
  }
  return flags;
}

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  auto json = parse_json_strict(text);
  if (!json || !json->is_object()) return states;
  for (const auto& [label, entry] : json->items()) {
    if (!entry.is_object()) continue;
    WindowState state;
    read_optional(entry, "width", state.width);
    read_optional(entry, "height", state.height);
    read_optional(entry, "x", state.x);
    read_optional(entry, "y", state.y);
    read_optional(entry, "maximized", state.maximized);
    read_optional(entry, "visible", state.visible);
    read_optional(entry, "decorated", state.decorated);
    read_optional(entry, "fullscreen", state.fullscreen);
    states[label] = state;
  }
  return states;
}

WindowStates read_window_states(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return parse_window_states(content.str());
}

std::string serialize_window_states(const WindowStates& states) {
  Json json = Json::object();
  for (const auto& [label, state] : states) {
    Json entry = Json::object();
    write_optional(entry, "width", state.width);
    write_optional(entry, "height", state.height);
    write_optional(entry, "x", state.x);
    write_optional(entry, "y", state.y);
    write_optional(entry, "maximized", state.maximized);
    write_optional(entry, "visible", state.visible);
    write_optional(entry, "decorated", state.decorated);
    write_optional(entry, "fullscreen", state.fullscreen);
    json[label] = entry;
  }
  return json.dump(2);
}

WindowState merge_window_state(const WindowState& previous, const WindowState& current,
                               const StateFlags& flags) {
  WindowState out = previous;
  if (flags.size) out.width = current.width, out.height = current.height;
  if (flags.position) out.x = current.x, out.y = current.y;
  if (flags.maximized) out.maximized = current.maximized;
  if (flags.visible) out.visible = current.visible;
  if (flags.decorations) out.decorated = current.decorated;
  if (flags.fullscreen) out.fullscreen = current.fullscreen;
  return out;
}

WindowState restorable_state(const WindowState& saved, const StateFlags& flags) {
  WindowState out;
  return merge_window_state(out, saved, flags);
}

}  // namespace kivo
