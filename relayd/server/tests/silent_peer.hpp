// A peer that answers its directory check but never answers an onion post:
// it reads each post's connection until the other side closes it, and
// counts what it saw.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "event_loops.hpp"

namespace relayd::server::testing {

class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();

  std::string url() const;
  std::string pub() const { return std::string(64, 'c'); }

  std::atomic<int> postsOpen{0};    // onion posts whose connection is still open
  std::atomic<int> postsClosed{0};  // onion posts whose sender closed the connection
  std::vector<std::string> hops() const;

 private:
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

  EventLoops loop_{1};
  boost::asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> hops_;  // the hop header of every post, in order
};

}  // namespace relayd::server::testing
