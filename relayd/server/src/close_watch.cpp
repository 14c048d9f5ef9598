#include "close_watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <sys/socket.h>

#include <cerrno>

#include "await_with.hpp"

namespace relayd::server {

namespace net = boost::asio;
using net::ip::tcp;

namespace {

net::awaitable<void> watch(tcp::socket& socket, std::shared_ptr<Cancel> cancel, std::shared_ptr<bool> stopped) {
  // The watch may start after the answer was ready and the socket gone.
  if (*stopped) co_return;
  boost::system::error_code ec;
  co_await socket.async_wait(tcp::socket::wait_read, awaitWith(ec));
  if (ec || *stopped) co_return;
  // Readable with bytes waiting is a pipelined request or TLS records, not a
  // close; the watch ends there without firing. Only an end of stream or an
  // error says the client went away.
  char byte;
  auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) cancel->fire();
}

}  // namespace

CloseWatch::CloseWatch(tcp::socket& socket, std::shared_ptr<Cancel> cancel)
    : socket_(socket), stopped_(std::make_shared<bool>(false)) {
  net::co_spawn(socket_.get_executor(), watch(socket_, std::move(cancel), stopped_), net::detached);
}

CloseWatch::~CloseWatch() {
  *stopped_ = true;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

}  // namespace relayd::server
