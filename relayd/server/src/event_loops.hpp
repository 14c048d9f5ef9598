// One io_context per thread. A connection lives on one loop for its whole
// life, so nothing of it is ever touched from two threads; only the node
// logic, which guards itself, is shared.
#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace relayd::server {

class EventLoops {
 public:
  explicit EventLoops(std::size_t count);
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  std::size_t size() const { return contexts_.size(); }
  boost::asio::io_context& at(std::size_t i) { return *contexts_[i]; }
  // Round robin; only the accepting loop calls it.
  std::size_t nextIndex();
  // The loop an executor belongs to, or size() when it is none of ours.
  std::size_t indexOf(const boost::asio::any_io_executor& executor) const;

  void start();
  // Ends every loop at once; pending work is dropped. Joins the threads.
  void stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;
};

}  // namespace relayd::server
