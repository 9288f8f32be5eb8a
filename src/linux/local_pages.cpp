#include "linux/local_pages.h"

#include <gio/gio.h>

#include <string>

#include "core/access.h"
#include "core/url.h"

namespace kivo {
namespace {

std::span<const embedded::File> g_pages;

std::string base_uri() { return std::string(kLocalScheme) + "://localhost/"; }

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

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
  std::string path = url ? url->path() : "/";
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
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No packaged page %s", path.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

std::string local_page_uri(std::string_view text) {
  const std::string base = base_uri();
  auto base_url = Url::parse(base);
  auto url = base_url ? Url::parse(text, &*base_url) : base_url;
  if (!url || url->scheme() != kLocalScheme) return base;
  return url->href();
}

void register_local_pages(WebKitWebContext* context, std::span<const embedded::File> pages) {
  g_pages = pages;
  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kivo
