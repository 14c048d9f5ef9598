// The three documents the page is made of, served from the app origin.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumrik {

struct Document {
  std::string_view path;         // as requested on the app origin, e.g. "/app.js"
  std::string_view contentType;  // the full Content-Type value
  std::span<const std::uint8_t> compressed;  // Brotli
};

// Every embedded document, in no particular order.
std::span<const Document> documents();

// The document served at `path`, or null for any other path.
const Document* findDocument(std::string_view path);

// The document's bytes as they were before compression; nothing when the
// embedded data does not decode (a broken build).
std::optional<std::string> decompress(const Document& document);

}  // namespace lumrik
