// The primitives against published vectors (RFC 7748, 5869, 4231, GCM, FIPS
// 180) from the shared vectors file, and the edge cases around them.
#include <gtest/gtest.h>

#include "relayd/crypto.hpp"
#include "support.hpp"

namespace relayd {
namespace {

using test::h;
using test::vh;

// Parsed at the first call and kept for the run, so the tests here share one object. A missing or
// unexpected vectors file makes test::vectors() throw inside the test that asked; the static then
// stays unset and the next caller tries again.
const Json& prim() {
  static const Json v = test::vectors("primitives.json");
  return v;
}

// X25519 as the node uses it: the scalar becomes a handle, the u a peer key.
Key32 x25519(ByteView scalar, ByteView u) { return dh(xPriv(scalar), u); }

TEST(X25519, PublishedVectors) {
  for (const auto& c : prim().at("x25519")) {
    Key32 out = x25519(vh(c["scalar"]), vh(c["u"]));
    EXPECT_EQ(hex(out), c["out"].get<std::string>());
  }
  for (const auto& c : prim().at("x25519_iterated")) {
    // Scalar and u start as the same 32 bytes. Each round feeds the output back as the next
    // scalar, so one wrong bit in any round spoils the final k.
    Bytes k = h("0900000000000000000000000000000000000000000000000000000000000000"), u = k;
    for (int i = 0; i < c["iterations"].get<int>(); ++i) {
      Key32 next = x25519(k, u);
      // The old scalar becomes the next u, so this copy must come before k is overwritten; the
      // other way round, u would get the new output instead.
      u = k;
      k.assign(next.begin(), next.end());
    }
    EXPECT_EQ(hex(k), c["k"].get<std::string>());
  }
  const auto& a = prim().at("x25519_agreement");
  EXPECT_EQ(hex(xPubFromPriv(vh(a["alice_priv"]))), a["alice_pub"].get<std::string>());
  EXPECT_EQ(hex(xPubFromPriv(vh(a["bob_priv"]))), a["bob_pub"].get<std::string>());
  EXPECT_EQ(hex(dh(xPriv(vh(a["alice_priv"])), vh(a["bob_pub"]))), a["shared"].get<std::string>());
  EXPECT_EQ(hex(dh(xPriv(vh(a["bob_priv"])), vh(a["alice_pub"]))), a["shared"].get<std::string>());
}

TEST(X25519, RefusesBadPublicKeys) {
  // A freshly made private key is valid, so a refusal in the loop can come only from the public
  // key beside it.
  PrivateKey k = ephemeral().priv;
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"31 bytes", Bytes(31, 5)},
      {"33 bytes", Bytes(33, 5)},
      {"all zero", Bytes(32, 0)},
      // The point of order 8 whose shared secret is zero for every scalar.
      {"small order", h("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")},
  };
  for (const auto& [name, pub] : cases) {
    try {
      dh(k, pub);
      ADD_FAILURE() << name << " was accepted";
    } catch (const Failure& e) {
      EXPECT_STREQ(e.what(), "bad public key") << name;
    }
  }
  EXPECT_THROW(xPriv(Bytes(31, 1)), Failure);
  EXPECT_THROW(xPubFromPriv(Bytes(33, 1)), Failure);
}

TEST(X25519, EphemeralPairsAgree) {
  EphemeralKey a = ephemeral(), b = ephemeral();
  EXPECT_NE(a.pub, b.pub);
  EXPECT_EQ(dh(a.priv, b.pub), dh(b.priv, a.pub));
}

TEST(Hkdf, PublishedVectorsAndPrefixProperty) {
  for (const auto& c : prim().at("hkdf")) {
    Bytes info = vh(c["info"]);
    Bytes okm = hkdf(vh(c["ikm"]), vh(c["salt"]), textOf(info), c["len"].get<std::size_t>());
    EXPECT_EQ(hex(okm), c["okm"].get<std::string>());
  }
  // HKDF makes its output in blocks of 32 bytes, and a block does not depend on the length asked
  // for, so the 32-byte result must equal the first half of the 64-byte one.
  Bytes ikm(32, 7), salt = test::bytesOf("salt");
  Bytes long64 = hkdf(ikm, salt, "lumrik-onion-v1", 64), short32 = hkdf(ikm, salt, "lumrik-onion-v1", 32);
  EXPECT_TRUE(std::equal(short32.begin(), short32.end(), long64.begin()));
}

TEST(Hmac, PublishedVectorsAndVerify) {
  for (const auto& c : prim().at("hmac")) {
    Bytes key = vh(c["key"]), data = vh(c["data"]), mac = vh(c["mac"]);
    Digest full = hmacSign(key, data);
    // Case 5 of the RFC publishes a truncated tag; the others the full one.
    EXPECT_EQ(hex(full).substr(0, mac.size() * 2), hex(mac));
    // hmacVerify() refuses anything but a whole tag, as the table below shows, so a truncated
    // vector is not put to it.
    if (mac.size() == DIGEST_BYTES) EXPECT_TRUE(hmacVerify(key, mac, data));
  }
  Bytes key(32, 1), msg = test::bytesOf("retrieve|x|5");
  Digest tag = hmacSign(key, msg);
  struct Case {
    const char* name;
    Bytes tag;
    bool ok;
  };
  Bytes flipped(tag.begin(), tag.end());
  // Byte 31 is the last of the tag, so a comparison that stopped early would let this one pass.
  flipped[31] ^= 1;
  const std::vector<Case> cases = {
      {"exact", Bytes(tag.begin(), tag.end()), true},
      {"one byte short", Bytes(tag.begin(), tag.end() - 1), false},
      {"one byte long", [&] { Bytes t(tag.begin(), tag.end()); t.push_back(0); return t; }(), false},
      {"last bit changed", flipped, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(hmacVerify(key, c.tag, msg), c.ok) << c.name;
}

TEST(Sha256, PublishedVectors) {
  for (const auto& c : prim().at("sha256"))
    EXPECT_EQ(hex(sha256(vh(c["data"]))), c["digest"].get<std::string>());
}

TEST(SealOpen, OpensPublishedGcmVectors) {
  for (const auto& c : prim().at("aes_gcm")) {
    if (!c["aad"].get<std::string>().empty()) continue;  // nothing here seals with associated data
    Bytes plain = open(vh(c["key"]), vh(c["sealed"]));
    EXPECT_EQ(hex(plain), c["plain"].get<std::string>());
  }
}

TEST(SealOpen, LayoutFreshNoncesAndTampering) {
  Bytes key(32, 9), plain = test::bytesOf("hello relay");
  Bytes a = seal(key, plain), b = seal(key, plain);
  // The 11-byte text seals to 39 bytes: sealing adds 28 whatever the length, which is why an empty
  // text gives exactly 28 below.
  EXPECT_EQ(a.size(), plain.size() + 28);
  EXPECT_NE(a, b);
  EXPECT_EQ(open(key, a), plain);
  EXPECT_EQ(open(key, b), plain);
  EXPECT_EQ(seal(key, {}).size(), 28u);
  EXPECT_TRUE(open(key, seal(key, {})).empty());
  // Every single bit flipped anywhere fails.
  for (std::size_t i = 0; i < a.size(); ++i) {
    Bytes t = a;
    t[i] ^= 0x10;
    EXPECT_THROW(open(key, t), Failure) << "byte " << i;
  }
  EXPECT_THROW(open(Bytes(32, 8), a), Failure);
  try {
    // One byte under the 28 that even an empty text needs, so it is refused for its length, with a
    // message of its own.
    open(key, Bytes(27, 0));
    ADD_FAILURE();
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "short ciphertext");
  }
}

}  // namespace
}  // namespace relayd
