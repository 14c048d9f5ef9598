// Accepts connections and serves the routes over HTTP/1.1 (or HTTPS) with
// keep-alive, within the limits of http_limits.hpp.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection_rate.hpp"
#include "event_loops.hpp"
#include "http_limits.hpp"
#include "http_routes.hpp"
#include "request_budget.hpp"

namespace relayd::server {

struct ServerOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 0;  // 0: any free port
  std::size_t maxConnections;
  std::size_t bodyLimit;
  std::shared_ptr<boost::asio::ssl::context> tls;  // HTTPS when set
  std::chrono::milliseconds headerTimeout = HEADER_TIMEOUT;
  std::chrono::milliseconds bodyTimeout = BODY_TIMEOUT;
  std::chrono::milliseconds bodyFirstByteTimeout = BODY_FIRST_BYTE_TIMEOUT;
  // Beyond its rate a connection gets 429; beyond the requests in progress
  // or the memory of bodies, a new request gets 503. Either way the
  // connection ends.
  RateLimit connectionRate = DEFAULT_CONNECTION_RATE;
  std::size_t maxInProgress = DEFAULT_MAX_IN_PROGRESS;
  std::size_t requestMemory = DEFAULT_REQUEST_MEMORY;
};

class HttpServer {
 public:
  // Binds and listens at once, so a taken port fails here, before start().
  HttpServer(EventLoops& loops, Routes routes, ServerOptions options);
  ~HttpServer();

  unsigned short port() const { return port_; }
  void start();
  // Stops accepting, ends idle connections and lets the others finish their
  // current request. Callable from any thread.
  void beginShutdown();
  std::size_t openConnections() const;
  // Requests read in part or whole and not yet answered, and the body
  // memory they hold.
  const RequestBudget& inProgress() const;
  // New connections use these TLS settings from now on; open ones keep
  // theirs. Callable from any thread.
  void setTls(std::shared_ptr<boost::asio::ssl::context> tls);

 private:
  struct Tracked;
  struct LoopState;
  // What a connection still touches when its loop drops it after the server
  // is gone.
  struct Shared;

  boost::asio::awaitable<void> acceptLoop();
  // The TLS settings for a connection accepted now; none for plain HTTP.
  std::shared_ptr<boost::asio::ssl::context> currentTls() const;
  // `tls` as picked when the connection was accepted.
  boost::asio::awaitable<void> refuseBusy(boost::asio::ip::tcp::socket socket,
                                          std::shared_ptr<boost::asio::ssl::context> tls,
                                          std::shared_ptr<Shared> shared);
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket,
                                     std::shared_ptr<boost::asio::ssl::context> tls, std::shared_ptr<Shared> shared,
                                     std::size_t loop);
  template <class Stream>
  boost::asio::awaitable<void> session(Stream& stream, LoopState& state);
  RateLimit rateFor(const Request& request) const;

  EventLoops& loops_;
  Routes routes_;
  ServerOptions options_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::shared_ptr<Shared> shared_;
  mutable std::mutex tlsMutex_;
};

}  // namespace relayd::server
