#include "linux/local_pages.h"

#include <gio/gio.h>

#include <string>

#include "core/access.h"
#include "core/url.h"
#include "glib/gutil.h"

namespace kivo {
namespace {

std::span<const payload::NamedFile> g_pages;
RuntimePageSource g_runtime_pages;

std::string mime_type(std::string_view path, std::string_view data) {
  if (path.ends_with(".html") || path.ends_with(".htm")) return "text/html";
  if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".svg")) return "image/svg+xml";
  gboolean uncertain = FALSE;
  const GCharPtr type(g_content_type_guess(std::string(path).c_str(),
                                           reinterpret_cast<const guchar*>(data.data()),
                                           data.size(), &uncertain));
  const GCharPtr mime(g_content_type_get_mime_type(type.get()));
  return mime ? mime.get() : "application/octet-stream";
}

// Answers with `body` (copied) and the headers given.
void respond(WebKitURISchemeRequest* request, guint status, const char* reason, std::string_view type,
             std::string_view body, std::string_view policy = {}) {
  auto stream = GPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
      g_memdup2(body.data(), body.size()), static_cast<gssize>(body.size()), g_free));
  auto response = GPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              content_type.substr(0, content_type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (!policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(policy).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The answer to everything that is not a packaged page: our own plain
// text. A failed request would make WebKit show its error page, which
// inserts the error text as markup, in a document of the app's own origin.
void not_found(WebKitURISchemeRequest* request) {
  respond(request, 404, "Not Found", "text/plain; charset=utf-8", "Not Found\n");
}

// A runtime page, for the web view that shows it; nothing else of the
// runtime's paths is ever served.
void serve_runtime_page(WebKitURISchemeRequest* request, const Url& url) {
  std::optional<RecoveryPage> page = runtime_page_of(url);
  std::optional<std::string> html;
  if (page && g_runtime_pages) {
    html = g_runtime_pages(webkit_uri_scheme_request_get_web_view(request), *page);
  }
  if (!html) {
    not_found(request);
    return;
  }
  respond(request, 200, "OK", "text/html; charset=utf-8", *html, kRecoveryPagePolicy);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
  // Only kivo://localhost/ is the app's: another host would be a second
  // origin holding the same pages.
  if (!url || !is_local_content(*url)) {
    not_found(request);
    return;
  }
  if (is_runtime_page_url(*url)) {
    serve_runtime_page(request, *url);
    return;
  }
  std::string path = url->path();
  // Percent-decoding is deliberately not applied: packaged page names are
  // plain, and an exact lookup cannot escape the table.
  if (path.empty() || path == "/") path = "/index.html";
  const std::string_view wanted = std::string_view(path).substr(1);
  for (const payload::NamedFile& page : g_pages) {
    if (wanted != page.path) continue;
    auto stream = GPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
        page.data.data(), static_cast<gssize>(page.data.size()), nullptr));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(page.data.size()),
                                     mime_type(page.path, page.data).c_str());
    return;
  }
  not_found(request);
}

}  // namespace

void set_runtime_page_source(RuntimePageSource source) { g_runtime_pages = std::move(source); }

void register_local_pages(WebKitWebContext* context, std::span<const payload::NamedFile> pages) {
  g_pages = pages;
  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kivo
