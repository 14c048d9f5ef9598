// Notices a client that closes its connection while its request is being
// answered, so that the work done for it (a forward chain over several
// nodes) stops instead of running on for nobody.
#pragma once

#include <utility>  // must come before Asio on Boost 1.74

#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "relayd/cancel.hpp"

namespace relayd::server {

class CloseWatch {
 public:
  // Starts watching `socket`, on the loop it belongs to; `cancel` fires when
  // the client's end closes first.
  CloseWatch(boost::asio::ip::tcp::socket& socket, std::shared_ptr<Cancel> cancel);
  // Stops watching: the answer is ready (or the connection ends).
  ~CloseWatch();
  CloseWatch(const CloseWatch&) = delete;
  CloseWatch& operator=(const CloseWatch&) = delete;

 private:
  boost::asio::ip::tcp::socket& socket_;
  // Read by the watch when it wakes: it may wake after the socket is gone.
  std::shared_ptr<bool> stopped_;
};

}  // namespace relayd::server
