/*
 * Feeds argument lists to parseOptions and checks the fields it returns or the OptionsError it
 * throws, with defaultUrl checked on the parsed result. The lists hold no program name, and each
 * test builds its own. Accepted flags are compared field by field. Refusals are compared by their
 * exact text where an operator needs to know which flag was wrong, and by exception type alone in
 * the table at the end.
 */
#include <gtest/gtest.h>

#include "options.hpp"

namespace relayd::server {
namespace {

TEST(Options, DefaultsServeLoopbackOnTheAppsDefaultPort) {
  auto o = parseOptions({});
  EXPECT_EQ(o.listen, "127.0.0.1");
  EXPECT_EQ(o.port, 7001);
  EXPECT_EQ(defaultUrl(o, 7001), "http://127.0.0.1:7001");
  EXPECT_EQ(o.limits.maxMessageBytes, DEFAULTS.maxMessageBytes);
  EXPECT_EQ(o.clockOffsetMs, 0);
}

TEST(Options, ReadsEveryFlag) {
  // Trailing slashes are cut from --url, both of them here, and from --peer. The value -360000
  // starts with a dash and must still be read as the value of the flag before it.
  auto o = parseOptions({"--listen", "::1", "--port", "7443", "--url", "https://relay.example//", "--key-file", "k",
                         "--peer", "http://127.0.0.1:7002/", "--peer", "https://b.example", "--cert", "c.pem", "--key",
                         "k.pem", "--ca", "ca.pem", "--threads", "3", "--max-connections", "50", "--limit",
                         "maxPerMailbox=7", "--limit", "ttlMax=60", "--hand-over-seconds", "3", "--clock-offset-ms",
                         "-360000", "--max-per-network", "0"});
  EXPECT_EQ(o.listen, "::1");
  EXPECT_EQ(o.port, 7443);
  EXPECT_EQ(o.url, "https://relay.example");
  EXPECT_EQ(o.keyFile, "k");
  EXPECT_EQ(o.peers, (std::vector<std::string>{"http://127.0.0.1:7002", "https://b.example"}));
  EXPECT_EQ(o.cert, "c.pem");
  EXPECT_EQ(o.certKey, "k.pem");
  EXPECT_EQ(o.caFile, "ca.pem");
  EXPECT_EQ(o.threads, 3u);
  EXPECT_EQ(o.maxConnections, 50u);
  EXPECT_EQ(o.limits.maxPerMailbox, 7);
  EXPECT_EQ(o.limits.ttlMax, 60);
  // Each --limit changes the one field it names, so a limit not named keeps its default.
  EXPECT_EQ(o.limits.maxMailboxes, DEFAULTS.maxMailboxes);
  EXPECT_EQ(o.handOver, std::chrono::seconds(3));
  EXPECT_EQ(o.clockOffsetMs, -360000);
  // An explicit 0 is kept as 0 and not taken for a flag left out, which gives the default on the
  // next line.
  EXPECT_EQ(o.maxPerNetwork, 0u);
  EXPECT_EQ(parseOptions({}).maxPerNetwork, DEFAULT_MAX_PER_NETWORK);
}

TEST(Options, RequestLimitsHaveDefaultsAndCanBeTurnedOff) {
  auto d = parseOptions({});
  EXPECT_EQ(d.ratePerSecond, DEFAULT_CONNECTION_RATE.perSecond);
  EXPECT_EQ(d.rateBurst, DEFAULT_CONNECTION_RATE.burst);
  EXPECT_EQ(d.maxInProgress, DEFAULT_MAX_IN_PROGRESS);
  // The option counts MiB and the constant counts bytes: --request-memory 3 stands for 3 * 1024 *
  // 1024 = 3145728 bytes.
  EXPECT_EQ(d.requestMemoryMib * 1024 * 1024, DEFAULT_REQUEST_MEMORY);
  // Zero is accepted for the rate and for the requests in progress, but not for the burst, which
  // the BadOptions table refuses at 0.
  auto o = parseOptions({"--rate", "0", "--burst", "5", "--max-in-progress", "0", "--request-memory", "3"});
  EXPECT_EQ(o.ratePerSecond, 0);
  EXPECT_EQ(o.rateBurst, 5);
  EXPECT_EQ(o.maxInProgress, 0u);
  EXPECT_EQ(o.requestMemoryMib, 3u);
}

TEST(Options, DefaultUrlFollowsTlsAndIpv6) {
  auto o = parseOptions({"--listen", "::1", "--cert", "c", "--key", "k"});
  // The port comes from the argument, not from the options, which still hold 7001 here. The
  // brackets keep the colons of the IPv6 address apart from the one before the port.
  EXPECT_EQ(defaultUrl(o, 9000), "https://[::1]:9000");
}

TEST(Options, AWildcardAddressNeedsAUrl) {
  // Without --url the node would list http://0.0.0.0:PORT as itself.
  for (const char* wildcard : {"0.0.0.0", "::", "0::0"}) {
    // 0::0 is another spelling of ::, so comparing the text with the usual forms alone would let
    // it through.
    EXPECT_THROW(parseOptions({"--listen", wildcard}), OptionsError) << wildcard;
    // Parsed again to read the message, which must point to the flag that solves the problem.
    // Should nothing be thrown, the check above has already failed.
    try {
      parseOptions({"--listen", wildcard});
    } catch (const OptionsError& e) {
      EXPECT_NE(std::string(e.what()).find("--url"), std::string::npos) << e.what();
    }
    EXPECT_EQ(parseOptions({"--listen", wildcard, "--url", "https://relay.example"}).url, "https://relay.example");
  }
  EXPECT_EQ(parseOptions({"--listen", "10.1.2.3"}).listen, "10.1.2.3");
}

TEST(Options, HelpAndVersionNeedNothingElse) {
  EXPECT_TRUE(parseOptions({"--port", "1", "--help"}).help);
  EXPECT_TRUE(parseOptions({"--port", "1", "--version"}).version);
}

// The text names what was wrong: an operator reads it, not a program.
TEST(Options, RefusalsNameTheFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // An unknown flag gets the same text alone, after a valid pair or with a value of its own, so a
  // missing value is never blamed for it. Repeating --metrics with the same value is refused too.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown flag --bogus"},
      {{"--port", "1", "--bogus"}, "unknown flag --bogus"},
      {{"--bogus", "1"}, "unknown flag --bogus"},
      {{"stray"}, "unknown argument stray"},
      {{"--port"}, "--port: needs a value"},
      // A value given twice is refused rather than won by the last one.
      {{"--port", "1", "--port", "2"}, "--port: given more than once; give it once"},
      {{"--cert", "a", "--key", "b", "--cert", "c"}, "--cert: given more than once; give it once"},
      {{"--metrics", "127.0.0.1:1", "--metrics", "127.0.0.1:1"}, "--metrics: given more than once; give it once"},
      {{"--limit", "maxWaiters=1", "--limit", "maxWaiters=2"}, "--limit maxWaiters: given more than once; give it once"},
  };
  for (const auto& c : cases) {
    try {
      parseOptions(c.args);
      // Without this, a list that parses would skip the catch and pass unnoticed.
      ADD_FAILURE() << c.text << ": accepted";
    } catch (const OptionsError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}


// Repeats of --limit are judged by the name before the equals sign: maxWaiters twice is refused
// above, two different names are not. Peers keep the order they were given in.
TEST(Options, PeersAndDistinctLimitsMayRepeat) {
  auto o = parseOptions({"--peer", "http://a:1", "--peer", "http://b:1", "--limit", "maxWaiters=1", "--limit",
                         "maxWaitersPerMailbox=2"});
  EXPECT_EQ(o.peers, (std::vector<std::string>{"http://a:1", "http://b:1"}));
  EXPECT_EQ(o.limits.maxWaiters, 1);
  EXPECT_EQ(o.limits.maxWaitersPerMailbox, 2);
}

class BadOptions : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadOptions, AreRefusedWithAReason) { EXPECT_THROW(parseOptions(GetParam()), OptionsError); }

// Several rows sit just past a rule: 65536 is one above the highest port, 80x begins with a valid
// number so the whole text must be read, and --cert comes without its --key.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(std::vector<std::string>{"--port"}, std::vector<std::string>{"--port", "65536"},
                      std::vector<std::string>{"--port", "-1"}, std::vector<std::string>{"--port", "80x"},
                      std::vector<std::string>{"--threads", "0"}, std::vector<std::string>{"--peer", "127.0.0.1:7002"},
                      std::vector<std::string>{"--peer", "ftp://h"}, std::vector<std::string>{"--url", "relay"},
                      std::vector<std::string>{"--limit", "maxPerMailbox"},
                      std::vector<std::string>{"--limit", "noSuchLimit=1"},
                      std::vector<std::string>{"--limit", "maxPerMailbox=-1"},
                      std::vector<std::string>{"--cert", "c.pem"}, std::vector<std::string>{"--verbose", "1"},
                      std::vector<std::string>{"stray"}, std::vector<std::string>{"--rate", "-1"},
                      std::vector<std::string>{"--burst", "0"}, std::vector<std::string>{"--request-memory", "x"}));

}  // namespace
}  // namespace relayd::server
