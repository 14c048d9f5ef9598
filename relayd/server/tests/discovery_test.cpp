// Learning nodes from peers: the table of candidates and learned nodes, and
// whole nodes in this process that find each other through one peer.
#include <utility>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "event_loops.hpp"
#include "http_server.hpp"
#include "learned_nodes.hpp"
#include "node_harness.hpp"
#include "node_service.hpp"
#include "relayd/limits.hpp"

namespace relayd::server::testing {
namespace {

using namespace std::chrono_literals;
using Clock = LearnedNodes::Clock;

const std::string OWN = "http://127.0.0.1:7001";
const std::string OWN_PUB(64, 'a');
const std::string PEER = "http://127.0.0.1:7002";
std::string key(char c) { return std::string(64, c); }
std::string nodeUrl(int i) { return "http://127.0.0.1:" + std::to_string(8000 + i); }

std::vector<std::string> drain(LearnedNodes& table) {
  std::vector<std::string> out;
  for (int i = 0; i < 2 * static_cast<int>(MAX_DIRECTORY); ++i) {
    auto c = table.nextCandidate();
    if (!c) break;
    out.push_back(c->url);
  }
  return out;
}

TEST(LearnedNodes, TakesOnlyNodesItDoesNotKnowAsCandidates) {
  LearnedNodes table(OWN, OWN_PUB, {PEER});
  const auto now = Clock::now();
  const std::vector<NodeEntry> offers = {
      {OWN, key('b')},           // itself
      {nodeUrl(1), OWN_PUB},     // its own key under another URL
      {PEER, key('c')},          // a configured peer
      {nodeUrl(2), key('d')},    // new
      {nodeUrl(2), key('e')},    // the same URL again
      {nodeUrl(3), ""},          // a node that named itself
  };
  for (const auto& entry : offers) table.offer(entry, now);
  EXPECT_EQ(drain(table), (std::vector<std::string>{nodeUrl(2), nodeUrl(3)}));
  // Being checked, learned or rejected lately: still not offered again.
  table.offer({nodeUrl(2), key('d')}, now);
  table.learned(nodeUrl(2));
  table.rejected(nodeUrl(3), now);
  table.offer({nodeUrl(2), key('d')}, now);
  table.offer({nodeUrl(3), key('d')}, now);
  EXPECT_TRUE(drain(table).empty());
  EXPECT_EQ(table.checked(), (std::vector<std::string>{PEER, nodeUrl(2)}));
  // A rejection is forgotten after a while; a learned node after its strikes.
  table.offer({nodeUrl(3), key('d')}, now + REJECTED_MEMORY);
  table.forget(nodeUrl(2));
  table.offer({nodeUrl(2), key('d')}, now + REJECTED_MEMORY);
  EXPECT_EQ(drain(table), (std::vector<std::string>{nodeUrl(3), nodeUrl(2)}));
}

TEST(LearnedNodes, KnowsNoMoreNodesThanADirectoryHolds) {
  LearnedNodes table(OWN, OWN_PUB, {PEER});
  const auto now = Clock::now();
  for (int i = 0; i < 2 * static_cast<int>(MAX_DIRECTORY); ++i) table.offer({nodeUrl(i), key('b')}, now);
  // Itself and the configured peer take two places.
  auto candidates = drain(table);
  EXPECT_EQ(candidates.size(), MAX_DIRECTORY - 2);
  for (const auto& url : candidates) table.learned(url);
  EXPECT_EQ(table.checked().size(), MAX_DIRECTORY - 1);
  table.offer({nodeUrl(5000), key('b')}, now);
  EXPECT_EQ(table.waiting(), 0u);
  // A place that frees up is taken again.
  table.forget(candidates.front());
  table.offer({nodeUrl(5000), key('b')}, now);
  EXPECT_EQ(table.waiting(), 1u);
}

// A configured peer that announces another URL than it was typed as goes by
// that URL once it answers as the same node; the announced URL is then known,
// so nobody's listing of it makes it a candidate too.
TEST(LearnedNodes, KnowsAConfiguredPeerByTheUrlItAnnouncedOnceConfirmed) {
  using A = LearnedNodes::Announced;
  LearnedNodes table(OWN, OWN_PUB, {PEER});
  auto now = Clock::now();
  const NodeEntry named{nodeUrl(1), key('b')};
  table.offer(named, now);
  ASSERT_EQ(table.nextCandidate()->url, named.url);  // already being checked as a candidate

  EXPECT_EQ(table.announced(PEER, named, now), A::Check);
  EXPECT_EQ(table.announced(PEER, named, now), A::Checking);
  EXPECT_EQ(table.listedAs(PEER), PEER);
  EXPECT_TRUE(table.confirmAnnounced(PEER, named, true, now));
  EXPECT_EQ(table.announced(PEER, named, now), A::Confirmed);
  EXPECT_EQ(table.listedAs(PEER), named.url);
  table.learned(named.url);  // the candidate's check passes: no second entry
  table.offer(named, now);
  EXPECT_TRUE(drain(table).empty());
  EXPECT_EQ(table.checked(), std::vector<std::string>{PEER});

  // A new key under the same name is checked again, and a name that did not
  // answer as the peer is not tried again for a while.
  const NodeEntry rekeyed{named.url, key('c')};
  EXPECT_EQ(table.announced(PEER, rekeyed, now), A::Check);
  EXPECT_TRUE(table.confirmAnnounced(PEER, rekeyed, false, now));
  EXPECT_EQ(table.listedAs(PEER), PEER);
  EXPECT_EQ(table.announced(PEER, rekeyed, now + REJECTED_MEMORY / 2), A::Refuted);
  EXPECT_EQ(table.announced(PEER, rekeyed, now + REJECTED_MEMORY), A::Check);
  // Refuted, the name is open to discovery like any other.
  table.offer(named, now);
  EXPECT_EQ(drain(table), std::vector<std::string>{named.url});

  // Answering as typed again ends it; a check that comes back after that is
  // dropped.
  table.typedAgain(PEER);
  EXPECT_FALSE(table.confirmAnnounced(PEER, rekeyed, true, now));
  EXPECT_EQ(table.listedAs(PEER), PEER);
}

// A stand-in node on loopback that serves a directory given to it and counts
// what it is asked.
struct FakeNode {
  EventLoops loops{1};
  std::unique_ptr<HttpServer> server;
  std::mutex mutex;
  std::string directory;
  std::atomic<int> asked{0};

  FakeNode() {
    ServerOptions options;
    options.maxConnections = 64;
    options.bodyLimit = 64 * 1024;
    Routes routes;
    routes.directory = [this] {
      ++asked;
      std::lock_guard lock(mutex);
      return directory;
    };
    routes.onion = [](Bytes, Hop) -> boost::asio::awaitable<std::optional<Bytes>> { co_return std::nullopt; };
    server = std::make_unique<HttpServer>(loops, std::move(routes), std::move(options));
    server->start();
    loops.start();
  }
  ~FakeNode() {
    server->beginShutdown();
    loops.stop();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
  void serve(const std::vector<NodeEntry>& entries) {
    OrderedJson list = OrderedJson::array();
    for (const auto& e : entries) list.push_back(OrderedJson{{"url", e.url}, {"pub", e.pub}});
    std::lock_guard lock(mutex);
    directory = list.dump();
  }
};

// One loop thread and quick peer checks; announced under `url` when given.
std::unique_ptr<NodeService> startChecking(std::vector<std::string> peers, const std::string& url = {}) {
  std::vector<std::string> flags{"--threads", "1", "--peer-check-ms", "200"};
  if (!url.empty()) flags.insert(flags.end(), {"--url", url});
  return startNode(std::move(peers), std::move(flags));
}

bool lists(NodeService& node, const std::string& url) {
  auto dir = node.node().directory();
  return std::any_of(dir.begin(), dir.end(), [&](const NodeEntry& e) { return e.url == url; });
}

template <class Done>
bool waitFor(Done done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  return done();
}

// A peer that lists the operator's own machine under several names, and URLs
// that are not web URLs. Only a node whose own URL is private itself may learn
// the loopback node; a node on a public URL never even asks it. (The private
// ranges beyond loopback are held to the same rule, in address_rules_test,
// without sending anything off this machine.)
TEST(Discovery, APeerCannotSteerAPublicNodeIntoTheOperatorsNetwork) {
  struct Row {
    const char* name;
    bool publicUrl;
    bool trapLearned;
  };
  for (const Row& row : {Row{"public node", true, false}, Row{"node on loopback", false, true}}) {
    SCOPED_TRACE(row.name);
    FakeNode trap, peer;
    const auto port = trap.url().substr(trap.url().rfind(':'));
    trap.serve({{trap.url(), key('1')}});
    const std::vector<NodeEntry> listed = {
        {peer.url(), key('2')},
        {"http://localhost" + port, key('3')},
        {"http://[::1]" + port, key('4')},
        {"http://127.1" + port, key('5')},  // a name the lookup turns into loopback
        {"ftp://127.0.0.1" + port, key('8')},
        {"file:///etc/passwd", key('9')},
        {trap.url(), key('1')},
    };
    peer.serve(listed);
    auto node = startChecking({peer.url()}, row.publicUrl ? "http://relay.example.org:7001" : "");
    ASSERT_TRUE(waitFor([&] { return lists(*node, peer.url()); }));
    // Enough time for every entry to have had its turn as a candidate.
    std::this_thread::sleep_for(CANDIDATE_CHECK_SPACING * (listed.size() + 4));
    if (row.trapLearned) ASSERT_TRUE(waitFor([&] { return lists(*node, trap.url()); }));
    EXPECT_EQ(lists(*node, trap.url()), row.trapLearned);
    EXPECT_EQ(trap.asked > 0, row.trapLearned);
    EXPECT_EQ(node->node().directory().size(), row.trapLearned ? 3u : 2u);
    node->stop(1s);
  }
}

// A candidate is listed only when its own directory lists it first under the
// URL and with the key it was heard of by.
TEST(Discovery, ACandidateIsListedOnlyWhenItsOwnDirectorySaysItIsThatNode) {
  FakeNode liar, rekeyed, good, peer;
  liar.serve({{nodeUrl(1), key('1')}});  // claims to be another node
  rekeyed.serve({{rekeyed.url(), key('2')}});
  good.serve({{good.url(), key('4')}});
  peer.serve({{peer.url(), key('3')}, {liar.url(), key('1')}, {rekeyed.url(), key('9')}, {good.url(), key('4')}});
  auto node = startChecking({peer.url()});
  ASSERT_TRUE(waitFor([&] { return lists(*node, good.url()) && liar.asked > 0 && rekeyed.asked > 0; }));
  EXPECT_FALSE(lists(*node, liar.url()));
  EXPECT_FALSE(lists(*node, rekeyed.url()));
  EXPECT_FALSE(lists(*node, nodeUrl(1)));
  node->stop(1s);
}

// Configured peers that announce other URLs than they were typed as: one
// whose announced URL answers as itself is listed under it, once, and told
// once; one that claims another node's URL, or a URL where nothing answers,
// stays as typed and changes nothing about that other node.
TEST(Discovery, AConfiguredPeerIsListedUnderTheUrlItAnnounces) {
  FakeNode renamed, liar, deaf, victim, other;
  const auto renamedAs = "http://localhost" + renamed.url().substr(renamed.url().rfind(':'));
  const auto nowhere = "http://127.0.0.1:1";
  renamed.serve({{renamedAs, key('1')}});
  liar.serve({{victim.url(), key('3')}});
  deaf.serve({{nowhere, key('5')}});
  victim.serve({{victim.url(), key('2')}});
  // Another peer lists the renamed one under both names, and the victim.
  other.serve({{other.url(), key('4')}, {renamedAs, key('1')}, {renamed.url(), key('1')}, {victim.url(), key('2')}});
  ::testing::internal::CaptureStderr();
  auto node = startChecking({renamed.url(), liar.url(), deaf.url(), other.url()});
  const std::vector<NodeEntry> expected = {{node->url(), node->pub()}, {deaf.url(), key('5')}, {liar.url(), key('3')},
                                           {other.url(), key('4')},   {victim.url(), key('2')}, {renamedAs, key('1')}};
  // The directory as text, own entry first and the rest by URL as served.
  auto text = [](std::vector<NodeEntry> d) {
    std::sort(d.begin() + 1, d.end(), [](const NodeEntry& a, const NodeEntry& b) { return a.url < b.url; });
    std::string out;
    for (const auto& e : d) out += e.url + " " + e.pub.substr(0, 1) + "\n";
    return out;
  };
  const bool settled = waitFor([&] { return text(node->node().directory()) == text(expected); });
  // Rounds of checks and candidates later, nothing has changed.
  std::this_thread::sleep_for(CANDIDATE_CHECK_SPACING * 6);
  const auto directory = text(node->node().directory());
  node->stop(1s);
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(settled);
  EXPECT_EQ(directory, text(expected));
  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("relayd: peer " + renamed.url() + " announces itself as " + renamedAs + "; listed as " + renamedAs +
                  "\n"),
            1u)
      << err;
  EXPECT_EQ(count("relayd: peer " + liar.url() + " announces itself as " + victim.url() +
                  ", which does not answer as that node; listed as " + liar.url() + "\n"),
            1u)
      << err;
  EXPECT_EQ(count("relayd: peer " + deaf.url() + " announces itself as " + nowhere), 1u) << err;
}

// Each node is given only one peer (b has a, c has b): b hears of c when c
// asks it for its directory, a of b likewise, and a and c of each other
// through b's directory. A learned node that goes away leaves after its
// strikes.
TEST(Discovery, OneConfiguredPeerIsEnoughToJoin) {
  auto a = startChecking({});
  auto b = startChecking({a->url()});
  auto c = startChecking({b->url()});
  const std::vector<NodeService*> nodes = {a.get(), b.get(), c.get()};
  auto urlsOf = [](NodeService& n) {
    std::vector<std::string> urls;
    for (const auto& e : n.node().directory()) urls.push_back(e.url);
    return urls;
  };
  auto everyoneKnowsEveryone = [&] {
    for (auto* n : nodes)
      if (n->node().directory().size() != nodes.size()) return false;
    return true;
  };
  ASSERT_TRUE(waitFor(everyoneKnowsEveryone, 20s));
  // Itself first, then the others in one order every node shares.
  for (auto* n : nodes) {
    auto urls = urlsOf(*n);
    EXPECT_EQ(urls.front(), n->url());
    EXPECT_TRUE(std::is_sorted(urls.begin() + 1, urls.end()));
  }
  const auto cUrl = c->url();
  c->stop(1s);
  c.reset();
  EXPECT_TRUE(waitFor([&] { return !lists(*a, cUrl) && !lists(*b, cUrl); }, 20s));
  a->stop(1s);
  b->stop(1s);
}

}  // namespace
}  // namespace relayd::server::testing
