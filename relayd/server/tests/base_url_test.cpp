/*
 * Checks that parseBaseUrl splits a node's URL into what a connection needs, and that it rejects
 * malformed ones. Each row goes through the same test, which compares the parts only when the URL
 * was expected to parse and did.
 */
#include <gtest/gtest.h>

#include "base_url.hpp"

namespace relayd::server {
namespace {

// Rejected rows give just the URL and false; the remaining members are then false or null and must
// not be compared.
struct UrlCase {
  const char* url;
  bool valid;
  bool tls;
  const char* host;
  const char* port;
  const char* onionTarget;
  const char* hostHeader;
};
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class BaseUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BaseUrls, ParseIntoWhatAConnectionNeeds) {
  const auto& c = GetParam();
  auto url = parseBaseUrl(c.url);
  // ASSERT ends the test on a mismatch, so past this point an empty result means a rejection that
  // was expected.
  ASSERT_EQ(url.has_value(), c.valid) << c.url;
  if (!url) return;
  EXPECT_EQ(url->tls, c.tls);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->target("/onion"), c.onionTarget);
  EXPECT_EQ(url->hostHeader, c.hostHeader);
}

// Without a port, https gives 443 and http gives 80, and the Host header leaves it out. Brackets
// around an IPv6 address are dropped from host but kept in the header. Trailing slashes go before
// the target is joined: /relay/a// with /onion becomes /relay/a/onion. Ports 0 and 65536 lie just
// outside the valid range.
INSTANTIATE_TEST_SUITE_P(
    Table, BaseUrls,
    ::testing::Values(UrlCase{"http://127.0.0.1:7001", true, false, "127.0.0.1", "7001", "/onion", "127.0.0.1:7001"},
                      UrlCase{"https://relay.example", true, true, "relay.example", "443", "/onion", "relay.example"},
                      UrlCase{"http://relay.example", true, false, "relay.example", "80", "/onion", "relay.example"},
                      UrlCase{"http://h:8080/relay/a//", true, false, "h", "8080", "/relay/a/onion", "h:8080"},
                      UrlCase{"http://[::1]:7001/", true, false, "::1", "7001", "/onion", "[::1]:7001"},
                      UrlCase{"http://[::1]", true, false, "::1", "80", "/onion", "[::1]"},
                      UrlCase{"ftp://h", false}, UrlCase{"h:80", false}, UrlCase{"http://", false},
                      UrlCase{"http://:80", false}, UrlCase{"http://h:0", false}, UrlCase{"http://h:65536", false},
                      UrlCase{"http://h:x", false}, UrlCase{"http://h:", false},
                      UrlCase{"http://user@h", false}, UrlCase{"http://h/?q", false},
                      UrlCase{"http://h/a b", false}, UrlCase{"http://h\r\nX: y", false},
                      UrlCase{"http://[::1", false}));

}  // namespace
}  // namespace relayd::server
