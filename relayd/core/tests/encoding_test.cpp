// Text forms of bytes and JSON text, against the shared vectors and the
// edge cases a node meets on the wire.
#include <gtest/gtest.h>

#include "relayd/encoding.hpp"
#include "relayd/json_text.hpp"
#include "support.hpp"

namespace relayd {
namespace {

using test::h;

// Parsed at the first call and kept for the rest of the run, so the tests share one copy.
const Json& prim() {
  static const Json v = test::vectors("primitives.json");
  return v;
}

// An odd length, a 0x prefix, a space and a letter beyond f must all give the same failure text.
TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
  EXPECT_EQ(hex(Bytes{}), "");
  EXPECT_EQ(hex(Bytes{0x00, 0xff, 0x0a}), "00ff0a");
  EXPECT_EQ(unhex("00FFa0"), (Bytes{0x00, 0xff, 0xa0}));
  EXPECT_TRUE(unhex("").empty());
  for (const char* bad : {"abc", "0x00", "a b ", "zz", "0g"}) {
    try {
      unhex(bad);
      ADD_FAILURE() << bad;
    } catch (const Failure& e) {
      EXPECT_STREQ(e.what(), "bad hex") << bad;
    }
  }
}

// The array fixes the width: two bytes take exactly four digits. Unlike unhex, a bad text gives
// false here and not an exception.
TEST(Hex, FixedWidthReadAcceptsOnlyLowerCase) {
  std::array<std::uint8_t, 2> out{};
  EXPECT_TRUE(unhexInto("0aff", out));
  EXPECT_EQ(out[1], 0xff);
  EXPECT_FALSE(unhexInto("0AFF", out));
  EXPECT_FALSE(unhexInto("0aff0", out));
  EXPECT_FALSE(unhexInto("0af", out));
}

TEST(Base64, SharedEncodeAndDecodeVectors) {
  for (const auto& c : prim().at("base64_encode"))
    EXPECT_EQ(b64(test::vh(c["bytes"])), c["text"].get<std::string>());
  for (const auto& c : prim().at("base64_decode")) {
    const std::string text = c["text"].get<std::string>();
    if (c["bytes"].is_null()) {
      EXPECT_THROW(unb64(text), Failure) << "'" << text << "'";
    } else {
      EXPECT_EQ(hex(unb64(text)), c["bytes"].get<std::string>()) << "'" << text << "'";
    }
  }
}

TEST(Base64, RoundTripsEveryLengthAroundTheSliceSize) {
  // 32768 leaves a remainder of 2 when divided by three, so its text ends in padding, and the
  // lengths beside it cover the other two remainders.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 32767u, 32768u, 32769u, 100000u}) {
    Bytes b(n);
    // The factor is odd, so the pattern runs through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
    std::string t = b64(b);
    // Padded text takes four characters for each started group of three bytes: 4 bytes give 8
    // characters, none give 0.
    EXPECT_EQ(t.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(unb64(t), b) << n;
  }
}

TEST(Utf8, SharedDecodeVectors) {
  for (const auto& c : prim().at("utf8_decode"))
    EXPECT_EQ(td(test::vh(c["bytes"])), c["text"].get<std::string>()) << c["bytes"];
}

// Limits count UTF-16 units, not bytes or code points. The Hangul syllable is three bytes but one
// unit, so with "ab" it makes 3; the emoji is two units, so between "a" and "b" it makes 4.
TEST(Utf8, LengthAndCutCountUtf16Units) {
  struct Case {
    std::string text;
    std::size_t units;
    std::size_t cutAt;
    std::string cut;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // one code point, two units
  const std::vector<Case> cases = {
      {"", 0, 80, ""},
      {std::string(100, 'x'), 100, 80, std::string(80, 'x')},
      {"\xEA\xB0\x80" "ab", 3, 2, "\xEA\xB0\x80" "a"},
      {"a" + emoji + "b", 4, 3, "a" + emoji},
      // Cutting between the halves of a pair leaves the replacement character.
      {"a" + emoji + "b", 4, 2, "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
    EXPECT_EQ(cutUnits(c.text, c.cutAt), c.cut) << c.text;
  }
}

TEST(JsonText, SharedCompactWriterVectors) {
  // The vectors list members in writing order; read them keeping it.
  const auto ordered = test::vectors<OrderedJson>("primitives.json");
  for (const auto& c : ordered.at("json")) EXPECT_EQ(compactJson(c["value"]), c["text"].get<std::string>());
}

TEST(JsonText, ReadingSurvivesDepthAndGarbage) {
  // Deep nesting costs heap in the parser and in the value, never stack.
  for (std::size_t depth : {10000u, 100000u}) {
    std::string text = std::string(depth, '[') + std::string(depth, ']');
    auto v = parseJson(view(text));
    ASSERT_TRUE(v) << depth;
    EXPECT_TRUE(v->is_array());
    // Without the closing half the parser reaches full depth and must still return a refusal.
    std::string open = std::string(depth, '[');
    EXPECT_FALSE(parseJson(view(open))) << depth;
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(depth, '}');
    EXPECT_TRUE(parseJson(view(objects))) << depth;
  }
  // The lone zero byte is built with an explicit length, as a plain literal would end at it and
  // repeat the empty case. A complete object followed by more text counts as garbage too.
  const std::vector<std::string> garbage = {
      "", "{", "}", "[1,]", "{\"a\"}", "{\"a\":1,}", "nul", "tru", "01", "1e", "\"abc", "\"\\x\"",
      std::string("\x00", 1), "{\"m\":\"store\"} trailing", "\xff\xfe",
  };
  for (const auto& g : garbage) EXPECT_FALSE(parseJson(view(g))) << g;
}

TEST(JsonText, ReadsThroughTheForgivingDecode) {
  // A byte-order mark is dropped and a broken sequence inside a string
  // becomes U+FFFD instead of failing the whole request.
  auto v = parseJson(h("efbbbf7b2261223a2261ff62227d"));
  ASSERT_TRUE(v);
  // The single broken byte becomes one replacement character, and the text on both sides of it is
  // kept.
  EXPECT_EQ((*v)["a"].get<std::string>(), "a\xEF\xBF\xBD" "b");
}

// The rules are JavaScript's: an empty text and any zero are false, but an empty list or object is
// true.
TEST(JsonText, Truthiness) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"null", false}, {"false", false}, {"0", false}, {"0.0", false}, {"\"\"", false},
      {"true", true},  {"1", true},      {"-1", true}, {"0.5", true},  {"\"x\"", true},
      {"[]", true},    {"{}", true},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(truthy(Json::parse(text)), expected) << text;
}

}  // namespace
}  // namespace relayd
