// Requests from this node to other nodes: forwarding onion blobs and
// fetching directories, over keep-alive connections pooled per peer origin.
// One client per event loop; it is only used from that loop.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base_url.hpp"
#include "http_routes.hpp"
#include "relayd/mailbox_waiters.hpp"

namespace relayd::server {

// What the rest of a path may add to the time its exit holds a retrieve.
inline constexpr std::chrono::milliseconds PATH_ALLOWANCE{5'000};
// From connecting to the last byte of the answer: a forward whose exit holds
// a retrieve for mail, and the hops after this one, fit inside it.
inline constexpr std::chrono::milliseconds EXCHANGE_TIMEOUT = WAIT_MAX + PATH_ALLOWANCE;
// Pooled connections are reused only this long after their last answer, well
// inside the idle cut-off of the node at the other end.
inline constexpr std::chrono::milliseconds POOL_REUSE_WINDOW{4'000};
inline constexpr std::size_t POOL_MAX_IDLE = 32;
// Connections to one peer origin from one event loop, busy and idle
// together; an exchange that would need one more fails with "peer busy".
// A peer that accepts and never answers can hold no more sockets than this.
inline constexpr std::size_t MAX_PEER_CONNECTIONS = 64;
// Connections to all other nodes together from one event loop: a node may
// know hundreds of others, and the descriptor reserve is made of this.
inline constexpr std::size_t MAX_OUTBOUND_CONNECTIONS = 512;
// An exchange still open this long is most likely a retrieve that its exit
// holds for mail, which this node cannot see inside the onion. Such held
// exchanges may fill only half of each cap above; one beyond that is cut, so
// that ordinary forwards and copies always find the other half.
inline constexpr std::chrono::milliseconds HOLD_AFTER{2'000};
inline constexpr std::size_t MAX_HELD_PEER_CONNECTIONS = MAX_PEER_CONNECTIONS / 2;
inline constexpr std::size_t MAX_HELD_OUTBOUND_CONNECTIONS = MAX_OUTBOUND_CONNECTIONS / 2;
inline constexpr std::size_t MAX_DIRECTORY_BYTES = 1024 * 1024;

class PeerClient {
 public:
  PeerClient(boost::asio::io_context& loop, std::shared_ptr<boost::asio::ssl::context> tls,
             std::size_t maxReplyBytes, std::chrono::milliseconds exchangeTimeout = EXCHANGE_TIMEOUT);
  ~PeerClient();

  // POSTs the blob to baseUrl + "/onion", telling the node `next.count` in
  // the hop header, and gives the answer's body. Fails with "node " and the
  // status for a non-2xx answer, or the network error; when `next.cancel`
  // fires, the exchange is cut and fails.
  boost::asio::awaitable<std::vector<std::uint8_t>> postOnion(std::string baseUrl, std::vector<std::uint8_t> blob,
                                                              Hop next = {});
  // GETs baseUrl + "/nodes"; fails with "directory " and the status.
  // Either fails with "peer busy" when the caps above leave no room.
  boost::asio::awaitable<std::string> getDirectory(std::string baseUrl);
  // The address a connection to baseUrl's host would reach first, after the
  // address guard; fails as a connection would.
  boost::asio::awaitable<boost::asio::ip::address> lookUp(std::string baseUrl);

  // Connections made from now on verify peers with these settings; pooled
  // ones keep theirs. Only from this client's loop.
  void setTls(std::shared_ptr<boost::asio::ssl::context> tls) { tls_ = std::move(tls); }

  // Closes every pooled connection.
  void clear();

  // Directory requests then name this node's own base URL, so that a node
  // that is asked can learn of this one.
  void announceAs(std::string ownUrl) { announce_ = std::move(ownUrl); }
  // Says, once a host's name is looked up, which of its addresses may be
  // reached; the others are never connected to.
  using AddressGuard = std::function<bool(const BaseUrl& url, const boost::asio::ip::address&)>;
  void guardAddresses(AddressGuard guard) { guard_ = std::move(guard); }

 private:
  struct Connection;
  using ConnectionPtr = std::unique_ptr<Connection>;
  using Count = std::shared_ptr<std::size_t>;

  boost::asio::awaitable<Response> exchange(const BaseUrl& url, Request request, std::size_t maxBody,
                                            Cancel* cancel = nullptr);
  boost::asio::awaitable<ConnectionPtr> connect(const BaseUrl& url, std::chrono::steady_clock::time_point deadline);
  // The host's addresses that the guard lets this client reach.
  boost::asio::awaitable<std::vector<boost::asio::ip::tcp::endpoint>> resolve(
      const BaseUrl& url, std::chrono::steady_clock::time_point deadline);
  ConnectionPtr takeIdle(const std::string& origin);
  Count& countFor(std::unordered_map<std::string, Count>& counts, const std::string& origin);
  void putIdle(const std::string& origin, ConnectionPtr connection);

  boost::asio::io_context& loop_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  // Open connections per origin and in all; each connection holds both counts.
  // Held exchanges likewise, each for as long as it stays open.
  std::unordered_map<std::string, Count> open_, held_;
  Count openAll_ = std::make_shared<std::size_t>(0), heldAll_ = std::make_shared<std::size_t>(0);
  std::size_t maxReplyBytes_;
  std::chrono::milliseconds exchangeTimeout_;
  std::unordered_map<std::string, std::vector<ConnectionPtr>> idle_;
  std::string announce_;
  AddressGuard guard_;
};

// Room for the largest answer a node may give: a retrieve reply of
// maxReplyBytes of envelopes (one more message when the first alone is
// larger), in Base64, with the JSON around it and a few reply layers.
constexpr std::size_t maxOnionReplyBytes(std::size_t maxReplyBytes, std::size_t maxMessageBytes,
                                         std::size_t maxReplyMessages) {
  return (maxReplyBytes + maxMessageBytes) * 4 / 3 + maxReplyMessages * 128 + 64 * 1024;
}

}  // namespace relayd::server
