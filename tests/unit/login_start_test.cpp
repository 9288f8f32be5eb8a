// The autostart entry's text and quoting, whose entry it is, the choice
// between the packed default and the user's, applying it to the file, and
// the remembered on/off files.
#include "core/login_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/switch_file.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder. The autostart folder inside it is not created here, so the first
// write through apply_login_start has to make it.
class LoginStartFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kivo-login-start-XXXXXX";
    dir_ = mkdtemp(pattern);
    file_ = dir_ / "autostart" / "com.example.app.desktop";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates the missing parent folders first. The stream is a temporary that closes at the end of
  // the statement, so the content is in the file when this returns.
  void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  fs::path file_;
  LoginStartEntry entry_{"Example App", "/opt/example/bin/example-app", "com.example.app"};
};

TEST(LoginStart, EntryText) {
  // Compares the whole text, key order included. The value 1 that Exec puts into the environment
  // is the one started_at_login accepts.
  EXPECT_EQ(login_start_entry_text({"Example App", "/usr/bin/example-app", "com.example.app"}),
            "[Desktop Entry]\nType=Application\nName=Example App\n"
            "Exec=env KIVO_STARTED_AT_LOGIN=1 /usr/bin/example-app\n"
            "Icon=com.example.app\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"
            "X-Kivo-Identifier=com.example.app\n");
}

TEST(LoginStart, ExecQuotesTheExecutableAsThePackedEntryDoes) {
  // Two layers of escaping add up. Inside the quotes a dollar sign, quote or backslash gets a
  // backslash, then every backslash is doubled for the entry file: $ ends up as \\$ and a single
  // backslash as four. A percent sign is doubled instead and needs no quotes.
  const struct {
    const char* executable;
    const char* exec;
  } cases[] = {
      {"/home/a b/app", "Exec=env KIVO_STARTED_AT_LOGIN=1 \"/home/a b/app\"\n"},
      {"/opt/$x/app", "Exec=env KIVO_STARTED_AT_LOGIN=1 \"/opt/\\\\$x/app\"\n"},
      {"/opt/100%/app", "Exec=env KIVO_STARTED_AT_LOGIN=1 /opt/100%%/app\n"},
      {"/opt/a\"b/app", "Exec=env KIVO_STARTED_AT_LOGIN=1 \"/opt/a\\\\\"b/app\"\n"},
      {"/opt/a\\b/app", "Exec=env KIVO_STARTED_AT_LOGIN=1 \"/opt/a\\\\\\\\b/app\"\n"},
  };
  for (const auto& c : cases) {
    const std::string text = login_start_entry_text({"App", c.executable, "com.example.app"});
    EXPECT_NE(text.find(c.exec), std::string::npos) << c.executable << "\n" << text;
  }
}

TEST(LoginStart, NameFallsBackToTheIdentifierAndControlCharactersAreEscaped) {
  const std::string text = login_start_entry_text({"", "/usr/bin/app", "com.example.app"});
  EXPECT_NE(text.find("\nName=com.example.app\n"), std::string::npos) << text;
  // A raw newline would end the Name line and start a second Exec line. Written as a backslash and
  // an n, it stays part of the name.
  const std::string escaped = login_start_entry_text({"A\nExec=evil", "/usr/bin/app", "id"});
  EXPECT_NE(escaped.find("\nName=A\\nExec=evil\n"), std::string::npos) << escaped;
}

TEST(LoginStart, OnlyTheMarkerOfThisIdentifierInTheMainGroupMakesItOwn) {
  // The marker's value must match as a whole, so a longer identifier with the same beginning
  // fails. Spaces around key and value and CRLF line ends are tolerated. A marker before the first
  // group, or in any other group, does not count.
  const struct {
    const char* text;
    bool own;
  } cases[] = {
      {"[Desktop Entry]\nX-Kivo-Identifier=com.example.app\n", true},
      {"[Desktop Entry]\r\nName=x\r\nX-Kivo-Identifier = com.example.app \r\n", true},
      {"[Desktop Entry]\nX-Kivo-Identifier=com.example.other\n", false},
      {"[Desktop Entry]\nX-Kivo-Identifier=com.example.app.x\n", false},
      {"[Desktop Entry]\nName=com.example.app\nExec=app\n", false},
      {"[Desktop Action x]\nX-Kivo-Identifier=com.example.app\n", false},
      {"[Desktop Entry]\n[Other]\nX-Kivo-Identifier=com.example.app\n", false},
      {"X-Kivo-Identifier=com.example.app\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_login_start_entry(c.text, "com.example.app"), c.own) << c.text;
  }
  // Ties the writer to the reader: a change to the marker on one side only fails here.
  EXPECT_TRUE(is_own_login_start_entry(login_start_entry_text({"A", "/a", "com.example.app"}),
                                       "com.example.app"));
}

TEST(LoginStart, TheUsersChoiceWinsOverThePackedDefault) {
  // The packed default comes first, then the user's choice, where nullopt means none was made.
  EXPECT_FALSE(launch_at_login_wanted(false, std::nullopt));
  EXPECT_TRUE(launch_at_login_wanted(true, std::nullopt));
  EXPECT_FALSE(launch_at_login_wanted(true, false));
  EXPECT_TRUE(launch_at_login_wanted(false, true));
}

TEST(LoginStart, OnlyTheValueOneIsAStartAtLogin) {
  EXPECT_TRUE(started_at_login("1"));
  // getenv returns null for a variable that is not set.
  EXPECT_FALSE(started_at_login(nullptr));
  EXPECT_FALSE(started_at_login(""));
  EXPECT_FALSE(started_at_login("0"));
  EXPECT_FALSE(started_at_login("1 "));
}

TEST_F(LoginStartFiles, WrittenWhenWantedOnlyWhenDifferentAndRemovedWhenNot) {
  // The steps build on each other: each call finds the file as the one before left it.
  EXPECT_EQ(apply_login_start(file_, entry_, false).value(), LoginStartChange::None);
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(apply_login_start(file_, entry_, true).value(), LoginStartChange::Written);
  EXPECT_EQ(read(file_), login_start_entry_text(entry_));
  const auto written_at = fs::last_write_time(file_);
  EXPECT_EQ(apply_login_start(file_, entry_, true).value(), LoginStartChange::None);
  // Equal content alone would not reveal a needless rewrite; the unchanged time does.
  EXPECT_EQ(fs::last_write_time(file_), written_at);
  // The app moved: its own entry is brought up to date.
  LoginStartEntry moved = entry_;
  moved.executable = "/opt/new place/app";
  EXPECT_EQ(apply_login_start(file_, moved, true).value(), LoginStartChange::Written);
  EXPECT_EQ(read(file_), login_start_entry_text(moved));
  // The file holds the moved entry's text while entry_ is passed, so removal goes by the
  // identifier and not by equal content.
  EXPECT_EQ(apply_login_start(file_, entry_, false).value(), LoginStartChange::Removed);
  EXPECT_FALSE(fs::exists(file_));
  // Counts what is left in the autostart folder: zero, so no temporary file stays behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 0);
}

TEST_F(LoginStartFiles, AFileTheAppDidNotWriteIsNeverTouched) {
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n";
  const std::string other_app = login_start_entry_text({"Other", "/other", "com.example.other"});
  // One text has no marker, one carries another app's, and one is 71680 bytes with no group at
  // all.
  for (const std::string& text : {foreign, other_app, std::string(70 * 1024, 'x')}) {
    write(file_, text);
    // Both directions are tried, as removing and overwriting would each destroy the user's file.
    EXPECT_EQ(apply_login_start(file_, entry_, false).value(), LoginStartChange::Foreign);
    EXPECT_EQ(apply_login_start(file_, entry_, true).value(), LoginStartChange::Foreign);
    EXPECT_EQ(read(file_), text);
  }
  // A link, even a dangling one, and a folder are not the app's either.
  fs::remove(file_);
  // fs::exists follows links and would call this path free, so the link itself has to be looked
  // at.
  fs::create_symlink(dir_ / "nowhere", file_);
  EXPECT_EQ(apply_login_start(file_, entry_, true).value(), LoginStartChange::Foreign);
  EXPECT_EQ(apply_login_start(file_, entry_, false).value(), LoginStartChange::Foreign);
  EXPECT_TRUE(fs::is_symlink(file_));
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_EQ(apply_login_start(file_, entry_, false).value(), LoginStartChange::Foreign);
  // The folder is empty, and a plain fs::remove would have deleted it.
  EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(LoginStartFiles, SwitchFilesRoundTripAndADamagedOneIsAnError) {
  const fs::path file = dir_ / "com.example.app" / "do-not-disturb.txt";
  // A missing file is a success that holds no choice, which callers can tell apart from an error.
  // Its parent folder does not exist yet either, so the first write has to create it.
  EXPECT_EQ(read_switch_file(file).value(), std::nullopt);
  ASSERT_TRUE(write_switch_file(file, true));
  EXPECT_EQ(read_switch_file(file).value(), std::optional<bool>(true));
  ASSERT_TRUE(write_switch_file(file, false));
  EXPECT_EQ(read_switch_file(file).value(), std::optional<bool>(false));
  // Surrounding white space is ignored.
  write(file, " on\n");
  EXPECT_EQ(read_switch_file(file).value(), std::optional<bool>(true));
  // "onoff" rules out matching by prefix, and an empty file counts as damaged, not as no choice
  // made.
  for (const std::string& damaged : {std::string("yes"), std::string("onoff"), std::string(""),
                                     std::string(100, 'o')}) {
    write(file, damaged);
    EXPECT_FALSE(read_switch_file(file)) << damaged;
  }
  fs::remove(file);
  fs::create_directory(file);
  // Something that exists but cannot be read as a file is an error, unlike the missing file at the
  // start.
  EXPECT_FALSE(read_switch_file(file));
}

}  // namespace
}  // namespace kivo
