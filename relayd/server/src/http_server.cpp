#include "http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "admission.hpp"
#include "await_with.hpp"
#include "close_watch.hpp"
#include "http_limits.hpp"
#include "http_read.hpp"
#include "relayd/protocol.hpp"

namespace relayd::server {

namespace net = boost::asio;
namespace beast = boost::beast;
using net::ip::tcp;
using boost::system::error_code;

namespace {

// After refusing a request we stop sending and read what the client still
// sends for a moment, so that it sees our answer rather than a reset.
constexpr auto DRAIN_TIME = std::chrono::milliseconds(1'000);
constexpr std::size_t DRAIN_BYTES = 256 * 1024;
constexpr auto TLS_SHUTDOWN_TIME = std::chrono::milliseconds(1'000);

// The answer a broken request gets before the connection closes; nothing for
// a client that went away or was too slow.
std::optional<http::status> refusalFor(const error_code& ec) {
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == error_code(http::error::end_of_stream).category()) return http::status::bad_request;
  return std::nullopt;
}

void closeQuietly(tcp::socket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

template <class Stream>
void closeQuietly(Stream& stream) {
  closeQuietly(beast::get_lowest_layer(stream).socket());
}

net::awaitable<void> drain(beast::tcp_stream& tcp) {
  error_code ec;
  tcp.socket().shutdown(tcp::socket::shutdown_send, ec);
  tcp.expires_after(DRAIN_TIME);
  std::vector<char> sink(16 * 1024);
  for (std::size_t total = 0; !ec && total < DRAIN_BYTES;)
    total += co_await tcp.async_read_some(net::buffer(sink), awaitWith(ec));
}

net::awaitable<void> endConnection(beast::tcp_stream& tcp, bool refused) {
  if (refused) co_await drain(tcp);
  closeQuietly(tcp);
}

net::awaitable<void> endConnection(beast::ssl_stream<beast::tcp_stream>& tls, bool) {
  error_code ec;
  beast::get_lowest_layer(tls).expires_after(TLS_SHUTDOWN_TIME);
  co_await tls.async_shutdown(awaitWith(ec));
  closeQuietly(tls);
}

// The most a request's body may take while it arrives: what it announces,
// or the whole limit when it is sent in chunks.
std::size_t bodyBytes(const http::request_parser<Body>& parser, std::size_t bodyLimit) {
  if (parser.chunked()) return bodyLimit;
  return static_cast<std::size_t>(std::min<std::uint64_t>(parser.content_length().value_or(0), bodyLimit));
}

bool expectsContinue(const Request& request) {
  return beast::iequals(request[http::field::expect], "100-continue");
}

}  // namespace

// A peer's rate goes to a request that says it comes from a node before
// this one on its path; a count of 0 is what a client would send.
RateLimit HttpServer::rateFor(const Request& request) const {
  auto hop = request.find(HOP_HEADER);
  if (hop == request.end() || hopFromHeader(hop->value()) < 1) return options_.connectionRate;
  return peerRate(options_.connectionRate);
}

// A connection as the shutdown sees it: idle ones are cut at once.
struct HttpServer::Tracked {
  beast::tcp_stream* tcp;
  bool idle = true;
};

// Touched only on its own loop's thread.
struct HttpServer::LoopState {
  std::unordered_set<Tracked*> open;
  bool stopping = false;
};

struct HttpServer::Shared {
  Shared(std::size_t maxInProgress, std::size_t requestMemory) : budget(maxInProgress, requestMemory) {}
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> refusing{0};  // connections over the cap being told so
  std::atomic<std::uint64_t> sessions{0};  // names each connection, for what it announces
  std::vector<LoopState> loops;
  RequestBudget budget;
};

HttpServer::HttpServer(EventLoops& loops, Routes routes, ServerOptions options)
    : loops_(loops),
      routes_(std::move(routes)),
      options_(std::move(options)),
      acceptor_(loops.at(0)),
      shared_(std::make_shared<Shared>(options_.maxInProgress, options_.requestMemory)) {
  const auto where = options_.address + " port " + std::to_string(options_.port);
  error_code ec;
  auto address = net::ip::make_address(options_.address, ec);
  if (ec) throw std::runtime_error("cannot listen on " + options_.address + ": not an IP address");
  tcp::endpoint endpoint{address, options_.port};
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  if (acceptor_.bind(endpoint, ec); ec) throw std::runtime_error("cannot listen on " + where + ": " + ec.message());
  acceptor_.listen(net::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
  shared_->loops.resize(loops_.size());
}

HttpServer::~HttpServer() = default;

std::size_t HttpServer::openConnections() const { return shared_->open.load(); }

const RequestBudget& HttpServer::inProgress() const { return shared_->budget; }

void HttpServer::setTls(std::shared_ptr<net::ssl::context> tls) {
  std::lock_guard lock(tlsMutex_);
  options_.tls = std::move(tls);
}

std::shared_ptr<net::ssl::context> HttpServer::currentTls() const {
  std::lock_guard lock(tlsMutex_);
  return options_.tls;
}

void HttpServer::start() { net::co_spawn(loops_.at(0), acceptLoop(), net::detached); }

void HttpServer::beginShutdown() {
  net::post(loops_.at(0), [this] {
    error_code ignored;
    acceptor_.close(ignored);
  });
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    net::post(loops_.at(i), [shared = shared_, i] {
      auto& state = shared->loops[i];
      state.stopping = true;
      for (auto* tracked : state.open)
        if (tracked->idle) tracked->tcp->cancel();
    });
  }
}

net::awaitable<void> HttpServer::acceptLoop() {
  net::steady_timer pause(loops_.at(0));
  while (acceptor_.is_open()) {
    auto loop = loops_.nextIndex();
    error_code ec;
    auto accepted = co_await acceptor_.async_accept(loops_.at(loop), awaitWith(ec));
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (ec) {
      // Out of descriptors or memory: give the open connections time to end.
      pause.expires_after(ACCEPT_RETRY);
      co_await pause.async_wait(awaitWith(ec));
      continue;
    }
    tcp::socket socket(std::move(accepted));
    // Settings changed meanwhile apply from the next connection on.
    auto tls = currentTls();
    if (shared_->open.load() >= options_.maxConnections) {
      routes_.events->limitHit(LimitHit::Connections);
      // Told why, so a client tries another node at once rather than after
      // its timeout; past a few such answers at a time, silence is cheaper.
      if (shared_->refusing.load() >= MAX_REFUSING) {
        closeQuietly(socket);
        continue;
      }
      shared_->refusing.fetch_add(1);
      net::co_spawn(loops_.at(loop), refuseBusy(std::move(socket), std::move(tls), shared_), net::detached);
      continue;
    }
    shared_->open.fetch_add(1);
    net::co_spawn(loops_.at(loop), serve(std::move(socket), std::move(tls), shared_, loop), net::detached);
  }
}

net::awaitable<void> HttpServer::refuseBusy(tcp::socket socket, std::shared_ptr<net::ssl::context> tlsContext,
                                            std::shared_ptr<Shared> shared) {
  struct Slot {
    std::atomic<std::size_t>& refusing;
    ~Slot() { refusing.fetch_sub(1); }
  } slot{shared->refusing};
  auto busy = plainResponse(http::status::service_unavailable, HTTP_VERSION);
  busy.keep_alive(false);
  beast::tcp_stream tcp(std::move(socket));
  error_code ec;
  try {
    if (!tlsContext) {
      tcp.expires_after(WRITE_TIMEOUT);
      co_await http::async_write(tcp, busy, awaitWith(ec));
      co_await endConnection(tcp, true);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp), *tlsContext);
    beast::get_lowest_layer(tls).expires_after(TLS_HANDSHAKE_TIMEOUT);
    co_await tls.async_handshake(net::ssl::stream_base::server, awaitWith(ec));
    if (!ec) {
      beast::get_lowest_layer(tls).expires_after(WRITE_TIMEOUT);
      co_await http::async_write(tls, busy, awaitWith(ec));
    }
    co_await endConnection(tls, true);
  } catch (const std::exception&) {
  }
}

net::awaitable<void> HttpServer::serve(tcp::socket socket, std::shared_ptr<net::ssl::context> tlsContext,
                                       std::shared_ptr<Shared> shared, std::size_t loop) {
  struct Slot {
    std::atomic<std::size_t>& open;
    ~Slot() { open.fetch_sub(1); }
  } slot{shared->open};
  auto& state = shared->loops[loop];
  beast::tcp_stream tcp(std::move(socket));
  try {
    if (!tlsContext) {
      co_await session(tcp, state);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp), *tlsContext);
    error_code ec;
    beast::get_lowest_layer(tls).expires_after(TLS_HANDSHAKE_TIMEOUT);
    co_await tls.async_handshake(net::ssl::stream_base::server, awaitWith(ec));
    if (ec) {
      closeQuietly(tls);
      co_return;
    }
    co_await session(tls, state);
  } catch (const std::exception&) {
    // A connection's failure ends that connection only.
  }
}

template <class Stream>
net::awaitable<void> HttpServer::session(Stream& stream, LoopState& state) {
  auto& tcp = beast::get_lowest_layer(stream);
  Tracked tracked{&tcp};
  state.open.insert(&tracked);
  struct Untrack {
    LoopState& state;
    Tracked* tracked;
    ~Untrack() { state.open.erase(tracked); }
  } untrack{state, &tracked};

  auto& events = *routes_.events;
  beast::flat_buffer buffer;
  buffer.reserve(READ_BUFFER_BYTES);
  RequestBucket bucket;
  ConnectionState connection;
  connection.id = ++shared_->sessions;
  bool refused = false;
  while (!state.stopping) {
    http::request_parser<Body> parser;
    parser.header_limit(MAX_HTTP_HEADER_BYTES);
    parser.body_limit(options_.bodyLimit);
    error_code ec;

    tracked.idle = true;
    tcp.expires_after(options_.headerTimeout);
    co_await http::async_read_header(stream, buffer, parser, awaitWith(ec));
    tracked.idle = false;

    // A body is admitted to the memory budget before it is read, so a
    // refused one costs no more; its request takes a place among those in
    // progress only once the body is complete.
    const Admitted body = ec ? Admitted{}
                             : admitHeader(bucket, rateFor(parser.get()), shared_->budget,
                                           bodyBytes(parser, options_.bodyLimit), RequestBucket::Clock::now());
    std::optional<LimitHit> refusal = body.refused;

    if (!ec && !refusal && expectsContinue(parser.get())) {
      http::response<http::empty_body> go{http::status::continue_, parser.get().version()};
      tcp.expires_after(WRITE_TIMEOUT);
      co_await http::async_write(stream, go, awaitWith(ec));
    }
    if (!ec && !refusal) parseBuffered(parser, buffer, ec);
    if (!ec && !refusal && !parser.is_done()) {
      // A body must start soon and end within its time: a header whose body
      // never comes holds its memory for moments, not for the whole body time.
      const auto bodyDeadline = std::chrono::steady_clock::now() + options_.bodyTimeout;
      tcp.expires_after(std::min(options_.bodyFirstByteTimeout, options_.bodyTimeout));
      co_await http::async_read_some(stream, buffer, parser, awaitWith(ec));
      if (!ec && !parser.is_done()) {
        tcp.expires_at(bodyDeadline);
        co_await http::async_read(stream, buffer, parser, awaitWith(ec));
      }
    }
    std::optional<Admitted> place;
    if (!ec && !refusal) refusal = place.emplace(admitComplete(shared_->budget, answeredAtOnce(parser.get()))).refused;
    if (refusal) events.limitHit(*refusal);

    const auto readAt = std::chrono::steady_clock::now();
    std::optional<Response> response;
    std::optional<Route> answered;
    bool keepAlive = false;
    if (ec) {
      auto status = refusalFor(ec);
      if (!status) break;
      response = plainResponse(*status, HTTP_VERSION);
      refused = true;
      events.request(Method::Other, Outcome::BadRequest);
    } else if (refusal) {
      response = plainResponse(refusalStatus(*refusal), parser.get().version());
      refused = true;
      events.request(Method::Other, Outcome::Busy);
    } else {
      keepAlive = parser.get().keep_alive();
      answered = routeOf(parser.get().target());
      auto cancel = std::make_shared<Cancel>();
      CloseWatch<Stream> watch(stream, cancel);
      // The watch holds the stream until it is stopped, also when the
      // answer fails.
      std::exception_ptr failed;
      try {
        response = co_await route(routes_, parser.release(), cancel, connection);
      } catch (...) {
        failed = std::current_exception();
      }
      co_await watch.stop(buffer);
      if (failed) std::rethrow_exception(failed);
      keepAlive = keepAlive && !state.stopping && !cancel->fired();
    }
    response->keep_alive(keepAlive);
    tcp.expires_after(WRITE_TIMEOUT);
    co_await http::async_write(stream, *response, awaitWith(ec));
    if (answered && !ec) events.answered(*answered, std::chrono::steady_clock::now() - readAt);
    if (ec || !keepAlive) break;
  }
  co_await endConnection(stream, refused);
}

}  // namespace relayd::server
