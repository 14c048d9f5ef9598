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

std::unique_ptr<NodeService> startNode(std::vector<std::string> peers, std::string url = {}) {
  auto options = parseOptions({"--port", "0", "--threads", "1", "--peer-check-ms", "200"});
  options.peers = std::move(peers);
  options.url = std::move(url);
  auto node = std::make_unique<NodeService>(options, std::nullopt);
  node->start();
  return node;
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
    auto node = startNode({peer.url()}, row.publicUrl ? "http://relay.example.org:7001" : "");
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
  auto node = startNode({peer.url()});
  ASSERT_TRUE(waitFor([&] { return lists(*node, good.url()) && liar.asked > 0 && rekeyed.asked > 0; }));
  EXPECT_FALSE(lists(*node, liar.url()));
  EXPECT_FALSE(lists(*node, rekeyed.url()));
  EXPECT_FALSE(lists(*node, nodeUrl(1)));
  node->stop(1s);
}

// Each node is given only one peer (b has a, c has b): b hears of c when c
// asks it for its directory, a of b likewise, and a and c of each other
// through b's directory. A learned node that goes away leaves after its
// strikes.
TEST(Discovery, OneConfiguredPeerIsEnoughToJoin) {
  auto a = startNode({});
  auto b = startNode({a->url()});
  auto c = startNode({b->url()});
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
