// A server on a free loopback port with a stand-in for the node logic:
// blobs starting "mine" are answered, "slow" after a pause, "held" after a
// longer one (as an exit holds a fetch for mail), "throw" throws, everything
// else is not for this node.
#pragma once

#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "event_loops.hpp"
#include "http_server.hpp"

namespace relayd::server::testing {

inline constexpr const char* DIRECTORY = R"([{"url":"http://127.0.0.1:1","pub":"ab"}])";
inline constexpr auto SLOW_REPLY = std::chrono::milliseconds(300);
inline constexpr auto HELD_REPLY = std::chrono::milliseconds(5000);

inline std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
inline std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

inline boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> standInOnion(std::vector<std::uint8_t> blob,
                                                                                      Hop) {
  auto body = text(blob);
  if (body.rfind("slow", 0) == 0 || body.rfind("held", 0) == 0) {
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor,
                                    body[0] == 's' ? SLOW_REPLY : HELD_REPLY);
    co_await pause.async_wait(boost::asio::use_awaitable);
  } else if (body.rfind("throw", 0) == 0) {
    throw std::runtime_error("broken");
  } else if (body.rfind("mine", 0) != 0) {
    co_return std::nullopt;
  }
  co_return bytes("sealed:" + body);
}

inline ServerOptions harnessOptions() {
  ServerOptions o;
  o.maxConnections = 2000;
  o.bodyLimit = 64 * 1024;
  return o;
}

struct Harness {
  EventLoops loops{2};
  std::unique_ptr<HttpServer> server;

  explicit Harness(ServerOptions options = harnessOptions()) {
    Routes routes;
    routes.directory = [] { return std::string(DIRECTORY); };
    routes.onion = standInOnion;
    server = std::make_unique<HttpServer>(loops, std::move(routes), std::move(options));
    server->start();
    loops.start();
  }
  ~Harness() {
    server->beginShutdown();
    loops.stop();
  }
  unsigned short port() const { return server->port(); }
};

}  // namespace relayd::server::testing
