// The operator's lines about peers: one per change, with a reason that says
// what to look at.
#include <gtest/gtest.h>

#include <sstream>

#include "operator_log.hpp"

#include "peer_status.hpp"

namespace relayd::server::testing {
namespace {

TEST(PeerStatus, OneLinePerChangeOfState) {
  std::ostringstream out;
  OperatorLog log(out, false);
  PeerStatus status(log);
  const std::string p = "https://b.example";
  status.failed(p, "Connection refused");
  status.failed(p, "Connection refused");
  status.answered(p);
  status.answered(p);
  status.answered("https://c.example");
  // up() counts peers whose latest outcome was an answer. Here that is both b and c; the failure
  // below takes b out again and leaves 1.
  EXPECT_EQ(status.up(), 2u);
  status.failed(p, "directory 503");
  EXPECT_EQ(status.up(), 1u);
  EXPECT_EQ(out.str(),
            "relayd: peer https://b.example unreachable: refused\n"
            "relayd: peer https://b.example reachable\n"
            "relayd: peer https://c.example reachable\n"
            "relayd: peer https://b.example unreachable: bad directory\n");
}

// Five calls give three lines, because a line is held back only when both the announced name and
// the outcome match what was already told. With a false outcome the peer stays listed under the
// address it was reached at.
TEST(PeerStatus, AnAnnouncedUrlIsToldOncePerNameAndOutcome) {
  std::ostringstream out;
  OperatorLog log(out, false);
  PeerStatus status(log);
  const std::string p = "http://10.0.0.2:7001", a = "https://b.example", b = "https://c.example";
  status.announces(p, a, true);
  status.announces(p, a, true);
  status.announces(p, b, false);
  status.announces(p, b, false);
  // Same name as the call before but now confirmed, so the changed outcome alone is enough for a
  // new line.
  status.announces(p, b, true);
  EXPECT_EQ(out.str(),
            "relayd: peer http://10.0.0.2:7001 announces itself as https://b.example; listed as https://b.example\n"
            "relayd: peer http://10.0.0.2:7001 announces itself as https://c.example, which does not answer as that "
            "node; listed as http://10.0.0.2:7001\n"
            "relayd: peer http://10.0.0.2:7001 announces itself as https://c.example; listed as https://c.example\n");
}

// Under the journal every line carries its priority: a peer that comes and
// goes is news, one that left the directory is worth a warning.
TEST(PeerStatus, JournalLinesCarryTheirPriority) {
  std::ostringstream out;
  // The second argument turns on the "<n>" prefixes, which use the syslog levels: 6 is
  // informational, 4 is a warning.
  OperatorLog log(out, true);
  PeerStatus status(log);
  const std::string p = "https://b.example";
  status.answered(p);
  status.failed(p, "Connection refused");
  status.left(p);
  status.announces(p, "https://c.example", true);
  EXPECT_EQ(out.str(),
            "<6>relayd: peer https://b.example reachable\n"
            "<6>relayd: peer https://b.example unreachable: refused\n"
            "<4>relayd: peer https://b.example left the directory after failing its checks; it is listed again once "
            "it answers\n"
            "<6>relayd: peer https://b.example announces itself as https://c.example; listed as https://c.example\n");
}

// Texts from different layers fold into a few short reasons, so "directory 404" and "not a
// directory" read the same. The last row holds the fallback: a failure that fits no known reason
// is passed on word for word.
TEST(PeerStatus, ReasonsAnOperatorCanActOn) {
  struct Case {
    const char* failure;
    const char* reason;
  };
  const Case cases[] = {
      {"Connection refused", "refused"},
      {"The socket was timed out", "timeout"},
      {"Operation canceled", "timeout"},
      {"certificate verify failed (SSL routines)", "TLS verification failed"},
      {"directory 404", "bad directory"},
      {"not a directory", "bad directory"},
      {"Host not found (authoritative)", "Host not found (authoritative)"},
  };
  for (const auto& c : cases) EXPECT_EQ(peerFailureReason(c.failure), c.reason) << c.failure;
}

}  // namespace
}  // namespace relayd::server::testing
