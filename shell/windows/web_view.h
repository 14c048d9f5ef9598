// The web view: the WebView2 runtime found through its loader, the main
// window it fills, and the page served to it from memory.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace lumrik::windows_shell {

// The loader DLL beside the program; loaded by its full path only.
inline constexpr wchar_t WEBVIEW2_LOADER[] = L"WebView2Loader.dll";

using OnFailure = void (*)(const std::string& hostError);

// Starts the web view runtime with `profile` as its data folder; once it
// runs, opens the main window and loads the page into it. `onFailure` gets
// the host's error, on the event loop, when the runtime, the window or the
// web view cannot be created, or the runtime ends before the page loaded.
void startWebView(HINSTANCE instance, const std::filesystem::path& profile, OnFailure onFailure);

}  // namespace lumrik::windows_shell
