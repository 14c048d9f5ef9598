// The listener that serves the node's figures (GET /metrics), apart from the
// node's own port so that it can stay on loopback while the node is public.
// It runs on one event loop and answers a few connections at a time, one
// request each: a scraper needs no more, and a crowd at this port costs the
// node no more than that either.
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
// From accepting a connection to the last byte of the answer.
inline constexpr std::chrono::milliseconds METRICS_EXCHANGE_TIMEOUT{5'000};
inline constexpr std::string_view METRICS_PATH = "/metrics";

class MetricsListener {
 public:
  // Binds and listens at once, so a taken port fails here, before start().
  // `exposition` is called on `loop` for every scrape.
  MetricsListener(boost::asio::io_context& loop, const ListenAddress& at, std::function<std::string()> exposition);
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
