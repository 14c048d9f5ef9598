/*
 * Splits a URL from left to right: scheme, forbidden characters, authority and path, then host and
 * port. A failed check gives nothing at once, so a returned BaseUrl has a non-empty host and a
 * port. Letter case is kept, and text in brackets is not checked to be an address.
 */
#include "base_url.hpp"

#include <algorithm>
#include <cctype>

namespace relayd::server {

namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<BaseUrl> parseBaseUrl(std::string_view url) {
  BaseUrl out;
  constexpr std::string_view http = "http://", https = "https://";
  if (url.substr(0, http.size()) == http) {
    url.remove_prefix(http.size());
  } else if (url.substr(0, https.size()) == https) {
    url.remove_prefix(https.size());
    out.tls = true;
  } else {
    return std::nullopt;
  }
  if (url.find_first_of("?#@ \t\r\n") != std::string_view::npos) return std::nullopt;

  auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);

  std::string_view host, port;
  bool hasPort = false;
  // Brackets are handled apart because the colons inside an IPv6 literal do not start a port:
  // "[::1]:8080" gives host "::1" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      hasPort = true;
    }
  } else {
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      hasPort = true;
    }
  }
  if (host.empty()) return std::nullopt;
  if (hasPort) {
    if (!allDigits(port) || port.size() > 5) return std::nullopt;
    auto n = std::stoul(std::string(port));
    if (n == 0 || n > 65535) return std::nullopt;
  }

  out.host = std::string(host);
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.hostHeader = std::string(authority);
  out.prefix = std::string(path);
  return out;
}

}  // namespace relayd::server
