// SIGHUP's work: a node reads its certificate files again for new
// connections, and keeps what it has when the new files are bad.
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <filesystem>
#include <fstream>

#include "node_service.hpp"
#include "test_certs.hpp"

namespace relayd::server::testing {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// True when a TLS handshake with the node succeeds trusting `authority` alone.
bool handshakeTrusting(unsigned short port, const std::string& authority) {
  net::io_context io;
  net::ssl::context ctx(net::ssl::context::tls_client);
  ctx.load_verify_file(authority);
  ctx.set_verify_mode(net::ssl::verify_peer);
  net::ssl::stream<net::ip::tcp::socket> stream(io, ctx);
  stream.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
  boost::system::error_code ec;
  stream.handshake(net::ssl::stream_base::client, ec);
  return !ec;
}

TEST(TlsReload, NewConnectionsGetTheNewCertificateAndABadFileKeepsTheOld) {
  CertFolder folder("relayd-reload");
  const auto first = folder.make("first"), second = folder.make("second");
  ASSERT_FALSE(first.cert.empty());
  ASSERT_FALSE(second.cert.empty());
  const auto cert = (folder.dir / "serving.pem").string(), key = (folder.dir / "serving-key.pem").string();
  auto place = [&](const CertFiles& f) {
    std::filesystem::copy_file(f.cert, cert, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(f.key, key, std::filesystem::copy_options::overwrite_existing);
  };
  place(first);
  auto node = std::make_unique<NodeService>(
      parseOptions({"--port", "0", "--threads", "1", "--cert", cert, "--key", key, "--hand-over-seconds", "0"}),
      std::nullopt);
  node->start();
  EXPECT_TRUE(handshakeTrusting(node->port(), first.cert));
  EXPECT_FALSE(handshakeTrusting(node->port(), second.cert));

  place(second);
  EXPECT_EQ(node->reloadTls(), std::nullopt);
  EXPECT_TRUE(handshakeTrusting(node->port(), second.cert));

  // A certificate whose key is not the one given, and a file that is gone:
  // the node says which file and goes on with what it had.
  std::filesystem::copy_file(first.key, key, std::filesystem::copy_options::overwrite_existing);
  auto failure = node->reloadTls();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find(key), std::string::npos) << *failure;
  std::filesystem::remove(cert);
  failure = node->reloadTls();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find(cert + ": no such file"), std::string::npos) << *failure;
  EXPECT_TRUE(handshakeTrusting(node->port(), second.cert));
  node->stop(1s);
}

}  // namespace
}  // namespace relayd::server::testing
