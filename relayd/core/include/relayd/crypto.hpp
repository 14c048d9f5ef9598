// The standard primitives with the system's fixed parameters and layouts,
// over OpenSSL 3. Every call is independent and safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "relayd/encoding.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace relayd {

constexpr std::size_t KEY_BYTES = 32;    // every AES-GCM, HMAC and X25519 key
constexpr std::size_t NONCE_BYTES = 12;  // AES-GCM IV at the front of sealed bytes
constexpr std::size_t TAG_BYTES = 16;    // AES-GCM tag at the end of sealed bytes
constexpr std::size_t SEAL_OVERHEAD = NONCE_BYTES + TAG_BYTES;
constexpr std::size_t DIGEST_BYTES = 32;

using Key32 = std::array<std::uint8_t, KEY_BYTES>;
using Digest = std::array<std::uint8_t, DIGEST_BYTES>;

Bytes rand(std::size_t n);
Digest sha256(ByteView b);
Bytes hkdf(ByteView ikm, ByteView salt, std::string_view info, std::size_t len);
// Sealed bytes: nonce || ciphertext || tag, always plain.size() + 28 bytes.
Bytes seal(ByteView key, ByteView plain);
// Throws Failure("short ciphertext") under 28 bytes, Failure("bad seal") when
// the tag does not verify; gives no plaintext then.
Bytes open(ByteView key, ByteView data);
Digest hmacSign(ByteView key, ByteView msg);
// Constant-time; a tag of any length but 32 is false.
bool hmacVerify(ByteView key, ByteView tag, ByteView msg);

// An X25519 private key ready for agreement; it never gives its bytes back.
class PrivateKey {
 public:
  PrivateKey() = default;
  explicit operator bool() const { return bool(key_); }

 private:
  friend PrivateKey xPriv(ByteView raw32);
  friend Key32 dh(const PrivateKey& priv, ByteView pubRaw);
  friend struct EphemeralKey ephemeral();
  std::shared_ptr<EVP_PKEY> key_;
  // A key made once for one agreement; lasting keys (a node's own) keep an
  // agreement context per thread, which a one-time key must not evict.
  bool oneTime_ = false;
};

struct EphemeralKey {
  PrivateKey priv;
  Key32 pub;
};

PrivateKey xPriv(ByteView raw32);  // throws Failure("bad private key") unless 32 bytes
Key32 xPubFromPriv(ByteView raw32);
// Throws Failure("bad public key") for a key that is not 32 bytes or gives the
// all-zero secret (a small-order point anyone could use).
Key32 dh(const PrivateKey& priv, ByteView pubRaw);
EphemeralKey ephemeral();

}  // namespace relayd
