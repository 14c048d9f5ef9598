// A client that goes away while its request is held ends the work done for
// it at once, however it leaves: so a held request always costs its asker
// an open connection.
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <functional>
#include <thread>

#include "server_harness.hpp"
#include "test_certs.hpp"
#include "test_client.hpp"
#include "tls.hpp"

namespace relayd::server::testing {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
constexpr const char* OCTETS = "application/octet-stream";

// Waits until the server answers nothing any more, however that came about.
void untilNothingInProgress(Harness& h) {
  for (int tries = 0; tries < 1000 && h.server->inProgress().requests() > 0; ++tries) std::this_thread::sleep_for(10ms);
}

void untilInProgress(Harness& h, std::size_t n) {
  for (int tries = 0; tries < 500 && h.server->inProgress().requests() < n; ++tries) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(h.server->inProgress().requests(), n);
}

struct LeaveCase {
  const char* name;
  // Sends the held request, then goes away (or does not) in its own way.
  std::function<void(net::ip::tcp::socket&)> leave;
  int abandoned;
};
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class Leaving : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(Leaving, OverPlainHttp) {
  Harness h;
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), h.port()});
  net::write(socket, net::buffer(requestText(http::verb::post, "/onion", "held", OCTETS)));
  untilInProgress(h, 1);
  GetParam().leave(socket);
  untilNothingInProgress(h);
  EXPECT_EQ(h.abandoned->load(), GetParam().abandoned);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Leaving,
    ::testing::Values(
        LeaveCase{"closes", [](auto& s) { s.close(); }, 1},
        // One more byte ends a watch that only looks whether the next read
        // would end the stream.
        LeaveCase{"sends_a_byte_then_closes",
                  [](auto& s) {
                    net::write(s, net::buffer(std::string("G")));
                    s.close();
                  },
                  1},
        LeaveCase{"sends_a_header_s_worth_then_closes",
                  [](auto& s) {
                    net::write(s, net::buffer(std::string(MAX_HTTP_HEADER_BYTES + 100, 'G')));
                    s.close();
                  },
                  1},
        LeaveCase{"closes_its_sending_side", [](auto& s) { s.shutdown(net::socket_base::shutdown_send); }, 1},
        LeaveCase{"stays_and_waits", [](auto&) {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GoneClient, APipelinedRequestIsNotAClose) {
  Harness h;
  RawClient client(h.port());
  ASSERT_TRUE(client.send(requestText(http::verb::post, "/onion", "slow", OCTETS)));
  untilInProgress(h, 1);
  ASSERT_TRUE(client.send(requestText(http::verb::post, "/onion", "mine", OCTETS)));
  auto first = client.read(), second = client.read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body(), "sealed:slow");
  EXPECT_EQ(second->body(), "sealed:mine");
  EXPECT_EQ(h.abandoned->load(), 0);
}

// A client that closes politely sends close_notify and may leave its
// connection open for the node's.
TEST(GoneClient, ATlsCloseNotifyIsAClose) {
  CertFolder folder("relayd-gone");
  const auto files = folder.make("node");
  ASSERT_FALSE(files.cert.empty());
  auto options = harnessOptions();
  options.tls = serverTls(files.cert, files.key);
  Harness h(options);

  net::io_context io;
  net::ssl::context ctx(net::ssl::context::tls_client);
  net::ssl::stream<net::ip::tcp::socket> stream(io, ctx);
  stream.next_layer().connect({net::ip::make_address("127.0.0.1"), h.port()});
  stream.handshake(net::ssl::stream_base::client);
  net::write(stream, net::buffer(requestText(http::verb::post, "/onion", "held", OCTETS)));
  untilInProgress(h, 1);
  // Sends close_notify, then waits for the node's; the socket stays open.
  stream.async_shutdown([](boost::system::error_code) {});
  std::thread client([&] { io.run_for(10s); });
  untilNothingInProgress(h);
  EXPECT_EQ(h.abandoned->load(), 1);
  net::post(io, [&] {
    boost::system::error_code ignored;
    stream.next_layer().close(ignored);
  });
  client.join();
}

}  // namespace
}  // namespace relayd::server::testing
