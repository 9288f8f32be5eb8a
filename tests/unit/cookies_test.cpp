/*
 * Tests which cookies are kept between runs, how they are written as JSON text and how that text
 * is read back. Cookies pass through a filter, then the serialiser, then a parser that refuses a
 * damaged text as a whole. The limits on cookie size, attribute length, cookie count and file size
 * have to agree, or the filter could keep a set that the reader later refuses. The last test works
 * on real files in a temporary directory of its own.
 */
#include "core/cookies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivo {
namespace {

namespace fs = std::filesystem;

// A cookie that passes the checks as it stands, so a test only changes the field it is about. The
// session flag keeps its default, which the filter test relies on to see the good cookie kept.
Cookie cookie(std::string name, std::string value) {
  Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = "kivo.test";
  c.path = "/";
  return c;
}

// What a file with one cookie whose fields are given as JSON text reads as.
std::string one_cookie_file(const std::string& fields) {
  // Takes the members without their braces, so a caller can leave one out, spoil one or add one.
  return R"({"version": 1, "cookies": [{)" + fields + "}]}";
}
const std::string kGoodFields =
    R"("name": "sid", "value": "v", "domain": "kivo.test", "path": "/", "secure": false, "httpOnly": true, "sameSite": "lax")";

TEST(SessionCookies, KeptExactlyWhenTheLastUrlIsRestored) {
  struct Case {
    bool restore;
    const char* url_type;
    bool incognito;
    bool kept;
  };
  // The first row meets all three conditions, and each later row breaks exactly one of them.
  for (const Case& c : {Case{true, "web", false, true}, Case{false, "web", false, false},
                        Case{true, "local", false, false}, Case{true, "web", true, false}}) {
    WindowConfig entry;
    entry.restore_last_url = c.restore;
    entry.url_type = c.url_type;
    entry.incognito = c.incognito;
    EXPECT_EQ(keeps_session_cookies(entry), c.kept) << c.restore << c.url_type << c.incognito;
  }
}

TEST(SessionCookies, RoundTripKeepsEveryFieldAndOddText) {
  std::vector<Cookie> cookies;
  cookies.push_back(cookie("sid", "abc123"));
  // An empty name, quotes, a backslash, an equals sign in the value, characters of two, three and
  // four UTF-8 bytes and JSON punctuation: each must come back byte for byte.
  Cookie odd = cookie("", "quote\" back\\slash =eq= \xc3\xa9\xe2\x82\xac \xf0\x9f\x8d\xaa {}[],:");
  odd.domain = ".sub.kivo.test";
  odd.path = "/a path/with \"quotes\"";
  odd.secure = true;
  odd.http_only = true;
  odd.same_site = SameSite::Strict;
  cookies.push_back(odd);
  Cookie none = cookie("n", "");
  none.same_site = SameSite::None;
  cookies.push_back(none);
  // Name and value together take exactly `kMaxCookieSize` bytes, so the largest size allowed must
  // still be read back.
  cookies.push_back(cookie(std::string(kMaxCookieSize - 1, 'n'), "v"));

  auto parsed = parse_session_cookies(serialize_session_cookies(cookies));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, cookies);

  auto empty = parse_session_cookies(serialize_session_cookies({}));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(SessionCookies, OnlySessionCookiesThatACookieCanHoldAreKept) {
  Cookie lasting = cookie("persistent", "1");
  // Valid in each other respect; it is left out only because it is not a session cookie.
  lasting.session = false;
  Cookie control = cookie("ctl", "a\nb");
  Cookie semicolon = cookie("semi", "a;b");
  Cookie equals_in_name = cookie("a=b", "1");
  Cookie not_utf8 = cookie("bytes", "\xff\xfe");
  Cookie too_big = cookie("big", std::string(kMaxCookieSize, 'x'));
  Cookie no_domain = cookie("nodomain", "1");
  no_domain.domain.clear();
  Cookie spaced_domain = cookie("space", "1");
  spaced_domain.domain = "kivo.test evil";
  Cookie relative_path = cookie("path", "1");
  relative_path.path = "relative";
  Cookie long_path = cookie("longpath", "1");
  // The leading slash makes this one byte longer than the limit. The path of `large` below has
  // exactly the limit and is kept.
  long_path.path = "/" + std::string(kMaxCookieAttribute, 'p');
  const Cookie good = cookie("sid", "ok");
  const std::vector<Cookie> all{lasting,   control,       semicolon,     equals_in_name, not_utf8, too_big,
                                no_domain, spaced_domain, relative_path, long_path,      good};
  EXPECT_EQ(session_cookies_to_keep(all), std::vector<Cookie>{good});
  // Skips the first cookie, which is refused for its session flag and not for its content, and the
  // last, which is the good one.
  for (std::size_t i = 1; i + 1 < all.size(); ++i) EXPECT_FALSE(check_cookie(all[i])) << i;

  std::vector<Cookie> many(kMaxSessionCookies + 5, good);
  EXPECT_EQ(session_cookies_to_keep(many).size(), kMaxSessionCookies);

  // A page can set many cookies as large as allowed, full of characters
  // that JSON escapes: what is kept still fits the file's limit and reads back.
  Cookie large = cookie("big", std::string(kMaxCookieSize - 3, '"'));
  large.domain = std::string(kMaxCookieAttribute, 'd');
  large.path = "/" + std::string(kMaxCookieAttribute - 1, '\\');
  const std::vector<Cookie> kept = session_cookies_to_keep(std::vector<Cookie>(kMaxSessionCookies, large));
  // Keeps the filter from meeting the file limit by dropping nearly everything.
  EXPECT_GT(kept.size(), 100u);
  const std::string text = serialize_session_cookies(kept);
  EXPECT_LE(text.size(), kSessionCookieFileLimit);
  auto parsed = parse_session_cookies(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->size(), kept.size());
}

// A cookie value can be a login token, and an error text may end up in a log. The marker value
// stands in many of the texts, and no error may contain it.
TEST(SessionCookies, ADamagedFileIsAnErrorThatKeepsNothingAndQuotesNoValue) {
  const std::string secret = "s3cr3t-token";
  const std::string good = R"({"name": "a", "value": ")" + secret +
                           R"(", "domain": "kivo.test", "path": "/", "secure": false, "httpOnly": false, "sameSite": "lax"})";
  const std::vector<std::string> damaged{
      "",
      "not json " + secret,
      R"({"version": 1, "cookies": [)" + good + ",",  // cut off
      "[]",
      R"({"version": 2, "cookies": []})",
      R"({"version": 1})",
      R"({"version": 1, "cookies": [], "extra": 1})",
      R"({"version": 1, "cookies": {}})",
      R"({"version": 1, "version": 1, "cookies": []})",
      // A good cookie before a bad one: the whole file is refused.
      R"({"version": 1, "cookies": [)" + good + R"(, {"name": "b"}]})",
      R"({"version": 1, "cookies": [)" + good + R"(, 5]})",
      one_cookie_file(R"("name": 1, "value": "v", "domain": "kivo.test", "path": "/", "secure": false, "httpOnly": true, "sameSite": "lax")"),
      one_cookie_file(R"("name": "n", "value": "v", "domain": "kivo.test", "path": "/", "secure": "yes", "httpOnly": true, "sameSite": "lax")"),
      one_cookie_file(R"("name": "n", "value": "v", "domain": "kivo.test", "path": "/", "secure": false, "httpOnly": true, "sameSite": "sometimes")"),
      one_cookie_file(kGoodFields + R"(, "expires": 5)"),
      one_cookie_file(R"("name": "n", "value": ")" + secret +
                      R"(\u0000", "domain": "kivo.test", "path": "/", "secure": false, "httpOnly": true, "sameSite": "lax")"),
      one_cookie_file(R"("name": "n", "value": ")" + secret +
                      R"(", "domain": "", "path": "/", "secure": false, "httpOnly": true, "sameSite": "lax")"),
  };
  for (const std::string& text : damaged) {
    auto parsed = parse_session_cookies(text);
    // Prints the text of the row that was accepted by mistake; the error is read only after this
    // has passed.
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().find(secret), std::string::npos) << parsed.error();
  }
  // The table's good entry on its own does parse.
  EXPECT_TRUE(parse_session_cookies(one_cookie_file(kGoodFields)));

  std::string too_many = R"({"version": 1, "cookies": [)";
  // The loop includes its upper bound and so writes one cookie more than allowed. Each is valid
  // alone, which leaves the count as the reason to refuse.
  for (std::size_t i = 0; i <= kMaxSessionCookies; ++i) too_many += (i ? "," : "") + good;
  EXPECT_FALSE(parse_session_cookies(too_many + "]}"));
}

class SessionCookieFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the Xs in place, so it needs a writable array and not a string literal.
    char pattern[] = "/tmp/kivo-cookies-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SessionCookieFile, MissingReadsAsNoCookiesHugeOrNotRegularIsAnError) {
  const fs::path file = dir_ / kSessionCookieFile;
  // A missing file is the normal state before anything has been saved, so it gives an empty list
  // and not an error.
  auto missing = read_session_cookies(file);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());

  // The temporary stream is closed at the end of this statement, so the text is on disk before it
  // is read.
  std::ofstream(file, std::ios::binary) << serialize_session_cookies({cookie("sid", "1")});
  auto read = read_session_cookies(file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::vector<Cookie>{cookie("sid", "1")});

  {
    // Valid JSON, padded past the limit with white space.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The padding alone is as long as the limit, so the JSON in front takes the file over it.
    // White space after a document is allowed, which leaves the size as the only reason to refuse.
    // The block closes the stream before the read.
    out << serialize_session_cookies({}) << std::string(kSessionCookieFileLimit, ' ');
  }
  EXPECT_FALSE(read_session_cookies(file));

  // `mkfifo` fails if the path already exists.
  fs::remove(file);
  // A plain open for reading waits until a pipe has a writer, and none ever comes here, so a
  // reader that did not guard against this would hang the test.
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(read_session_cookies(file));  // and it does not block
}

}  // namespace
}  // namespace kivo
