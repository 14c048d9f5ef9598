/*
 * Turns a request URI into an embedded document's answer; a foreign URI, an unknown path and a
 * failed decompression all end in the same 404.
 */
#include "windows/app_origin.h"

#include "documents.h"
#include "windows/wide_text.h"

namespace lumrik::windows_shell {

std::optional<std::string> appPath(std::wstring_view uri) {
  const std::wstring_view origin(APP_ORIGIN);
  // The slash must follow the origin at once, so ":80/" or a longer host name fails here, as does
  // the bare origin.
  if (!uri.starts_with(origin) || uri.substr(origin.size(), 1) != L"/") return std::nullopt;
  std::wstring_view path = uri.substr(origin.size());
  path = path.substr(0, path.find_first_of(L"?#"));
  return narrow(path);
}

AppResponse respond(std::wstring_view uri) {
  const auto path = appPath(uri);
  const Document* document = path ? findDocument(*path) : nullptr;
  if (document != nullptr) {
    if (auto body = decompress(*document)) {
      return {200, L"OK", L"Content-Type: " + widen(document->contentType), std::move(*body)};
    }
  }
  return {404, L"Not Found", {}, {}};
}

}  // namespace lumrik::windows_shell
