#include "http_routes.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>

#include <cstdio>
#include <ctime>

#include "health.hpp"
#include "relayd/protocol.hpp"

namespace relayd::server {

namespace {

// The page calls nodes from its own origin, so browsers need these to let it
// read the answers. Nothing here carries credentials, so any origin may.
// Every answer also says the node's time, readable by the page: a device
// whose clock is off has its requests refused, and its app can tell the
// person by how much only from a clock it trusts more than its own.
void allowAnyOrigin(Response& res) {
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::access_control_expose_headers, "Date");
  res.set(http::field::date, httpDate(std::chrono::system_clock::now()));
}

std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// "application/octet-stream", in any case, with or without parameters.
bool isOnionContentType(std::string_view value) {
  auto semicolon = value.find(';');
  auto type = value.substr(0, semicolon);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return boost::beast::iequals(type, ONION_CONTENT_TYPE);
}

Response withBody(http::status status, unsigned version, const char* contentType,
                  std::vector<std::uint8_t> body) {
  Response res{status, version};
  res.set(http::field::content_type, contentType);
  res.set(http::field::cache_control, "no-store");
  allowAnyOrigin(res);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response preflight(unsigned version, const char* methods) {
  Response res = plainResponse(http::status::no_content, version);
  res.set(http::field::access_control_allow_methods, methods);
  res.set(http::field::access_control_allow_headers, "content-type");
  res.set(http::field::access_control_max_age, "600");
  return res;
}

Response notAllowed(unsigned version, const char* methods) {
  Response res = plainResponse(http::status::method_not_allowed, version);
  res.set(http::field::allow, methods);
  return res;
}

}  // namespace

std::string httpDate(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // Names in English whatever the locale: the format is HTTP's, not the reader's.
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[32];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[utc.tm_wday], utc.tm_mday,
                MONTHS[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

Route routeOf(std::string_view target) {
  const auto path = pathOf(target);
  if (path == NODES_PATH) return Route::Nodes;
  if (path == ONION_PATH) return Route::Onion;
  if (path == HEALTH_PATH) return Route::Health;
  return Route::Other;
}

Response plainResponse(http::status status, unsigned version) {
  Response res{status, version};
  allowAnyOrigin(res);
  res.prepare_payload();
  return res;
}

bool answeredAtOnce(const Request& request) { return pathOf(request.target()) != ONION_PATH; }

boost::asio::awaitable<Response> route(const Routes& routes, Request request, std::shared_ptr<Cancel> cancel,
                                       ConnectionState& connection) {
  const unsigned version = request.version();
  const auto path = pathOf(request.target());
  const auto method = request.method();
  // An onion request the node answers is counted by the node, which knows
  // what it asked for; every other answer is counted here.
  const auto tally = [&events = *routes.events](Method m, Outcome o) { events.request(m, o); };

  if (path == NODES_PATH) {
    if (method == http::verb::options) {
      tally(Method::Directory, Outcome::Ok);
      co_return preflight(version, "GET");
    }
    if (method != http::verb::get) {
      tally(Method::Directory, Outcome::BadRequest);
      co_return notAllowed(version, "GET");
    }
    if (auto announced = request[ANNOUNCE_HEADER]; !announced.empty() && routes.announced &&
                                                   announced != connection.lastAnnounced &&
                                                   connection.announcements < MAX_ANNOUNCEMENTS_PER_CONNECTION) {
      ++connection.announcements;
      connection.lastAnnounced = std::string(announced);
      routes.announced(connection.lastAnnounced, connection.id);
    }
    auto text = routes.directory();
    tally(Method::Directory, Outcome::Ok);
    co_return withBody(http::status::ok, version, "application/json",
                       std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  if (path == ONION_PATH) {
    if (method == http::verb::options) {
      tally(Method::Other, Outcome::Ok);
      co_return preflight(version, "POST");
    }
    if (method != http::verb::post || !isOnionContentType(request[http::field::content_type])) {
      tally(Method::Other, Outcome::BadRequest);
      if (method != http::verb::post) co_return notAllowed(version, "POST");
      co_return plainResponse(http::status::unsupported_media_type, version);
    }
    std::optional<std::vector<std::uint8_t>> reply;
    try {
      // Without the header the blob comes straight from a client.
      auto header = request.find(HOP_HEADER);
      unsigned count = header == request.end() ? 0 : hopFromHeader(header->value());
      Hop hop{count, std::move(cancel)};
      reply = co_await routes.onion(std::move(request.body()), std::move(hop));
    } catch (const std::exception&) {
      // The node logic answers every failure it knows inside the sealed reply;
      // anything escaping it is ours, and the client only needs to know it failed.
      tally(Method::Other, Outcome::HopFailure);
      co_return plainResponse(http::status::internal_server_error, version);
    }
    // No reply means the blob was not sealed for this node (or was damaged):
    // the sender's transport must see a failure.
    if (!reply) {
      tally(Method::Other, Outcome::BadRequest);
      co_return plainResponse(http::status::bad_request, version);
    }
    co_return withBody(http::status::ok, version, ONION_CONTENT_TYPE, std::move(*reply));
  }

  // A probe, not a relay request: counted nowhere.
  if (path == HEALTH_PATH) {
    if (method != http::verb::get) co_return notAllowed(version, "GET");
    const auto health = healthOf(!routes.serving || routes.serving());
    co_return withBody(health.status, version, "text/plain; charset=utf-8",
                       std::vector<std::uint8_t>(health.body.begin(), health.body.end()));
  }

  tally(Method::Other, Outcome::BadRequest);
  co_return plainResponse(http::status::not_found, version);
}

}  // namespace relayd::server
