// The download commands end to end below the GUI: the page-call table, the
// real libcurl transfer against a local HTTP server, the files on disk, and
// the port calls (toasts, cookies, the last download, reveal) through
// recording ports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/page_calls.h"
#include "fake_ports.h"
#include "core/download.h"
#include "core/download_transfer.h"
#include "download_http_server.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing_support::HttpServer;

// These scripts are compared byte for byte with the recorded toasts. Bad URLs, HTTP errors and
// broken transfers end in kFailed, while trouble with the directory or the file ends in
// kCannotSave, so a test tells the two kinds apart by the toast alone.
constexpr const char* kStart = R"(window.kivoToast && kivoToast("Start downloading~");)";
constexpr const char* kFailed = R"(window.kivoToast && kivoToast("Download failed~");)";
constexpr const char* kCannotSave =
    R"(window.kivoToast && kivoToast("Cannot save to the download directory~");)";
// The second argument makes this toast clickable: it names the page command that shows the last
// download in its folder.
constexpr const char* kSaved =
    R"(window.kivoToast && kivoToast("Download successful, click to show in folder~", "reveal_download");)";

// Runs the transfer on the calling thread, with cookies by origin, and
// records every port call as one line.
class DownloadPorts : public testing_support::FakePorts {
 public:
  // The keys must have the exact form of Url::origin(), because the lookup compares strings; the
  // tests take them from the server's origin().
  std::map<std::string, std::vector<CookieRecord>> cookies;  // by origin
  // Replaces the limits of the command's jobs, whose own ones are kept in
  // `job_limits`.
  std::optional<TransferLimits> limits;
  // One entry per started job, in order.
  std::vector<TransferLimits> job_limits;

  // The whole transfer and its `done` callback run before this returns, so a test can check the
  // settlement, the events and the files right after the call without waiting.
  void start_download(TransferJob job, TransferDone done) override {
    // Capturing `this` is fine here because the lookup is used only while run_transfer below is
    // running. An origin without an entry yields an empty list, so such a hop carries no cookies.
    const CookieLookup lookup = [this](const Url& url) -> std::vector<CookieRecord> {
      auto it = cookies.find(url.origin());
      if (it == cookies.end()) return {};
      return it->second;
    };
    // The limits are stored before the override below; the other way round, StalledTransfersGiveUp
    // would see its own one-second bound instead of the command's.
    job_limits.push_back(job.limits);
    if (limits) job.limits = *limits;
    done(run_transfer(job, lookup, [this](std::string_view line) { log(line); }), this);
  }
};

// A file that cannot be opened also reads as an empty string, so an empty result alone does not
// show that the file exists.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names in a folder, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // A directory iterator has no defined order, and the tests compare the result with fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest builds a new fixture for each test, so the servers' request logs, the cookies and the
// recorded events start out empty. Within one test they carry over from case to case.
class DownloadCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string. The
    // download folder is a subfolder of the new root, which leaves room beside it for files that a
    // download must not touch.
    std::string pattern = (fs::temp_directory_path() / "kivo-dl-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    host.directory = root / "Downloads";
    fs::create_directories(host.directory);
    // Calls without a language follow the environment.
    ::setenv("LANG", "en_US.UTF-8", 1);
  }
  void TearDown() override {
    // With the error_code overload a failed clean-up does not throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Runs one command and returns its settlement: "null" or "error: <text>".
  std::string run(std::string_view name, const Json& args) {
    return host.call(name, args);
  }

  // The language is fixed to en-US so that the toasts match the constants above whatever LANG
  // says. Keys in `extra` are merged last and replace a default of the same name.
  std::string download(const std::string& url, const std::string& filename = "file.bin",
                       Json extra = Json::object()) {
    Json params = {{"url", url}, {"filename", filename}, {"language", "en-US"}};
    params.update(extra);
    return run("download_file", Json{{"params", params}});
  }

  fs::path root;
  HttpServer server;
  // It differs from `server` only in its port, which makes it another origin but still the same
  // site; the cookie tests depend on that difference.
  HttpServer other;  // a second origin
  DownloadPorts host;
};

struct TransferCase {
  const char* name;
  // Routes are added to the one server and stay there for later cases, so each case uses paths of
  // its own.
  std::vector<std::pair<std::string, HttpServer::Response>> routes;
  std::string start;
  std::string outcome;     // "null" or "error: <text>"; a trailing "*" matches any rest
  const char* toast;       // the failure toast, or nullptr
  std::string body;        // the saved file's content on success
};

// The fields are given by position: status, headers, body, the number of body bytes after which
// the answer is cut off, and how many requests must have arrived before it is sent.
HttpServer::Response ok(std::string body) { return {200, {}, std::move(body), std::nullopt, 0}; }
// The body differs from every expected file content, so saving a redirect's own body instead of
// following it would be noticed.
HttpServer::Response redirect(std::string location, int status = 302) {
  return {status, {{"Location", std::move(location)}}, "moved", std::nullopt, 0};
}
HttpServer::Response status(int code) { return {code, {}, "nope", std::nullopt, 0}; }

TEST_F(DownloadCommandTest, RedirectsStatusesAndTransportFailures) {
  std::vector<std::pair<std::string, HttpServer::Response>> ten, eleven;
  // The Location is a bare number and resolves against the current path: /ten/0 answers "1", which
  // leads to /ten/1. The indexes 0 to 9 give exactly ten redirects before /ten/10 delivers the
  // file.
  for (int i = 0; i < 10; ++i) ten.push_back({"/ten/" + std::to_string(i), redirect(std::to_string(i + 1))});
  ten.push_back({"/ten/10", ok("after ten")});
  // The indexes 0 to 10 give eleven redirects, one more than the limit. The last target has a good
  // answer, so only the limit can make this case fail.
  for (int i = 0; i <= 10; ++i) eleven.push_back({"/eleven/" + std::to_string(i), redirect(std::to_string(i + 1))});
  eleven.push_back({"/eleven/11", ok("never")});

  // A 304, and a 302 without a Location, count as final answers and fail with their status. In the
  // cut-off case 10000 of 100000 announced bytes are sent, hence the 90000 in the message. The
  // redirect to ftp shows that the scheme is checked at each hop and not just for the first URL.
  const TransferCase cases[] = {
      {"plain", {{"/f", ok("hello")}}, "/f", "null", nullptr, "hello"},
      {"empty body", {{"/e", ok("")}}, "/e", "null", nullptr, ""},
      {"relative 302", {{"/a/start", redirect("../files/b.bin")}, {"/files/b.bin", ok("B")}},
       "/a/start", "null", nullptr, "B"},
      {"every redirect status",
       {{"/s301", redirect("/s303", 301)}, {"/s303", redirect("/s307", 303)},
        {"/s307", redirect("/s308", 307)}, {"/s308", redirect("/done", 308)}, {"/done", ok("D")}},
       "/s301", "null", nullptr, "D"},
      {"ten redirects", ten, "/ten/0", "null", nullptr, "after ten"},
      {"eleven redirects", eleven, "/eleven/0", "error: Download exceeded 10 redirects", kFailed, ""},
      {"redirect to ftp", {{"/to-ftp", redirect("ftp://127.0.0.1/file")}}, "/to-ftp",
       "error: Downloads require an HTTP(S) URL", kFailed, ""},
      {"404", {{"/missing", status(404)}}, "/missing",
       "error: Download failed with HTTP status 404 Not Found", kFailed, ""},
      {"304", {{"/cached", status(304)}}, "/cached",
       "error: Download failed with HTTP status 304 Not Modified", kFailed, ""},
      {"302 without Location", {{"/nowhere", status(302)}}, "/nowhere",
       "error: Download failed with HTTP status 302 Found", kFailed, ""},
      {"Location not ASCII", {{"/bad", redirect("/caf\xc3\xa9")}}, "/bad",
       "error: Invalid download redirect: failed to convert header to a str", kFailed, ""},
      {"Location unusable", {{"/worse", redirect("http://[::1")}}, "/worse",
       "error: Invalid download redirect: *", kFailed, ""},
      {"body cut off", {{"/cut", {200, {}, std::string(100000, 'x'), 10000, 0}}}, "/cut",
       "error: Failed to get chunk: transfer closed with 90000 bytes remaining to read", kFailed,
       ""},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [target, response] : c.routes) server.route(target, response);
    const std::string outcome = download(server.url(c.start), "file.bin");
    // The text before the star has to match; the rest comes from a library and may differ.
    if (c.outcome.ends_with("*")) {
      EXPECT_TRUE(outcome.starts_with(c.outcome.substr(0, c.outcome.size() - 1))) << outcome;
    } else {
      EXPECT_EQ(outcome, c.outcome);
    }
    // Taking the events also clears them, so the next case starts with an empty record.
    std::vector<std::string> events = host.take_events();
    // This has to stop the test, since front() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), std::string("toast kivo ") + kStart);
    if (c.outcome == "null") {
      const fs::path saved = host.directory / "file.bin";
      EXPECT_EQ(read_file(saved), c.body);
      // The order matters: the file is recorded as the last download before the toast offers to
      // show it, so a click on the toast finds it.
      EXPECT_EQ(events, (std::vector<std::string>{std::string("toast kivo ") + kStart,
                                                  "recorded " + saved.string(),
                                                  std::string("toast kivo ") + kSaved}));
      // Without this the next successful case would be saved as file-1.bin, and the failing cases
      // would not find the folder empty.
      fs::remove(saved);
    } else {
      EXPECT_EQ(events, (std::vector<std::string>{std::string("toast kivo ") + kStart,
                                                  std::string("toast kivo ") + c.toast}));
      EXPECT_EQ(listing(host.directory), std::vector<std::string>{}) << "no file may remain";
    }
  }
  // The eleventh redirect's target is never requested; every hop is a GET.
  for (const auto& request : server.requests()) {
    // All requests of all cases are still in the log here, so one pass covers every chain.
    EXPECT_NE(request.target, "/eleven/11");
    EXPECT_EQ(request.method, "GET") << request.target;
  }
}

TEST_F(DownloadCommandTest, FailuresBeforeTheTransfer) {
  // The server goes away when the lambda returns, which leaves a port number on which this test no
  // longer listens, so connecting fails at once.
  const int closed_port = [] {
    HttpServer gone;
    return gone.port();
  }();
  struct Case {
    Json params;
    std::string outcome;  // a trailing "*" matches any rest
    std::vector<const char*> toasts;
  };
  // The ftp address is a valid URL that is refused later, so the failure toast follows. A text
  // that does not parse as a URL settles with an error after the start toast alone.
  const Case cases[] = {
      {{{"url", "ftp://127.0.0.1/f"}, {"filename", "f"}}, "error: Downloads require an HTTP(S) URL",
       {kStart, kFailed}},
      {{{"url", "no url at all"}, {"filename", "f"}}, "error: Invalid URL: *", {kStart}},
      {{{"url", "http://127.0.0.1:" + std::to_string(closed_port) + "/f"}, {"filename", "f"}},
       "error: Failed to connect to 127.0.0.1 port *", {kStart, kFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const std::string outcome = run("download_file", Json{{"params", c.params}});
    if (c.outcome.ends_with("*")) {
      EXPECT_TRUE(outcome.starts_with(c.outcome.substr(0, c.outcome.size() - 1))) << outcome;
    } else {
      EXPECT_EQ(outcome, c.outcome);
    }
    std::vector<std::string> toasts;
    for (const char* toast : c.toasts) toasts.push_back(std::string("toast kivo ") + toast);
    // The comparison covers the whole record, so it also shows that no download was recorded as
    // finished.
    EXPECT_EQ(host.take_events(), toasts);
  }

  // The port refuses to name a directory. Its text becomes the error unchanged, and the start
  // toast has already been shown by then.
  host.directory_error = "Download directory must be an absolute path or ~/path";
  EXPECT_EQ(download(server.url("/f")),
            "error: Download directory must be an absolute path or ~/path");
  EXPECT_EQ(host.take_events(), (std::vector<std::string>{std::string("toast kivo ") + kStart,
                                                          std::string("toast kivo ") + kCannotSave}));
  // Otherwise the next check would stop at this error and never get to the path.
  host.directory_error.reset();

  // The byte 0xff cannot occur in UTF-8, so the output path has no valid text form. This error,
  // too, comes without a failure toast.
  host.directory = root / "\xff-not-utf8";
  EXPECT_EQ(download(server.url("/f")), "error: Invalid output path");
  EXPECT_EQ(host.take_events(), std::vector<std::string>{std::string("toast kivo ") + kStart});
  // The directory and path checks come before any network traffic: neither download of "/f"
  // reached the server.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(DownloadCommandTest, ArgumentErrors) {
  // A null `params` is treated like a missing one. The fields are checked for presence and for
  // type, and a wrong type is reported with the value that was found.
  const std::pair<Json, const char*> cases[] = {
      {Json::object(), "missing field `params`"},
      {{{"params", nullptr}}, "missing field `params`"},
      {{{"params", "x"}}, "invalid type: string \"x\", expected struct DownloadFileParams"},
      {{{"params", {{"filename", "f"}}}}, "missing field `url`"},
      {{{"params", {{"url", "http://a/"}}}}, "missing field `filename`"},
      {{{"params", {{"url", 5}, {"filename", "f"}}}}, "invalid type: integer `5`, expected a string"},
      {{{"params", {{"url", "http://a/"}, {"filename", "f"}, {"language", true}}}},
       "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& [args, reason] : cases) {
    EXPECT_EQ(run("download_file", args),
              std::string("error: invalid args `params` for command `download_file`: ") + reason);
    // Unlike the failures after parsing, these do not even show the start toast.
    EXPECT_EQ(host.take_events(), std::vector<std::string>{}) << "nothing runs";
  }
}

TEST_F(DownloadCommandTest, FileNames) {
  server.route("/f", ok("content"));
  std::ofstream(host.directory / "report.pdf") << "original";
  // The cases share one folder and run in order: the first "report.pdf" finds the original and
  // becomes report-1.pdf, the second finds both and becomes report-2.pdf. A name of which nothing
  // is left, such as "..", falls back to "download". In the last case the dot comes after two
  // invisible characters, so these have to go before leading dots are stripped, or a hidden file
  // would result.
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report-1.pdf"},
      {"report.pdf", "report-2.pdf"},
      {"..", "download"},
      {"../../escape.txt", "escape.txt"},
      {"  notes.txt ", "notes.txt"},
      {".bash_profile", "bash_profile"},
      {"inv\u202etxt.exe", "invtxt.exe"},
      {"\u200b\u2066.profile\u2069", "profile"},
  };
  for (const auto& [suggested, saved] : cases) {
    EXPECT_EQ(download(server.url("/f"), suggested), "null") << suggested;
    EXPECT_EQ(read_file(host.directory / saved), "content") << saved;
  }
  // The file that was there first keeps its content; a taken name is never overwritten.
  EXPECT_EQ(read_file(host.directory / "report.pdf"), "original");
  EXPECT_FALSE(fs::exists(root / "escape.txt"));
  for (const std::string& name : listing(host.directory)) {
    EXPECT_FALSE(name.starts_with(".")) << name;
  }
}

TEST_F(DownloadCommandTest, NeverWritesThroughAnExistingEntry) {
  server.route("/f", ok("new"));
  std::ofstream(root / "victim.txt") << "keep";
  fs::create_symlink(root / "victim.txt", host.directory / "report.pdf");
  // This link points to nothing. A check that follows links would call the name free, and writing
  // to it would create absent.txt outside the folder. The link itself has to count as taken, which
  // is why the download ends up as report-2.pdf.
  fs::create_symlink(root / "absent.txt", host.directory / "report-1.pdf");
  EXPECT_EQ(download(server.url("/f"), "report.pdf"), "null");
  EXPECT_EQ(read_file(host.directory / "report-2.pdf"), "new");
  EXPECT_EQ(read_file(root / "victim.txt"), "keep");
  EXPECT_FALSE(fs::exists(root / "absent.txt"));

  // The largest numbered name has no successor: nothing is free.
  std::ofstream(host.directory / "x-4294967295.bin") << "last";
  // A name that already ends in a number is counted on from there instead of getting a second
  // suffix. 4294967295 is the largest 32-bit unsigned value, so there is no next number, and the
  // download must fail rather than wrap round to a low one.
  EXPECT_EQ(download(server.url("/f"), "x-4294967295.bin"),
            "error: Failed to create file: no free download filename");
  EXPECT_EQ(host.take_events().back(), std::string("toast kivo ") + kCannotSave);
  EXPECT_EQ(read_file(host.directory / "x-4294967295.bin"), "last");
}

TEST_F(DownloadCommandTest, ConcurrentDownloadsOfOneNameGetTheirOwnFiles) {
  std::ofstream(host.directory / "report.pdf") << "existing";
  // Both answers wait until both requests arrived, so both downloads pick
  // their names at the same time.
  server.route("/one", {200, {}, "first", std::nullopt, 0});
  server.route("/two", {200, {}, "second", std::nullopt, 0});
  server.route("/both", {200, {}, "same", std::nullopt, 2});
  // This calls run_transfer directly, since the recording port would have both threads write to
  // its shared members without a lock.
  const auto fetch = [&](std::string path, std::string* outcome) {
    // The path is only the wanted name. The transfer picks the free one, and the name really used
    // comes back in the result's `file`.
    TransferJob job{*Url::parse(server.url(path)), (host.directory / "report.pdf").string(),
                    std::nullopt, std::nullopt, std::nullopt, {}, {}};
    TransferOutcome result = run_transfer(job, nullptr, nullptr);
    *outcome = result.ok ? fs::path(result.file).filename().string() : result.error;
  };
  std::string a, b;
  // Each thread writes through its pointer to its own string, and the strings are read only after
  // both joins.
  std::thread first(fetch, "/both", &a), second(fetch, "/both", &b);
  first.join();
  second.join();
  // Which download gets which number depends on timing, so the names are compared as a set.
  EXPECT_EQ(std::set<std::string>({a, b}), (std::set<std::string>{"report-1.pdf", "report-2.pdf"}));
  EXPECT_EQ(listing(host.directory),
            (std::vector<std::string>{"report-1.pdf", "report-2.pdf", "report.pdf"}));
  EXPECT_EQ(read_file(host.directory / "report.pdf"), "existing");
  EXPECT_EQ(read_file(host.directory / "report-1.pdf"), "same");
  EXPECT_EQ(read_file(host.directory / "report-2.pdf"), "same");
}

TEST_F(DownloadCommandTest, UnwritableDirectoryLeavesNothing) {
  server.route("/f", ok("content"));
  // Permissions do not stop root; a folder of sysfs refuses new files to
  // everyone.
  const bool root_user = ::geteuid() == 0;
  if (root_user) {
    host.directory = "/sys";
  } else {
    // Without the write bit the folder can still be listed and its entries looked up, but no file
    // can be created in it.
    fs::permissions(host.directory, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::string outcome = download(server.url("/f"), "report.pdf");
  // The root branch has to skip this, because there the directory is /sys and not a folder of the
  // test.
  if (!root_user) fs::permissions(host.directory, fs::perms::owner_all);
  EXPECT_EQ(outcome, "error: Failed to create file: Permission denied");
  EXPECT_EQ(host.take_events(), (std::vector<std::string>{std::string("toast kivo ") + kStart,
                                                          std::string("toast kivo ") + kCannotSave}));
  EXPECT_FALSE(fs::exists(host.directory / "report.pdf"));
}

TEST_F(DownloadCommandTest, FullDiskRemovesThePartialFile) {
  server.route("/big", ok(std::string(1 << 20, 'z')));
  // A file size limit makes writes fail the way a full disk does.
  struct rlimit previous {};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  // Only the soft limit is lowered. The hard limit stays as it was, so that the old value can be
  // set again afterwards without privileges.
  struct rlimit limited = previous;
  // 64 KiB against a body of 1 MiB: the file is created and the first writes can succeed before
  // one fails, so there is a partial file to remove.
  limited.rlim_cur = 64 * 1024;
  // By default SIGXFSZ ends the process. When it is ignored, the write fails with "File too large"
  // instead, which the transfer can report.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &limited);
  // The limit holds for the whole process, so it is lifted again right after the download and
  // before any check can write output.
  const std::string outcome = download(server.url("/big"), "big.bin");
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(outcome, "error: Failed to write chunk: File too large");
  EXPECT_EQ(host.take_events(), (std::vector<std::string>{std::string("toast kivo ") + kStart,
                                                          std::string("toast kivo ") + kCannotSave}));
  EXPECT_EQ(listing(host.directory), std::vector<std::string>{});
}

// `view_url` is the address the web view itself reports, and `page_url` is what the page passes
// in. The referrer is sent only if the two agree on the origin.
struct RefererCase {
  const char* name;
  std::string view_url;
  std::optional<std::string> page_url;
  std::string file;  // URL of the file
  std::optional<std::string> referer;
};

TEST_F(DownloadCommandTest, RefererOfTheFirstRequest) {
  server.route("/file", ok("f"));
  const std::string a = server.origin(), b = other.origin();
  // The first case starts from a page URL with user and password, a query and a fragment; the
  // header keeps only the query, as in "/page?x=1". Another origin gets just the origin with a
  // slash. Going from https to http, a page_url of a foreign origin, or none at all leaves the
  // header out.
  const RefererCase cases[] = {
      {"same origin", a + "/page", "http://user:pw@127.0.0.1:" + std::to_string(server.port()) +
                                       "/page?x=1#top",
       a + "/file", a + "/page?x=1"},
      {"cross origin", b + "/page", b + "/page", a + "/file", b + "/"},
      {"https page, http file", "https://secure.test/page", "https://secure.test/page",
       a + "/file", std::nullopt},
      {"page_url not the web view's", a + "/page", b + "/page", a + "/file", std::nullopt},
      {"no page_url", a + "/page", std::nullopt, a + "/file", std::nullopt},
  };
  for (const RefererCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.view_url = c.view_url;
    Json extra = Json::object();
    if (c.page_url) extra["page_url"] = *c.page_url;
    // The log grows with every case, so the count has to rise by exactly one for back() to be this
    // case's request.
    const size_t before = server.requests().size();
    EXPECT_EQ(download(c.file, "f.txt", extra), "null");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    // values() gives every header of that name, so an empty list means that none was sent, and a
    // duplicate would fail the comparison.
    const std::vector<std::string> referers = requests.back().values("Referer");
    EXPECT_EQ(referers, c.referer ? std::vector<std::string>{*c.referer} : std::vector<std::string>{});
  }
}

TEST_F(DownloadCommandTest, RefererAndCookiesAlongARedirectChain) {
  const std::string a = server.origin(), b = other.origin();
  // The chain runs /hop1 and /hop2 on the first origin, /hop3 on the second and /final on the
  // first again, which makes three requests here and one there.
  server.redirect("/hop1", "/hop2");
  server.redirect("/hop2", b + "/hop3");
  other.redirect("/hop3", a + "/final");
  server.route("/final", ok("end"));
  host.view_url = a + "/page";
  host.cookies[a] = {{"session", "abc", SameSite::Strict}, {"theme", "dark", SameSite::Lax}};
  EXPECT_EQ(download(a + "/hop1", "chain.txt",
                     {{"page_url", a + "/page?q=1#x"}, {"user_agent", "KivoTest/1.0"}}),
            "null");
  const auto on_a = server.requests();
  const auto on_b = other.requests();
  // The indexes below need these counts, so a wrong one has to end the test.
  ASSERT_EQ(on_a.size(), 3u);
  ASSERT_EQ(on_b.size(), 1u);
  // Same origin keeps the full referrer; leaving the origin leaves only the
  // origin form, also when the chain comes back.
  EXPECT_EQ(on_a[0].values("Referer"), std::vector<std::string>{a + "/page?q=1"});
  EXPECT_EQ(on_a[1].values("Referer"), std::vector<std::string>{a + "/page?q=1"});
  EXPECT_EQ(on_b[0].values("Referer"), std::vector<std::string>{a + "/"});
  EXPECT_EQ(on_a[2].values("Referer"), std::vector<std::string>{a + "/"});
  // The cookies of each hop's origin, as one header; none for the other.
  for (const auto& request : on_a) {
    EXPECT_EQ(request.values("Cookie"), std::vector<std::string>{"session=abc; theme=dark"});
    EXPECT_EQ(request.values("User-Agent"), std::vector<std::string>{"KivoTest/1.0"});
  }
  // Cookies are looked up anew for each hop, so those of the first origin do not travel along to
  // the second.
  EXPECT_EQ(on_b[0].values("Cookie"), std::vector<std::string>{});
  // The header order of the request.
  std::vector<std::string> names;
  // Other headers of the request are skipped; only the relative order of these three is checked.
  for (const auto& [name, value] : on_a[0].headers) {
    if (name == "Cookie" || name == "User-Agent" || name == "Referer") names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Cookie", "User-Agent", "Referer"}));
}

TEST_F(DownloadCommandTest, InvalidHeaderValuesAreLeftOut) {
  server.route("/f", ok("f"));
  // Sent as it is, the line break would end the Cookie header and turn the rest into a header of
  // its own. The whole header is dropped, not shortened or cleaned, and the download still
  // succeeds.
  host.cookies[server.origin()] = {{"a", "1\r\nX-Injected: 1", SameSite::Lax}};
  EXPECT_EQ(download(server.url("/f"), "f.txt", {{"user_agent", "Bad\nAgent"}}), "null");
  const auto request = server.requests().back();
  EXPECT_EQ(request.values("Cookie"), std::vector<std::string>{});
  EXPECT_EQ(request.values("User-Agent"), std::vector<std::string>{});
  EXPECT_EQ(request.values("X-Injected"), std::vector<std::string>{});
}

// The web view's SameSite=Strict cookies of another site go only with
// requests of the calling document's own site, whatever the page says its
// URL is; Lax and None cookies go along as with a navigation.
TEST_F(DownloadCommandTest, StrictCookiesStayOnTheCallingDocumentsSite) {
  HttpServer foreign("127.0.0.2");  // another site: another address
  const std::string a = server.origin(), f = foreign.origin();
  foreign.route("/file", ok("foreign"));
  // Together with /hop below this forms a trip from the own site to the foreign one and back to
  // /final.
  foreign.redirect("/bounce", a + "/final");
  server.route("/file", ok("own"));
  server.redirect("/hop", f + "/bounce");
  server.route("/final", ok("back"));
  host.cookies[f] = {{"strict", "s", SameSite::Strict},
                     {"lax", "l", SameSite::Lax},
                     {"none", "n", SameSite::None}};
  host.cookies[a] = {{"own", "o", SameSite::Strict}, {"pref", "p", SameSite::Lax}};
  host.cookies[other.origin()] = {{"port", "x", SameSite::Strict}};

  struct Case {
    const char* name;
    std::optional<std::string> view_url;  // the calling document
    std::optional<std::string> page_url;  // what the page claims
    std::string file;
    // The server that receives the last request of the case, whose log is then checked.
    HttpServer* at;
    std::vector<std::string> cookies;  // of the last request there
  };
  // Strict cookies need a calling document, and every hop so far has to be on its site. In "back
  // from another site", /final is on the document's own site, but the chain has passed through the
  // foreign one, so "own" stays out and only "pref" is sent. Without a document, the page_url does
  // not stand in for it.
  const Case cases[] = {
      {"another site", a + "/page", std::nullopt, f + "/file", &foreign, {"lax=l; none=n"}},
      {"a page_url on that site changes nothing", a + "/page", f + "/page", f + "/file",
       &foreign, {"lax=l; none=n"}},
      {"document of that site", f + "/page", std::nullopt, f + "/file", &foreign,
       {"strict=s; lax=l; none=n"}},
      {"own site", a + "/page", std::nullopt, a + "/file", &server, {"own=o; pref=p"}},
      {"another port is the same site", a + "/page", std::nullopt, other.url("/file"), &other,
       {"port=x"}},
      {"back from another site", a + "/page", std::nullopt, a + "/hop", &server, {"pref=p"}},
      {"no document", std::nullopt, a + "/page", a + "/file", &server, {"pref=p"}},
  };
  other.route("/file", ok("port"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.view_url = c.view_url;
    Json extra = Json::object();
    if (c.page_url) extra["page_url"] = *c.page_url;
    EXPECT_EQ(download(c.file, "f.txt", extra), "null");
    EXPECT_EQ(c.at->requests().back().values("Cookie"), c.cookies);
  }
  // The chain's first request was still on the site.
  const auto hops = server.requests();
  // The server's log holds the requests of several cases, so the hop is found by its path.
  const auto first_hop = std::find_if(hops.begin(), hops.end(),
                                      [](const auto& request) { return request.target == "/hop"; });
  ASSERT_NE(first_hop, hops.end());
  EXPECT_EQ(first_hop->values("Cookie"), std::vector<std::string>{"own=o; pref=p"});
}

// A server that stops sending holds neither a thread nor a partial file for
// ever: below the lowest rate for the whole bound, the download fails like
// any broken transfer.
TEST_F(DownloadCommandTest, StalledTransfersGiveUp) {
  // A bound of one second keeps the test short; the command's own limits would make each case wait
  // a minute.
  host.limits = TransferLimits{1024, std::chrono::seconds(1), std::chrono::seconds(30)};
  using Stall = HttpServer::Response::Stall;
  // Ten bytes are sent and then the connection stays open, so the transfer ends by the rate limit
  // and not by a closed connection. The second route does not even send a status line.
  server.route("/stall-body", {200, {}, std::string(100000, 's'), 10, 0, Stall::AfterCut});
  server.route("/stall-head", {200, {}, "never sent", std::nullopt, 0, Stall::BeforeHead});
  // The prefix "Failed to get chunk" marks a failure while the body is read. A stall before the
  // head has no prefix.
  const std::pair<const char*, std::string> cases[] = {
      {"/stall-body",
       "error: Failed to get chunk: Operation too slow. Less than 1024 bytes/sec transferred the "
       "last 1 seconds"},
      {"/stall-head",
       "error: Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds"},
  };
  for (const auto& [target, outcome] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(download(server.url(target), "slow.bin"), outcome);
    EXPECT_EQ(host.take_events(), (std::vector<std::string>{std::string("toast kivo ") + kStart,
                                                            std::string("toast kivo ") + kFailed}));
    EXPECT_EQ(listing(host.directory), std::vector<std::string>{}) << "no partial file";
  }
  // The command's own jobs give up after 60 s below 1 KiB/s.
  ASSERT_FALSE(host.job_limits.empty());
  // These are the limits as the command set them, recorded before the short ones replaced them.
  for (const TransferLimits& limits : host.job_limits) {
    EXPECT_EQ(limits.min_bytes_per_second, 1024);
    EXPECT_EQ(limits.slow_for, std::chrono::seconds(60));
    EXPECT_EQ(limits.connect_within, std::chrono::seconds(30));
  }
}

TEST_F(DownloadCommandTest, ToastLanguage) {
  server.route("/f", ok("f"));
  server.route("/missing", status(404));
  // The region counts as well as the language: en-HK gets the Chinese texts. A language without
  // texts of its own, such as "de", falls back to English.
  const std::tuple<std::optional<std::string>, const char*, const char*> cases[] = {
      {"zh-CN", "开始下载中~", "下载失败~"},
      {"en-HK", "开始下载中~", "下载失败~"},
      {"de", "Start downloading~", "Download failed~"},
      {std::nullopt, "Start downloading~", "Download failed~"},  // LANG=en_US.UTF-8
  };
  for (const auto& [language, start, failed] : cases) {
    Json params = {{"url", server.url("/missing")}, {"filename", "f"}};
    if (language) params["language"] = *language;
    run("download_file", Json{{"params", params}});
    EXPECT_EQ(host.take_events(),
              (std::vector<std::string>{toast_script(start, std::nullopt).insert(0, "toast kivo "),
                                        toast_script(failed, std::nullopt).insert(0, "toast kivo ")}));
  }
  ::setenv("LANG", "zh_CN.UTF-8", 1);
  // With no language in the call the changed LANG decides. SetUp sets it back before the next
  // test.
  EXPECT_EQ(run("download_file", Json{{"params", {{"url", server.url("/f")}, {"filename", "f"}}}}),
            "null");
  EXPECT_EQ(host.take_events().back(),
            "toast kivo " + toast_script("下载成功，点击在文件夹中显示~", kRevealAction));
}

TEST_F(DownloadCommandTest, RevealTheLastDownload) {
  EXPECT_EQ(run("reveal_download", Json::object()), "error: No finished download to show");
  server.route("/f", ok("f"));
  EXPECT_EQ(download(server.url("/f"), "first.txt"), "null");
  EXPECT_EQ(download(server.url("/f"), "second.txt"), "null");
  // Drops the events of both downloads, so that only the reveal is left to compare.
  host.take_events();
  EXPECT_EQ(run("reveal_download", Json::object()), "null");
  // Only the latest download is remembered. The expected path is canonical because the temporary
  // directory may itself be reached through a link.
  EXPECT_EQ(host.take_events(),
            std::vector<std::string>{"reveal " + fs::canonical(host.directory / "second.txt").string()});
  // The port's error text is passed on to the page unchanged.
  host.reveal_error = "The name org.freedesktop.FileManager1 was not provided";
  EXPECT_EQ(run("reveal_download", Json::object()),
            "error: The name org.freedesktop.FileManager1 was not provided");
  // The reveal error is still set here, yet the missing file is what gets reported, so the path is
  // resolved before the port is asked.
  fs::remove(host.directory / "second.txt");
  EXPECT_EQ(run("reveal_download", Json::object()), "error: No such file or directory");
}

}  // namespace
}  // namespace kivo
