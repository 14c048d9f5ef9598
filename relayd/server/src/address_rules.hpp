// Which node URLs this node may learn from others and which addresses it may
// reach for them. Whatever a directory lists, a node on a public address is
// never steered into its operator's own machine or network.
#pragma once

#include <utility>

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace relayd::server {

// Loopback, private, link-local, shared (carrier NAT), unspecified, multicast
// and reserved addresses: none of them is a public node's.
bool isPrivateAddress(const boost::asio::ip::address& address);

// A host that is such an address without asking DNS: an IP literal in those
// ranges, "localhost" or a name under it.
bool isPrivateHost(std::string_view host);

// A URL is learned only when it is an http(s) origin without a path (one
// node per scheme, host and port: paths would let one process pose as any
// number of nodes) and, unless this node's own URL is private itself (a
// network on one machine or one LAN), not private.
bool mayLearn(std::string_view url, std::string_view ownUrl);

// The same origin however it is written: scheme, lower-case host and port,
// the scheme's default port spelt out. Nothing for what is not a base URL.
std::optional<std::string> originKey(std::string_view url);

// Learned nodes listed per network by default: an operator's share of the
// directory, and so of the swarms, follows the networks it holds rather than
// the processes it runs.
inline constexpr std::size_t DEFAULT_MAX_PER_NETWORK = 2;
// The network an address counts in: its IPv4 /24 or its IPv6 /48 (an
// IPv4-mapped IPv6 address counts as the IPv4 one), written as a prefix.
std::string networkOf(const boost::asio::ip::address& address);
// The network of a host that is an IP literal; nothing for a name, which
// must be looked up first.
std::optional<std::string> networkOfHost(std::string_view host);

}  // namespace relayd::server
