#include "relayd/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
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
EVP_KDF* hkdfKdf() {
  static EVP_KDF* const k = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return k;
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

Bytes hkdf(ByteView ikm, ByteView salt, std::string_view info, std::size_t len) {
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(hkdfKdf()), EVP_KDF_CTX_free);
  auto bytesParam = [](const char* name, const void* p, std::size_t n) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<void*>(p), n);
  };
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = bytesParam(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size());
  // An empty salt or info is left out: OpenSSL refuses empty octet strings.
  if (!salt.empty()) params[n++] = bytesParam(OSSL_KDF_PARAM_SALT, salt.data(), salt.size());
  if (!info.empty()) params[n++] = bytesParam(OSSL_KDF_PARAM_INFO, info.data(), info.size());
  params[n] = OSSL_PARAM_construct_end();
  Bytes out(len);
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) fail("hkdf failed");
  return out;
}

Bytes seal(ByteView key, ByteView plain) {
  if (key.size() != KEY_BYTES) fail("bad key");
  Bytes out(plain.size() + SEAL_OVERHEAD);
  // A fresh random nonce per call: keys here are either single-use (onion
  // layers) or seal few enough messages that 96 random bits never collide.
  fillRandom(out.data(), NONCE_BYTES);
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

Digest hmacSign(ByteView key, ByteView msg) {
  Digest d;
  unsigned int len = 0;
  if (!HMAC(sha256md(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), d.data(), &len))
    fail("hmac failed");
  return d;
}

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
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pubRaw.data(), pubRaw.size()));
  PkeyCtx ctx(EVP_PKEY_CTX_new(priv.key_.get(), nullptr));
  Key32 shared{};
  std::size_t len = shared.size();
  // OpenSSL refuses small-order points itself; either way the caller sees
  // the one text, and the all-zero test below holds whatever the library does.
  if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size())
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
  std::size_t len = e.pub.size();
  if (EVP_PKEY_get_raw_public_key(p, e.pub.data(), &len) != 1) fail("keygen failed");
  return e;
}

}  // namespace relayd
