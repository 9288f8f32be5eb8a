#include "core/persistence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/json.h"
#include "core/utf8.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

bool is_web_scheme(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// A missing key or a value that is not a boolean leaves out as it was, so the field stays unset
// instead of failing the whole entry.
void read_flag(const OrderedJson& object, const char* key, std::optional<bool>& out) {
  auto it = object.find(key);
  if (it != object.end() && it->is_boolean()) out = it->get<bool>();
}

// Any JSON number, clamped to [low, high]: a number read as `int` directly
// would wrap (4294968296 became 1000), and one beyond the 64-bit range is
// parsed as a floating-point value. Every integer outside the range clamps
// exactly, whatever precision the double conversion keeps.
void read_extent(const OrderedJson& object, const char* key, int low, int high,
                 std::optional<int>& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return;
  const double value = it->get<double>();
  // NaN has no place in the range: clamp would hand it on, and lround has no defined result for
  // it.
  if (std::isnan(value)) return;
  out = static_cast<int>(std::lround(std::clamp(value, static_cast<double>(low),
                                                static_cast<double>(high))));
}

template <class T>
void write_optional(OrderedJson& object, const char* key, const std::optional<T>& value) {
  // An unset field is left out of the object and not written as null, so reading it back gives an
  // unset field again.
  if (value) object[key] = *value;
}

// Owns one file descriptor and closes it on every way out of read_regular_file. Copying is deleted
// because two owners would close the same number twice; a negative value from a failed open is
// left alone.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Accepts only http and https, both when the URL is read and, through the same scheme check, when
// it is saved.
std::optional<Url> usable_last_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url || !is_web_scheme(*url)) return std::nullopt;
  return std::move(url).value();
}

Result<std::optional<std::string>> read_regular_file(const fs::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer. It changes nothing for a regular file.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    // A missing file is success with an empty optional, so callers can tell a first start from a
    // real error such as a denied permission.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(path.string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  // Asks about the open descriptor and not the path, so the type and size belong to the very file
  // that is read below, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return fail(path.string() + ": " + std::strerror(errno));
  const std::string too_large = path.string() + ": larger than " + std::to_string(limit) + " bytes";
  if (!S_ISREG(info.st_mode)) return fail(path.string() + ": not a regular file");
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit) return fail(too_large);
  // The file may grow while it is read: one byte more than the limit tells.
  std::string data(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    // A full buffer has to grow or be refused, because a read of zero bytes would look like the
    // end of the file. With a limit of 1000, a 600-byte file starts with 601 bytes. If it grows,
    // the buffer goes to min(1001, 1202) = 1001, and filling that proves the file is too large.
    if (filled == data.size()) {
      if (data.size() > limit) return fail(too_large);
      data.resize(std::min(limit + 1, data.size() * 2));
    }
    const ssize_t got = ::read(fd.get(), data.data() + filled, data.size() - filled);
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return fail(path.string() + ": " + std::strerror(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  data.resize(filled);
  return std::optional<std::string>(std::move(data));
}

// report is called without a check and must not be null. A missing file and a readable text that
// is no web URL both give nullopt without a report.
std::optional<Url> read_last_url(const fs::path& dir, void (*report)(std::string_view)) {
  auto content = read_regular_file(dir / kLastUrlFile, kLastUrlLimit);
  if (!content) {
    report("[Kivo] Could not read the last URL: " + content.error());
    return std::nullopt;
  }
  if (!*content) return std::nullopt;
  const std::string& text = **content;
  if (!utf8::valid(text)) {
    report("[Kivo] Could not read the last URL: stream did not contain valid UTF-8");
    return std::nullopt;
  }
  return usable_last_url(text);
}

Status write_file_atomically(const fs::path& path, std::string_view data,
                             std::optional<fs::perms> mode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("Can't create dir " + path.parent_path().string() + ": " + ec.message());
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(temp.string() + ": " + std::strerror(errno));
    if (mode) {
      fs::permissions(temp, *mode, fs::perm_options::replace, ec);
      if (ec) {
        out.close();
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail(temp.string() + ": " + ec.message());
      }
    }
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

// Gives true when the URL was written, false when it is no web URL and was skipped, and an error
// when it is too long or the write failed.
Result<bool> save_last_url(const fs::path& dir, std::string_view url) {
  // Checked before parsing: a page can make its URL as long as it likes
  // (history.replaceState with a huge fragment), and such a file would
  // only be refused on the next start.
  if (url.size() > kLastUrlLimit) {
    return fail("the URL is longer than " + std::to_string(kLastUrlLimit) + " bytes");
  }
  auto parsed = Url::parse(url);
  if (!parsed || !is_web_scheme(*parsed)) return false;
  // Stores the text as it was given, not the parsed form, so the length checked above is the
  // length of the file.
  auto written = write_file_atomically(dir / kLastUrlFile, url);
  if (!written) return fail(written.error());
  return true;
}

StateFlags StateFlags::for_fullscreen(bool fullscreen) {
  StateFlags flags;
  if (fullscreen) {
    // The saved size and position are left out of a fullscreen save, so the merge keeps the ones
    // to return to afterwards.
    flags.fullscreen = true;
  } else {
    flags.size = flags.position = flags.maximized = flags.decorations = true;
  }
  return flags;
}

// The pointer refers to an entry inside this object, so a later put or keep_recent may leave it
// dangling.
const WindowState* WindowStates::find(std::string_view label) const {
  for (const Entry& entry : entries_) {
    if (entry.first == label) return &entry.second;
  }
  return nullptr;
}

// Removes the old entry and appends the new one, so the last entry is the newest: a, b followed by
// putting a gives b, a. The arguments must not refer to stored entries, since the erase comes
// before the copy.
void WindowStates::put(std::string_view label, const WindowState& state) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.first == label; });
  entries_.emplace_back(std::string(label), state);
}

void WindowStates::keep_recent(std::string_view kept, std::size_t others) {
  std::size_t seen = 0;
  // Newest first, so the oldest of the others are the ones that go.
  for (auto it = entries_.rbegin(); it != entries_.rend();) {
    // The kept label is tested first and does not use up a place. For a, b, c, main with main kept
    // and one other allowed, c stays and b and a go.
    if (it->first == kept || ++seen <= others) {
      ++it;
    } else {
      // std::next(it).base() is the forward iterator to the element it refers to. erase returns
      // the position after that, and reversing this leads to the next older entry.
      it = std::make_reverse_iterator(entries_.erase(std::next(it).base()));
    }
  }
}

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  auto json = parse_ordered_json_strict(text);
  // Text that does not parse gives an empty set, so a damaged file costs the saved geometry and
  // not the start.
  if (!json || !json->is_object()) return states;
  for (const auto& [label, entry] : json->items()) {
    if (!entry.is_object()) continue;
    WindowState state;
    // Sizes start at 0, but positions may be negative, as for a window on a monitor left of the
    // main one.
    read_extent(entry, "width", 0, kMaxWindowExtent, state.width);
    read_extent(entry, "height", 0, kMaxWindowExtent, state.height);
    read_extent(entry, "x", -kMaxWindowExtent, kMaxWindowExtent, state.x);
    read_extent(entry, "y", -kMaxWindowExtent, kMaxWindowExtent, state.y);
    read_flag(entry, "maximized", state.maximized);
    read_flag(entry, "visible", state.visible);
    read_flag(entry, "decorated", state.decorated);
    read_flag(entry, "fullscreen", state.fullscreen);
    // The entries are put in file order, which restores the oldest-to-newest order that
    // keep_recent relies on.
    states.put(label, state);
  }
  return states;
}

WindowStates read_window_states(const fs::path& file, void (*report)(std::string_view)) {
  auto content = read_regular_file(file, kWindowStateLimit);
  if (!content) {
    report("[Kivo] Could not read the window state: " + content.error());
    return {};
  }
  if (!*content) return {};
  return parse_window_states(**content);
}

// Writes the entries from oldest to newest into an ordered object; a sorting one would lose the
// order that parse_window_states takes as age.
std::string serialize_window_states(const WindowStates& states) {
  OrderedJson json = OrderedJson::object();
  for (const auto& [label, state] : states.entries()) {
    OrderedJson entry = OrderedJson::object();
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
  // Starting from the previous state keeps whatever is not flagged or not known in the current
  // one.
  WindowState out = previous;
  const auto take = [](std::optional<int>& first, std::optional<int>& second,
                       const std::optional<int>& from_first, const std::optional<int>& from_second) {
    // Both halves are taken or neither: a current width of 800 without a height leaves the
    // previous pair, and does not mix two sizes.
    if (from_first && from_second) first = from_first, second = from_second;
  };
  const auto take_flag = [](std::optional<bool>& out_flag, const std::optional<bool>& from) {
    if (from) out_flag = from;
  };
  if (flags.size) take(out.width, out.height, current.width, current.height);
  if (flags.position) take(out.x, out.y, current.x, current.y);
  if (flags.maximized) take_flag(out.maximized, current.maximized);
  if (flags.visible) take_flag(out.visible, current.visible);
  if (flags.decorations) take_flag(out.decorated, current.decorated);
  if (flags.fullscreen) take_flag(out.fullscreen, current.fullscreen);
  return out;
}

// Only remembers the geometry as pending, because a window may report its maximized size before it
// reports being maximized. With 800x600 settled, 1920x1080 pending and then state_changed(false),
// the next settled() keeps 800x600.
void NormalGeometry::configured(const Geometry& now, bool normal_state) {
  if (normal_state) pending_ = now;
}

void NormalGeometry::state_changed(bool normal_state) {
  if (!normal_state) pending_.reset();
}

void NormalGeometry::settled() {
  // exchange also empties the pending value, so a second call without a new geometry changes
  // nothing.
  if (pending_) settled_ = std::exchange(pending_, std::nullopt);
}

WindowState restorable_state(const WindowState& saved, const StateFlags& flags) {
  // Merging onto an empty state drops every field that is not flagged, and a size or position of
  // which only one half was saved.
  WindowState out;
  return merge_window_state(out, saved, flags);
}

}  // namespace kivo
