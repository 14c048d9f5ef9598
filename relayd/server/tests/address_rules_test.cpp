/*
 * Pins down which node URLs may be learned, which IP addresses count as private, and how addresses
 * and URLs are grouped into networks and origins. The first table judges each URL twice, once for
 * a public node and once for one on loopback. The second passes parsed addresses straight to
 * isPrivateAddress, with no URL around them. The last test compares network names and origin keys.
 * No server is started and no lookup is made by the tests themselves.
 */
#include <gtest/gtest.h>

#include "address_rules.hpp"

namespace relayd::server {
namespace {

// The learning node's own URL, given as the second argument of mayLearn. Swapping one for the
// other changes the answer just for the rows that point into a private or otherwise non-public
// range.
constexpr const char* PUBLIC_NODE = "https://relay.example.org:7001";
constexpr const char* LOOPBACK_NODE = "http://127.0.0.1:7001";

// Three combinations occur in the table: true and true for a public address, false and true for
// one in a private range, false and false for a URL that no node may learn. A public node is never
// allowed something that a loopback node is refused.
struct LearnCase {
  const char* url;
  bool byPublicNode;   // may a node with a public URL learn it?
  bool byPrivateNode;  // may a node on loopback learn it?
};
// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// type. Failures then show the URL instead of the struct's raw bytes.
void PrintTo(const LearnCase& c, std::ostream* os) { *os << c.url; }

class Learning : public ::testing::TestWithParam<LearnCase> {};

TEST_P(Learning, OnlyWebUrlsAndNeverTheOperatorsOwnNetworkFromAPublicNode) {
  const auto& c = GetParam();
  EXPECT_EQ(mayLearn(c.url, PUBLIC_NODE), c.byPublicNode);
  EXPECT_EQ(mayLearn(c.url, LOOPBACK_NODE), c.byPrivateNode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Learning,
    ::testing::Values(LearnCase{"https://relay2.example.org", true, true},
                      LearnCase{"http://203.0.113.7:7001", true, true},
                      LearnCase{"http://[2001:db8::1]:7001", true, true},
                      LearnCase{"http://127.0.0.1:7002", false, true},
                      LearnCase{"http://127.9.9.9", false, true},
                      LearnCase{"http://localhost:7002", false, true},
                      LearnCase{"http://LocalHost.:7002", false, true},
                      LearnCase{"http://node.localhost", false, true},
                      LearnCase{"http://[::1]:7002", false, true},
                      LearnCase{"http://[::ffff:10.1.2.3]", false, true},
                      LearnCase{"http://10.0.0.5", false, true},
                      LearnCase{"http://172.16.0.1", false, true},
                      LearnCase{"http://172.31.255.255", false, true},
                      LearnCase{"http://172.32.0.1", true, true},
                      LearnCase{"http://192.168.1.1", false, true},
                      LearnCase{"http://169.254.169.254", false, true},
                      LearnCase{"http://100.64.0.1", false, true},
                      LearnCase{"http://0.0.0.0:7001", false, true},
                      LearnCase{"http://[fd00::1]", false, true},
                      LearnCase{"http://[fe80::1]", false, true},
                      LearnCase{"http://224.0.0.1", false, true},
                      LearnCase{"ftp://relay.example.org", false, false},
                      LearnCase{"file:///etc/passwd", false, false},
                      LearnCase{"sim://node1", false, false},
                      LearnCase{"relay.example.org:7001", false, false},
                      LearnCase{"http://user@relay.example.org", false, false},
                      // A path, even an empty one, lets one process pose as many nodes.
                      LearnCase{"https://relay2.example.org/s1", false, false},
                      LearnCase{"https://relay2.example.org/", false, false},
                      LearnCase{"http://127.0.0.1:7002/a/b", false, false},
                      LearnCase{"", false, false}));

// Private is meant broadly here: besides the 10.x and 192.168.x networks it takes in loopback,
// link-local, unspecified and broadcast addresses.
struct AddressCase {
  const char* address;
  bool isPrivate;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.address; }

class Addresses : public ::testing::TestWithParam<AddressCase> {};

// What the lookup of a name gives is held to the same rule as a literal: a
// public-looking name may lead into the operator's network.
TEST_P(Addresses, PrivateRangesAfterLookup) {
  const auto& c = GetParam();
  // make_address throws on text that is not an IP address, so a row must hold a literal and never
  // a host name.
  EXPECT_EQ(isPrivateAddress(boost::asio::ip::make_address(c.address)), c.isPrivate);
}

INSTANTIATE_TEST_SUITE_P(Table, Addresses,
                         ::testing::Values(AddressCase{"127.0.0.1", true}, AddressCase{"10.255.0.1", true},
                                           AddressCase{"192.168.0.10", true}, AddressCase{"169.254.1.1", true},
                                           AddressCase{"::1", true}, AddressCase{"::", true},
                                           AddressCase{"::ffff:127.0.0.1", true}, AddressCase{"fc00::1", true},
                                           AddressCase{"255.255.255.255", true}, AddressCase{"8.8.8.8", false},
                                           AddressCase{"2001:4860::8888", false},
                                           AddressCase{"::ffff:8.8.8.8", false}));

// The networks learned nodes are counted in, and the origins that count as
// one node however they are written.
TEST(Networks, AreSlash24And48AndOriginsAreOneHoweverSpelt) {
  struct Case {
    const char* address;
    const char* network;
  };
  for (const auto& c : {Case{"203.0.113.7", "203.0.113.0/24"}, Case{"127.0.9.250", "127.0.9.0/24"},
                        Case{"::ffff:203.0.113.9", "203.0.113.0/24"}, Case{"2001:db8:aa:bb::1", "2001:db8:aa::/48"},
                        Case{"2001:db8:aa:ffff:1:2:3:4", "2001:db8:aa::/48"}}) {
    EXPECT_EQ(networkOf(boost::asio::ip::make_address(c.address)), c.network) << c.address;
    // The text form must agree with the parsed form, or one node could be counted in two networks.
    EXPECT_EQ(networkOfHost(c.address), c.network) << c.address;
  }
  EXPECT_FALSE(networkOfHost("relay.example.org"));
  // Each of these two pairs differs only in spelling: letter case, a trailing dot or slash, and a
  // default port written out or left off.
  EXPECT_EQ(originKey("http://Relay.Example.org."), originKey("http://relay.example.org:80"));
  EXPECT_EQ(originKey("https://[2001:DB8::1]/"), originKey("https://[2001:db8::1]:443"));
  // Scheme and port remain part of the key, so two ports on one host are two origins.
  EXPECT_NE(originKey("http://relay.example.org"), originKey("https://relay.example.org"));
  EXPECT_NE(originKey("http://relay.example.org:7001"), originKey("http://relay.example.org:7002"));
  EXPECT_FALSE(originKey("ftp://relay.example.org"));
}

}  // namespace
}  // namespace relayd::server
