/*
 * Decides whether a URI belongs to the page by parsing it and comparing its parts; the path is not
 * looked at.
 */
#include "linux/app_origin.h"

#include <glib.h>

namespace lumrik::linux_shell {

bool isAppUri(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ours = scheme != nullptr && host != nullptr && g_ascii_strcasecmp(scheme, APP_SCHEME) == 0 &&
                    g_ascii_strcasecmp(host, APP_HOST) == 0 && g_uri_get_port(parsed) == -1 &&
                    g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ours;
}

}  // namespace lumrik::linux_shell
