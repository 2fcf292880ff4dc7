/*
 * Answers requests for the app's scheme from the embedded assets. Each request is checked for a
 * known address, its path is decoded and looked up, and the file is decompressed into a memory
 * stream for WebKit. A failure at any of these steps finishes the request with an error.
 */
#include "page_server.h"

#include <exception>
#include <string>

#include "shell/navigation_policy.h"

namespace harvoke::desktop {

namespace {

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Percent escapes are undone before the lookup, so "/a%20b.js" is looked up as "/a b.js". If GLib
// rejects an escape, the raw path is used instead.
std::string decoded_path(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  gchar* decoded = g_uri_unescape_string(raw, nullptr);
  std::string path = decoded != nullptr ? decoded : raw;
  g_free(decoded);
  return path;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const Shell& shell = *static_cast<const Shell*>(data);
  if (!shell::is_app_address(webkit_uri_scheme_request_get_uri(request))) {
    fail_request(request, "Unknown address");
    return;
  }
  const std::string path = decoded_path(request);
  const shell::WebAsset* asset = shell::find_web_asset(shell.assets, path);
  if (asset == nullptr) {
    fail_request(request, "No file for " + path);
    return;
  }
  // Decompressed for this request only: nothing is kept between requests.
  GBytes* bytes = nullptr;
  try {
    const std::string file = shell::decompressed(*asset);
    // Copies the data, since the decompressed string ends with this block while WebKit reads the
    // stream later.
    bytes = g_bytes_new(file.data(), file.size());
  } catch (const std::exception& error) {
    fail_request(request, error.what());
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
  // The stream keeps its own reference to the bytes.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(shell::content_type_for(asset->path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_page_server(WebKitWebContext* context, Shell& shell) {
  const std::string scheme(shell::kAppScheme);
  // The handler receives a bare pointer to the shell on each request, so the shell must outlive
  // the context's use of this scheme.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace harvoke::desktop
