// Notices a client that goes away while its request is being answered, so
// that the work done for it (a fetch held for mail, a forward chain over
// several nodes) stops instead of running on for nobody, and every such
// piece of work costs its asker an open connection for as long as it runs.
//
// Gone is a TCP close, also one that comes after a few more bytes, and a TLS
// close_notify on a connection left open. The watch reads what the client
// sends meanwhile (a pipelined request, or the alert that says it closed)
// and gives those bytes back for the next request; past a header's worth it
// stops reading and watches the socket for the client's close alone.
#pragma once

#include <utility>  // must come before Asio on Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <memory>

#include "relayd/cancel.hpp"

namespace relayd::server {

template <class Stream>
class CloseWatch {
 public:
  // Starts watching `stream`, on the loop it belongs to; `cancel` fires when
  // the client goes away first. The stream is the watch's until stop().
  CloseWatch(Stream& stream, std::shared_ptr<Cancel> cancel);
  CloseWatch(const CloseWatch&) = delete;
  CloseWatch& operator=(const CloseWatch&) = delete;

  // Ends the watch and appends what it read to `buffer`; completes once the
  // stream is free again. Must be awaited before the watch goes.
  boost::asio::awaitable<void> stop(boost::beast::flat_buffer& buffer);

  struct State;

 private:
  Stream& stream_;
  std::shared_ptr<State> state_;
};

}  // namespace relayd::server
