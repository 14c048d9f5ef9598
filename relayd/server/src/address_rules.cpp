/*
 * Tells private addresses and hosts from public ones, and reduces URLs and addresses to strings
 * that can be compared. URL text goes through parseBaseUrl first, so what it rejects is neither
 * learned nor given a key. Names are never resolved here: apart from localhost and names under it,
 * a host name counts as not private, whatever address it leads to.
 */
#include "address_rules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>

#include "base_url.hpp"

namespace relayd::server {

namespace net = boost::asio;

namespace {

struct RangeV4 {
  std::uint32_t base;
  int bits;
};

constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d;
}

constexpr std::array PRIVATE_V4 = {
    RangeV4{v4(0, 0, 0, 0), 8},       // this network
    RangeV4{v4(10, 0, 0, 0), 8},      // private
    RangeV4{v4(100, 64, 0, 0), 10},   // shared address space (carrier NAT)
    RangeV4{v4(127, 0, 0, 0), 8},     // loopback
    RangeV4{v4(169, 254, 0, 0), 16},  // link-local
    RangeV4{v4(172, 16, 0, 0), 12},   // private
    RangeV4{v4(192, 0, 0, 0), 24},    // protocol assignments
    RangeV4{v4(192, 168, 0, 0), 16},  // private
    RangeV4{v4(198, 18, 0, 0), 15},   // benchmarking
    RangeV4{v4(224, 0, 0, 0), 4},     // multicast
    RangeV4{v4(240, 0, 0, 0), 4},     // reserved, broadcast
};

bool isPrivateV4(const net::ip::address_v4& a) {
  const auto n = a.to_uint();
  return std::any_of(PRIVATE_V4.begin(), PRIVATE_V4.end(),
                     [n](const RangeV4& r) { return (n >> (32 - r.bits)) == (r.base >> (32 - r.bits)); });
}

bool isPrivateV6(const net::ip::address_v6& a) {
  if (a.is_v4_mapped()) return isPrivateV4(net::ip::make_address_v4(net::ip::v4_mapped, a));
  const auto b = a.to_bytes();
  return a.is_unspecified() || a.is_loopback() || a.is_multicast() ||
         (b[0] & 0xfe) == 0xfc ||                 // unique local fc00::/7
         (b[0] == 0xfe && (b[1] & 0x80) == 0x80);  // link-local and old site-local fe80::/9
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

bool isPrivateAddress(const net::ip::address& address) {
  return address.is_v4() ? isPrivateV4(address.to_v4()) : isPrivateV6(address.to_v6());
}

bool isPrivateHost(std::string_view host) {
  auto name = lower(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  boost::system::error_code ec;
  auto address = net::ip::make_address(name, ec);
  return !ec && isPrivateAddress(address);
}

bool mayLearn(std::string_view url, std::string_view ownUrl) {
  auto candidate = parseBaseUrl(url);
  if (!candidate || !candidate->prefix.empty() || url.ends_with('/')) return false;
  auto own = parseBaseUrl(ownUrl);
  // An own URL that does not parse counts as public, so private candidates are refused.
  const bool ownIsPrivate = own && isPrivateHost(own->host);
  return ownIsPrivate || !isPrivateHost(candidate->host);
}

std::optional<std::string> originKey(std::string_view url) {
  auto parsed = parseBaseUrl(url);
  if (!parsed) return std::nullopt;
  auto host = lower(parsed->host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return (parsed->tls ? "https://[" : "http://[") + host + "]:" + parsed->port;
}

std::string networkOf(const net::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return networkOf(net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()));
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    bytes[3] = 0;
    return net::ip::address_v4(bytes).to_string() + "/24";
  }
  auto bytes = address.to_v6().to_bytes();
  // The first six bytes are the 48 bits kept: 2001:db8:1:2::5 becomes 2001:db8:1::/48.
  std::fill(bytes.begin() + 6, bytes.end(), 0);
  return net::ip::address_v6(bytes).to_string() + "/48";
}

std::optional<std::string> networkOfHost(std::string_view host) {
  boost::system::error_code ec;
  auto address = net::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return networkOf(address);
}

}  // namespace relayd::server
