// The app's own client and the configured proxy, against HTTP servers of
// the test on 127.0.0.1: both transfers reach a host that only the proxy
// knows, the environment's proxy variables neither replace nor bypass the
// configured proxy, without one they apply as before, and a proxy that the
// client cannot take stops the request instead of letting it go direct.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "core/download_transfer.h"
#include "download_http_server.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing_support::HttpServer;

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  void set(const std::string& name, const std::string& value) {
    // Has to come before the change, or the value put back later would be the test's own.
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }
  // Restores each name that was touched. A nullopt stands for a variable that did not exist, which
  // is removed again rather than left set to an empty string.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const std::string& name) {
    // Only the first change of a name is recorded, so a test that sets http_proxy several times
    // still gets back the value from before the test.
    if (saved_.count(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class ClientProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kivo-proxy-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of a string;
    // afterwards pattern holds the real folder name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Proxy settings of the machine that runs the tests would change the route of a request, so
    // each test starts without these. Going through unset also records them for the restore.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      environment_.unset(name);
    }
  }
  void TearDown() override { fs::remove_all(folder_); }

  MemoryFetch icon(const std::string& url, const std::string& proxy_url) const {
    MemoryFetch request;
    request.url = *Url::parse(url);
    request.proxy_url = proxy_url;
    return request;
  }

  // The fields are filled by position with proxy_url last, so this has to follow the field order
  // of TransferJob. The url must be one that parses, since the result is dereferenced.
  TransferJob download(const std::string& url, const std::string& proxy_url) const {
    return TransferJob{*Url::parse(url), (folder_ / "file.bin").string(), std::nullopt,
                       std::nullopt, std::nullopt, {}, proxy_url};
  }

  // A file that cannot be opened reads as an empty string, so the comparison with the expected
  // bytes fails without an exception.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  static HttpServer::Response answer(std::string body) {
    HttpServer::Response response;
    response.body = std::move(body);
    return response;
  }

  fs::path folder_;
  // Destroyed with the fixture, after TearDown; that is when the old variables come back.
  Environment environment_;
};

TEST_F(ClientProxy, BothTransfersGoThroughTheConfiguredProxyWhateverTheEnvironmentSays) {
  HttpServer proxy;
  HttpServer elsewhere;  // the proxy that the environment names
  // A proxy receives the whole URL as the request target, so these routes are keyed by absolute
  // URLs. Names under .test are reserved and have no public address, so a direct request could not
  // fetch these bodies.
  proxy.route("http://icons.proxy-only.test/a.png", answer("ICON"));
  proxy.route("http://files.proxy-only.test/report.bin", answer("FILE"));
  const std::map<std::string, std::string> environments[] = {
      {},
      {{"http_proxy", elsewhere.origin()}},
      {{"all_proxy", elsewhere.origin()}},
      // Exempts every host, or the very hosts asked for.
      {{"http_proxy", elsewhere.origin()}, {"no_proxy", "*"}},
      {{"NO_PROXY", "proxy-only.test"}},
  };
  for (const auto& variables : environments) {
    std::string trace;
    for (const auto& [name, value] : variables) {
      environment_.set(name, value);
      trace += name + "=" + value + " ";
    }
    SCOPED_TRACE(trace);
    const Result<FetchedBody> fetched =
        fetch_to_memory(icon("http://icons.proxy-only.test/a.png", proxy.origin()), {});
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    EXPECT_EQ(fetched->body, "ICON");
    const TransferOutcome outcome = run_transfer(
        download("http://files.proxy-only.test/report.bin", proxy.origin()), {}, {});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(read(outcome.file), "FILE");
    fs::remove(outcome.file);
    // Cleared by hand because environment_ restores only at the end of the test; http_proxy from
    // one row would otherwise still be set in the next.
    for (const auto& [name, value] : variables) environment_.unset(name);
  }
  // Five environments with two transfers each make ten requests.
  EXPECT_EQ(proxy.targets().size(), 10u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(ClientProxy, WithoutAConfiguredProxyTheEnvironmentStillApplies) {
  HttpServer environment_proxy;
  environment_proxy.route("http://icons.env-only.test/a.png", answer("ICON"));
  environment_proxy.route("http://files.env-only.test/report.bin", answer("FILE"));
  environment_.set("http_proxy", environment_proxy.origin());
  // Empty and unparsable proxy_url alike: the web view gets no proxy either.
  for (const std::string proxy_url : {"", "not a url"}) {
    const Result<FetchedBody> fetched =
        fetch_to_memory(icon("http://icons.env-only.test/a.png", proxy_url), {});
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    const TransferOutcome outcome =
        run_transfer(download("http://files.env-only.test/report.bin", proxy_url), {}, {});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    fs::remove(outcome.file);
  }
  // Two values of proxy_url with two transfers each make four requests.
  EXPECT_EQ(environment_proxy.requests().size(), 4u);
}

TEST_F(ClientProxy, AProxyTheClientCannotTakeStopsTheRequest) {
  HttpServer site;
  HttpServer environment_proxy;
  // The site would answer a direct request, so a client that merely dropped the bad proxy would
  // succeed and be noticed. The environment's proxy records a fallback in the same way.
  site.route("/a.png", answer("ICON"));
  environment_.set("http_proxy", environment_proxy.origin());
  const Result<FetchedBody> fetched = fetch_to_memory(icon(site.url("/a.png"), "ftp://proxy.test:21"), {});
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), "Unusable proxy: unsupported proxy scheme ftp");
  // This address is refused for its missing port, while the ftp one above has a port and is
  // refused for its scheme.
  const TransferOutcome outcome = run_transfer(download(site.url("/a.png"), "socks4://proxy.test"), {}, {});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Unusable proxy: proxy_url names no port");
  EXPECT_EQ(outcome.toast, DownloadMessage::Failed);
  EXPECT_TRUE(site.requests().empty());
  EXPECT_TRUE(environment_proxy.requests().empty());
  EXPECT_FALSE(fs::exists(folder_ / "file.bin"));
}

}  // namespace
}  // namespace kivo
