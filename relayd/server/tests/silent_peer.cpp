/*
 * Accepts loopback connections and runs a coroutine for each on the same event loop as the
 * accepting one. A request for /nodes gets a directory whose one entry is the peer itself, and the
 * connection stays open for more. Any other request has its hop header recorded and is then left
 * without a reply until the connection ends. The counters are atomic and the hop list is under a
 * mutex, so both can be read from outside the loop.
 */
#include "silent_peer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "await_with.hpp"
#include "relayd/protocol.hpp"

namespace relayd::server::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::ip::tcp;

// loop_ is declared before acceptor_, so it exists when the acceptor asks for its executor. Port 0
// lets the system pick a free port, which url() reads back.
SilentPeer::SilentPeer() : acceptor_(loop_.at(0), {net::ip::make_address("127.0.0.1"), 0}) {
  net::co_spawn(loop_.at(0), acceptLoop(), net::detached);
  loop_.start();
}

SilentPeer::~SilentPeer() { loop_.stop(); }

std::string SilentPeer::url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

std::vector<std::string> SilentPeer::hops() const {
  std::lock_guard lock(mutex_);
  return hops_;
}

net::awaitable<void> SilentPeer::acceptLoop() {
  for (;;) {
    boost::system::error_code ec;
    auto socket = co_await acceptor_.async_accept(awaitWith(ec));
    if (ec) co_return;
    net::co_spawn(loop_.at(0), serve(std::move(socket)), net::detached);
  }
}

net::awaitable<void> SilentPeer::serve(tcp::socket socket) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    http::request<http::string_body> req;
    co_await http::async_read(socket, buffer, req, awaitWith(ec));
    if (ec) co_return;
    if (req.target() == "/nodes") {
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.body() = R"([{"url":")" + url() + R"(","pub":")" + pub() + R"("}])";
      res.prepare_payload();
      co_await http::async_write(socket, res, awaitWith(ec));
      if (ec) co_return;
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before postsOpen goes up, so a test that has seen the count rise also finds the
      // hop in hops().
      hops_.emplace_back(req[HOP_HEADER]);
    }
    ++postsOpen;
    // Whatever still arrives is dropped; only an error, end of stream included, ends the loop.
    char sink[512];
    while (!ec) co_await socket.async_read_some(net::buffer(sink), awaitWith(ec));
    --postsOpen;
    ++postsClosed;
    co_return;
  }
}

}  // namespace relayd::server::testing
