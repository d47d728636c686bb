#include "backends/gtk/gtk_app_scheme.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "support/glib/callback_guard.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

namespace {
using GUriPtr = std::unique_ptr<GUri, FreeWith<g_uri_unref>>;
}  // namespace

struct GtkAppSchemes::SchemeFolder {
  std::string host;
  std::string folder;
  /// `<scheme>://<host>`, as the engine names the documents served here.
  std::string origin;
};

namespace {

// Whether the engine says the request comes from one of the scheme's own
// documents. Every other page is kept off the scheme by the engine (a
// display-isolated scheme: no other scheme's document may load, frame or
// navigate to it), except for a synchronous request, which the engine sends
// here as a cross-origin request and then hands the page whatever we answer
// without asking for the sharing headers. Such a request names its page's
// origin in an `Origin` header, as every cross-origin one does; "null" for
// a page without one. A request of the scheme's own documents names their
// origin or none.
bool fromOwnDocument(WebKitURISchemeRequest* request, const std::string& origin) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* requester = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return !requester || origin == requester;
}

}  // namespace

std::optional<std::string> GtkAppSchemes::fileFor(const std::string& folder,
                                                  const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> steps{folder};
  std::size_t begin = 1;
  while (begin <= path.size()) {
    const auto end = std::min(path.find('/', begin), path.size());
    const std::string escaped = path.substr(begin, end - begin);
    // An escaped slash would make two steps of one; an escaped NUL is
    // refused by the unescaping itself.
    GCharPtr step(g_uri_unescape_segment(escaped.c_str(), nullptr, "/"));
    if (!step || !*step || g_str_equal(step.get(), ".") || g_str_equal(step.get(), ".."))
      return std::nullopt;
    steps.emplace_back(step.get());
    begin = end + 1;
  }
  std::vector<const char*> parts;
  for (const auto& step : steps) parts.push_back(step.c_str());
  parts.push_back(nullptr);
  GCharPtr joined(g_build_filenamev(const_cast<char**>(parts.data())));
  // Followed to where it really is: a link inside the folder may not lead out.
  using Real = std::unique_ptr<char, decltype(&std::free)>;
  const Real root(realpath(folder.c_str(), nullptr), &std::free);
  const Real file(realpath(joined.get(), nullptr), &std::free);
  if (!root || !file) return std::nullopt;
  const std::string inside = std::string(root.get()) + "/";
  if (!g_str_has_prefix(file.get(), inside.c_str())) return std::nullopt;
  if (!g_file_test(file.get(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
  return std::string(file.get());
}

void GtkAppSchemes::onRequest(WebKitURISchemeRequest* request, gpointer data) noexcept {
  // Every request is finished, with the file or with an error.
  const bool answered = runGuarded("a request for an app page", [&] {
    const auto* served = static_cast<const SchemeFolder*>(data);
    std::optional<std::string> file;
    if (const GUriPtr uri(
            g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
        uri) {
      const char* host = g_uri_get_host(uri.get());
      if (host && served->host == host && fromOwnDocument(request, served->origin))
        file = fileFor(served->folder, g_uri_get_path(uri.get()));
    }
    gchar* contents = nullptr;
    gsize length = 0;
    if (!file || !g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
      GErrorHolder error;
      g_set_error_literal(error.out(), WEBKIT_NETWORK_ERROR,
                          WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, "no such file in the app");
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    const GBytesPtr bytes(g_bytes_new_take(contents, length));
    GCharPtr type(g_content_type_guess(file->c_str(), reinterpret_cast<const guchar*>(contents),
                                       length, nullptr));
    GCharPtr mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
    const char* contentType = mime ? mime.get() : "application/octet-stream";
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), contentType);
    // The page's own scripts see the type too, as from any server.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", contentType);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes it
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  });
  if (answered) return;
  GErrorHolder error;
  g_set_error_literal(error.out(), WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED,
                      "the app could not read the file");
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void GtkAppSchemes::serve(const platform::AppSchemeFolder& folder) {
  if (std::find(served_.begin(), served_.end(), folder) != served_.end()) return;
  served_.push_back(folder);
  // The views live on the default web context; the scheme is the context's.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, folder.scheme.c_str(), onRequest,
      new SchemeFolder{folder.host, folder.folder, folder.scheme + "://" + folder.host},
      [](gpointer p) noexcept { delete static_cast<SchemeFolder*>(p); });
  // A secure context, as the app's own pages need for the camera; and its
  // pages may fetch their own files. It is not a local scheme: its pages
  // reach no file outside the folder. Display-isolated: a page of any other
  // scheme can neither load its files (scripts, images, styles, fetches),
  // nor frame it, nor navigate to it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, folder.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, folder.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, folder.scheme.c_str());
}

}  // namespace vorka::gtk
