/*
 * Answers WebKit's requests for the custom scheme from the embedded documents. Each request goes
 * through the origin check, the table lookup and decompression, and ends in exactly one response:
 * the document, or an empty body with an error status. Nothing is kept between requests.
 */
#include "linux/app_scheme.h"

#include <memory>
#include <string>

#include "documents.h"

namespace lumrik::linux_shell {

namespace {

constexpr int STATUS_OK = 200;
constexpr int STATUS_NOT_FOUND = 404;
constexpr int STATUS_SERVER_ERROR = 500;

// The response and the request take their own references, so the ones made here are dropped at
// once.
void finishEmpty(WebKitURISchemeRequest* request, int status) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (!isAppUri(webkit_uri_scheme_request_get_uri(request))) {
    finishEmpty(request, STATUS_NOT_FOUND);
    return;
  }
  const Document* document = findDocument(webkit_uri_scheme_request_get_path(request));
  if (document == nullptr) {
    finishEmpty(request, STATUS_NOT_FOUND);
    return;
  }
  auto body = decompress(*document);
  if (!body) {
    finishEmpty(request, STATUS_SERVER_ERROR);
    return;
  }
  // The string moves to the heap so that GBytes can use its buffer without a copy. data() is taken
  // after the move, because a short string's characters move with the object. The free function
  // receives the string itself and deletes it when the last reference to the bytes goes, which may
  // be after this function returns.
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, STATUS_OK, nullptr);
  // contentType is a string_view, which need not end in a null byte, while WebKit wants a C
  // string.
  const std::string contentType(document->contentType);
  webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// serve needs no user data because it reads only the static table, hence the two null arguments.
void registerAppScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, APP_SCHEME, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: WebCrypto, Web Locks and persistent storage need a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
}

}  // namespace lumrik::linux_shell
