#include "close_watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <poll.h>

#include "await_with.hpp"
#include "http_limits.hpp"

namespace relayd::server {

namespace net = boost::asio;
namespace beast = boost::beast;
using net::ip::tcp;

template <class Stream>
struct CloseWatch<Stream>::State {
  explicit State(const net::any_io_executor& executor, std::shared_ptr<Cancel> c)
      : cancel(std::move(c)), ended(executor, net::steady_timer::time_point::max()) {}
  std::shared_ptr<Cancel> cancel;
  beast::flat_buffer read;
  bool stopping = false;
  bool done = false;
  net::steady_timer ended;  // cancelled when the watch's coroutine ends
};

namespace {

// True when the client's end of `socket` has closed, for reading at least,
// whatever bytes it sent before that are still unread.
bool peerClosed(tcp::socket& socket) {
  pollfd p{socket.native_handle(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

template <class Stream, class State>
net::awaitable<void> watch(Stream& stream, std::shared_ptr<State> state) {
  auto& socket = beast::get_lowest_layer(stream).socket();
  boost::system::error_code ec;
  while (!state->stopping && state->read.size() < MAX_HTTP_HEADER_BYTES) {
    const auto n = co_await stream.async_read_some(state->read.prepare(READ_BUFFER_BYTES), awaitWith(ec));
    state->read.commit(n);
    if (state->stopping) co_return;
    // An end of stream is a close (or close_notify); any other failure ends
    // the connection as surely.
    if (ec) {
      state->cancel->fire();
      co_return;
    }
  }
  // A client that sends this much while it waits is not reading ahead for
  // a next request; its bytes stay in the socket, and only its close counts.
  // The socket wakes a wait on every new arrival, so a close that follows
  // bytes still unread is seen on the next wake.
  while (!state->stopping) {
    if (peerClosed(socket)) {
      state->cancel->fire();
      co_return;
    }
    co_await socket.async_wait(tcp::socket::wait_read, awaitWith(ec));
    if (ec) co_return;
  }
}

}  // namespace

template <class Stream>
CloseWatch<Stream>::CloseWatch(Stream& stream, std::shared_ptr<Cancel> cancel)
    : stream_(stream), state_(std::make_shared<State>(stream.get_executor(), std::move(cancel))) {
  // A wait may last longer than any read deadline set before: the watch's
  // reads have none, and the answer's write sets its own.
  beast::get_lowest_layer(stream_).expires_never();
  net::co_spawn(stream_.get_executor(), watch(stream_, state_), [state = state_](std::exception_ptr) {
    state->done = true;
    state->ended.cancel();
  });
}

template <class Stream>
net::awaitable<void> CloseWatch<Stream>::stop(beast::flat_buffer& buffer) {
  state_->stopping = true;
  if (!state_->done) {
    boost::system::error_code ec;
    beast::get_lowest_layer(stream_).socket().cancel(ec);
    co_await state_->ended.async_wait(awaitWith(ec));
  }
  const auto bytes = state_->read.data();
  buffer.commit(net::buffer_copy(buffer.prepare(bytes.size()), bytes));
}

template class CloseWatch<beast::tcp_stream>;
template class CloseWatch<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace relayd::server
