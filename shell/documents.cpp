/*
 * Keeps the page's documents as Brotli data in a static table and unpacks one on request. A caller
 * looks a path up with findDocument and passes the result to decompress. Each call decodes into a
 * fresh string, and nothing is cached between calls.
 */
#include "documents.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "embedded_blobs.h"

namespace lumrik {

namespace {

const std::array<Document, 3> DOCUMENTS{{
    {"/index.html", "text/html; charset=utf-8", blobs::index_html},
    {"/styles.css", "text/css; charset=utf-8", blobs::styles_css},
    {"/app.js", "text/javascript; charset=utf-8", blobs::app_js},
}};

// Chunk the output grows by while decoding.
constexpr std::size_t DECODE_CHUNK = 64 * 1024;

}  // namespace

std::span<const Document> documents() { return DOCUMENTS; }

// The match is exact and case-sensitive, so "/" finds nothing. The pointer leads into the static
// table and is not the caller's to free.
const Document* findDocument(std::string_view path) {
  for (const Document& document : DOCUMENTS) {
    if (document.path == path) return &document;
  }
  return nullptr;
}

std::optional<std::string> decompress(const Document& document) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::string out;
  std::size_t availableIn = document.compressed.size();
  const std::uint8_t* nextIn = document.compressed.data();
  for (;;) {
    const std::size_t used = out.size();
    // A 100000-byte document takes two rounds: the first fills 65536 bytes, the second leaves
    // 31072 of its chunk unused, and the resize after decoding trims to 100000. Growing may move
    // the buffer, so nextOut is worked out afresh each round.
    out.resize(used + DECODE_CHUNK);
    std::size_t availableOut = DECODE_CHUNK;
    auto* nextOut = reinterpret_cast<std::uint8_t*>(out.data() + used);
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    out.resize(used + DECODE_CHUNK - availableOut);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the stream mean the data is not what was embedded.
      if (availableIn != 0) return std::nullopt;
      return out;
    }
    // The whole input was offered at the start, so a call for more input means a cut-off stream
    // and fails like a decoding error.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace lumrik
