// A server on a free loopback port with a stand-in for the node logic:
// blobs starting "mine" are answered, "slow" after a pause, "held" after a
// longer one unless its client goes away first (as an exit holds a fetch
// for mail), "throw" throws, everything else is not for this node.
#pragma once

#include <utility>

#include <boost/asio/redirect_error.hpp>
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

// `abandoned` counts the held ones whose client went away first.
inline boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> standInOnion(
    std::vector<std::uint8_t> blob, Hop hop, std::shared_ptr<std::atomic<int>> abandoned) {
  auto body = text(blob);
  if (body.rfind("slow", 0) == 0 || body.rfind("held", 0) == 0) {
    const bool held = body[0] == 'h';
    auto pause = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                             held ? HELD_REPLY : SLOW_REPLY);
    if (held && hop.cancel) hop.cancel->onFire([pause] { pause->cancel(); });
    boost::system::error_code ec;
    co_await pause->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (held && hop.cancel) {
      hop.cancel->onFire(nullptr);
      if (hop.cancel->fired()) {
        ++*abandoned;
        co_return std::nullopt;
      }
    }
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
  std::shared_ptr<std::atomic<int>> abandoned = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> serving{true};  // what GET /health tells

  explicit Harness(ServerOptions options = harnessOptions()) {
    Routes routes;
    routes.directory = [] { return std::string(DIRECTORY); };
    routes.onion = [abandoned = abandoned](std::vector<std::uint8_t> blob, Hop hop) {
      return standInOnion(std::move(blob), std::move(hop), abandoned);
    };
    routes.serving = [this] { return serving.load(); };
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
