// What the app origin answers: the three documents and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "documents.h"
#include "windows/app_origin.h"
#include "windows/wide_text.h"

namespace lumrik::windows_shell {
namespace {

// The table's URIs cover what settles membership: scheme, host and port must match and no user
// name may stand before the host. What follows the path is dropped, so /app.js?v=2#top gives
// /app.js.
TEST(AppOrigin, OnlyTheOriginItselfIsTheAppOrigin) {
  const struct {
    const wchar_t* uri;
    const char* path;  // null: not on the origin
  } cases[] = {
      {L"http://lumrik.localhost/index.html", "/index.html"},
      {L"http://lumrik.localhost/app.js?v=2#top", "/app.js"},
      {L"http://lumrik.localhost/", "/"},
      {L"http://lumrik.localhost", nullptr},
      {L"http://lumrik.localhost:8080/index.html", nullptr},
      {L"https://lumrik.localhost/index.html", nullptr},
      {L"http://lumrik.localhost.example.com/index.html", nullptr},
      {L"http://user@lumrik.localhost/index.html", nullptr},
      {L"http://other.localhost/index.html", nullptr},
      {L"file:///C:/index.html", nullptr},
  };
  for (const auto& c : cases) {
    const auto path = appPath(c.uri);
    if (c.path == nullptr) {
      EXPECT_FALSE(path.has_value()) << narrow(c.uri);
    } else {
      // A missing path becomes a text that no case expects, so it fails the comparison and the
      // loop goes on.
      EXPECT_EQ(path.value_or("(none)"), c.path) << narrow(c.uri);
    }
  }
}

TEST(AppOrigin, ServesEachDocumentWithItsTypeAndNothingElse) {
  for (const Document& document : documents()) {
    // The added query shows that a document is found by its path alone.
    const AppResponse response = respond(std::wstring(APP_ORIGIN) + widen(document.path) + L"?x=1");
    EXPECT_EQ(response.status, 200) << document.path;
    EXPECT_EQ(response.headers, L"Content-Type: " + widen(document.contentType));
    // Should a document not decompress, the marker differs from the body and the test names it.
    EXPECT_EQ(response.body, decompress(document).value_or("(broken)"));
    EXPECT_FALSE(response.body.empty());
  }
  // Near misses: the match is exact, with regard to case and a trailing slash, and the bare root
  // is not turned into index.html.
  for (const wchar_t* path : {L"/", L"/index.htm", L"/INDEX.HTML", L"/../app.js", L"/app.js/", L"/favicon.ico"}) {
    const AppResponse response = respond(std::wstring(APP_ORIGIN) + path);
    EXPECT_EQ(response.status, 404) << narrow(path);
    EXPECT_TRUE(response.body.empty());
  }
}

}  // namespace
}  // namespace lumrik::windows_shell
