// Crash reloads on a fake clock, the retry back-off, the memory limit's
// environment value and the runtime's recovery pages.
#include "core/recovery.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = CrashReloadRecord::Clock::time_point;

TEST(CrashReloadRecord, TwoReloadsWithinAnyMinute) {
  struct Case {
    milliseconds at;
    bool granted;
  };
  // One record, one crash after another (of any window).
  const std::vector<std::vector<Case>> sequences = {
      {{seconds(0), true}, {seconds(10), true}, {seconds(20), false}, {seconds(61), true}},
      // The 0 s entry counts until its age reaches 60 whole seconds; a
      // refused crash is not recorded.
      {{seconds(0), true}, {seconds(10), true}, {milliseconds(59'999), false}, {seconds(60), true},
       {seconds(61), false}, {seconds(70), true}},
      // Crashes far apart are each reloaded.
      {{seconds(0), true}, {seconds(100), true}, {seconds(200), true}, {seconds(300), true}},
      // Two at the same moment use up the minute.
      {{seconds(5), true}, {seconds(5), true}, {seconds(5), false}, {seconds(64), false},
       {seconds(65), true}},
  };
  for (size_t s = 0; s < sequences.size(); ++s) {
    CrashReloadRecord record;
    const TimePoint start{seconds(1000)};
    for (const Case& crash : sequences[s]) {
      EXPECT_EQ(record.permit(start + crash.at), crash.granted)
          << "sequence " << s << " at " << crash.at.count() << " ms";
    }
  }
}

TEST(RetryDelay, BacksOffToAMinute) {
  const std::pair<unsigned, long> cases[] = {{0, 5}, {1, 10}, {2, 30}, {3, 60}, {4, 60}, {1000, 60},
                                             {~0u, 60}};
  for (auto [attempt, delay] : cases) EXPECT_EQ(retry_delay(attempt).count(), delay) << attempt;
}

TEST(WebMemoryLimit, EnvironmentValues) {
  const std::pair<const char*, std::optional<unsigned>> cases[] = {
      {"2048", 2048u},
      {"300", 300u},
      {"128", 128u},
      {"1048576", 1048576u},
      {"127", std::nullopt},
      {"0", std::nullopt},
      {"1048577", std::nullopt},
      {"99999999", std::nullopt},
      {"4294967596", std::nullopt},  // wraps to 300 in 32 bits
      {"", std::nullopt},
      {" 300", std::nullopt},
      {"300 ", std::nullopt},
      {"+300", std::nullopt},
      {"-300", std::nullopt},
      {"300MB", std::nullopt},
      {"3e2", std::nullopt},
      {"0x200", std::nullopt},
  };
  for (auto [text, expected] : cases) {
    Result<unsigned> parsed = parse_web_memory_limit(text);
    if (expected) {
      ASSERT_TRUE(parsed) << text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *expected) << text;
    } else {
      ASSERT_FALSE(parsed) << text;
      EXPECT_EQ(parsed.error(), "not a whole number of megabytes from 128 to 1048576") << text;
    }
  }
}

TEST(RuntimePages, AddressesOfTheAppsOwnOriginOnly) {
  EXPECT_EQ(recovery_page_uri(RecoveryPage::Stopped), "kivo://localhost/_kivo/stopped");
  EXPECT_EQ(recovery_page_uri(RecoveryPage::Offline), "kivo://localhost/_kivo/offline");
  EXPECT_EQ(retry_uri(), "kivo://localhost/_kivo/retry");
  struct Case {
    const char* url;
    std::optional<RecoveryPage> page;
    bool retry;
  };
  const Case cases[] = {
      {"kivo://localhost/_kivo/stopped", RecoveryPage::Stopped, false},
      {"kivo://localhost/_kivo/offline?x#y", RecoveryPage::Offline, false},
      {"kivo://localhost/_kivo/retry?", std::nullopt, true},
      // The scheme's host is opaque: its case is kept and "LOCALHOST" is
      // another host.
      {"KIVO://LOCALHOST/_kivo/retry", std::nullopt, false},
      {"kivo://localhost/_kivo/retry", std::nullopt, true},
      // Other hosts, schemes and paths are not the runtime's.
      {"kivo://other/_kivo/retry", std::nullopt, false},
      {"https://localhost/_kivo/retry", std::nullopt, false},
      {"http://kivo.test/_kivo/offline", std::nullopt, false},
      {"kivo://localhost/_kivo/retry/x", std::nullopt, false},
      {"kivo://localhost/x/_kivo/retry", std::nullopt, false},
      {"kivo://localhost/_KIVO/retry", std::nullopt, false},
      {"kivo://localhost/index.html", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Result<Url> url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(runtime_page_of(*url), c.page) << c.url;
    EXPECT_EQ(is_retry_request(*url), c.retry) << c.url;
  }
  // Dot segments are resolved by the parser before the path is looked at.
  Result<Url> dotted = Url::parse("kivo://localhost/a/../_kivo/stopped");
  ASSERT_TRUE(dotted);
  EXPECT_EQ(runtime_page_of(*dotted), RecoveryPage::Stopped);
}

TEST(RuntimePages, TextsInTheMessagesLanguage) {
  const std::string en = recovery_page_html(RecoveryPage::Stopped, Language::English, "");
  EXPECT_NE(en.find("<h1>This page stopped working</h1>"), std::string::npos);
  EXPECT_NE(en.find(">Reload</button>"), std::string::npos);
  EXPECT_NE(en.find("lang=\"en\""), std::string::npos);
  const std::string zh = recovery_page_html(RecoveryPage::Stopped, Language::Chinese, "");
  EXPECT_NE(zh.find("<h1>此页面已停止工作</h1>"), std::string::npos);
  EXPECT_NE(zh.find(">重新加载</button>"), std::string::npos);
  const std::string offline = recovery_page_html(RecoveryPage::Offline, Language::English, "kivo.test");
  EXPECT_NE(offline.find("<h1>You are offline</h1>"), std::string::npos);
  EXPECT_NE(offline.find("<b>kivo.test</b>"), std::string::npos);
  EXPECT_NE(offline.find("action=\"/_kivo/retry\""), std::string::npos);
  const std::string offline_zh = recovery_page_html(RecoveryPage::Offline, Language::Chinese, "kivo.test");
  EXPECT_NE(offline_zh.find("<h1>您已离线</h1>"), std::string::npos);
}

// The host comes from the URL that failed, which a page chose. Hosts of
// opaque schemes and of the parser's forbidden characters aside, whatever
// text reaches the page stays text.
TEST(RuntimePages, HostNeverBecomesMarkup) {
  const std::string html = recovery_page_html(
      RecoveryPage::Offline, Language::English, "<script>alert(1)</script>\"'&<img src=x onerror=a()>");
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;&lt;img src=x onerror=a()&gt;"),
            std::string::npos);
  // The policy it is served with lets no script run at all.
  EXPECT_NE(std::string(kRecoveryPagePolicy).find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(std::string(kRecoveryPagePolicy).find("script-src"), std::string::npos);
}

TEST(RetryableUrl, WebSchemesAndPackagedPages) {
  const std::pair<const char*, bool> cases[] = {
      {"https://kivo.test/a?b#c", true},   {"http://127.0.0.1:8080/", true},
      {"kivo://localhost/_kivo/offline", false}, {"kivo://localhost/_kivo/retry", false},
      {"kivo://localhost/index.html", true},   {"kivo://other/index.html", false},
      {"about:blank", false},              {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},      {"data:text/html,x", false},
      {"not a url", false},                {"", false},
  };
  for (auto [url, retryable] : cases) EXPECT_EQ(is_retryable_url(url), retryable) << url;
}

}  // namespace
}  // namespace kivo
