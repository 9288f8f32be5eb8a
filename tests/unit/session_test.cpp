/*
 * Checks which windows are written to the session file, how the file is read back, and which URLs
 * and popup names count as sign-in. session_windows filters and orders the open windows,
 * save_session writes them, and read_session returns them only if their origins are still the
 * app's. A missing file is silent, while a damaged one gives an empty list and one report. The
 * file tests share a temporary folder and the global list of reports.
 */
#include "core/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivo {
namespace {

namespace fs = std::filesystem;

BridgeOrigins app_origins() {
  BridgeOrigins origins;
  origins.origins = {"kivo://localhost", "https://notes.example", "http://kivo.test:8080"};
  return origins;
}

// Global because record is handed to read_session as a plain function, which can carry no state of
// its own. Each line is copied into a string, as a string_view does not keep its text alive.
std::vector<std::string> g_reports;
void record(std::string_view line) { g_reports.emplace_back(line); }

// Gives each test a fresh folder and an empty report list, so neither files nor reports carry over
// from one test to the next.
class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kivo-session-XXXXXX";
    dir_ = mkdtemp(pattern);
    g_reports.clear();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // the test reads it. Opening it also truncates, which lets a loop write one case over another.
    std::ofstream(dir_ / kSessionFile, std::ios::binary) << content;
  }
  fs::path dir_;
};

TEST(SignIn, RecognisesTheSameUrlsAsThePageScripts) {
  struct Case {
    const char* url;
    bool sign_in;
  };
  // Near misses stand beside the matches. "/login-tips" and "/adfs/lsx" show that a path word must
  // end at its segment, "evilokta.com" that a host suffix must start at a dot, and
  // "?next=/login#/oauth" that query and fragment do not count.
  const Case cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth", true},
      {"https://accounts.google.co.uk/x", true},
      {"https://accounts.google.com.br/x", true},
      {"https://accounts.google.example/x", false},
      {"https://login.microsoftonline.com/common", true},
      {"https://appleid.apple.com/auth/authorize", true},
      {"https://notes.example/login", true},
      {"https://notes.example/tenant/LOGIN/", true},
      {"https://notes.example/login-tips", false},
      {"https://notes.example/notes/1?next=/login#/oauth", false},
      {"https://notes.example/ServiceLogin", true},
      {"https://www.facebook.com/v19.0/dialog/oauth", true},
      {"https://facebook.com/dialog", true},
      {"https://facebook.com/a/b/dialog", false},
      {"https://example.okta.com/app", true},
      {"https://evilokta.com/app", false},
      {"https://notes.example/saml2/acs", true},
      {"https://notes.example/sso/oidc/start", true},
      {"https://notes.example/settings/sso", false},
      {"https://notes.example/adfs/ls/?wa=1", true},
      {"https://notes.example/adfs/lsx", false},
      {"https://notes.example/tree/notebook.ipynb", false},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_sign_in_url(*url), c.sign_in) << c.url;
  }
  // The address about:blank says nothing about sign-in, so the popup's name decides, and its case
  // matters: "oauth" matches and "OAuth" does not.
  EXPECT_TRUE(is_sign_in_popup("about:blank", "oauth"));
  EXPECT_TRUE(is_sign_in_popup("about:blank", "AppleAuthentication"));
  EXPECT_FALSE(is_sign_in_popup("about:blank", "OAuth"));
  EXPECT_FALSE(is_sign_in_popup("about:blank", "kivo-popup"));
}

TEST(SessionWindows, KeepsFurtherWindowsOfTheAppsOriginsInLabelOrder) {
  // The flags matter as well as the URL. "kivo-5" falls to its second flag and "kivo-7" to its
  // third, though both URLs are on a listed origin. The first flag alone drops nothing, as
  // "kivo-2" is kept, but together with a sign-in URL it drops "kivo-6". "kivo" and "other" have
  // no window number, and "kivo-9" shows a runtime page.
  const std::vector<OpenWindow> open = {
      {"kivo", "https://notes.example/main", false, false, false},
      {"kivo-10", "https://notes.example/ten", true, false, false},
      {"kivo-2", "https://notes.example/two", true, false, false},
      {"kivo-3", "https://other.example/foreign", true, false, false},
      {"kivo-4", "http://notes.example/plain-http", true, false, false},
      {"kivo-5", "https://notes.example/after-sign-in", true, true, false},
      {"kivo-6", "https://notes.example/oauth/callback", true, false, false},
      {"kivo-7", "https://notes.example/down", false, false, true},
      {"kivo-8", "about:blank", true, false, false},
      {"kivo-9", "kivo://localhost/_kivo/offline", false, false, false},
      {"kivo-11", "", false, false, false},
      {"kivo-12", "http://kivo.test:8080/login", false, false, false},
      {"kivo-13", "http://KIVO.test:8080/a b", false, false, false},
      {"other", "https://notes.example/no-label", false, false, false},
  };
  // Order goes by number, so 2 comes before 10. URLs come out in parsed form: "KIVO.test" in lower
  // case and the space as %20.
  const std::vector<SessionWindow> expected = {
      {"kivo-2", "https://notes.example/two"},
      {"kivo-10", "https://notes.example/ten"},
      // A further window that the user took to a sign-in page is no popup.
      {"kivo-12", "http://kivo.test:8080/login"},
      {"kivo-13", "http://kivo.test:8080/a%20b"},
  };
  EXPECT_EQ(session_windows(open, app_origins()), expected);
}

TEST(SessionWindows, KeepsAtMostTheBoundInLabelOrder) {
  std::vector<OpenWindow> open;
  // Added from 20 down to 1, so keeping the first eight as given would yield 20 to 13. The
  // expected result is 1 to 8, which means sorting comes before cutting.
  for (int n = 20; n >= 1; --n) {
    open.push_back(
        {"kivo-" + std::to_string(n), "https://notes.example/" + std::to_string(n), true});
  }
  const auto kept = session_windows(open, app_origins());
  ASSERT_EQ(kept.size(), kMaxSessionWindows);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].label, "kivo-" + std::to_string(i + 1));
  }
  // Nine entries were never written by the app: the file is refused.
  std::vector<SessionWindow> nine = kept;
  nine.push_back({"kivo-9", "https://notes.example/9"});
  // serialize_session writes all nine, so the bound is checked again on reading, where it refuses
  // the list instead of shortening it.
  auto parsed = parse_session(serialize_session(nine), app_origins());
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "more than 8 windows");
}

// Zero means "no further window", so "kivo-0" cannot be a label. A leading zero is refused, which
// leaves one spelling per number, and a number too large gives 0 instead of a wrapped value.
TEST(SessionWindows, FurtherLabelNumbers) {
  EXPECT_EQ(further_window_number("kivo-1"), 1u);
  EXPECT_EQ(further_window_number("kivo-123"), 123u);
  for (const char* label : {"kivo", "kivo-", "kivo-0", "kivo-01", "kivo-1a", "kivo--1", "x-1",
                            "kivo-99999999999999999999999"}) {
    EXPECT_EQ(further_window_number(label), 0u) << label;
  }
}

TEST_F(SessionFile, RoundTrip) {
  const std::vector<SessionWindow> windows = {{"kivo-1", "https://notes.example/a?x=1#f"},
                                              {"kivo-3", "http://kivo.test:8080/\xC3\xA9"}};
  // The folder "made" does not exist yet, so save_session has to create it.
  ASSERT_TRUE(save_session(dir_ / "made", windows));
  const auto read = read_session(dir_ / "made", app_origins(), record);
  EXPECT_EQ(read, (std::vector<SessionWindow>{{"kivo-1", "https://notes.example/a?x=1#f"},
                                              {"kivo-3", "http://kivo.test:8080/%C3%A9"}}));
  EXPECT_TRUE(g_reports.empty());
  // An empty session writes an empty list, which reads as nothing.
  ASSERT_TRUE(save_session(dir_, {}));
  EXPECT_TRUE(read_session(dir_, app_origins(), record).empty());
  EXPECT_TRUE(g_reports.empty());
  // No file: nothing, quietly.
  EXPECT_TRUE(read_session(dir_ / "none", app_origins(), record).empty());
  EXPECT_TRUE(g_reports.empty());
}

// A well-formed entry of another origin is dropped alone and without a report, unlike the
// javascript: and file: entries of the next test, which refuse the whole file.
TEST_F(SessionFile, EntriesOfOriginsNoLongerTheAppsAreLeftOut) {
  write(R"j({"windows":[{"label":"kivo-1","url":"https://gone.example/a"},
                       {"label":"kivo-2","url":"https://notes.example/b"}]})j");
  EXPECT_EQ(read_session(dir_, app_origins(), record),
            (std::vector<SessionWindow>{{"kivo-2", "https://notes.example/b"}}));
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(SessionFile, ADamagedFileIsRefusedWholeWithOneLine) {
  const std::string good = R"j({"label":"kivo-1","url":"https://notes.example/a"})j";
  const std::string cases[] = {
      "",
      "{\"windows\":[" + good + "]",
      "[" + good + "]",
      "{\"windows\":{}}",
      "{\"windows\":[" + good + ",1]}",
      "{\"windows\":[" + good + R"j(,{"label":"kivo-2"}]})j",
      "{\"windows\":[" + good + R"j(,{"label":"kivo-2","url":7}]})j",
      "{\"windows\":[" + good + R"j(,{"label":"kivo-2","url":"javascript:alert(1)"}]})j",
      "{\"windows\":[" + good + R"j(,{"label":"kivo-2","url":"file:///etc/passwd"}]})j",
      "{\"windows\":[" + good + R"j(,{"label":"kivo-2","url":"not a url"}]})j",
      "{\"windows\":[" + good + R"j(,{"label":"kivo-2","url":"https://notes.example/)j" +
          std::string(kLastUrlLimit, 'a') + "\"}]}",
      "{\"windows\":[" + good + "],\"windows\":[]}",
      "{\"windows\":[" + good + "]}\xff",
  };
  for (const std::string& text : cases) {
    write(text);
    g_reports.clear();
    EXPECT_TRUE(read_session(dir_, app_origins(), record).empty()) << text.substr(0, 200);
    ASSERT_EQ(g_reports.size(), 1u) << text.substr(0, 200);
    EXPECT_TRUE(g_reports[0].starts_with("[Kivo] Could not restore the windows: ")) << g_reports[0];
    EXPECT_EQ(g_reports[0].find('\n'), std::string::npos);
  }
  // Not a regular file, or too large to be the app's.
  fs::remove(dir_ / kSessionFile);
  // A folder under the file's name exists but cannot be read as a file, so it is reported, unlike
  // a missing file.
  fs::create_directory(dir_ / kSessionFile);
  g_reports.clear();
  EXPECT_TRUE(read_session(dir_, app_origins(), record).empty());
  EXPECT_EQ(g_reports.size(), 1u);
  fs::remove(dir_ / kSessionFile);
  write(std::string(kSessionFileLimit + 1, ' '));
  g_reports.clear();
  EXPECT_TRUE(read_session(dir_, app_origins(), record).empty());
  EXPECT_EQ(g_reports.size(), 1u);
}

}  // namespace
}  // namespace kivo
