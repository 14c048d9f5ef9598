// The listener that serves the node's figures (GET /metrics) and its health
// (GET /health), apart from the node's own port so that it can stay on
// loopback while the node is public. It runs on one event loop and answers a
// few connections at a time, one request each: a scraper needs no more, and a
// crowd at this port costs the node no more than that either. Connections
// beyond those wait in the backlog, and a connection that sends no request
// within a second is cut, so a few idle ones delay a scrape by a second at
// most instead of turning it away.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "options.hpp"

namespace relayd::server {

inline constexpr std::size_t MAX_METRICS_CONNECTIONS = 4;
// Connections the kernel holds for the listener while all of those are busy.
inline constexpr int METRICS_BACKLOG = 64;
// From accepting a connection to the last byte of its request: a scraper
// sends it at once.
inline constexpr std::chrono::milliseconds METRICS_HEADER_TIMEOUT{1'000};
// From accepting a connection to the last byte of the answer.
inline constexpr std::chrono::milliseconds METRICS_EXCHANGE_TIMEOUT{5'000};
inline constexpr std::string_view METRICS_PATH = "/metrics";

class MetricsListener {
 public:
  // Binds and listens at once, so a taken port fails here, before start().
  // `exposition` is called on `loop` for every scrape, `serving` for every
  // GET /health.
  MetricsListener(boost::asio::io_context& loop, const ListenAddress& at, std::function<std::string()> exposition,
                  std::function<bool()> serving);
  ~MetricsListener();

  unsigned short port() const { return port_; }
  void start();
  // Stops accepting; callable from any thread.
  void stop();

 private:
  struct Shared;

  boost::asio::awaitable<void> acceptLoop();
  static boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket, std::shared_ptr<Shared> shared);

  boost::asio::io_context& loop_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::shared_ptr<Shared> shared_;
};

}  // namespace relayd::server
