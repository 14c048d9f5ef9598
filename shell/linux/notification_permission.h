// The page's permission requests. Notifications are asked of the user once;
// the answer is kept in the profile so it holds after a restart. Every other
// kind of permission is refused, as the page asks for none.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>

namespace lumrik::linux_shell {

// Tells WebKit the remembered answer and answers the page's requests and
// permission queries for `view`, asking the user in a dialog over `window`.
void handlePermissions(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window,
                       const std::filesystem::path& profileData);

}  // namespace lumrik::linux_shell
