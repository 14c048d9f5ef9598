// What the node makes of its checks, without sockets: a real node core and
// table of learned nodes, the checks' outcomes handed in by hand, and the
// refills and announced-URL checks it asks for written down.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "peer_discovery.hpp"

namespace relayd::server::testing {
namespace {

using Clock = PeerDiscovery::Clock;

const std::string OWN = "http://10.0.0.1:7001";
const std::string P = "http://10.0.0.2:7001";  // a configured peer
const std::string Q = "http://10.0.1.3:7001";  // a node others list
const std::string KP = std::string(64, 'a'), KP2 = std::string(64, 'b'), KQ = std::string(64, 'c'),
                  KQ2 = std::string(64, 'd');

std::unique_ptr<NodeCore> makeNode() {
  NodeOptions o;
  o.url = OWN;
  o.peers = {P};
  auto node = std::make_unique<NodeCore>(std::move(o));
  node->init();
  return node;
}

struct Discovery {
  std::unique_ptr<NodeCore> node = makeNode();
  LearnedNodes learned{OWN, node->pub(), {P}, 0};
  std::ostringstream out;
  OperatorLog log{out, false};
  PeerStatus status{log};
  std::vector<std::string> refills;
  std::vector<std::pair<std::string, NodeEntry>> asked;  // announced URLs to check
  PeerDiscovery discovery{*node, learned, status,
                          DiscoveryHooks{[this](const std::string& url) { refills.push_back(url); },
                                         [this](const std::string& configured, const NodeEntry& self) {
                                           asked.emplace_back(configured, self);
                                         }}};
  Clock::time_point now = Clock::now();

  void answer(const std::string& url, NodeEntry self, std::string instance = "i1",
              std::vector<NodeEntry> others = {}) {
    discovery.answered(url, DirectoryAnswer{std::move(self), std::move(instance), std::move(others)}, now);
  }
  // Lists Q as a learned node with key `pub`, as the candidate checks do.
  void learnQ(const std::string& pub) {
    answer(P, {P, KP}, "i1", {{Q, pub}});
    auto candidate = learned.nextCandidate(now);
    ASSERT_TRUE(candidate && candidate->entry.url == Q);
    const auto network = candidate->network;
    ASSERT_EQ(learned.admit(*candidate, network, now), LearnedNodes::Admission::Check);
    learned.learned(*candidate, pub);
    ASSERT_TRUE(discovery.listCandidate(Q, pub));
  }
};

// When a peer gets again what it should hold: the first time it answers,
// after it left on its strikes, under a new key, and after a restart (a new
// instance); never for an answer that changes nothing or for a failure the
// next answer clears.
TEST(PeerDiscovery, RefillsAPeerThatMayHaveComeBackEmpty) {
  struct Step {
    const char* what;
    std::string key;        // empty: the check fails
    std::string instance;
    bool refilled;
    bool listed;
  };
  const std::vector<Step> steps = {
      {"first answer", KP, "i1", true, true},
      {"same answer", KP, "i1", false, true},
      {"one failure", "", "", false, true},
      {"answers again", KP, "i1", false, true},
      {"restarted", KP, "i2", true, true},
      {"new key", KP2, "i2", true, true},
      {"strike 1", "", "", false, true},
      {"strike 2", "", "", false, true},
      {"strike 3", "", "", false, false},
      {"back after its strikes", KP2, "i2", true, true},
  };
  Discovery d;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    d.refills.clear();
    if (step.key.empty()) d.discovery.failed(P, "Connection refused");
    else d.answer(P, {P, step.key}, step.instance);
    EXPECT_EQ(d.refills, step.refilled ? std::vector<std::string>{P} : std::vector<std::string>{});
    EXPECT_EQ(d.node->listsPeer(P), step.listed);
  }
  EXPECT_NE(d.out.str().find("relayd: peer " + P + " left"), std::string::npos) << d.out.str();
  EXPECT_TRUE(d.asked.empty());
}

// A learned node is held to what it proved: an answer under another URL
// counts as a failed check, and after the strikes it is forgotten (so it can
// be heard of again); a new key takes it out at once and makes it a
// candidate that must prove that key.
TEST(PeerDiscovery, ALearnedNodeKeepsItsPlaceOnlyAsTheNodeItProved) {
  {
    Discovery d;
    d.learnQ(KQ);
    for (int strike = 1; strike <= 3; ++strike) {
      EXPECT_TRUE(d.node->listsPeer(Q)) << strike;
      d.answer(Q, {"http://10.0.1.4:7001", KQ});
    }
    EXPECT_FALSE(d.node->listsPeer(Q));
    EXPECT_FALSE(d.learned.isLearned(Q));
  }
  {
    Discovery d;
    d.learnQ(KQ);
    d.refills.clear();
    d.answer(Q, {Q, KQ2});
    EXPECT_FALSE(d.node->listsPeer(Q));
    EXPECT_FALSE(d.learned.isLearned(Q));
    EXPECT_TRUE(d.refills.empty());
    auto candidate = d.learned.nextCandidate(d.now + NETWORK_CHECK_SPACING);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->entry.url, Q);
    EXPECT_EQ(candidate->entry.pub, KQ2);
    EXPECT_EQ(candidate->source, Q);
  }
}

// A check outlives the place of the node it checks: the node gave its place
// to one that ranks before it while its answer was on the way. What that
// answer says, or its failure, lists nothing: a node neither configured nor
// learned would stay in the directory unchecked, over its network's bound.
TEST(PeerDiscovery, ACheckThatOutlivedItsNodesPlaceChangesNothing) {
  struct Late {
    const char* what;
    std::optional<NodeEntry> self;  // none: the check failed
  };
  const std::vector<Late> rows = {
      {"answers as itself", NodeEntry{Q, KQ}},
      {"answers under a new key", NodeEntry{Q, KQ2}},
      {"answers under another URL", NodeEntry{"http://10.0.1.4:7001", KQ}},
      {"fails", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Discovery d;
    d.learnQ(KQ);
    d.learned.forget(Q);
    d.discovery.unlist(Q);
    d.refills.clear();
    const auto waiting = d.learned.waiting();
    if (row.self)
      d.answer(Q, *row.self, "i2", {{"http://10.0.2.5:7001", KQ}});
    else
      d.discovery.failed(Q, "timed out");
    EXPECT_FALSE(d.node->listsPeer(Q));
    EXPECT_FALSE(d.node->listsPeer("http://10.0.1.4:7001"));
    EXPECT_FALSE(d.learned.isLearned(Q));
    EXPECT_TRUE(d.refills.empty());
    EXPECT_TRUE(d.asked.empty());
    EXPECT_EQ(d.learned.waiting(), waiting);
  }
}

// A configured peer whose directory names it under another URL: that URL is
// checked once, however often the peer answers meanwhile. Confirmed, the
// peer is listed under it and no longer as typed; refuted, as typed.
TEST(PeerDiscovery, AConfiguredPeerGoesByTheUrlItAnnouncesOnlyOnceConfirmed) {
  const std::string announced = "http://10.0.0.9:7001";
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed ? "confirmed" : "refuted");
    Discovery d;
    d.answer(P, {P, KP});  // listed as typed first
    ASSERT_TRUE(d.node->listsPeer(P));
    d.answer(P, {announced, KP});
    d.answer(P, {announced, KP});
    ASSERT_EQ(d.asked.size(), 1u);
    EXPECT_EQ(d.asked[0].first, P);
    EXPECT_EQ(d.asked[0].second.url, announced);
    d.refills.clear();
    d.discovery.announcedChecked(P, {announced, KP}, confirmed, d.now);
    EXPECT_EQ(d.node->listsPeer(announced), confirmed);
    EXPECT_EQ(d.node->listsPeer(P), !confirmed);
    EXPECT_EQ(d.refills, confirmed ? std::vector<std::string>{announced} : std::vector<std::string>{});
    d.answer(P, {announced, KP});
    EXPECT_EQ(d.asked.size(), 1u);
    EXPECT_EQ(d.node->listsPeer(announced), confirmed);
  }
}

}  // namespace
}  // namespace relayd::server::testing
