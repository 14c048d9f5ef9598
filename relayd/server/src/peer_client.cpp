#include "peer_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <stdexcept>
#include <variant>

#include "await_with.hpp"
#include "http_limits.hpp"
#include "http_read.hpp"
#include "relayd/protocol.hpp"

namespace relayd::server {

namespace net = boost::asio;
namespace beast = boost::beast;
using net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// A pooled connection the peer had already closed fails like this before any
// answer arrives; the request is then sent once more on a fresh connection.
// Every onion request is safe to repeat.
bool closedWhileIdle(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::broken_pipe;
}

// The text is made here, once: system_error builds what() lazily, which is a
// write that must not happen on a thread other than the one that threw.
std::runtime_error networkFailure(const error_code& ec) { return std::runtime_error(ec.message()); }

bool isIpLiteral(const std::string& host) {
  error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// Holds one place in each of a few counts while it lives.
class Counted {
 public:
  Counted() = default;
  explicit Counted(std::vector<std::shared_ptr<std::size_t>> counts) : counts_(std::move(counts)) {
    for (auto& count : counts_) ++*count;
  }
  Counted(Counted&& other) noexcept : counts_(std::exchange(other.counts_, {})) {}
  Counted& operator=(Counted&& other) noexcept {
    release();
    counts_ = std::exchange(other.counts_, {});
    return *this;
  }
  ~Counted() { release(); }

  void release() {
    for (auto& count : counts_) --*count;
    counts_.clear();
  }

 private:
  std::vector<std::shared_ptr<std::size_t>> counts_;
};

}  // namespace

struct PeerClient::Connection {
  std::variant<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>> stream;
  beast::flat_buffer buffer;
  Clock::time_point idleSince;
  Counted counted;  // its origin's open count and the total, set once connected

  template <class Stream>
  explicit Connection(Stream s) : stream(std::move(s)) { buffer.reserve(READ_BUFFER_BYTES); }

  beast::tcp_stream& tcp() {
    return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, stream);
  }
};

namespace {

// Watches one exchange on its connection: still open after HOLD_AFTER, it
// takes a place in the held counts for the rest of its life, or is cut when
// they are full. The watch ends when this object does.
class HoldWatch {
 public:
  HoldWatch(net::io_context& loop, std::shared_ptr<std::size_t> peerHeld, std::shared_ptr<std::size_t> allHeld,
            beast::tcp_stream& tcp)
      : state_(std::make_shared<State>()), timer_(loop, HOLD_AFTER) {
    timer_.async_wait([state = state_, peerHeld, allHeld, tcp = &tcp](error_code ec) {
      // A handler already queued when the watch ended still runs, unaborted.
      if (ec || state->ended) return;
      if (*peerHeld >= MAX_HELD_PEER_CONNECTIONS || *allHeld >= MAX_HELD_OUTBOUND_CONNECTIONS) {
        state->cut = true;
        tcp->cancel();
        return;
      }
      state->held = Counted({peerHeld, allHeld});
    });
  }
  ~HoldWatch() {
    state_->ended = true;
    state_->held.release();
    timer_.cancel();
  }
  HoldWatch(const HoldWatch&) = delete;
  HoldWatch& operator=(const HoldWatch&) = delete;

  bool cut() const { return state_->cut; }

 private:
  struct State {
    bool ended = false;
    bool cut = false;
    Counted held;
  };
  std::shared_ptr<State> state_;
  net::steady_timer timer_;
};

template <class Stream>
net::awaitable<void> roundTrip(Stream& stream, beast::flat_buffer& buffer, Request& request,
                               http::response_parser<Body>& parser, std::size_t maxBody, error_code& ec) {
  co_await http::async_write(stream, request, awaitWith(ec));
  if (ec) co_return;
  co_await http::async_read_header(stream, buffer, parser, awaitWith(ec));
  if (ec) co_return;
  // Boost 1.74's response parser lets a Content-Length past its body limit
  // through; chunked and close-delimited bodies it does hold to the limit.
  if (auto length = parser.content_length(); length && *length > maxBody) {
    ec = http::error::body_limit;
    co_return;
  }
  parseBuffered(parser, buffer, ec);
  if (!ec && !parser.is_done()) co_await http::async_read(stream, buffer, parser, awaitWith(ec));
}

}  // namespace

PeerClient::PeerClient(net::io_context& loop, std::shared_ptr<net::ssl::context> tls, std::size_t maxReplyBytes,
                       std::chrono::milliseconds exchangeTimeout)
    : loop_(loop), tls_(std::move(tls)), maxReplyBytes_(maxReplyBytes), exchangeTimeout_(exchangeTimeout) {}

PeerClient::~PeerClient() = default;

void PeerClient::clear() { idle_.clear(); }

PeerClient::Count& PeerClient::countFor(std::unordered_map<std::string, Count>& counts, const std::string& origin) {
  auto& count = counts[origin];
  if (!count) count = std::make_shared<std::size_t>(0);
  return count;
}

PeerClient::ConnectionPtr PeerClient::takeIdle(const std::string& origin) {
  auto it = idle_.find(origin);
  if (it == idle_.end()) return nullptr;
  auto& list = it->second;
  const auto now = Clock::now();
  while (!list.empty()) {
    auto connection = std::move(list.back());
    list.pop_back();
    if (now - connection->idleSince < POOL_REUSE_WINDOW) return connection;
  }
  return nullptr;
}

void PeerClient::putIdle(const std::string& origin, ConnectionPtr connection) {
  auto& list = idle_[origin];
  if (list.size() >= POOL_MAX_IDLE) return;
  connection->idleSince = Clock::now();
  list.push_back(std::move(connection));
}

net::awaitable<std::vector<tcp::endpoint>> PeerClient::resolve(const BaseUrl& url, Clock::time_point deadline) {
  // The resolver has no deadline of its own; a timer cancels it.
  tcp::resolver resolver(loop_);
  net::steady_timer limit(loop_, deadline);
  limit.async_wait([&resolver](error_code ec) {
    if (!ec) resolver.cancel();
  });
  error_code ec;
  auto resolved = co_await resolver.async_resolve(url.host, url.port, awaitWith(ec));
  limit.cancel();
  if (ec) throw networkFailure(ec);
  // Checked after the lookup, not on the name: a public-looking name may
  // lead anywhere.
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : resolved)
    if (!guard_ || guard_(url, entry.endpoint().address())) endpoints.push_back(entry.endpoint());
  if (endpoints.empty()) throw std::runtime_error("address not allowed");
  co_return endpoints;
}

net::awaitable<PeerClient::ConnectionPtr> PeerClient::connect(const BaseUrl& url, Clock::time_point deadline) {
  auto endpoints = co_await resolve(url, deadline);
  error_code ec;
  beast::tcp_stream tcp(loop_);
  tcp.expires_at(deadline);
  co_await tcp.async_connect(endpoints, awaitWith(ec));
  if (ec) throw networkFailure(ec);
  tcp.socket().set_option(tcp::no_delay(true), ec);

  if (!url.tls) co_return std::make_unique<Connection>(std::move(tcp));

  if (!tls_) throw std::runtime_error("no TLS client");
  beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp), *tls_);
  if (!isIpLiteral(url.host) && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
    throw std::runtime_error("bad TLS host name");
  tls.set_verify_mode(net::ssl::verify_peer);
  tls.set_verify_callback(net::ssl::host_name_verification(url.host));
  co_await tls.async_handshake(net::ssl::stream_base::client, awaitWith(ec));
  if (ec) throw networkFailure(ec);
  co_return std::make_unique<Connection>(std::move(tls));
}

net::awaitable<Response> PeerClient::exchange(const BaseUrl& url, Request request, std::size_t maxBody,
                                              Cancel* cancel) {
  const auto deadline = Clock::now() + exchangeTimeout_;
  const auto origin = url.origin();
  request.set(http::field::host, url.hostHeader);
  request.keep_alive(true);
  request.prepare_payload();

  for (bool retried = false;; retried = true) {
    auto connection = retried ? nullptr : takeIdle(origin);
    const bool reused = connection != nullptr;
    if (!connection) {
      auto& open = countFor(open_, origin);
      if (*open >= MAX_PEER_CONNECTIONS || *openAll_ >= MAX_OUTBOUND_CONNECTIONS)
        throw std::runtime_error("peer busy");
      // Counted from before the connect, so that exchanges waiting on their
      // connects cannot pass the caps together.
      Counted pending({open, openAll_});
      connection = co_await connect(url, deadline);
      connection->counted = std::move(pending);
    }
    if (cancel && cancel->fired()) throw std::runtime_error("cancelled");
    connection->tcp().expires_at(deadline);
    // A cut exchange leaves its connection mid-message, so it is never pooled
    // again: closing it tells the next node that the answer is unwanted too.
    if (cancel) cancel->onFire([tcp = &connection->tcp()] { tcp->cancel(); });

    http::response_parser<Body> parser;
    parser.body_limit(maxBody);
    error_code ec;
    HoldWatch hold(loop_, countFor(held_, origin), heldAll_, connection->tcp());
    if (auto* tls = std::get_if<beast::ssl_stream<beast::tcp_stream>>(&connection->stream))
      co_await roundTrip(*tls, connection->buffer, request, parser, maxBody, ec);
    else
      co_await roundTrip(std::get<beast::tcp_stream>(connection->stream), connection->buffer, request, parser, maxBody,
                        ec);

    if (!ec) {
      auto response = parser.release();
      if (response.keep_alive()) {
        connection->tcp().expires_never();
        putIdle(origin, std::move(connection));
      }
      co_return response;
    }
    if (hold.cut()) throw std::runtime_error("peer busy");
    if (reused && closedWhileIdle(ec)) continue;
    throw networkFailure(ec);
  }
}

net::awaitable<std::vector<std::uint8_t>> PeerClient::postOnion(std::string baseUrl, std::vector<std::uint8_t> blob,
                                                                Hop next) {
  auto url = parseBaseUrl(baseUrl);
  if (!url) throw std::runtime_error("bad node url");
  Request request{http::verb::post, url->target(ONION_PATH), HTTP_VERSION};
  request.set(http::field::content_type, ONION_CONTENT_TYPE);
  request.set(HOP_HEADER, std::to_string(next.count));
  request.body() = std::move(blob);
  auto response = co_await exchange(*url, std::move(request), maxReplyBytes_, next.cancel.get());
  if (response.result_int() < 200 || response.result_int() > 299)
    throw std::runtime_error("node " + std::to_string(response.result_int()));
  co_return std::move(response.body());
}

net::awaitable<std::string> PeerClient::getDirectory(std::string baseUrl) {
  auto url = parseBaseUrl(baseUrl);
  if (!url) throw std::runtime_error("bad node url");
  Request request{http::verb::get, url->target(NODES_PATH), HTTP_VERSION};
  if (!announce_.empty()) request.set(ANNOUNCE_HEADER, announce_);
  auto response = co_await exchange(*url, std::move(request), MAX_DIRECTORY_BYTES);
  if (response.result_int() < 200 || response.result_int() > 299)
    throw std::runtime_error("directory " + std::to_string(response.result_int()));
  co_return std::string(response.body().begin(), response.body().end());
}

net::awaitable<net::ip::address> PeerClient::lookUp(std::string baseUrl) {
  auto url = parseBaseUrl(baseUrl);
  if (!url) throw std::runtime_error("bad node url");
  auto endpoints = co_await resolve(*url, Clock::now() + exchangeTimeout_);
  co_return endpoints.front().address();
}

}  // namespace relayd::server
