/*
 * Both ways of handing over run NodeCore::copyHeld as a coroutine on a given loop. handOver()
 * blocks its caller, so another thread must be running that loop; Refills never blocks, and each
 * finished refill starts the next from the queue.
 */
#include "hand_over.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <future>
#include <memory>

namespace relayd::server {

namespace net = boost::asio;

HandOverResult handOver(NodeCore& node, net::io_context& loop, std::chrono::milliseconds deadline) {
  // Shared with the coroutine, which may still be counting after the deadline has passed.
  auto count = std::make_shared<CopyCount>();
  auto done = net::co_spawn(loop, node.copyHeld("", HAND_OVER_PARALLEL, count), net::use_future);
  HandOverResult result;
  result.timedOut = done.wait_for(deadline) != std::future_status::ready;
  // Read in this order, a message counted as handed or failed is always
  // among those counted as held.
  result.failed = count->failed.load();
  result.handed = count->handed.load();
  // left() subtracts unsigned numbers, so held may not be below the sum: 5 held, 4 handed and 2
  // failed gives 6, and left() is 0.
  result.held = std::max(count->held.load(), result.handed + result.failed);
  return result;
}

void Refills::start(const std::string& peer) {
  if (running_.count(peer)) {
    // A set, so several calls during one refill add a single further pass.
    again_.insert(peer);
    return;
  }
  if (running_.size() >= MAX_REFILLS) {
    if (std::find(waiting_.begin(), waiting_.end(), peer) == waiting_.end()) waiting_.push_back(peer);
    return;
  }
  launch(peer);
}

void Refills::launch(const std::string& peer) {
  running_.insert(peer);
  // The handler captures `this`, so the object must outlive its refills. It ignores the exception,
  // so a failed refill frees its place too.
  net::co_spawn(loop_, node_.copyHeld(peer, REFILL_PARALLEL, std::make_shared<CopyCount>()),
                [this, peer](std::exception_ptr) { finished(peer); });
}

void Refills::finished(const std::string& peer) {
  running_.erase(peer);
  if (again_.erase(peer)) waiting_.push_front(peer);
  while (running_.size() < MAX_REFILLS && !waiting_.empty()) {
    auto next = waiting_.front();
    waiting_.pop_front();
    if (!running_.count(next)) launch(next);
  }
}

}  // namespace relayd::server
