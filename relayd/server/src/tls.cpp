#include "tls.hpp"

#include <openssl/ssl.h>

#include <stdexcept>

namespace relayd::server {

namespace ssl = boost::asio::ssl;

namespace {

constexpr auto NO_OLD_PROTOCOLS = ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                                  ssl::context::no_compression;

// Runs one load step; its failure names the file and what it was for, since
// the library's own text names neither.
template <class Load>
void loadFile(const char* what, const std::string& path, Load&& load) {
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
  loadFile("certificate key file", key, [&] { ctx->use_private_key_file(key, ssl::context::pem); });
  return ctx;
}

std::shared_ptr<ssl::context> clientTls(const std::string& caFile) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_options(NO_OLD_PROTOCOLS);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_default_verify_paths();
  if (!caFile.empty()) loadFile("CA file", caFile, [&] { ctx->load_verify_file(caFile); });
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

}  // namespace relayd::server
