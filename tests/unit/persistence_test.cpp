/*
 * Runs the code that remembers the last URL and the window states through good, odd and broken
 * input. Tests on the temporary-folder fixture work with real files, while the others call
 * parsing, merging and trimming directly on values in memory. The readers get a reporter function
 * that appends to one global list, so a test that counts reports has to clear that list first.
 * Window data goes from a live state, through flags that pick what persists, into an ordered list
 * of labelled entries, and from there to JSON text and back.
 */
#include "core/persistence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kivo {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each TEST_F, so a test starts with an empty folder
// and sees no file of another test.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal. It returns a pointer into the same array; the assignment to dir_
    // copies the text before the array goes out of scope.
    char pattern[] = "/tmp/kivo-persistence-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so a link to /dev/zero left
  // by a test does not touch the device.
  void TearDown() override { fs::remove_all(dir_); }
  // Replaces the content of an existing file. The stream is a temporary, closed at the end of the
  // statement, so the bytes can be read back on the next line.
  void write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // A file that cannot be opened gives an empty string here, just like an empty file.
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

// Lives as long as the test program, so lines from an earlier test stay in it until a clear().
std::vector<std::string> g_reports;
// Copies the line, because a string_view does not own its text and the caller's buffer may be gone
// when the test looks at it.
void record(std::string_view line) { g_reports.emplace_back(line); }

TEST(LastUrl, OnlyHttpAndHttpsUrlsAreUsable) {
  // White space around the URL is trimmed and the result is in normalised form: the third case
  // loses its tab and line end, gets a lower-case host and drops port 443, the default for https.
  struct Case {
    const char* text;
    const char* restored;  // nullptr: not usable
  } cases[] = {
      {"https://chat.example.com/a/b?q=1#frag", "https://chat.example.com/a/b?q=1#frag"},
      {"  http://example.com/x\n", "http://example.com/x"},
      {"\thttps://EXAMPLE.com:443/\r\n", "https://example.com/"},
      {"about:blank", nullptr},
      {"file:///home/user/page.html", nullptr},
      {"just some text", nullptr},
      {"", nullptr},
      {"https://", nullptr},
  };
  for (const Case& c : cases) {
    auto url = usable_last_url(c.text);
    if (c.restored) {
      // ASSERT and not EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(url.has_value()) << c.text;
      EXPECT_EQ(url->href(), c.restored);
    } else {
      EXPECT_FALSE(url.has_value()) << c.text;
    }
  }
}

TEST_F(TempDir, ReadingTheLastUrl) {
  g_reports.clear();
  EXPECT_FALSE(read_last_url(dir_, record));
  EXPECT_TRUE(g_reports.empty()) << "a missing file is no problem";

  write("last-url.txt", "https://example.com/page?x=1#y\n");
  EXPECT_EQ(read_last_url(dir_, record)->href(), "https://example.com/page?x=1#y");

  // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the file is not valid text although it
  // starts like a good URL.
  write("last-url.txt", "https://example.com/\xff\xfe");
  EXPECT_FALSE(read_last_url(dir_, record));
  // The list has not been cleared since the start of the test, so a count of one also shows that
  // the good read above reported nothing.
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_TRUE(g_reports[0].starts_with("[Kivo] Could not read the last URL: ")) << g_reports[0];

  // The regular file has to go first, since create_directory cannot make a folder under a name
  // that a file holds.
  fs::remove(dir_ / "last-url.txt");
  fs::create_directory(dir_ / "last-url.txt");
  EXPECT_FALSE(read_last_url(dir_, record));
}

// Files that are not what the app wrote: each is reported once and ignored,
// without reading more than the bound and without waiting for a writer.
enum class Hostile { Oversized, DevZero, Fifo, Folder };

// Puts one kind of bad file at the given path. An ASSERT in here returns from this helper and not
// from the test that called it.
void make_hostile(const fs::path& file, Hostile kind, std::size_t limit) {
  // The previous case may have left a file, a link, a FIFO or a folder under this name; remove_all
  // takes away whichever it is.
  fs::remove_all(file);
  switch (kind) {
    case Hostile::Oversized: {
      std::string url = "https://example.com/?";
      // Pads with 'a' to one byte over the limit, so the size is the one thing wrong with this
      // file.
      url.resize(limit + 1, 'a');
      std::ofstream(file, std::ios::binary) << url;
      break;
    }
    case Hostile::DevZero:
      // Reading this device does not come to an end, so a reader without a bound would hang or
      // fill the memory.
      fs::create_symlink("/dev/zero", file);
      break;
    case Hostile::Fifo:
      // Opening a FIFO for reading normally blocks until something opens it for writing, and
      // nothing does so here.
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
      break;
    case Hostile::Folder:
      fs::create_directory(file);
      break;
  }
}

TEST_F(TempDir, HostileStartUpFilesAreReportedAndIgnored) {
  // Both readers go through the same kinds of file, each with its own limit, and must name the
  // same cause after their own prefix.
  struct Case {
    Hostile kind;
    const char* error;
  } cases[] = {
      {Hostile::Oversized, "larger than "},
      {Hostile::DevZero, "not a regular file"},
      {Hostile::Fifo, "not a regular file"},
      {Hostile::Folder, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    g_reports.clear();
    make_hostile(dir_ / "last-url.txt", c.kind, kLastUrlLimit);
    EXPECT_FALSE(read_last_url(dir_, record));
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_TRUE(g_reports[0].starts_with("[Kivo] Could not read the last URL: ")) << g_reports[0];
    EXPECT_NE(g_reports[0].find(c.error), std::string::npos) << g_reports[0];

    // Without this the report from the last URL would still be counted below.
    g_reports.clear();
    make_hostile(dir_ / "window-state.json", c.kind, kWindowStateLimit);
    // A failed read gives an empty set of states and not an error value; the report is the sign
    // that something went wrong.
    EXPECT_EQ(read_window_states(dir_ / "window-state.json", record).size(), 0u);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_TRUE(g_reports[0].starts_with("[Kivo] Could not read the window state: "))
        << g_reports[0];
    EXPECT_NE(g_reports[0].find(c.error), std::string::npos) << g_reports[0];
  }

  // A link to nowhere is a missing file.
  g_reports.clear();
  // The last case of the loop left a folder here, and create_symlink fails when the name is taken.
  fs::remove_all(dir_ / "last-url.txt");
  fs::create_symlink(dir_ / "nowhere", dir_ / "last-url.txt");
  EXPECT_FALSE(read_last_url(dir_, record));
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(TempDir, FilesUpToTheBoundAreRead) {
  // The limit is inclusive: 16 bytes pass a limit of 16 and 17 do not. The 5000-byte case repeats
  // the refusal with a larger limit.
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool read;
  } cases[] = {
      {0, 16, true}, {15, 16, true}, {16, 16, true}, {17, 16, false}, {5000, 4096, false},
  };
  for (const Case& c : cases) {
    write("file", std::string(c.size, 'x'));
    auto content = read_regular_file(dir_ / "file", c.limit);
    ASSERT_EQ(content.ok(), c.read) << c.size << "/" << c.limit;
    if (c.read) {
      // An empty file still has a value, a string of size 0. That sets it apart from a missing
      // file, which is checked after the loop.
      ASSERT_TRUE(content->has_value());
      EXPECT_EQ((*content)->size(), c.size);
    } else {
      EXPECT_TRUE(content.error().ends_with(": larger than " + std::to_string(c.limit) + " bytes"))
          << content.error();
    }
  }
  auto missing = read_regular_file(dir_ / "missing", 16);
  // Three outcomes are kept apart: an error, success without a value for a missing file, and
  // success with the content.
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  // A last URL of exactly the bound still restores.
  std::string url = "https://example.com/?";
  url.resize(kLastUrlLimit, 'a');
  write("last-url.txt", url);
  g_reports.clear();
  auto restored = read_last_url(dir_, record);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->href(), url);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(TempDir, SavingTheLastUrl) {
  // Neither folder exists yet, so the save has to create both levels.
  const fs::path nested = dir_ / "a" / "b";
  auto saved = save_last_url(nested, "https://example.com/x?y#z");
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The inner bool tells whether the file was written. A refused kind of page is therefore a
  // success holding false, not an error.
  EXPECT_TRUE(*saved);
  EXPECT_EQ(read("a/b/last-url.txt"), "https://example.com/x?y#z");

  // A page that is not on the web leaves the previous file as it was.
  saved = save_last_url(nested, "about:blank");
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(*saved);
  EXPECT_EQ(read("a/b/last-url.txt"), "https://example.com/x?y#z");

  // A URL over the bound is never written (the next start would refuse
  // it); the previous file stays. One of exactly the bound is written.
  std::string longest = "https://example.com/#";
  // Exactly the bound. The extra "f" below makes it 65537 bytes, one too many.
  longest.resize(kLastUrlLimit, 'f');
  saved = save_last_url(nested, longest + "f");
  ASSERT_FALSE(saved.ok());
  // The number is spelled out, so a change of kLastUrlLimit has to be made here too.
  EXPECT_EQ(saved.error(), "the URL is longer than 65536 bytes");
  EXPECT_EQ(read("a/b/last-url.txt"), "https://example.com/x?y#z");
  saved = save_last_url(nested, longest);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read("a/b/last-url.txt"), longest);

  // A folder that cannot be created is an error, not a crash.
  write("file", "x");
  // "file" is a regular file, so no folder can be created beneath it.
  saved = save_last_url(dir_ / "file" / "sub", "https://example.com/");
  EXPECT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("Can't create dir ")) << saved.error();
}

TEST(WindowState, FlagsChooseTheAspectsThatPersist) {
  // The two flag sets have no aspect in common, and visibility is in neither. A fullscreen window
  // thus saves its fullscreen state without overwriting the windowed size and position.
  const StateFlags windowed = StateFlags::for_fullscreen(false);
  EXPECT_TRUE(windowed.size && windowed.position && windowed.maximized && windowed.decorations);
  EXPECT_FALSE(windowed.visible || windowed.fullscreen);
  const StateFlags fullscreen = StateFlags::for_fullscreen(true);
  EXPECT_TRUE(fullscreen.fullscreen);
  EXPECT_FALSE(fullscreen.size || fullscreen.position || fullscreen.maximized ||
               fullscreen.decorations || fullscreen.visible);

  WindowState previous;
  previous.fullscreen = true;
  previous.visible = false;
  WindowState current;
  current.width = 800, current.height = 600, current.x = 10, current.y = 20;
  current.maximized = true, current.visible = true, current.decorated = false;
  current.fullscreen = false;
  // Flagged aspects come from current, the others from previous. The result is 800x600 at 10,20,
  // maximized and undecorated, but still hidden and fullscreen as before.
  const WindowState merged = merge_window_state(previous, current, windowed);
  EXPECT_EQ(merged.width, 800);
  EXPECT_EQ(merged.y, 20);
  EXPECT_EQ(merged.maximized, true);
  EXPECT_EQ(merged.decorated, false);
  EXPECT_EQ(merged.visible, false) << "visibility is not a windowed aspect";
  EXPECT_EQ(merged.fullscreen, true) << "kept from before";

  // Aspects without a flag are emptied, not set to a default: the width of 800 held by merged is
  // gone here.
  const WindowState restorable = restorable_state(merged, fullscreen);
  EXPECT_FALSE(restorable.width.has_value());
  EXPECT_EQ(restorable.fullscreen, true);
}

// What the window does not know keeps what the file held: no position on
// a display server that places windows itself, no normal size for a
// window that never had one.
TEST(WindowState, UnknownAspectsKeepTheSavedOnes) {
  const StateFlags windowed = StateFlags::for_fullscreen(false);
  WindowState previous;
  previous.width = 900, previous.height = 700, previous.x = 300, previous.y = 200;
  WindowState wayland;  // a size, no position
  wayland.width = 1000, wayland.height = 800, wayland.maximized = false;
  // A flagged aspect replaces the saved one when the current state has a value for it, so this
  // gives 1000x800 at the old 300,200.
  WindowState merged = merge_window_state(previous, wayland, windowed);
  EXPECT_EQ(std::tie(merged.width, merged.height, merged.x, merged.y),
            std::tie(wayland.width, wayland.height, previous.x, previous.y));

  WindowState never_normal;  // started fullscreen: neither size nor position
  never_normal.maximized = false;
  // Nothing is known about size or position, so all of 900x700 at 300,200 stays.
  merged = merge_window_state(previous, never_normal, windowed);
  EXPECT_EQ(std::tie(merged.width, merged.height, merged.x, merged.y),
            std::tie(previous.width, previous.height, previous.x, previous.y));
}

// Replays window events and checks which geometry counts as the last normal one. A configure is
// provisional until it settles, because the event saying that the window has left the normal state
// may come after it.
TEST(NormalGeometry, KeepsTheSizeOfTheNormalState) {
  using G = NormalGeometry::Geometry;
  const G normal{800, 500, 40, 30};
  const G wider{900, 500, 40, 30};
  const G screen{1920, 1080, 0, 0};
  struct Step {
    enum { Configure, State, Settle } kind;
    G geometry{};
    // True by default, so a configure without this value claims the normal state, even with the
    // screen's geometry. That is how the cases model a configure that arrives before its state
    // change.
    bool normal = true;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::optional<G> last;
  };
  const Case cases[] = {
      {"nothing seen yet", {}, std::nullopt},
      {"a configure in the normal state, settled",
       {{Step::Configure, normal}, {Step::Settle}}, normal},
      {"not before it settles", {{Step::Configure, normal}}, std::nullopt},
      // X11: the window manager's configure comes first, the state after it.
      {"fullscreen, configure before the state",
       {{Step::Configure, normal}, {Step::Settle}, {Step::Configure, screen},
        {Step::State, {}, false}, {Step::Settle}},
       normal},
      // Wayland: the state first, then the configure.
      {"fullscreen, the state before the configure",
       {{Step::Configure, normal}, {Step::Settle}, {Step::State, {}, false},
        {Step::Configure, screen, false}, {Step::Settle}},
       normal},
      {"a resize, then maximised",
       {{Step::Configure, normal}, {Step::Settle}, {Step::Configure, wider}, {Step::Settle},
        {Step::Configure, screen}, {Step::State, {}, false}, {Step::Settle}},
       wider},
      {"back to normal and resized",
       {{Step::Configure, normal}, {Step::Settle}, {Step::State, {}, false},
        {Step::Configure, screen, false}, {Step::State, {}, true}, {Step::Configure, wider},
        {Step::Settle}},
       wider},
  };
  for (const Case& c : cases) {
    NormalGeometry geometry;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::Configure: geometry.configured(step.geometry, step.normal); break;
        case Step::State: geometry.state_changed(step.normal); break;
        case Step::Settle: geometry.settled(); break;
      }
    }
    // Both sides are optionals, so a case that expects nullopt passes when no geometry has
    // settled.
    EXPECT_EQ(geometry.last(), c.last) << c.what;
  }
}

TEST(WindowState, FileRoundTripAndBrokenFiles) {
  WindowStates states;
  WindowState main;
  main.width = 1440;
  // Only two fields of this window are set. The others must come back without a value, not as 0 or
  // false, or a later restore would apply them.
  main.maximized = false;
  WindowState popup;
  popup.x = -5;
  states.put("kivo", main);
  states.put("kivo-2", popup);
  const WindowStates back = parse_window_states(serialize_window_states(states));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.find("kivo")->width, 1440);
  EXPECT_EQ(back.find("kivo")->maximized, false);
  EXPECT_FALSE(back.find("kivo")->height.has_value());
  EXPECT_EQ(back.find("kivo-2")->x, -5);
  EXPECT_EQ(back.find("kivo-3"), nullptr);

  // Broken text may give no entries or an entry without a width; both pass, as long as no width is
  // made up.
  for (const char* broken : {"", "[]", "{", "{\"kivo\": 3}", "{\"kivo\":{\"width\":\"wide\"}}"}) {
    const WindowStates parsed = parse_window_states(broken);
    for (const auto& [label, state] : parsed.entries()) {
      EXPECT_FALSE(state.width.has_value()) << broken;
    }
  }
}

TEST(WindowState, OutOfRangeNumbersClampInsteadOfWrapping) {
  struct Case {
    // Kept as text so that numbers too large for a built-in integer can be put into the JSON as
    // they are.
    const char* number;
    // Sizes are held within 0 to 32767 and positions within -32767 to 32767, so -20 becomes 0 as a
    // width but stays -20 as an x.
    int size;      // as a width or height
    int position;  // as an x or y
  } cases[] = {
      {"1000", 1000, 1000},
      {"-20", 0, -20},
      {"4294968296", 32767, 32767},  // read as a 32-bit int it wrapped to 1000
      {"-4294968296", 0, -32767},
      {"18446744073709551615", 32767, 32767},
      {"-9223372036854775808", 0, -32767},
      {"99999999999999999999999999", 32767, 32767},
      {"1e300", 32767, 32767},
      {"-1e300", 0, -32767},
      {"32768", 32767, 32767},
      {"640.4", 640, 640},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("{\"kivo\":{\"width\":") + c.number + ",\"height\":" +
                             c.number + ",\"x\":" + c.number + ",\"y\":" + c.number + "}}";
    const WindowStates states = parse_window_states(text);
    const WindowState* state = states.find("kivo");
    ASSERT_NE(state, nullptr) << text;
    EXPECT_EQ(state->width, c.size) << c.number;
    EXPECT_EQ(state->height, c.size) << c.number;
    EXPECT_EQ(state->x, c.position) << c.number;
    EXPECT_EQ(state->y, c.position) << c.number;
  }
}

// Entries are ordered from the oldest save to the newest, and trimming drops the oldest ones other
// than the named main window.
TEST(WindowState, ClosedWindowsDoNotPileUp) {
  WindowStates states;
  WindowState any;
  states.put("kivo", any);
  for (int n = 1; n <= 8; ++n) {
    states.put("kivo-" + std::to_string(n), any);
    // Trimming after each put copies a run of saves. With five others remembered, "kivo-6" pushes
    // out "kivo-1", and "kivo-8" pushes out "kivo-3".
    states.keep_recent("kivo", kRememberedOtherWindows);
  }
  auto labels = [](const WindowStates& s) {
    std::vector<std::string> out;
    for (const auto& entry : s.entries()) out.push_back(entry.first);
    return out;
  };
  EXPECT_EQ(labels(states),
            (std::vector<std::string>{"kivo", "kivo-4", "kivo-5", "kivo-6", "kivo-7", "kivo-8"}));

  // Saving a window again makes it the most recent; the main window is kept
  // however long ago it was saved, and the order survives the file.
  states.put("kivo-4", any);
  // The put above moved "kivo-4" to the end, so this sixth other window makes "kivo-5" the one to
  // drop.
  states.put("kivo-9", any);
  states.keep_recent("kivo", kRememberedOtherWindows);
  const WindowStates back = parse_window_states(serialize_window_states(states));
  EXPECT_EQ(labels(back),
            (std::vector<std::string>{"kivo", "kivo-6", "kivo-7", "kivo-8", "kivo-4", "kivo-9"}));

  // A file written by hand with many labels is cut on the next save.
  std::string text = "{";
  for (int n = 1; n <= 40; ++n) text += "\"kivo-" + std::to_string(n) + "\":{},";
  // The main window comes last in the file, which also closes the list after the trailing comma of
  // the loop.
  text += "\"kivo\":{}}";
  WindowStates many = parse_window_states(text);
  ASSERT_EQ(many.size(), 41u);
  // Parsing keeps all 41 entries; the cut happens here. It drops "kivo-1" to "kivo-35" and leaves
  // the main window at its place at the end.
  many.keep_recent("kivo", kRememberedOtherWindows);
  EXPECT_EQ(labels(many), (std::vector<std::string>{"kivo-36", "kivo-37", "kivo-38", "kivo-39",
                                                    "kivo-40", "kivo"}));
}

}  // namespace
}  // namespace kivo
