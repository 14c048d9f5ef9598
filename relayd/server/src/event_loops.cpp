/*
 * Runs one thread per io_context, with a work guard on each so that an idle loop does not return
 * from run(). Since stop() joins the threads and the destructor calls it, neither may run on one
 * of these loops.
 */
#include "event_loops.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace relayd::server {

EventLoops::EventLoops(std::size_t count) {
  // At least one loop must exist, or nextIndex() would divide by zero.
  if (count == 0) count = 1;
  for (std::size_t i = 0; i < count; ++i) {
    // Each context is only ever run by its own thread.
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    guards_.emplace_back(contexts_.back()->get_executor());
  }
}

EventLoops::~EventLoops() { stop(); }

std::size_t EventLoops::nextIndex() {
  auto i = next_;
  next_ = (next_ + 1) % contexts_.size();
  return i;
}

std::size_t EventLoops::indexOf(const boost::asio::any_io_executor& executor) const {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  for (std::size_t i = 0; i < contexts_.size(); ++i)
    if (static_cast<boost::asio::execution_context*>(contexts_[i].get()) == &context) return i;
  return contexts_.size();
}

void EventLoops::start() {
  for (auto& context : contexts_) threads_.emplace_back([c = context.get()] { c->run(); });
}

void EventLoops::stop() {
  for (auto& guard : guards_) guard.reset();
  for (auto& context : contexts_) context->stop();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
  // Emptied so that the destructor's stop() after an explicit one finds nothing to join.
  threads_.clear();
}

}  // namespace relayd::server
