// The app origin: where the page lives. It must never change between
// versions, because the page's local store (the account) belongs to it.
#pragma once

namespace lumrik::linux_shell {

inline constexpr char APP_SCHEME[] = "lumrik";
inline constexpr char APP_HOST[] = "app";
inline constexpr char START_URI[] = "lumrik://app/index.html";

// Whether `uri` lies on the app origin: the scheme and host above, no port
// and no user part.
bool isAppUri(const char* uri);

}  // namespace lumrik::linux_shell
