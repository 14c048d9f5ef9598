/*
 * Checks the embedded documents against the files in the web folder: the right set with the right
 * types, exact path lookup, and no result from damaged data.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "documents.h"

namespace lumrik {
namespace {

// The path brings its own leading slash, so it is appended to the folder as it is. A file that
// cannot be opened fails the test but still returns, with empty content.
std::string sourceBytes(std::string_view path) {
  std::ifstream in(std::string(LUMRIK_WEB_DIR) + std::string(path), std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Expected {
  std::string_view path;
  std::string_view contentType;
};

constexpr Expected EXPECTED[] = {
    {"/index.html", "text/html; charset=utf-8"},
    {"/styles.css", "text/css; charset=utf-8"},
    {"/app.js", "text/javascript; charset=utf-8"},
};

TEST(EmbeddedDocuments, EachDecompressesToTheBundledFileWithItsContentType) {
  // With the sizes equal and each expected path found below, an extra embedded document cannot go
  // unnoticed.
  ASSERT_EQ(documents().size(), std::size(EXPECTED));
  for (const Expected& e : EXPECTED) {
    SCOPED_TRACE(e.path);
    const Document* document = findDocument(e.path);
    // Stops the test here, since the next lines dereference the pointer.
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->contentType, e.contentType);
    // Stored compressed, not as the plain bytes.
    EXPECT_NE(std::string(document->compressed.begin(), document->compressed.end()), sourceBytes(e.path));
    const auto bytes = decompress(*document);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, sourceBytes(e.path));
  }
}

TEST(EmbeddedDocuments, OtherPathsAreNotServed) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded zero: "/styles.css\0"sv has 12 characters, one more than the
  // served path, and must not match it.
  for (std::string_view path : {""sv, "/"sv, "index.html"sv, "/INDEX.HTML"sv, "/app.js/"sv, "/../app.js"sv,
                                "/index.html?x=1"sv, "/styles.css\0"sv}) {
    EXPECT_EQ(findDocument(path), nullptr) << path;
  }
}

TEST(EmbeddedDocuments, DamagedDataDoesNotDecode) {
  const Document& app = *findDocument("/app.js");
  const std::vector<std::uint8_t> whole(app.compressed.begin(), app.compressed.end());
  std::vector<std::uint8_t> trailing = whole;
  // The stream before this byte is complete, so decompress has to notice leftover input as well as
  // missing input.
  trailing.push_back(0);
  const std::vector<std::uint8_t> cases[] = {
      {whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)},  // cut short
      trailing,                                                              // bytes after the end
      {0xff, 0xff, 0xff, 0xff},                                              // not Brotli
  };
  for (const auto& bytes : cases) {
    const Document damaged{app.path, app.contentType, bytes};
    EXPECT_FALSE(decompress(damaged).has_value()) << bytes.size();
  }
}

}  // namespace
}  // namespace lumrik
