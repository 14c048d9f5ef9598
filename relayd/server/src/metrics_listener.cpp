/*
 * Serves the figures and the health answer over HTTP on a listener of its own, one request per
 * connection. start() spawns the accept loop, which hands each connection to a serve() coroutine;
 * that reads the request, has answer() build the response and closes. Shared carries the
 * callbacks, the count of open connections and the timer that wakes a waiting accept loop; serve()
 * co-owns it and so does not need the listener. The accept loop and the handler posted by stop()
 * do use the listener, which must outlive both.
 */
#include "metrics_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "await_with.hpp"
#include "health.hpp"
#include "http_limits.hpp"
#include "metrics.hpp"

namespace relayd::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::ip::tcp;
using boost::system::error_code;

namespace {

http::response<http::string_body> answer(const http::request<http::empty_body>& request,
                                         const std::function<std::string()>& exposition,
                                         const std::function<bool()>& serving) {
  const auto target = request.target();
  // Cuts off a query: "/a?b=1" gives "/a". Without a '?', find() gives npos and the whole target
  // is kept.
  const auto path = target.substr(0, target.find('?'));
  http::response<http::string_body> res;
  res.version(request.version());
  res.keep_alive(false);
  // The path is judged before the method, so a POST to an unknown path gets 404, not 405.
  if (path != METRICS_PATH && path != HEALTH_PATH) {
    res.result(http::status::not_found);
  } else if (request.method() != http::verb::get) {
    res.result(http::status::method_not_allowed);
    res.set(http::field::allow, "GET");
  } else if (path == HEALTH_PATH) {
    const auto health = healthOf(serving());
    res.result(health.status);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.body() = health.body;
  } else {
    res.result(http::status::ok);
    res.set(http::field::content_type, METRICS_CONTENT_TYPE);
    res.set(http::field::cache_control, "no-store");
    // Called only for a GET of this path, so other requests do not cost a collection.
    res.body() = exposition();
  }
  // Sets Content-Length from the body, so it has to follow the last change to it.
  res.prepare_payload();
  return res;
}

}  // namespace

struct MetricsListener::Shared {
  explicit Shared(net::io_context& loop) : slotFreed(loop) {}
  std::function<std::string()> exposition;
  std::function<bool()> serving;
  // Touched on the listener's loop only.
  std::size_t open = 0;
  // Cancelled whenever a connection ends, to wake an accept loop that waits
  // for a free slot.
  net::steady_timer slotFreed;
};

MetricsListener::MetricsListener(net::io_context& loop, const ListenAddress& at,
                                 std::function<std::string()> exposition, std::function<bool()> serving)
    : loop_(loop), acceptor_(loop), shared_(std::make_shared<Shared>(loop)) {
  shared_->exposition = std::move(exposition);
  shared_->serving = std::move(serving);
  tcp::endpoint endpoint{net::ip::make_address(at.address), at.port};
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  // Only bind reports through an error code, to name the address and port in the message; the
  // other steps, a malformed address included, throw by themselves.
  if (error_code ec; acceptor_.bind(endpoint, ec), ec)
    throw std::runtime_error("cannot serve the figures on " + at.address + " port " + std::to_string(at.port) +
                             ": " + ec.message());
  acceptor_.listen(METRICS_BACKLOG);
  // Asked of the socket, since port 0 lets the system choose one.
  port_ = acceptor_.local_endpoint().port();
}

MetricsListener::~MetricsListener() = default;

void MetricsListener::start() { net::co_spawn(loop_, acceptLoop(), net::detached); }

void MetricsListener::stop() {
  // Posted so that the acceptor is touched on the loop. It is closed before the timer is
  // cancelled, so an accept loop woken by the cancel finds it closed and ends.
  net::post(loop_, [this] {
    error_code ignored;
    acceptor_.close(ignored);
    shared_->slotFreed.cancel();
  });
}

net::awaitable<void> MetricsListener::acceptLoop() {
  net::steady_timer pause(loop_);
  while (acceptor_.is_open()) {
    error_code ec;
    // All slots busy: the next connection waits in the backlog meanwhile.
    while (shared_->open >= MAX_METRICS_CONNECTIONS && acceptor_.is_open()) {
      // The timer serves as a signal and never runs out by itself. Left at its initial expiry,
      // which is in the past, the wait would return at once and this loop would spin.
      shared_->slotFreed.expires_at(net::steady_timer::time_point::max());
      co_await shared_->slotFreed.async_wait(awaitWith(ec));
    }
    if (!acceptor_.is_open()) co_return;
    auto socket = co_await acceptor_.async_accept(awaitWith(ec));
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) co_return;
    // An error such as running out of descriptors tends to last, so the loop pauses instead of
    // retrying at full speed.
    if (ec) {
      pause.expires_after(ACCEPT_RETRY);
      co_await pause.async_wait(awaitWith(ec));
      continue;
    }
    // Counted before the coroutine is spawned, so the slot is taken by the next check above; Slot
    // in serve() gives it back.
    ++shared_->open;
    net::co_spawn(loop_, serve(std::move(socket), shared_), net::detached);
  }
}

net::awaitable<void> MetricsListener::serve(tcp::socket socket, std::shared_ptr<Shared> shared) {
  // A destructor gives the slot back on every way out, exceptions included. Declared before the
  // stream, it runs after the stream is destroyed.
  struct Slot {
    Shared& shared;
    ~Slot() {
      --shared.open;
      shared.slotFreed.cancel();
    }
  } slot{*shared};
  beast::tcp_stream stream(std::move(socket));
  // Fixed before the read, so that time spent on the request is taken from what is left for the
  // answer.
  const auto deadline = std::chrono::steady_clock::now() + METRICS_EXCHANGE_TIMEOUT;
  stream.expires_after(METRICS_HEADER_TIMEOUT);
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(MAX_HTTP_HEADER_BYTES);
  error_code ec;
  co_await http::async_read(stream, buffer, parser, awaitWith(ec));
  stream.expires_at(deadline);
  if (!ec) {
    auto res = answer(parser.get(), shared->exposition, shared->serving);
    // A failed write needs no handling: the connection is closed next in either case.
    co_await http::async_write(stream, res, awaitWith(ec));
  } else if (ec != http::error::end_of_stream && ec != net::error::operation_aborted &&
             ec != beast::error::timeout) {
    http::response<http::string_body> res{http::status::bad_request, HTTP_VERSION};
    res.keep_alive(false);
    res.prepare_payload();
    co_await http::async_write(stream, res, awaitWith(ec));
  }
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream.socket().close(ec);
}

}  // namespace relayd::server
