// GET /health, for a load balancer or a monitor: whether the node serves.
// It answers 200 from start until the node is told to stop, then 503 while it
// hands over what it holds, so traffic moves away before the port closes. It
// tells nothing else, and nothing about any client.
#pragma once

#include <boost/beast/http/status.hpp>

#include <string_view>

namespace relayd::server {

inline constexpr std::string_view HEALTH_PATH = "/health";

struct Health {
  boost::beast::http::status status;
  std::string_view body;
};

constexpr Health healthOf(bool serving) {
  return serving ? Health{boost::beast::http::status::ok, "serving\n"}
                 : Health{boost::beast::http::status::service_unavailable, "stopping\n"};
}

}  // namespace relayd::server
