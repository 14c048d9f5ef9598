#include "relayd/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>

#include <algorithm>

namespace relayd {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, CtxFree>;

[[noreturn]] void fail(const char* text) { throw Failure(text); }

void fillRandom(std::uint8_t* p, std::size_t n) {
  if (n && RAND_bytes(p, static_cast<int>(n)) != 1) fail("no random source");
}

// Nonces are drawn from a per-thread block of random bytes: one RAND_bytes
// call costs about as much as the rest of sealing a reply, and the nonces
// are not secret.
void fillNonce(std::uint8_t* out) {
  struct Pool {
    std::array<std::uint8_t, 4032> bytes;  // a whole number of nonces
    std::size_t used = sizeof bytes;
  };
  thread_local Pool pool;
  if (pool.used == pool.bytes.size()) {
    fillRandom(pool.bytes.data(), pool.bytes.size());
    pool.used = 0;
  }
  std::copy_n(pool.bytes.data() + pool.used, NONCE_BYTES, out);
  pool.used += NONCE_BYTES;
}

std::shared_ptr<EVP_PKEY> adopt(EVP_PKEY* k) { return {k, EVP_PKEY_free}; }

// OpenSSL 3 looks an algorithm up in its providers on every implicit use;
// fetched once here, every call skips that lookup.
const EVP_CIPHER* gcm() {
  static EVP_CIPHER* const c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return c;
}
const EVP_MD* sha256md() {
  static EVP_MD* const m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return m;
}
// The one-shot HMAC() looks HMAC and SHA-256 up again on every call; a
// context per thread with the digest set once is only re-keyed.
EVP_MAC_CTX* hmacContext() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  thread_local std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx = [] {
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> c(mac ? EVP_MAC_CTX_new(mac) : nullptr,
                                                               EVP_MAC_CTX_free);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (c && EVP_MAC_CTX_set_params(c.get(), params) != 1) c.reset();
    return c;
  }();
  if (!ctx) fail("hmac failed");
  return ctx.get();
}

// HMAC-SHA-256 of the parts one after another.
Digest hmacOf(ByteView key, std::initializer_list<ByteView> parts) {
  // OpenSSL keeps the previous key when given none; HMAC pads a key with
  // zeros, so a block of zeros is the same as the empty key.
  static const Digest zeros{};
  if (key.empty()) key = ByteView(zeros);
  EVP_MAC_CTX* ctx = hmacContext();
  Digest d;
  std::size_t len = 0;
  bool ok = EVP_MAC_init(ctx, key.data(), key.size(), nullptr) == 1;
  for (ByteView part : parts) ok = ok && EVP_MAC_update(ctx, part.data(), part.size()) == 1;
  if (!ok || EVP_MAC_final(ctx, d.data(), &len, d.size()) != 1 || len != d.size()) fail("hmac failed");
  return d;
}

// What an agreement needs besides the two keys, kept per thread: building a
// context for the private key and a key object for the peer through the
// provider costs a fifth of the agreement itself. The context holds a
// reference to the private key, so `own` cannot name a freed key.
struct Agreement {
  const EVP_PKEY* own = nullptr;
  PkeyCtx ctx;
  Pkey peer;
};

PkeyCtx deriveContext(EVP_PKEY* key) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) fail("bad public key");
  return ctx;
}

}  // namespace

Bytes rand(std::size_t n) {
  Bytes out(n);
  fillRandom(out.data(), n);
  return out;
}

Digest sha256(ByteView b) {
  Digest d;
  if (EVP_Digest(b.data(), b.size(), d.data(), nullptr, sha256md(), nullptr) != 1) fail("sha256 failed");
  return d;
}

// HKDF over the per-thread HMAC context: OpenSSL's HKDF fetches HMAC and
// SHA-256 again for every derivation, which costs more than the hashing.
Bytes hkdf(ByteView ikm, ByteView salt, std::string_view info, std::size_t len) {
  if (len > 255 * DIGEST_BYTES) fail("hkdf failed");
  // An absent salt is the empty key, which HMAC reads as zeros.
  Digest prk = hmacOf(salt, {ikm});
  Bytes out;
  out.reserve(len);
  Digest t{};
  std::size_t tLen = 0;
  for (std::uint8_t i = 1; out.size() < len; ++i) {
    t = hmacOf(prk, {ByteView(t.data(), tLen), view(info), ByteView(&i, 1)});
    tLen = t.size();
    out.insert(out.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(std::min(t.size(), len - out.size())));
  }
  OPENSSL_cleanse(prk.data(), prk.size());
  OPENSSL_cleanse(t.data(), t.size());
  return out;
}

Bytes seal(ByteView key, ByteView plain) {
  if (key.size() != KEY_BYTES) fail("bad key");
  Bytes out(plain.size() + SEAL_OVERHEAD);
  // A fresh random nonce per call: keys here are either single-use (onion
  // layers) or seal few enough messages that 96 random bits never collide.
  fillNonce(out.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), gcm(), nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + NONCE_BYTES, &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + NONCE_BYTES + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, out.data() + NONCE_BYTES + plain.size()) != 1)
    fail("seal failed");
  return out;
}

Bytes open(ByteView key, ByteView data) {
  if (data.size() < SEAL_OVERHEAD) fail("short ciphertext");
  if (key.size() != KEY_BYTES) fail("bad key");
  std::size_t n = data.size() - SEAL_OVERHEAD;
  Bytes out(n);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  std::array<std::uint8_t, TAG_BYTES> tag;
  std::copy_n(data.data() + NONCE_BYTES + n, TAG_BYTES, tag.data());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), gcm(), nullptr, key.data(), data.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, data.data() + NONCE_BYTES, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    fail("bad seal");
  }
  return out;
}

Digest hmacSign(ByteView key, ByteView msg) { return hmacOf(key, {msg}); }

bool hmacVerify(ByteView key, ByteView tag, ByteView msg) {
  if (tag.size() != DIGEST_BYTES) return false;
  Digest d = hmacSign(key, msg);
  return CRYPTO_memcmp(d.data(), tag.data(), DIGEST_BYTES) == 0;
}

PrivateKey xPriv(ByteView raw32) {
  if (raw32.size() != KEY_BYTES) fail("bad private key");
  PrivateKey k;
  EVP_PKEY* p = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw32.data(), raw32.size());
  if (!p) fail("bad private key");
  k.key_ = adopt(p);
  return k;
}

Key32 xPubFromPriv(ByteView raw32) {
  if (raw32.size() != KEY_BYTES) fail("bad private key");
  Pkey p(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw32.data(), raw32.size()));
  Key32 pub;
  std::size_t len = pub.size();
  if (!p || EVP_PKEY_get_raw_public_key(p.get(), pub.data(), &len) != 1 || len != pub.size())
    fail("bad private key");
  return pub;
}

Key32 dh(const PrivateKey& priv, ByteView pubRaw) {
  if (pubRaw.size() != KEY_BYTES || !priv) fail("bad public key");
  thread_local Agreement a;
  PkeyCtx once;
  EVP_PKEY_CTX* ctx;
  if (priv.oneTime_) {
    once = deriveContext(priv.key_.get());
    ctx = once.get();
  } else {
    if (a.own != priv.key_.get()) {
      a.own = nullptr;
      a.ctx = deriveContext(priv.key_.get());
      a.own = priv.key_.get();
    }
    ctx = a.ctx.get();
  }
  if (!a.peer) a.peer.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pubRaw.data(), pubRaw.size()));
  else if (EVP_PKEY_set1_encoded_public_key(a.peer.get(), pubRaw.data(), pubRaw.size()) != 1) a.peer.reset();
  Key32 shared{};
  std::size_t len = shared.size();
  // OpenSSL refuses small-order points itself; either way the caller sees
  // the one text, and the all-zero test below holds whatever the library does.
  // Its peer check has nothing to add for X25519, so it is not asked for.
  if (!a.peer || EVP_PKEY_derive_set_peer_ex(ctx, a.peer.get(), 0) != 1 ||
      EVP_PKEY_derive(ctx, shared.data(), &len) != 1 || len != shared.size())
    fail("bad public key");
  std::uint8_t any = 0;
  for (auto b : shared) any |= b;
  if (!any) fail("bad public key");
  return shared;
}

EphemeralKey ephemeral() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* p = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &p) != 1) fail("keygen failed");
  EphemeralKey e;
  e.priv.key_ = adopt(p);
  e.priv.oneTime_ = true;
  std::size_t len = e.pub.size();
  if (EVP_PKEY_get_raw_public_key(p, e.pub.data(), &len) != 1) fail("keygen failed");
  return e;
}

}  // namespace relayd
