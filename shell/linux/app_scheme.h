// The app origin: the embedded documents served under a custom scheme that
// WebKit treats as a secure context. The origin must never change between
// versions, because the page's local store (the account) belongs to it.
#pragma once

#include <webkit/webkit.h>

namespace lumrik::linux_shell {

inline constexpr char APP_SCHEME[] = "lumrik";
inline constexpr char APP_HOST[] = "app";
inline constexpr char APP_ORIGIN[] = "lumrik://app";
inline constexpr char START_URI[] = "lumrik://app/index.html";

// Registers the scheme on `context` and serves the documents from it.
void registerAppScheme(WebKitWebContext* context);

// Whether `uri` lies on the app origin.
bool isAppUri(const char* uri);

}  // namespace lumrik::linux_shell
