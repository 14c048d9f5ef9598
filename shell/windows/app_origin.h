// The app origin: plain http on a name under localhost, which the web view
// takes for a secure context. It must never change between versions,
// because the page's local store (the account) belongs to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumrik::windows_shell {

inline constexpr wchar_t APP_ORIGIN[] = L"http://lumrik.localhost";
inline constexpr wchar_t START_URI[] = L"http://lumrik.localhost/index.html";
// Every request to the origin, for the web view to hand to the program.
inline constexpr wchar_t APP_REQUESTS[] = L"http://lumrik.localhost/*";

// The path of `uri` (without query or fragment) when it lies on the app
// origin: that scheme and host, no port and no user part.
std::optional<std::string> appPath(std::wstring_view uri);

// What the origin answers to a request for `uri`: the embedded document of
// its path, decompressed, with its content type; nothing else is there.
struct AppResponse {
  int status;
  const wchar_t* reason;
  std::wstring headers;  // in the web view's form: "Name: value" lines
  std::string body;
};
AppResponse respond(std::wstring_view uri);

}  // namespace lumrik::windows_shell
