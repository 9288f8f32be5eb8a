#include "linux/local_pages.h"

#include <gio/gio.h>

#include <string>

#include "core/access.h"
#include "core/url.h"

namespace kivo {
namespace {

std::span<const embedded::File> g_pages;

std::string mime_type(std::string_view path, std::string_view data) {
  if (path.ends_with(".html") || path.ends_with(".htm")) return "text/html";
  if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".svg")) return "image/svg+xml";
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(std::string(path).c_str(),
                                     reinterpret_cast<const guchar*>(data.data()), data.size(),
                                     &uncertain);
  gchar* mime = g_content_type_get_mime_type(type);
  std::string result = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return result;
}

// The answer to everything that is not a packaged page: our own plain
// text. A failed request would make WebKit show its error page, which
// inserts the error text as markup, in a document of the app's own origin.
void not_found(WebKitURISchemeRequest* request) {
  static constexpr std::string_view kBody = "Not Found\n";
  GInputStream* stream = g_memory_input_stream_new_from_data(kBody.data(),
                                                             static_cast<gssize>(kBody.size()),
                                                             nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(kBody.size()));
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
  // Only kivo://localhost/ is the app's: another host would be a second
  // origin holding the same pages.
  if (!url || !is_local_content(*url)) {
    not_found(request);
    return;
  }
  std::string path = url->path();
  // Percent-decoding is deliberately not applied: packaged page names are
  // plain, and an exact lookup cannot escape the table.
  if (path.empty() || path == "/") path = "/index.html";
  const std::string_view wanted = std::string_view(path).substr(1);
  for (const embedded::File& page : g_pages) {
    if (wanted != page.path) continue;
    GInputStream* stream = g_memory_input_stream_new_from_data(page.data.data(),
                                                               static_cast<gssize>(page.data.size()),
                                                               nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.data.size()),
                                     mime_type(page.path, page.data).c_str());
    g_object_unref(stream);
    return;
  }
  not_found(request);
}

}  // namespace

void register_local_pages(WebKitWebContext* context, std::span<const embedded::File> pages) {
  g_pages = pages;
  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kivo
