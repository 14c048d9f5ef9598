/*
 * Converts between bytes and text: hex, base64, and UTF-8 with its length counted in UTF-16 units.
 * The decoders differ in how they refuse bad input: unhex() and unb64() throw Failure, unhexInto()
 * returns false, and td() never refuses but puts U+FFFD where the bytes are malformed. The two
 * length functions read lead bytes only, so they rely on well-formed UTF-8 such as td() gives.
 * Nothing here keeps state between calls.
 */
#include "relayd/encoding.hpp"

#include <algorithm>
#include <array>

namespace relayd {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr char B64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// U+FFFD in UTF-8: three bytes, but one UTF-16 unit.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Maps each possible byte to its six-bit value, or -1 outside the alphabet. "=" is also -1, so
// padding in the wrong place fails like any other bad character.
constexpr std::array<std::int8_t, 256> makeB64Values() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(B64_ALPHABET[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto B64_VALUES = makeB64Values();

bool isAsciiWhitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

std::string hex(ByteView b) {
  std::string out(b.size() * 2, '\0');
  for (std::size_t i = 0; i < b.size(); ++i) {
    out[2 * i] = HEX_DIGITS[b[i] >> 4];
    out[2 * i + 1] = HEX_DIGITS[b[i] & 15];
  }
  return out;
}

Bytes unhex(std::string_view s) {
  if (s.size() % 2) throw Failure("bad hex");
  Bytes out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(s[2 * i]), lo = hexValue(s[2 * i + 1]);
    if (hi < 0 || lo < 0) throw Failure("bad hex");
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

// Stricter than unhex(): the length must match `out` exactly and upper case is refused, so a value
// has just one accepted spelling. On false, `out` may already be partly overwritten.
bool unhexInto(std::string_view s, std::span<std::uint8_t> out) {
  if (s.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    char a = s[2 * i], b = s[2 * i + 1];
    if ((a >= 'A' && a <= 'F') || (b >= 'A' && b <= 'F')) return false;
    int hi = hexValue(a), lo = hexValue(b);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string b64(ByteView b) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    std::uint32_t v = b[i] << 16 | b[i + 1] << 8 | b[i + 2];
    out += B64_ALPHABET[v >> 18];
    out += B64_ALPHABET[v >> 12 & 63];
    out += B64_ALPHABET[v >> 6 & 63];
    out += B64_ALPHABET[v & 63];
  }
  if (b.size() - i == 1) {
    // The lone byte sits at the top of the 24 bits, so the shifts match the main loop: 0xFF gives
    // 63, then 48, written "/w==".
    std::uint32_t v = b[i] << 16;
    out += B64_ALPHABET[v >> 18];
    out += B64_ALPHABET[v >> 12 & 63];
    out += "==";
  } else if (b.size() - i == 2) {
    std::uint32_t v = b[i] << 16 | b[i + 1] << 8;
    out += B64_ALPHABET[v >> 18];
    out += B64_ALPHABET[v >> 12 & 63];
    out += B64_ALPHABET[v >> 6 & 63];
    out += '=';
  }
  return out;
}

// Padding may be left out: "/w==" and "/w" both give the byte 0xFF. "/w=" throws, because its
// length is not a multiple of four and the "=" is then read as a digit.
Bytes unb64(std::string_view s) {
  // White space is dropped first, so the length rules apply to the text the
  // way the forgiving algorithm sees it; text without any, the usual case,
  // is read in place.
  if (std::any_of(s.begin(), s.end(), isAsciiWhitespace)) {
    std::string compact;
    compact.reserve(s.size());
    for (char c : s)
      if (!isAsciiWhitespace(c)) compact += c;
    return unb64(compact);
  }
  std::size_t len = s.size();
  // One or two trailing "=" are padding only when the length is whole.
  if (len % 4 == 0 && len > 0 && s[len - 1] == '=') len -= s[len - 2] == '=' ? 2 : 1;
  // One character left over carries six bits, too few for a byte.
  if (len % 4 == 1) throw Failure("bad base64");
  auto value = [&](std::size_t i) {
    int v = B64_VALUES[static_cast<unsigned char>(s[i])];
    if (v < 0) throw Failure("bad base64");
    return static_cast<std::uint32_t>(v);
  };
  // Rounding down fits the tails: 2 characters give 1 byte, 3 give 2.
  Bytes out(len * 3 / 4);
  std::size_t i = 0, o = 0;
  for (; i + 4 <= len; i += 4) {
    std::uint32_t n = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
    out[o++] = static_cast<std::uint8_t>(n >> 16);
    out[o++] = static_cast<std::uint8_t>(n >> 8);
    out[o++] = static_cast<std::uint8_t>(n);
  }
  // Bits left over past the last whole byte are dropped.
  if (len - i == 2) {
    // Twelve bits, of which the top eight count: "/w" is 63 << 6 | 48 = 4080, and 4080 >> 4 = 255.
    out[o] = static_cast<std::uint8_t>((value(i) << 6 | value(i + 1)) >> 4);
  } else if (len - i == 3) {
    std::uint32_t n = value(i) << 12 | value(i + 1) << 6 | value(i + 2);
    out[o++] = static_cast<std::uint8_t>(n >> 10);
    out[o] = static_cast<std::uint8_t>(n >> 2);
  }
  return out;
}

// Decodes bytes as UTF-8 and returns well-formed UTF-8 whatever comes in.
std::string td(ByteView b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  // One leading byte order mark is dropped; a later one is kept as a character.
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
  while (i < b.size()) {
    std::uint8_t c = b[i];
    if (c < 0x80) {
      // Runs of ASCII, nearly all of any request, are copied at once.
      std::size_t j = i + 1;
      while (j < b.size() && b[j] < 0x80) ++j;
      out.append(reinterpret_cast<const char*>(&b[i]), j - i);
      i = j;
      continue;
    }
    std::size_t need;
    // These bounds apply to the second byte only. They are narrowed after E0 and F0 to refuse
    // overlong forms, after ED to refuse surrogates, and after F4 to refuse values above U+10FFFF.
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lower = 0xA0;
      if (c == 0xED) upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;
    } else {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    // A sequence broken off early yields one replacement for what was read,
    // and the offending byte is looked at again as a fresh start.
    std::size_t j = i + 1, got = 0;
    while (got < need && j < b.size() && b[j] >= lower && b[j] <= upper) {
      // Any further bytes have the ordinary continuation range.
      lower = 0x80, upper = 0xBF;
      ++j, ++got;
    }
    if (got == need) {
      out.append(reinterpret_cast<const char*>(&b[i]), need + 1);
    } else {
      out += REPLACEMENT;
    }
    // For E2 82 41, j stops at 41: one replacement stands for E2 82, and "A" is then read
    // normally.
    i = j;
  }
  return out;
}

std::size_t utf16Length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;  // one per lead byte
    if (c >= 0xF0) ++n;           // four-byte sequences are surrogate pairs
  }
  return n;
}

// Keeps at most `units` UTF-16 units without splitting a UTF-8 sequence.
std::string cutUnits(std::string_view s, std::size_t units) {
  std::size_t i = 0, used = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::size_t cost = len == 4 ? 2 : 1;
    if (used + cost > units) {
      // Only a surrogate pair can leave one unit unused. A replacement fills it, so an "a"
      // followed by a four-byte character, cut to 2, gives "a" and U+FFFD.
      if (used < units) return std::string(s.substr(0, i)) + std::string(REPLACEMENT);
      break;
    }
    used += cost;
    i += len;
  }
  return std::string(s.substr(0, i));
}

}  // namespace relayd
