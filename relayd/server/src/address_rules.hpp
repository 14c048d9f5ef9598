// Which node URLs this node may learn from others and which addresses it may
// reach for them. Whatever a directory lists, a node on a public address is
// never steered into its operator's own machine or network.
#pragma once

#include <utility>

#include <boost/asio/ip/address.hpp>

#include <string_view>

namespace relayd::server {

// Loopback, private, link-local, shared (carrier NAT), unspecified, multicast
// and reserved addresses: none of them is a public node's.
bool isPrivateAddress(const boost::asio::ip::address& address);

// A host that is such an address without asking DNS: an IP literal in those
// ranges, "localhost" or a name under it.
bool isPrivateHost(std::string_view host);

// A URL is learned only when it is http(s) and, unless this node's own URL is
// private itself (a network on one machine or one LAN), not private.
bool mayLearn(std::string_view url, std::string_view ownUrl);

}  // namespace relayd::server
