#include "core/persistence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivo {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kivo-persistence-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

std::vector<std::string> g_reports;
void record(std::string_view line) { g_reports.emplace_back(line); }

TEST(LastUrl, OnlyHttpAndHttpsUrlsAreUsable) {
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

  write("last-url.txt", "https://example.com/\xff\xfe");
  EXPECT_FALSE(read_last_url(dir_, record));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_TRUE(g_reports[0].starts_with("[Kivo] Could not read the last URL: ")) << g_reports[0];

  fs::remove(dir_ / "last-url.txt");
  fs::create_directory(dir_ / "last-url.txt");
  EXPECT_FALSE(read_last_url(dir_, record));
}

TEST_F(TempDir, SavingTheLastUrl) {
  const fs::path nested = dir_ / "a" / "b";
  auto saved = save_last_url(nested, "https://example.com/x?y#z");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(*saved);
  EXPECT_EQ(read("a/b/last-url.txt"), "https://example.com/x?y#z");

  // A page that is not on the web leaves the previous file as it was.
  saved = save_last_url(nested, "about:blank");
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(*saved);
  EXPECT_EQ(read("a/b/last-url.txt"), "https://example.com/x?y#z");

  // A folder that cannot be created is an error, not a crash.
  write("file", "x");
  saved = save_last_url(dir_ / "file" / "sub", "https://example.com/");
  EXPECT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("Can't create dir ")) << saved.error();
}

TEST(WindowState, FlagsChooseTheAspectsThatPersist) {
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
  const WindowState merged = merge_window_state(previous, current, windowed);
  EXPECT_EQ(merged.width, 800);
  EXPECT_EQ(merged.y, 20);
  EXPECT_EQ(merged.maximized, true);
  EXPECT_EQ(merged.decorated, false);
  EXPECT_EQ(merged.visible, false) << "visibility is not a windowed aspect";
  EXPECT_EQ(merged.fullscreen, true) << "kept from before";

  const WindowState restorable = restorable_state(merged, fullscreen);
  EXPECT_FALSE(restorable.width.has_value());
  EXPECT_EQ(restorable.fullscreen, true);
}

TEST(WindowState, FileRoundTripAndBrokenFiles) {
  WindowStates states;
  states["kivo"].width = 1440;
  states["kivo"].maximized = false;
  states["kivo-2"].x = -5;
  const WindowStates back = parse_window_states(serialize_window_states(states));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.at("kivo").width, 1440);
  EXPECT_EQ(back.at("kivo").maximized, false);
  EXPECT_FALSE(back.at("kivo").height.has_value());
  EXPECT_EQ(back.at("kivo-2").x, -5);

  for (const char* broken : {"", "[]", "{", "{\"kivo\": 3}", "{\"kivo\":{\"width\":\"wide\"}}"}) {
    const WindowStates parsed = parse_window_states(broken);
    for (const auto& [label, state] : parsed) EXPECT_FALSE(state.width.has_value()) << broken;
  }
}

}  // namespace
}  // namespace kivo
