// The page's permission requests. Notifications are asked of the person
// once; the answer is kept in the profile so it holds after a restart.
// Every other kind of permission is refused, as the page asks for none.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include "WebView2.h"

#include <filesystem>

namespace lumrik::windows_shell {

// Answers the page's permission requests to `view`, asking over `owner`.
void handlePermissions(ICoreWebView2* view, HWND owner, const std::filesystem::path& profile);

}  // namespace lumrik::windows_shell
