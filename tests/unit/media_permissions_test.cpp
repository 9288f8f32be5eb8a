/*
 * These tests follow a capture request through its stages: the top document's URL becomes an
 * origin or nothing, the engine's flags become a list of kinds, and both are looked up among
 * remembered answers to give allow, deny or ask. Further tests check the wording of the question
 * and the file that keeps the answers. The file tests share a fixture with a folder per process
 * and a static list of report lines. That list outlives a single test, so it has to be cleared
 * before a read whose reports are counted.
 */
#include "core/media_permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/persistence.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Verdict = MediaDecision::Verdict;
constexpr MediaKind kCamera = MediaKind::Camera;
constexpr MediaKind kMic = MediaKind::Microphone;
constexpr MediaKind kScreen = MediaKind::Screen;

// Three origins that differ in scheme, host and port, so a case can miss by one part alone: port
// 444 on notes.example, http instead of https, or localhost in place of 127.0.0.1.
BridgeOrigins app_origins() {
  return BridgeOrigins{{"kivo://localhost", "https://notes.example", "http://127.0.0.1:18451"}, {}};
}

TEST(MediaRequester, OnlyTheCommittedAppDocumentSpeaksForItsOrigin) {
  struct Case {
    const char* url;
    bool error_page;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://notes.example/inbox?x=1#y", false, "https://notes.example"},
      {"http://127.0.0.1:18451/media.html", false, "http://127.0.0.1:18451"},
      {"kivo://localhost/index.html", false, "kivo://localhost"},
      // The engine's error page under an app URL asks for nothing.
      {"https://notes.example/inbox", true, std::nullopt},
      // Foreign top documents, look-alikes and other schemes.
      {"https://evil.example/", false, std::nullopt},
      {"https://notes.example.evil.example/", false, std::nullopt},
      {"http://notes.example/", false, std::nullopt},
      {"https://notes.example:444/", false, std::nullopt},
      {"http://localhost:18451/media.html", false, std::nullopt},
      {"kivo://other/index.html", false, std::nullopt},
      {"blob:https://notes.example/5b1c", false, std::nullopt},
      {"data:text/html,hi", false, std::nullopt},
      {"about:blank", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_requester(app_origins(), DocumentState{"t", c.url, c.error_page}), c.origin) << c.url;
  }
}

// The vectors compare in order, so camera has to come before microphone even though the microphone
// flag is the first argument. A screen request with audio yields the screen alone, with no
// separate microphone question.
TEST(MediaRequest, KindsOfAnEngineRequest) {
  EXPECT_EQ(requested_kinds(true, false, false), (std::vector<MediaKind>{kMic}));
  EXPECT_EQ(requested_kinds(false, true, false), (std::vector<MediaKind>{kCamera}));
  EXPECT_EQ(requested_kinds(true, true, false), (std::vector<MediaKind>{kCamera, kMic}));
  EXPECT_EQ(requested_kinds(false, false, true), (std::vector<MediaKind>{kScreen}));
  EXPECT_EQ(requested_kinds(true, false, true), (std::vector<MediaKind>{kScreen}));
  EXPECT_TRUE(requested_kinds(false, false, false).empty());
}

TEST(MediaDecision, RememberedAnswersPerOriginAndKind) {
  // At the start the site has its camera allowed, its screen denied and its microphone undecided.
  // The table relies on that gap, so the microphone answers are added only after the loop.
  MediaPermissions remembered;
  const std::string site = "https://notes.example";
  remembered.remember(site, kCamera, MediaAnswer::Allow);
  remembered.remember(site, kScreen, MediaAnswer::Deny);
  remembered.remember("kivo://localhost", kMic, MediaAnswer::Allow);
  struct Case {
    std::string origin;
    std::vector<MediaKind> kinds;
    MediaDecision decision;
  };
  const Case cases[] = {
      {site, {kCamera}, {Verdict::Allow, {}}},
      {site, {kScreen}, {Verdict::Deny, {}}},
      // Only the undecided kind is asked; the allowed camera is not asked again.
      {site, {kCamera, kMic}, {Verdict::Ask, {kMic}}},
      {site, {kMic}, {Verdict::Ask, {kMic}}},
      // An answer of one origin is not another's.
      {"https://other.example", {kCamera}, {Verdict::Ask, {kCamera}}},
      {"https://notes.example:8443", {kCamera}, {Verdict::Ask, {kCamera}}},
      {"kivo://localhost", {kMic}, {Verdict::Allow, {}}},
      {"kivo://localhost", {kCamera, kMic}, {Verdict::Ask, {kCamera}}},
      {"https://fresh.example", {kCamera, kMic}, {Verdict::Ask, {kCamera, kMic}}},
      {site, {}, {Verdict::Deny, {}}},
  };
  // The last case has no kinds at all and expects Deny, so an empty request does not pass as one
  // whose kinds are all allowed.
  for (const Case& c : cases) {
    EXPECT_EQ(decide_media(remembered, c.origin, c.kinds), c.decision) << c.origin << " " << c.kinds.size();
  }
  // A remembered Deny of one kind denies a request for both: the engine
  // grants a request whole or not at all.
  remembered.remember(site, kMic, MediaAnswer::Deny);
  // The camera is still allowed here, so the Deny comes from the microphone alone. The list of
  // kinds to ask about stays empty unless the verdict is Ask.
  EXPECT_EQ(decide_media(remembered, site, {kCamera, kMic}), (MediaDecision{Verdict::Deny, {}}));
  // A later answer replaces the earlier one.
  remembered.remember(site, kMic, MediaAnswer::Allow);
  EXPECT_EQ(decide_media(remembered, site, {kCamera, kMic}), (MediaDecision{Verdict::Allow, {}}));
}

TEST(MediaPrompt, Text) {
  EXPECT_EQ(media_prompt_text("https://notes.example", {kMic}), "notes.example wants to use your microphone");
  EXPECT_EQ(media_prompt_text("https://notes.example", {kCamera}), "notes.example wants to use your camera");
  EXPECT_EQ(media_prompt_text("http://127.0.0.1:18451", {kCamera, kMic}),
            "127.0.0.1:18451 wants to use your camera and microphone");
  EXPECT_EQ(media_prompt_text("https://notes.example", {kScreen}), "notes.example wants to share your screen");
  EXPECT_EQ(media_prompt_text("kivo://localhost", {kMic}), "localhost wants to use your microphone");
}

class MediaPermissionsFile : public ::testing::Test {
 protected:
  // The process id keeps parallel runs apart, and the first remove_all drops what an earlier run
  // with the same id may have left.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kivo-media-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / kMediaPermissionsFile;
    reports().clear();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is written out before a
  // reader opens the file. Each call replaces the former content, and binary mode keeps the bytes
  // as given.
  void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  // Static, because the reader gets `record` as a plain function that has no fixture object to
  // write to.
  static std::vector<std::string>& reports() {
    static std::vector<std::string> lines;
    return lines;
  }
  // The line is copied into a string, so the list does not depend on how long the viewed text
  // lives.
  static void record(std::string_view line) { reports().emplace_back(line); }
  fs::path dir_, file_;
};

TEST_F(MediaPermissionsFile, RoundTripWithOwnerOnlyMode) {
  MediaPermissions permissions;
  permissions.remember("https://notes.example", kCamera, MediaAnswer::Allow);
  permissions.remember("https://notes.example", kMic, MediaAnswer::Deny);
  permissions.remember("kivo://localhost", kScreen, MediaAnswer::Allow);
  // The folder "made" does not exist yet, so saving has to create it.
  const fs::path nested = dir_ / "made" / kMediaPermissionsFile;
  ASSERT_TRUE(save_media_permissions(nested, permissions));
  struct stat info {};
  ASSERT_EQ(::stat(nested.c_str(), &info), 0);
  // The mask leaves out the file type bits; 0600 is read and write for the owner and nothing for
  // group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const MediaPermissions read = read_media_permissions(nested, record);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(read.answers(), permissions.answers());
  // No file: nothing, quietly.
  EXPECT_TRUE(read_media_permissions(dir_ / "none.json", record).empty());
  EXPECT_TRUE(reports().empty());
}

// One flaw empties the whole result: no part of a damaged file is kept, not even its well-formed
// entries.
TEST_F(MediaPermissionsFile, ADamagedFileReadsAsEmptyWithOneLine) {
  const std::string cases[] = {
      "",
      "[]",
      R"({"origins":[]})",
      R"({"origins":{"https://notes.example":{"camera":"allow"}})",
      R"({"origins":{"https://notes.example":{"camera":"yes"}}})",
      R"({"origins":{"https://notes.example":{"camera":true}}})",
      R"({"origins":{"https://notes.example":{"speaker":"allow"}}})",
      R"({"origins":{"https://notes.example":["camera"]}})",
      R"({"origins":{"https://notes.example/path":{"camera":"allow"}}})",
      R"({"origins":{"HTTPS://NOTES.example":{"camera":"allow"}}})",
      R"({"origins":{"file:///etc":{"camera":"allow"}}})",
      R"({"origins":{"not an origin":{"camera":"allow"}}})",
      R"({"origins":{"https://notes.example":{"camera":"allow","camera":"deny"}}})",
      "{\"origins\":{}}\xff",
  };
  for (const std::string& text : cases) {
    write(text);
    reports().clear();
    EXPECT_TRUE(read_media_permissions(file_, record).empty()) << text;
    // An ASSERT, because the next lines index the first report.
    ASSERT_EQ(reports().size(), 1u) << text;
    EXPECT_TRUE(reports()[0].starts_with("[Kivo] Could not read the media permissions: ")) << reports()[0];
    EXPECT_EQ(reports()[0].find('\n'), std::string::npos);
  }
  // Too many origins, too large, or not a regular file.
  std::string many = "{\"origins\":{";
  // The `<=` writes one origin more than the limit. Their objects are empty, so the count is what
  // the reader has to refuse.
  for (std::size_t i = 0; i <= kMaxMediaOrigins; ++i) {
    many += (i ? "," : "") + std::string("\"https://h") + std::to_string(i) + ".example\":{}";
  }
  write(many + "}}");
  reports().clear();
  EXPECT_TRUE(read_media_permissions(file_, record).empty());
  EXPECT_EQ(reports().size(), 1u);
  // One byte over the size limit.
  write(std::string(kMediaPermissionsLimit + 1, ' '));
  reports().clear();
  EXPECT_TRUE(read_media_permissions(file_, record).empty());
  EXPECT_EQ(reports().size(), 1u);
  // The file has to go first, since a directory cannot be created under a name already taken by a
  // file.
  fs::remove(file_);
  fs::create_directory(file_);
  reports().clear();
  EXPECT_TRUE(read_media_permissions(file_, record).empty());
  EXPECT_EQ(reports().size(), 1u);
}

}  // namespace
}  // namespace kivo
