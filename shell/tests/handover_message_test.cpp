/*
 * Checks the byte format of a hand-over: decodeHandOver gives back what encodeHandOver wrote and
 * refuses anything but exactly one whole message.
 */
#include <gtest/gtest.h>

#include <string>

#include "handover_message.h"

namespace lumrik {
namespace {

using namespace std::string_literals;

TEST(HandOverMessage, RoundTrips) {
  // The last case has an empty argument, a NUL inside one, and one of 70,000 bytes, more than a
  // 16-bit length could express.
  const HandOver cases[] = {
      {"", "/", {}},
      {"token-1", "/home/u/Documents", {"--x", "file name.txt"}},
      {"", "/tmp/ünïcödé 한글", {"", "a\0b"s, std::string(70'000, 'z')}},
  };
  for (const HandOver& handOver : cases) {
    const auto decoded = decodeHandOver(encodeHandOver(handOver));
    ASSERT_TRUE(decoded.has_value()) << handOver.workingDirectory;
    EXPECT_EQ(*decoded, handOver);
  }
}

TEST(HandOverMessage, LayoutIsLengthPrefixedFieldsInOrder) {
  // Each length takes four bytes, lowest first, so the two bytes of "/d" follow 02 00 00 00.
  EXPECT_EQ(encodeHandOver({"t", "/d", {"ab"}}),
            "\x01\0\0\0t"s "\x02\0\0\0/d"s "\x02\0\0\0ab"s);
}

TEST(HandOverMessage, RefusesWhatIsNotOneWholeMessage) {
  const std::string good = encodeHandOver({"t", "/d", {"ab"}});
  // One length claims 9 bytes where 2 follow; the huge one, 4294967295, would wrap if added to an
  // offset in 32 bits.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"token only", "\x01\0\0\0t"s},
      {"short length", "\x01\0\0"s},
      {"length past the end", "\x01\0\0\0t" "\x09\0\0\0/d"s},
      {"huge length", "\x01\0\0\0t" "\xff\xff\xff\xff"s},
      {"cut inside an argument", good.substr(0, good.size() - 1)},
      {"stray bytes after the last field", good + "\x05"s},
      {"over the size limit", encodeHandOver({"", "/", {std::string(MAX_HANDOVER_BYTES, 'a')}})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decodeHandOver(c.bytes).has_value()) << c.what;
  }
}

}  // namespace
}  // namespace lumrik
