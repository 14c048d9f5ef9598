// A peer's base URL taken apart into what a connection needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace relayd::server {

struct BaseUrl {
  bool tls = false;
  std::string host;    // without brackets for IPv6 literals
  std::string port;    // always set: the scheme's default when the URL has none
  std::string prefix;  // path before the endpoint, without trailing "/"
  std::string hostHeader;  // what goes into the Host field

  // The key under which connections to this origin are pooled.
  std::string origin() const { return (tls ? "https://" : "http://") + hostHeader; }
  std::string target(std::string_view endpoint) const { return prefix + std::string(endpoint); }
};

// Accepts http:// and https:// URLs with an optional port and path; gives
// nothing for anything else (other schemes, user info, queries, fragments).
std::optional<BaseUrl> parseBaseUrl(std::string_view url);

}  // namespace relayd::server
