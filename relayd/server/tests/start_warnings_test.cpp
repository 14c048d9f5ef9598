// The risky settings a node names when it starts.
#include <gtest/gtest.h>

#include <ctime>

#include "start_warnings.hpp"
#include "test_certs.hpp"

namespace relayd::server::testing {
namespace {

constexpr std::time_t DAY = 24 * 3600;

TEST(StartWarnings, NameEachRiskySetting) {
  CertFolder folder("relayd-warnings");
  const auto files = folder.make("node", 30);
  ASSERT_FALSE(files.cert.empty());
  // Taken after the certificate is made, so the 30 days end at or slightly before now + 30 * DAY.
  const std::time_t now = std::time(nullptr);
  // Every set of options except noKey names a key file, otherwise the warning about a missing one
  // would add to the counts of the other rows.
  auto https = parseOptions({"--cert", files.cert, "--key", files.key, "--key-file", "k"});
  auto noKey = parseOptions({});
  auto publicFigures = parseOptions({"--key-file", "k", "--metrics", "0.0.0.0:9464"});
  auto loopbackFigures = parseOptions({"--key-file", "k", "--metrics", "[::1]:9464"});
  struct Case {
    const char* what;
    const Options* options;
    std::string url;
    std::time_t at;
    std::vector<std::string> found;  // a text each warning holds, in order
  };
  // At now + 20 days and one hour, just under 9 days and 23 hours remain, told as 9 days. Without
  // the extra hour about 10 days would remain, and a second's delay could tip the text between 10
  // and 9.
  const std::vector<Case> cases = {
      {"nothing risky", &https, "https://relay.example", now, {}},
      {"soon to expire", &https, "https://relay.example", now + 20 * DAY + 3600, {"expires in 9 days"}},
      {"expired", &https, "https://relay.example", now + 31 * DAY, {"has expired"}},
      {"https served, http announced", &https, "http://relay.example", now, {"announcing http://relay.example"}},
      {"no key file", &noKey, "http://127.0.0.1:7001", now, {"no --key-file"}},
      {"figures beyond loopback", &publicFigures, "http://127.0.0.1:7001", now, {"--metrics 0.0.0.0"}},
      {"figures on loopback", &loopbackFigures, "http://127.0.0.1:7001", now, {}},
  };
  for (const auto& c : cases) {
    auto warnings = riskySettings(*c.options, c.url, c.at);
    // Stops the test on a mismatch, since the loop below uses one index for both lists. For rows
    // that expect nothing, this is the whole check.
    ASSERT_EQ(warnings.size(), c.found.size()) << c.what;
    for (std::size_t i = 0; i < warnings.size(); ++i)
      EXPECT_NE(warnings[i].find(c.found[i]), std::string::npos) << c.what << ": " << warnings[i];
  }
}

}  // namespace
}  // namespace relayd::server::testing
