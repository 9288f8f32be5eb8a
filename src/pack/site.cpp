// Site defaults: what the site says about itself, read with libcurl within
// one time budget. Everything here comes from the network and is hostile:
// sizes are capped, only http(s) is followed, and names are cleaned by the
// core rules before anything uses them.
#include <curl/curl.h>

#include "core/pack.h"
#include "core/url.h"
#include "pack/packer.h"

namespace kivo::packer {
namespace {

constexpr std::size_t kPageLimit = 2 << 20;
constexpr std::size_t kIconLimit = 4 << 20;

struct Sink {
  std::string data;
  std::size_t limit;
  bool overflow = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->data.size() + bytes > sink->limit) {
    sink->overflow = true;
    return 0;
  }
  sink->data.append(data, bytes);
  return bytes;
}

std::optional<std::string> resolve(const std::string& href, const std::string& base) {
  auto url = Url::parse(href, base);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
  return url->href();
}

}  // namespace

Result<std::string> fetch(const std::string& url, std::size_t limit,
                          std::chrono::steady_clock::time_point deadline, std::string* final_url) {
  using namespace std::chrono;
  const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
  if (left <= 0) return fail("no time left");
  CURL* curl = curl_easy_init();
  if (!curl) return fail("libcurl is not usable");
  Sink sink{{}, limit};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "kivo-pack");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  if (final_url) *final_url = effective ? effective : url;
  curl_easy_cleanup(curl);
  if (sink.overflow) return fail("the answer is larger than " + std::to_string(limit >> 20) + " MiB");
  if (code != CURLE_OK) return fail(error[0] ? error : curl_easy_strerror(code));
  if (status < 200 || status > 299) return fail("HTTP status " + std::to_string(status));
  return std::move(sink.data);
}

SiteDefaults read_site(const std::string& url, std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  SiteDefaults site;
  std::string base;
  auto page = fetch(url, kPageLimit, deadline, &base);
  if (!page) {
    site.failure = page.error();
    return site;
  }
  // Reading the page counts in the budget like its fetch.
  const pack::PageHints hints = pack::scan_page(*page);
  if (std::chrono::steady_clock::now() >= deadline) {
    site.failure = "the site took longer than " + std::to_string(budget.count() / 1000) + " s";
    return site;
  }
  std::vector<std::pair<std::string, std::string>> icons;  // URL, source
  if (hints.manifest) {
    if (auto manifest_url = resolve(*hints.manifest, base)) {
      std::string manifest_base;
      if (auto manifest = fetch(*manifest_url, kPageLimit, deadline, &manifest_base)) {
        const pack::ManifestHints m = pack::read_manifest(*manifest);
        if (m.name) site.name = *m.name, site.name_source = "the web app manifest " + *manifest_url;
        if (m.icon) {
          if (auto icon = resolve(*m.icon, manifest_base)) icons.emplace_back(*icon, "the web app manifest");
        }
        if (m.theme_color) site.theme_colour = pack::parse_hex_colour(*m.theme_color);
      }
    }
  }
  if (!site.name) {
    if (auto named = pack::page_name(hints)) site.name = named->name, site.name_source = named->source;
  }
  if (!site.theme_colour && hints.theme_color) site.theme_colour = pack::parse_hex_colour(*hints.theme_color);
  // The page's own icon links (relative to the page: a site served below
  // a path keeps its icons there, not at the host's root), then the
  // host's /favicon.ico. The touch icon comes first: it is drawn for a
  // launcher (180 px by convention), while an icon link is most often a
  // 16 or 32 px tab icon.
  auto candidate = [&](const std::string& href, const std::string& source) {
    auto icon = resolve(href, base);
    if (!icon) return;
    for (const auto& known : icons) {
      if (known.first == *icon) return;
    }
    icons.emplace_back(*icon, source);
  };
  if (hints.apple_touch_icon) candidate(*hints.apple_touch_icon, "apple-touch-icon");
  if (hints.icon) candidate(*hints.icon, "the page's icon link");
  candidate("/favicon.ico", "favicon.ico");
  for (const auto& [icon_url, source] : icons) {
    auto bytes = fetch(icon_url, kIconLimit, deadline);
    // Only an image that decodes counts; the next candidate is tried otherwise.
    if (!bytes) {
      site.notes.push_back("icon from " + source + " " + icon_url + " not fetched: " + bytes.error());
      continue;
    }
    auto set = icons_from_image(*bytes);
    if (!set) {
      site.notes.push_back("icon from " + source + " " + icon_url + " refused: " + set.error());
      continue;
    }
    site.icons = std::move(*set);
    site.icon_source = source + " " + icon_url;
    break;
  }
  return site;
}

}  // namespace kivo::packer
