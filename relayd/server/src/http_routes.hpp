// The node's two endpoints and what every other request gets.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relayd/node_core.hpp"

namespace relayd::server {

namespace http = boost::beast::http;
using Body = http::vector_body<std::uint8_t>;
using Request = http::request<Body>;
using Response = http::response<Body>;

struct Routes {
  std::function<std::string()> directory;
  // A node that asks for the directory names its own base URL here, with
  // the connection it asked on; apps and nodes that do not name none.
  std::function<void(std::string url, std::uint64_t connection)> announced;
  // Gives the sealed reply, or nothing when the blob is not for this node.
  std::function<boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>>(std::vector<std::uint8_t>, Hop)>
      onion;
  // True while the node serves, false once it is stopping; none: always
  // serving. What GET /health answers.
  std::function<bool()> serving;
  // Told of every request answered here and every one turned away before;
  // as given, nothing is counted.
  std::shared_ptr<NodeEvents> events = std::make_shared<NodeEvents>();
};

inline constexpr const char* ONION_CONTENT_TYPE = "application/octet-stream";
// The request header in which a node asking for a directory names itself.
inline constexpr const char* ANNOUNCE_HEADER = "node-url";

// Different URLs one connection may announce; more are not heard. A node
// names its one URL on every request, so this only stops a connection from
// posing as many nodes.
inline constexpr std::size_t MAX_ANNOUNCEMENTS_PER_CONNECTION = 4;

// What is known of one client connection while it lasts.
struct ConnectionState {
  std::uint64_t id = 0;
  std::size_t announcements = 0;  // different URLs it named
  std::string lastAnnounced;
};

// `when` as HTTP writes a date (IMF-fixdate, UTC): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point when);

// The endpoint a request target names, for counting.
Route routeOf(std::string_view target);

// A response with no body; the caller sets keep-alive.
Response plainResponse(http::status status, unsigned version);

// True for a request answered without waiting on anything: everything but
// an onion packet, which may wait for a path or for mail.
bool answeredAtOnce(const Request& request);

// Answers one complete request. Never throws for anything a client sends.
// `cancel` fires when the client goes away before the answer.
boost::asio::awaitable<Response> route(const Routes& routes, Request request, std::shared_ptr<Cancel> cancel,
                                       ConnectionState& connection);

}  // namespace relayd::server
