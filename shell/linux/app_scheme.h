// The embedded documents served on the app origin, a custom scheme that
// WebKit treats as a secure context.
#pragma once

#include <webkit/webkit.h>

#include "linux/app_origin.h"

namespace lumrik::linux_shell {

// Registers the scheme on `context` and serves the documents from it.
void registerAppScheme(WebKitWebContext* context);

}  // namespace lumrik::linux_shell
