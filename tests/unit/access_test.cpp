/*
 * Checks how window entries and a capability document become rules about which window and page may
 * use which permission. Web entries turn into literal origin patterns, patterns are matched
 * against parsed URLs, and build_access_rules joins both with the capability document; a table
 * then asks the finished rules about label, page and permission. The cases share small builders
 * for configurations and URLs but no state, since each builds its own rules. The shipped
 * config/capability.json is read from the source tree at run time, so a change to its labels or
 * permissions can change the results here.
 */
#include "core/access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kivo {
namespace {

struct Entry {
  std::string url;
  std::string url_type = "web";
};

KivoConfig config_with(const std::vector<Entry>& entries) {
  KivoConfig config;
  for (const Entry& entry : entries) {
    WindowConfig window;
    window.url = entry.url;
    window.url_type = entry.url_type;
    config.windows.push_back(window);
  }
  return config;
}

// A URL that does not parse is recorded as a test failure and replaced by an empty Url. The caller
// can then finish its check without reading the value of a failed result.
Url url(std::string_view text) {
  Result<Url> parsed = Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? parsed.value() : Url();
}

// KIVO_SOURCE_DIR has to be a string literal, because it is joined to the path by literal
// concatenation. If the file cannot be opened the text is empty, which parse_capability refuses,
// so the tests fail there.
std::string capability_document() {
  std::ifstream in(KIVO_SOURCE_DIR "/config/capability.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reported when the URL has no host at all, as with file: and mailto: URLs. The second message
// covers URLs that do have a host but use another scheme or contain pattern characters.
constexpr std::string_view kHostname = "Remote IPC requires a hostname";
constexpr std::string_view kLiteral = "Remote IPC requires a literal HTTP or HTTPS origin";

// An empty error means that success is expected, even with no patterns: a configuration of only
// local entries succeeds with an empty list. The name becomes part of the generated test name, so
// it must be unique and made of letters, digits or underscores.
struct PatternCase {
  const char* name;
  std::vector<Entry> windows;
  std::vector<std::string> patterns;  // expected when error is empty
  std::string error;
};

class RemoteOriginPatterns : public testing::TestWithParam<PatternCase> {};

// The vectors are compared element by element, so the order counts too: patterns follow the
// entries, and a repeated origin keeps its first position.
TEST_P(RemoteOriginPatterns, BuildsOneLiteralOriginPerWebEntry) {
  const PatternCase& c = GetParam();
  Result<std::vector<std::string>> patterns = remote_origin_patterns(config_with(c.windows));
  if (c.error.empty()) {
    ASSERT_TRUE(patterns.ok()) << patterns.error();
    EXPECT_EQ(*patterns, c.patterns);
  } else {
    ASSERT_FALSE(patterns.ok());
    EXPECT_EQ(patterns.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RemoteOriginPatterns,
    testing::Values(
        PatternCase{"PathAndQueryDropped",
                    {{"https://chat.example.com/a/b?q=1#top"}},
                    {"https://chat.example.com/*"},
                    ""},
        PatternCase{"NonDefaultPortKept",
                    {{"http://example.com:8080/"}},
                    {"http://example.com:8080/*"},
                    ""},
        PatternCase{"ExplicitDefaultPortDropped",
                    {{"https://example.com:443/x"}},
                    {"https://example.com/*"},
                    ""},
        PatternCase{
            "HostCaseFolded", {{"https://Chat.EXAMPLE.com/"}}, {"https://chat.example.com/*"}, ""},
        PatternCase{"Ipv6ColonsEscaped", {{"http://[::1]:8080/"}}, {"http://[\\:\\:1]:8080/*"}, ""},
        PatternCase{
            "FileUrlHasNoHostname", {{"file:///tmp/index.html"}}, {}, std::string(kHostname)},
        PatternCase{
            "OpaqueUrlHasNoHostname", {{"mailto:someone@example.com"}}, {}, std::string(kHostname)},
        PatternCase{"FtpIsNotHttp", {{"ftp://example.com/"}}, {}, std::string(kLiteral)},
        PatternCase{
            "WildcardHostIsNotLiteral", {{"https://*.example.com/"}}, {}, std::string(kLiteral)},
        PatternCase{"ParenthesisHostIsNotLiteral",
                    {{"https://a(b).example.com/"}},
                    {},
                    std::string(kLiteral)},
        PatternCase{
            "BraceHostIsNotLiteral", {{"http://{a}.example.com/"}}, {}, std::string(kLiteral)},
        PatternCase{"PercentEncodedWildcardIsNotLiteral",
                    {{"https://a%2Ab.example.com/"}},
                    {},
                    std::string(kLiteral)},
        PatternCase{
            "DuplicatesCollapse",
            {{"https://example.com/a"}, {"https://other.example/"}, {"https://example.com/b"}},
            {"https://example.com/*", "https://other.example/*"},
            ""},
        PatternCase{"LocalEntriesSkipped",
                    {{"index.html", "local"}, {"https://example.com/"}},
                    {"https://example.com/*"},
                    ""},
        PatternCase{"OnlyLocalEntries", {{"index.html", "local"}}, {}, ""}),
    [](const testing::TestParamInfo<PatternCase>& info) { return info.param.name; });

// One bad entry fails the whole list, even after a good one. The expected text is taken from the
// parser itself, so rewording the parser's message does not break this test.
TEST(RemoteOriginPatterns, UnparsableUrlReportsTheParserMessage) {
  Result<std::vector<std::string>> patterns =
      remote_origin_patterns(config_with({{"https://example.com/"}, {"https://"}}));
  ASSERT_FALSE(patterns.ok());
  EXPECT_EQ(patterns.error(), Url::parse("https://").error());
}

struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

class UrlPatternMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(UrlPatternMatch, Matches) {
  const MatchCase& c = GetParam();
  Result<UrlPattern> pattern = UrlPattern::compile(c.pattern);
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  EXPECT_EQ(pattern->matches(url(c.url)), c.matches) << c.pattern << " vs " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlPatternMatch,
    testing::Values(
        MatchCase{"https://chat.example.com/*", "https://chat.example.com/", true},
        MatchCase{"https://chat.example.com/*", "https://chat.example.com/a/b?c#d", true},
        MatchCase{"https://chat.example.com/*", "https://a.chat.example.com/", false},
        MatchCase{"https://chat.example.com/*", "https://example.com/", false},
        MatchCase{"https://chat.example.com/*", "https://chat.example.com:8443/", false},
        MatchCase{"https://chat.example.com/*", "https://chat.example.com:443/x", true},
        MatchCase{"https://chat.example.com/*", "http://chat.example.com/", false},
        MatchCase{"http://example.com:80/*", "http://example.com/", true},
        MatchCase{"http://example.com:8080/*", "http://example.com/", false},
        MatchCase{"http://example.com:8080/*", "http://example.com:8080/x", true},
        MatchCase{"http://[\\:\\:1]:8080/*", "http://[::1]:8080/x", true},
        MatchCase{"http://[\\:\\:1]:8080/*", "http://[::2]:8080/x", false},
        MatchCase{"https://*.example.com/*", "https://a.example.com/", true},
        MatchCase{"https://*.example.com/*", "https://example.com/", false},
        MatchCase{"https://example.com/app/*/end", "https://example.com/app/x/y/end", true},
        MatchCase{"https://example.com/app/*/end", "https://example.com/app/end", false},
        MatchCase{"https://example.com/a\\*b", "https://example.com/a*b", true},
        MatchCase{"https://example.com/a\\*b", "https://example.com/axb", false}));

// The backslash cases end a component with nothing left to escape. The port cases cover a number
// above 65535, a letter and an empty port.
TEST(UrlPattern, CompileErrors) {
  for (const char* bad :
       {"", "example.com/*", "https://example.com/\\", "https://example.com\\",
        "https://example.com:99999/*", "https://example.com:x/*", "https://example.com:/*"}) {
    Result<UrlPattern> pattern = UrlPattern::compile(bad);
    EXPECT_FALSE(pattern.ok()) << '"' << bad << '"';
    // The error text exists only on a failed result, so it is read only then.
    if (!pattern.ok()) {
      EXPECT_FALSE(pattern.error().empty());
    }
  }
}

// Unknown members, here "$schema", "description" and "windows", must not make the document fail. A
// document without remote URLs gives an empty list, not an error.
TEST(Capability, ParsesMembersAndIgnoresOthers) {
  Result<Capability> capability = parse_capability(
      R"({"$schema": "x", "description": "d", "identifier": "id", "webviews": ["kivo"],
          "permissions": ["allow-quit-app"], "windows": ["main"]})");
  ASSERT_TRUE(capability.ok()) << capability.error();
  EXPECT_EQ(capability->identifier, "id");
  EXPECT_EQ(capability->webviews, std::vector<std::string>{"kivo"});
  EXPECT_EQ(capability->permissions, std::vector<std::string>{"allow-quit-app"});
  EXPECT_TRUE(capability->remote_urls.empty());
}

// The identifier is required, members must have the right types, and a repeated member is refused
// instead of the last one winning.
TEST(Capability, RejectsMalformedDocuments) {
  for (const char* bad :
       {"", "[]", R"({"webviews": []})", R"({"identifier": 1})",
        R"({"identifier": "a", "webviews": "kivo"})", R"({"identifier": "a", "permissions": [1]})",
        R"({"identifier": "a", "identifier": "b"})"}) {
    EXPECT_FALSE(parse_capability(bad).ok()) << bad;
  }
  EXPECT_EQ(parse_capability("{}").error(), "missing field `identifier`");
}

// The resulting capability takes its permissions from the document but carries its own identifier
// and the caller's patterns. The size is asserted before element 0 is read, since indexing an
// empty vector is undefined.
TEST(Capability, ConfiguredOriginsReusesTheDocument) {
  Result<Capability> capability =
      configured_origins_capability(capability_document(), {"https://example.com/*"});
  ASSERT_TRUE(capability.ok()) << capability.error();
  EXPECT_EQ(capability->identifier, "kivo-configured-origins");
  ASSERT_EQ(capability->remote_urls.size(), 1u);
  EXPECT_EQ(capability->remote_urls[0].text(), "https://example.com/*");
  EXPECT_FALSE(capability->permissions.empty());
}

// The permission name is "allow-" plus the command with underscores turned into hyphens. The
// refusal keeps the command as the page wrote it.
TEST(Access, NamesOfCommands) {
  EXPECT_EQ(command_permission("set_zoom"), "allow-set-zoom");
  EXPECT_EQ(acl_refusal("set_zoom"), "Command set_zoom not allowed by ACL");
}

// The star may stand for nothing, so "kivo-" matches, but the hyphen before it is literal.
// "kivo-*" therefore does not cover the label "kivo", which needs an entry of its own.
TEST(Access, LabelGlobs) {
  EXPECT_TRUE(label_matches("kivo", "kivo"));
  EXPECT_FALSE(label_matches("kivo", "kivo-1"));
  EXPECT_TRUE(label_matches("kivo-*", "kivo-"));
  EXPECT_TRUE(label_matches("kivo-*", "kivo-12"));
  EXPECT_FALSE(label_matches("kivo-*", "kivo"));
  EXPECT_FALSE(label_matches("kivo-*", "kivox"));
}

struct AllowCase {
  const char* label;
  const char* page;
  const char* permission;
  bool allowed;
};

class AccessRulesAllows : public testing::TestWithParam<AllowCase> {};

// The rules are built anew for each row from one site and the shipped document, so a row's answer
// cannot depend on the rows before it.
TEST_P(AccessRulesAllows, WithTheShippedCapability) {
  Result<AccessRules> rules =
      build_access_rules(config_with({{"https://chat.example.com/"}}), capability_document());
  ASSERT_TRUE(rules.ok()) << rules.error();
  const AllowCase& c = GetParam();
  EXPECT_EQ(rules->allows(c.label, url(c.page), c.permission), c.allowed)
      << c.label << " " << c.page << " " << c.permission;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessRulesAllows,
    testing::Values(
        AllowCase{"kivo", "https://chat.example.com/room/1", "allow-set-zoom", true},
        AllowCase{"kivo-3", "https://chat.example.com/", "allow-set-zoom", true},
        AllowCase{"other", "https://chat.example.com/", "allow-set-zoom", false},
        AllowCase{"kivox", "https://chat.example.com/", "allow-set-zoom", false},
        AllowCase{"kivo", "https://sub.chat.example.com/", "allow-set-zoom", false},
        AllowCase{"kivo", "https://elsewhere.example/", "allow-set-zoom", false},
        AllowCase{"kivo", "http://chat.example.com/", "allow-set-zoom", false},
        AllowCase{"kivo", "https://chat.example.com:8443/", "allow-set-zoom", false},
        AllowCase{"kivo", "kivo://localhost/index.html", "allow-set-zoom", true},
        AllowCase{"kivo", "kivo://localhost/no/such/page?q#f", "allow-set-zoom", true},
        // Only the host the pages are served under is local content.
        AllowCase{"kivo", "kivo://evil.example/index.html", "allow-set-zoom", false},
        AllowCase{"kivo", "kivo://localhost.evil.example/index.html", "allow-set-zoom", false},
        AllowCase{"kivo", "kivo://localhost:8080/index.html", "allow-set-zoom", false},
        AllowCase{"kivo", "kivo://user@localhost/index.html", "allow-set-zoom", false},
        AllowCase{"kivo", "kivo:///index.html", "allow-set-zoom", false},
        AllowCase{"kivo", "kivo:index.html", "allow-set-zoom", false},
        AllowCase{"kivo", "http://localhost/index.html", "allow-set-zoom", false},
        AllowCase{"kivo", "about:blank", "allow-set-zoom", false},
        AllowCase{"kivo", "https://chat.example.com/", "allow-no-such-command", false},
        AllowCase{"kivo", "https://chat.example.com/", "window:allow-close", true},
        AllowCase{"kivo", "https://chat.example.com/", "window:allow-start-dragging", true},
        AllowCase{"kivo", "https://chat.example.com/", "notification:allow-request-permission",
                  true},
        AllowCase{"kivo", "https://chat.example.com/", "path:allow-resolve-directory", true},
        AllowCase{"kivo", "https://chat.example.com/", "path:allow-join", false}));

// Without web entries there are no origins to grant, so the shipped capability stays the only one.
// The same site that another configuration would admit is refused here, while local pages keep
// their access.
TEST(AccessRules, OnlyLocalEntriesAddNoRemoteCapability) {
  Result<AccessRules> rules =
      build_access_rules(config_with({{"index.html", "local"}}), capability_document());
  ASSERT_TRUE(rules.ok()) << rules.error();
  ASSERT_EQ(rules->capabilities().size(), 1u);
  EXPECT_EQ(rules->capabilities()[0].identifier, "kivo-capability");
  EXPECT_FALSE(rules->allows("kivo", url("https://chat.example.com/"), "allow-set-zoom"));
  EXPECT_TRUE(rules->allows("kivo", url("kivo://localhost/"), "allow-set-zoom"));
}

// Each call has one bad input, so the message shows that errors from the origins and from the
// capability document both reach the caller unchanged.
TEST(AccessRules, BuildErrorsAreReturned) {
  EXPECT_EQ(
      build_access_rules(config_with({{"ftp://example.com/"}}), capability_document()).error(),
      kLiteral);
  EXPECT_EQ(build_access_rules(config_with({{"https://example.com/"}}), "{}").error(),
            "missing field `identifier`");
}

}  // namespace
}  // namespace kivo
