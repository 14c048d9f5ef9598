// Byte strings and their text forms: hex, Base64, UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace relayd {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Every failure of the node logic carries a short English text as what().
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline ByteView view(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view textOf(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string hex(ByteView b);
// Accepts either case; throws Failure("bad hex") on odd length or a non-digit.
Bytes unhex(std::string_view s);
// Lower-case hex of exactly `out.size() * 2` characters into a fixed buffer.
bool unhexInto(std::string_view s, std::span<std::uint8_t> out);

std::string b64(ByteView b);
// The forgiving decode: whitespace skipped, padding optional but all or
// nothing, leftover bits dropped. Throws Failure("bad base64").
Bytes unb64(std::string_view s);

// UTF-8 decode as browsers do it: every malformed sequence becomes U+FFFD and
// one leading byte-order mark is dropped. The result is valid UTF-8.
std::string td(ByteView b);
// Length of valid UTF-8 text in UTF-16 code units, the unit of every
// character limit on the wire.
std::size_t utf16Length(std::string_view s);
// The first `units` UTF-16 code units of valid UTF-8 text; a surrogate pair
// cut in half leaves U+FFFD, as the text would encode after such a cut.
std::string cutUnits(std::string_view s, std::size_t units);

}  // namespace relayd
