// fetch_to_memory against an HTTP server of the test on 127.0.0.1: cookies
// per hop, and the bounds on size, time and redirects.
#include <gtest/gtest.h>

#include "core/download_transfer.h"
#include "download_http_server.h"

namespace kivo {
namespace {

using testing_support::HttpServer;

// The URL is dereferenced straight after parsing, so callers must pass one that parses. The other
// fields keep their defaults, and the Bounds test relies on those for the 1048576-byte and
// five-redirect limits.
MemoryFetch request_for(const std::string& url) {
  MemoryFetch request;
  request.url = *Url::parse(url);
  return request;
}

HttpServer::Response answer(int status, std::string body,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpServer::Response response;
  response.status = status;
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

TEST(FetchToMemory, FetchesWithTheCookiesOfEachHop) {
  HttpServer server;
  HttpServer other;
  server.route("/icon.png", answer(200, "PNGDATA", {{"Content-Type", "image/png"}}));
  server.redirect("/moved", other.url("/final"));
  other.route("/final", answer(200, "FINAL"));
  const std::string server_host = "127.0.0.1:" + std::to_string(server.port());
  const auto cookies = [&](const Url& url) -> std::optional<std::string> {
    if (url.host_and_port() == server_host) return "session=first";
    return std::nullopt;
  };

  auto fetched = fetch_to_memory(request_for(server.url("/icon.png")), cookies);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(fetched->body, "PNGDATA");
  EXPECT_EQ(fetched->content_type, "image/png");
  // Comparing the whole vector also proves that the header was sent exactly once.
  EXPECT_EQ(server.requests().back().values("Cookie"), std::vector<std::string>{"session=first"});

  // The first site's cookie never travels to the site a redirect names.
  auto redirected = fetch_to_memory(request_for(server.url("/moved")), cookies);
  ASSERT_TRUE(redirected.ok()) << redirected.error();
  EXPECT_EQ(redirected->body, "FINAL");
  // After a redirect the result carries the URL that finally answered, not the one requested.
  EXPECT_EQ(redirected->url, other.url("/final"));
  EXPECT_TRUE(other.requests().back().values("Cookie").empty());
}

TEST(FetchToMemory, Bounds) {
  HttpServer server;
  const std::string big(1024 * 1024 + 1, 'x');
  server.route("/exact", answer(200, std::string(1024 * 1024, 'x')));
  server.route("/big", answer(200, big));
  HttpServer::Response unannounced = answer(200, big);
  // Without an announced length, the limit can be noticed only by counting the body as it arrives.
  unannounced.no_content_length = true;
  server.route("/big-unannounced", unannounced);
  server.route("/missing", answer(404, "Not Found"));
  // Answers only once a second request arrives, which never happens.
  HttpServer::Response hanging = answer(200, "late");
  hanging.wait_for_requests = 1000;
  server.route("/hang", hanging);
  // The loop links /loop0 to /loop6 through six redirects, one more than the five allowed, so a
  // fetch from /loop0 must fail before it sees "end".
  for (int i = 0; i < 6; ++i) {
    server.redirect("/loop" + std::to_string(i), "/loop" + std::to_string(i + 1));
  }
  server.route("/loop6", answer(200, "end"));
  server.redirect("/to-file", "file:///etc/passwd");

  // A body of exactly 1048576 bytes still passes; one more byte, as in /big, is an error.
  EXPECT_EQ(fetch_to_memory(request_for(server.url("/exact")), {})->body.size(), 1024u * 1024u);
  struct Case {
    const char* target;
    const char* error;
  };
  const Case cases[] = {
      {"/big", "response larger than 1048576 bytes"},
      {"/big-unannounced", "response larger than 1048576 bytes"},
      {"/missing", "HTTP status 404 Not Found"},
      {"/loop0", "more than 5 redirects"},
      {"/to-file", "only http and https URLs are fetched"},
  };
  for (const Case& c : cases) {
    auto fetched = fetch_to_memory(request_for(server.url(c.target)), {});
    ASSERT_FALSE(fetched.ok()) << c.target;
    EXPECT_EQ(fetched.error(), c.error) << c.target;
  }

  MemoryFetch slow = request_for(server.url("/hang"));
  // The deadline of 300 ms ends this fetch, since the server holds its answer back.
  slow.deadline = std::chrono::milliseconds(300);
  auto hung = fetch_to_memory(slow, {});
  ASSERT_FALSE(hung.ok());
  EXPECT_NE(hung.error().find("timed out"), std::string::npos) << hung.error();
}

}  // namespace
}  // namespace kivo
