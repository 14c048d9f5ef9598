#include "hand_over.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

namespace relayd::server {

namespace net = boost::asio;

std::optional<std::size_t> handOver(NodeCore& node, net::io_context& loop, std::chrono::milliseconds deadline) {
  auto sent = net::co_spawn(loop, node.copyHeld("", HAND_OVER_PARALLEL), net::use_future);
  if (sent.wait_for(deadline) != std::future_status::ready) return std::nullopt;
  return sent.get();
}

void refill(NodeCore& node, net::io_context& loop, std::string peer) {
  net::co_spawn(loop, node.copyHeld(std::move(peer), REFILL_PARALLEL), net::detached);
}

}  // namespace relayd::server
