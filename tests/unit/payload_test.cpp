/*
 * Checks the payload that is appended to a runtime executable: documents, pages and icons are
 * written, read back through a real file and compared. The helpers rebuild the format by hand, a
 * body of entries followed by a trailer with magic, version, count, body size and digest, so that
 * tests can produce bodies the writer would refuse. Damaged input must end in a specific error.
 * The writer is held to the reader's rules and must be deterministic.
 */
#include "core/payload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kivo::payload {
namespace {

namespace fs = std::filesystem;

// The length of 22 takes in the literal's terminating zero after 18 bytes of text and three
// control bytes. The literal is split because 'E' would otherwise be read as a further hex digit.
const std::string kRuntime = std::string("\x7f" "ELF runtime bytes\0\1\2", 22);

// A fresh copy is built on each call, so tests may alter theirs. The page with a zero byte inside
// shows whether data is cut at the first zero.
Contents sample() {
  Contents c;
  c.kivo_json = R"({"windows":[]})";
  c.app_json = R"({"identifier":"org.example.app"})";
  c.capability_json = R"({"permissions":[]})";
  c.pages = {{"index.html", "<h1>hi</h1>"}, {"assets/app.js", std::string("a\0b", 3)}};
  c.icons = {{16, "png16"}, {256, std::string(1000, 'x')}};
  return c;
}

// The low byte comes first and exactly width bytes are written: le(9, 4) is 09 00 00 00.
std::string le(uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

// A name has a 4-byte length in front and the data an 8-byte one, so kivo.json with "{}" takes 4 +
// 9 + 8 + 2 = 23 bytes.
std::string entry(std::string_view name, std::string_view data) {
  return le(name.size(), 4) + std::string(name) + le(data.size(), 8) + std::string(data);
}

// A body of the caller's making with a trailer whose digest is right, so
// that the reader gets past the checksum to the entries.
std::string seal(const std::string& body, uint32_t count, uint32_t version = kFormatVersion) {
  // The digest covers the body and the trailer fields before it, so it must be computed last. The
  // count is taken as given and may disagree with the body, which the cases on too few and too
  // many entries rely on.
  std::string head = std::string(kMagic) + le(version, 4) + le(count, 4) + le(body.size(), 8);
  return body + head + sha256(body + head);
}

// The required documents come first in most hand-made bodies, so that a faulty entry after them is
// the cause of the error. Counting starts at zero, hence "entry 3" for the fourth.
const std::string kDocs = entry("kivo.json", "{}") + entry("app.json", "{}") + entry("capability.json", "{}");

class PayloadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kivo-payload-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& bytes) {
    const fs::path file = dir_ / "app";
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before a reader opens the file. Truncation matters as the cases of one test reuse the same
    // path.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file.string();
  }
  fs::path dir_;
};

TEST_F(PayloadFile, RoundTripThroughTheExecutableFile) {
  auto payload = write_payload(sample());
  ASSERT_TRUE(payload) << payload.error();
  auto read = read_payload_file(write(kRuntime + *payload));
  ASSERT_TRUE(read) << read.error();
  const Contents want = sample();
  EXPECT_EQ(read->kivo_json, want.kivo_json);
  EXPECT_EQ(read->app_json, want.app_json);
  EXPECT_EQ(read->capability_json, want.capability_json);
  // The size is asserted before indexing, so a short list ends the test instead of being read past
  // its end.
  ASSERT_EQ(read->pages.size(), 2u);
  EXPECT_EQ(read->pages[1].path, "assets/app.js");
  EXPECT_EQ(read->pages[1].data, std::string("a\0b", 3));
  ASSERT_EQ(read->icons.size(), 2u);
  EXPECT_EQ(read->icons[1].size, 256u);
  EXPECT_EQ(read->icons[1].png, std::string(1000, 'x'));
}

TEST_F(PayloadFile, DamagedFilesFailWithOneClearError) {
  const std::string payload = write_payload(sample()).value();
  // Positions count from the end of the file, with 1 as the last byte, which belongs to the
  // digest. The value payload.size() - 30 reaches byte 30 of the payload, whatever the runtime's
  // length.
  auto with_byte = [&](std::size_t from_end, char value) {
    std::string bytes = kRuntime + payload;
    bytes[bytes.size() - from_end] = value;
    return bytes;
  };
  std::string version2 = kRuntime + payload;
  // The version follows the magic at offset 8 of the trailer, low byte first. The digest is left
  // as it was, yet the version error is expected, so the version must be checked before the
  // checksum.
  version2[version2.size() - kTrailerSize + 8] = 2;
  std::string huge_size = kRuntime + payload;
  // The size field fills the 8 bytes at offset 16. A claim of 2^40 bytes must likewise be refused
  // before the digest is compared.
  huge_size.replace(huge_size.size() - kTrailerSize + 16, 8, le(uint64_t{1} << 40, 8));

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"no payload at all", kRuntime, "the executable carries no app payload"},
      {"empty file", "", "the executable carries no app payload"},
      {"last byte changed", with_byte(1, static_cast<char>(~payload.back())),
       "the app payload is altered: its SHA-256 does not match"},
      {"a document byte changed", with_byte(payload.size() - 30, '#'),
       "the app payload is altered: its SHA-256 does not match"},
      {"last byte cut off", (kRuntime + payload).substr(0, kRuntime.size() + payload.size() - 1),
       "the executable carries no app payload"},
      {"start of the body cut off", payload.substr(10), "the app payload is truncated"},
      {"wrong format version", version2, "unsupported app payload format version 2 (this runtime reads version 1)"},
      {"oversized size field", huge_size, "the app payload's size field is too large"},
      {"entry data longer than the body", seal(kDocs + le(9, 4) + "page:a.js" + le(1 << 20, 8) + "x", 4),
       "the app payload's entry 3 \"page:a.js\" announces 1048576 bytes, more than the payload holds"},
      {"empty entry name", seal(kDocs + entry("", "x"), 4), "name length out of range: 0"},
      {"oversized entry name", seal(kDocs + le(1 << 20, 4) + std::string(64, 'n'), 4),
       "name length out of range: 1048576"},
      {"page path leaving the folder", seal(kDocs + entry("page:../x", "x"), 4),
       "the app payload holds an unknown entry \"page:../x\""},
      {"icon size out of range", seal(kDocs + entry("icon:4096", "x"), 4), "unknown entry \"icon:4096\""},
      {"unknown entry", seal(kDocs + entry("extra", "x"), 4), "unknown entry \"extra\""},
      {"a document twice", seal(kDocs + entry("app.json", "{}"), 4), "holds \"app.json\" twice"},
      {"missing document", seal(entry("kivo.json", "{}") + entry("app.json", "{}") + entry("x.json", ""), 3),
       "unknown entry \"x.json\""},
      {"missing capability", seal(entry("kivo.json", "{}") + entry("app.json", "{}") + entry("icon:16", ""), 3),
       "the app payload has no capability.json"},
      {"fewer entries than announced", seal(kDocs, 4), "holds 3 entries, its trailer announces 4"},
      {"more entries than announced", seal(kDocs + entry("icon:16", ""), 3),
       "holds more entries than its trailer announces"},
  };
  for (const Case& c : cases) {
    auto read = read_payload_file(write(c.bytes));
    // Leaving at the first unexpected success keeps error() from being called on a result that
    // holds contents.
    ASSERT_FALSE(read) << c.name;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
  }
}

TEST(Payload, WriterRefusesWhatTheReaderWouldRefuse) {
  // Each path is relative to the page folder: leading or trailing slashes, empty, "." or ".."
  // components and backslashes are refused.
  for (const char* path : {"", "../a", "/abs", "a//b", "a/./b", "a/..", "dir/", "a\\b"}) {
    Contents c = sample();
    c.pages = {{path, "x"}};
    EXPECT_FALSE(write_payload(c)) << path;
  }
  Contents twice = sample();
  // Duplicates are refused even when their data differs, since a path must identify one page; the
  // same holds for icon sizes below.
  twice.pages = {{"a.html", "1"}, {"a.html", "2"}};
  EXPECT_FALSE(write_payload(twice));
  Contents icons = sample();
  icons.icons = {{32, "a"}, {32, "b"}};
  EXPECT_FALSE(write_payload(icons));
  // Replacing the whole list removes the duplicate pair, so size 0 is the remaining reason for the
  // refusal.
  icons.icons = {{0, "a"}};
  EXPECT_FALSE(write_payload(icons));
}

// The contents are built twice, so nothing that varies between calls, such as a time or an
// address, may enter the bytes.
TEST(Payload, SameContentsGiveTheSameBytes) {
  EXPECT_EQ(write_payload(sample()).value(), write_payload(sample()).value());
}

}  // namespace
}  // namespace kivo::payload
