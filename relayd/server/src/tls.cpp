/*
 * Builds the TLS contexts for serving and for connecting, and reads when a certificate ends. Both
 * contexts get the same options and minimum version, then load their files through loadFile, which
 * turns a failure into an exception naming the file. certificateEnd returns nothing on failure
 * instead, so its caller can carry on.
 */
#include "tls.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace relayd::server {

namespace ssl = boost::asio::ssl;

namespace {

constexpr auto NO_OLD_PROTOCOLS = ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                                  ssl::context::no_compression;

// Runs one load step; its failure names the file and what it was for, since
// the library's own text names neither. A file that is missing or that this
// user may not read is said plainly first: the library calls both a failure
// of a "system lib".
template <class Load>
void loadFile(const char* what, const std::string& path, Load&& load) {
  const auto failed = [&](const std::string& why) {
    return std::runtime_error(std::string(what) + " " + path + ": " + why);
  };
  // Opened only to learn why it might fail, and closed at once, as the load step opens the path
  // itself. errno has to be read before another call can change it.
  if (std::FILE* file = std::fopen(path.c_str(), "r")) {
    std::fclose(file);
  } else if (errno == ENOENT) {
    throw failed("no such file");
  } else if (errno == EACCES) {
    throw failed("permission denied: this user may not read it");
  } else {
    throw failed(std::strerror(errno));
  }
  try {
    load();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + e.what());
  }
}

}  // namespace

std::shared_ptr<ssl::context> serverTls(const std::string& certChain, const std::string& key) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->set_options(NO_OLD_PROTOCOLS);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  loadFile("certificate file", certChain, [&] { ctx->use_certificate_chain_file(certChain); });
  // The certificate is already in place, so OpenSSL compares the key with it here and a pair that
  // does not match fails under the key file's name.
  loadFile("certificate key file", key, [&] { ctx->use_private_key_file(key, ssl::context::pem); });
  return ctx;
}

std::optional<std::time_t> certificateEnd(const std::string& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!file) return std::nullopt;
  // Reading stops after one certificate, so the end dates of intermediates further down the chain
  // play no part.
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return std::nullopt;
  std::tm end{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &end) != 1) return std::nullopt;
  // The fields are in UTC, hence timegm: mktime would take them as local time and shift the result
  // by the zone's offset.
  return timegm(&end);
}

std::shared_ptr<ssl::context> clientTls(const std::string& caFile) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_options(NO_OLD_PROTOCOLS);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_default_verify_paths();
  if (!caFile.empty()) loadFile("CA file", caFile, [&] { ctx->load_verify_file(caFile); });
  // Without this mode an OpenSSL client carries on even when the server's certificate fails
  // verification, and the authorities loaded above would have no effect.
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

}  // namespace relayd::server
