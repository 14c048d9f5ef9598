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
#include "address_rules.hpp"
#include "learned_nodes.hpp"
#include "node_harness.hpp"
#include "relayd/crypto.hpp"
#include "relayd/encoding.hpp"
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

// Four nodes on 127.0.9.0/24, in the order every node prefers them.
std::vector<std::string> nodesByRank() {
  std::vector<std::string> byRank;
  for (int i = 1; i <= 4; ++i) byRank.push_back("http://127.0.9." + std::to_string(i) + ":8000");
  auto rank = [](const std::string& url) { return hex(sha256(view(*originKey(url)))); };
  std::sort(byRank.begin(), byRank.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return byRank;
}

std::vector<std::string> drain(LearnedNodes& table) {
  std::vector<std::string> out;
  for (int i = 0; i < 2 * static_cast<int>(MAX_DIRECTORY); ++i) {
    auto c = table.nextCandidate(Clock::now());
    if (!c) break;
    out.push_back(c->entry.url);
  }
  return out;
}

TEST(LearnedNodes, TakesOnlyOriginsItDoesNotKnowAsCandidates) {
  LearnedNodes table(OWN, OWN_PUB, {PEER}, 0);
  const auto now = Clock::now();
  const std::vector<NodeEntry> offers = {
      {OWN, key('b')},                          // itself
      {nodeUrl(1), OWN_PUB},                    // its own key under another URL
      {PEER, key('c')},                         // a configured peer
      {"http://127.0.0.1:7002/", key('c')},     // the same, with a slash
      {nodeUrl(2), key('d')},                   // new
      {nodeUrl(2), key('e')},                   // the same URL again
      {"HTTP://127.0.0.1:8002", key('e')},      // the same origin, spelt otherwise
      {nodeUrl(3) + "/s1", key('f')},           // a path: one process posing as many nodes
      {nodeUrl(4) + "/", key('f')},
      {"http://127.0.0.1:80", key('f')},        // new
      {"http://127.0.0.1", key('f')},           // the same origin, default port
  };
  for (const auto& entry : offers) table.offer(entry, PEER, now);
  table.announce(nodeUrl(5), 1, now);
  table.announce(nodeUrl(5), 2, now);
  // Announced nodes first; then the directory's, in its order.
  EXPECT_EQ(drain(table), (std::vector<std::string>{nodeUrl(5), nodeUrl(2), "http://127.0.0.1:80"}));
}

// Sources take turns and none holds more than its own small queue; nodes
// that name themselves go first; a source gone quiet loses nothing.
TEST(LearnedNodes, EverySourceGetsItsTurn) {
  LearnedNodes table(OWN, OWN_PUB, {}, 0);
  const auto now = Clock::now();
  const std::string flood = nodeUrl(900), quiet = nodeUrl(901);
  for (int i = 0; i < 100; ++i) table.offer({nodeUrl(i), key('b')}, flood, now);
  table.offer({nodeUrl(200), key('c')}, quiet, now);
  table.offer({nodeUrl(201), key('c')}, quiet, now);
  for (int i = 0; i < 100; ++i) table.announce(nodeUrl(300 + i), 7, now);
  table.announce(nodeUrl(500), 8, now);
  EXPECT_EQ(table.waiting(), 2 * SOURCE_QUEUE + 3);
  const auto order = drain(table);
  ASSERT_EQ(order.size(), 2 * SOURCE_QUEUE + 3);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{nodeUrl(300), nodeUrl(500), nodeUrl(301), nodeUrl(302)}));
  const std::vector<std::string> listed(order.begin() + SOURCE_QUEUE + 1, order.end());
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 4),
            (std::vector<std::string>{nodeUrl(0), nodeUrl(200), nodeUrl(1), nodeUrl(201)}));
  // Sources beyond the bound wait their turn elsewhere: new ones are not taken.
  for (std::size_t i = 0; i < MAX_SOURCES + 5; ++i) table.offer({nodeUrl(1000 + i), key('d')}, nodeUrl(2000 + i), now);
  EXPECT_EQ(table.waiting(), MAX_SOURCES);
}

// A failure is remembered for the URL and the key it was made with; a URL
// that failed with several keys is left alone; all is forgotten in time.
TEST(LearnedNodes, RemembersFailuresPerUrlAndKey) {
  LearnedNodes table(OWN, OWN_PUB, {}, 0);
  const auto now = Clock::now();
  auto take = [&](const NodeEntry& entry, Clock::time_point at) -> std::optional<Candidate> {
    table.offer(entry, PEER, at);
    return table.nextCandidate(at);
  };
  auto wrong = take({nodeUrl(1), key('w')}, now);
  ASSERT_TRUE(wrong);
  table.failed(*wrong, key('w'), now);
  EXPECT_FALSE(take({nodeUrl(1), key('w')}, now));
  auto right = take({nodeUrl(1), key('r')}, now);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->entry.pub, key('r'));
  table.failed(*right, key('r'), now);
  table.rejectKey(nodeUrl(1), key('x'), now);
  EXPECT_FALSE(take({nodeUrl(1), key('z')}, now)) << "three keys failed";
  EXPECT_TRUE(take({nodeUrl(1), key('z')}, now + REJECTED_MEMORY));
  // A URL that failed before any key counts for every key.
  auto deaf = take({nodeUrl(2), key('c')}, now);
  ASSERT_TRUE(deaf);
  table.failed(*deaf, "", now);
  EXPECT_FALSE(take({nodeUrl(2), key('b')}, now));
  table.announce(nodeUrl(2), 1, now);
  EXPECT_EQ(table.waiting(), 0u);
}

// Two learned nodes per network, and the same two on every node however they
// were heard of: a node that ranks after both is not even asked, one that
// ranks before is checked to take the last one's place. Checks of one network
// come apart; a node that leaves frees its place.
TEST(LearnedNodes, ListsTheSameFewNodesPerNetwork) {
  using Admission = LearnedNodes::Admission;
  LearnedNodes table(OWN, OWN_PUB, {}, 2);
  auto now = Clock::now();
  const std::string net = "127.0.9.0/24";
  const auto byRank = nodesByRank();
  auto next = [&](const std::string& url) {
    table.announce(url, 1, now);
    auto candidate = table.nextCandidate(now);
    EXPECT_TRUE(candidate && candidate->entry.url == url) << url;
    return candidate.value_or(Candidate{});
  };

  auto second = next(byRank[1]);
  ASSERT_EQ(table.admit(second, net, now), Admission::Check);
  // The network's turn has passed: the next of it waits, another network goes.
  table.announce(byRank[2], 2, now);
  table.announce("http://127.0.10.1:8000", 3, now);
  EXPECT_EQ(table.nextCandidate(now)->entry.url, "http://127.0.10.1:8000");
  EXPECT_FALSE(table.nextCandidate(now));
  now += NETWORK_CHECK_SPACING;
  auto third = table.nextCandidate(now);
  ASSERT_EQ(third->entry.url, byRank[2]);
  ASSERT_EQ(table.admit(*third, net, now), Admission::Check);
  table.learned(second, key('2'));
  table.learned(*third, key('3'));

  now += NETWORK_CHECK_SPACING;
  auto last = next(byRank[3]);
  EXPECT_EQ(table.admit(last, net, now), Admission::Crowded);
  auto failing = next(byRank[0]);
  ASSERT_EQ(table.admit(failing, net, now), Admission::Check);
  EXPECT_EQ(failing.displaces, byRank[2]);
  // A check that would have taken a place and failed leaves the network as
  // full as it was: one that ranks after both is still not asked.
  table.failed(failing, "", now);
  now += REJECTED_MEMORY;
  auto after = next(byRank[3]);
  EXPECT_EQ(table.admit(after, net, now), Admission::Crowded);
  EXPECT_EQ(table.checked().size(), 2u);
  auto first = next(byRank[0]);
  ASSERT_EQ(table.admit(first, net, now), Admission::Check);
  EXPECT_EQ(first.displaces, byRank[2]);
  table.learned(first, key('1'));
  auto checked = table.checked();
  std::sort(checked.begin(), checked.end());
  auto best = std::vector<std::string>{byRank[0], byRank[1]};
  std::sort(best.begin(), best.end());
  EXPECT_EQ(checked, best);
  // The displaced node, heard of again, ranks after both and is not asked.
  now += NETWORK_CHECK_SPACING;
  auto again = next(byRank[2]);
  EXPECT_EQ(table.admit(again, net, now), Admission::Crowded);

  // A name looked up into a network whose turn has passed goes back to wait.
  table.offer({"http://node.example:8000", key('n')}, PEER, now);
  table.offer({"http://127.0.11.1:8000", key('m')}, PEER, now);
  auto named = table.nextCandidate(now);
  ASSERT_EQ(table.admit(*named, "10.1.2.0/24", now), Admission::Check);
  table.failed(*named, "", now);
  table.offer({"http://other.example:8000", key('o')}, PEER, now);
  EXPECT_EQ(table.nextCandidate(now)->entry.url, "http://127.0.11.1:8000");
  auto later = table.nextCandidate(now);
  ASSERT_EQ(later->entry.url, "http://other.example:8000");
  EXPECT_EQ(table.admit(*later, "10.1.2.0/24", now), Admission::Later);
  EXPECT_FALSE(table.nextCandidate(now));
  EXPECT_EQ(table.nextCandidate(now + NETWORK_CHECK_SPACING)->entry.url, "http://other.example:8000");
  // A node that leaves frees its place.
  table.forget(byRank[1]);
  now += REJECTED_MEMORY;
  auto back = next(byRank[3]);
  EXPECT_EQ(table.admit(back, net, now), Admission::Check);
}

// A network whose places are held by checks under way: which node a
// newcomer must rank before is known only once they end, so its candidates
// wait (not even looked up again) instead of being refused as crowded and
// left for a minute, however well they rank.
TEST(LearnedNodes, PutsOffANetworkWhilstChecksHoldItsPlaces) {
  using Admission = LearnedNodes::Admission;
  LearnedNodes table(OWN, OWN_PUB, {}, 2);
  auto now = Clock::now();
  const std::string net = "127.0.9.0/24";
  const auto byRank = nodesByRank();

  std::vector<Candidate> checks;
  for (const auto& url : {byRank[2], byRank[3]}) {
    table.announce(url, checks.size() + 1, now);
    checks.push_back(*table.nextCandidate(now));
    ASSERT_EQ(table.admit(checks.back(), net, now), Admission::Check);
    now += NETWORK_CHECK_SPACING;
  }
  table.announce(byRank[0], 3, now);
  EXPECT_FALSE(table.nextCandidate(now));
  // A name that turns out to be on that network goes back to wait as well.
  table.announce("http://node.example:8000", 4, now);
  auto named = table.nextCandidate(now);
  ASSERT_TRUE(named);
  EXPECT_EQ(table.admit(*named, net, now), Admission::Later);
  EXPECT_FALSE(table.nextCandidate(now));

  table.learned(checks[0], key('2'));
  table.failed(checks[1], "", now);
  auto best = table.nextCandidate(now);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->entry.url, byRank[0]);
  EXPECT_EQ(table.admit(*best, net, now), Admission::Check);
  EXPECT_TRUE(best->displaces.empty());
}

TEST(LearnedNodes, KnowsNoMoreNodesThanADirectoryHolds) {
  LearnedNodes table(OWN, OWN_PUB, {PEER}, 0);
  const auto now = Clock::now();
  // Itself and the configured peer take two places.
  for (int i = 0; i < static_cast<int>(MAX_DIRECTORY) - 2; ++i) {
    table.offer({nodeUrl(i), key('b')}, nodeUrl(10'000 + i), now);
    auto candidate = table.nextCandidate(now);
    ASSERT_TRUE(candidate);
    table.learned(*candidate, key('b'));
  }
  EXPECT_EQ(table.checked().size(), MAX_DIRECTORY - 1);
  table.offer({nodeUrl(5000), key('b')}, PEER, now);
  EXPECT_EQ(table.waiting(), 0u);
  // A place that frees up is taken again.
  table.forget(nodeUrl(0));
  table.offer({nodeUrl(5000), key('b')}, PEER, now);
  EXPECT_EQ(table.waiting(), 1u);
}

// A configured peer that announces another URL than it was typed as goes by
// that URL once it answers as the same node; the announced URL is then known,
// so nobody's listing of it makes it a candidate too.
TEST(LearnedNodes, KnowsAConfiguredPeerByTheUrlItAnnouncedOnceConfirmed) {
  using A = LearnedNodes::Announced;
  LearnedNodes table(OWN, OWN_PUB, {PEER}, 0);
  auto now = Clock::now();
  const NodeEntry named{nodeUrl(1), key('b')};
  table.offer(named, PEER, now);
  auto candidate = table.nextCandidate(now);
  ASSERT_EQ(candidate->entry.url, named.url);  // already being checked as a candidate

  EXPECT_EQ(table.announced(PEER, named, now), A::Check);
  EXPECT_EQ(table.announced(PEER, named, now), A::Checking);
  EXPECT_EQ(table.listedAs(PEER), PEER);
  EXPECT_TRUE(table.confirmAnnounced(PEER, named, true, now));
  EXPECT_EQ(table.announced(PEER, named, now), A::Confirmed);
  EXPECT_EQ(table.listedAs(PEER), named.url);
  table.learned(*candidate, named.pub);  // the candidate's check passes: no second entry
  table.offer(named, PEER, now);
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
  table.offer(named, PEER, now);
  EXPECT_EQ(drain(table), std::vector<std::string>{named.url});

  // Answering as typed again ends it; a check that comes back after that is
  // dropped.
  table.typedAgain(PEER);
  EXPECT_FALSE(table.confirmAnnounced(PEER, rekeyed, true, now));
  EXPECT_EQ(table.listedAs(PEER), PEER);
}

// A stand-in node on loopback that serves a directory given to it, answers
// onions sealed to its own key (pub()), and counts what it is asked.
struct FakeNode {
  std::string address;
  EventLoops loops{1};
  std::unique_ptr<HttpServer> server;
  std::unique_ptr<NodeCore> core;
  std::mutex mutex;
  std::string directory;
  std::atomic<int> asked{0}, onions{0};

  // Any loopback address: each /24 of 127.0.0.0/8 is a network of its own.
  explicit FakeNode(std::string at = "127.0.0.1") : address(std::move(at)) {
    ServerOptions options;
    options.address = address;
    options.maxConnections = 64;
    options.bodyLimit = 64 * 1024;
    Routes routes;
    routes.directory = [this] {
      ++asked;
      std::lock_guard lock(mutex);
      return directory;
    };
    routes.onion = [this](Bytes blob, Hop hop) {
      ++onions;
      return core->handleOnion(std::move(blob), std::move(hop));
    };
    server = std::make_unique<HttpServer>(loops, std::move(routes), std::move(options));
    NodeOptions node;
    node.url = url();
    node.forward = [](std::string, Bytes, Hop) -> boost::asio::awaitable<Bytes> { throw Failure("next hop failed"); };
    core = std::make_unique<NodeCore>(std::move(node));
    core->init();
    server->start();
    loops.start();
  }
  ~FakeNode() {
    server->beginShutdown();
    loops.stop();
  }
  std::string url() const { return "http://" + address + ":" + std::to_string(server->port()); }
  std::string pub() const { return core->pub(); }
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
    trap.serve({{trap.url(), trap.pub()}});
    const std::vector<NodeEntry> listed = {
        {peer.url(), key('2')},
        {"http://localhost" + port, key('3')},
        {"http://[::1]" + port, key('4')},
        {"http://127.1" + port, key('5')},  // a name the lookup turns into loopback
        {"ftp://127.0.0.1" + port, key('8')},
        {"file:///etc/passwd", key('9')},
        {trap.url(), trap.pub()},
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
// URL it was heard of by, and it proves the key it gives there. A key some
// other directory named wrongly costs the node nothing.
TEST(Discovery, ACandidateIsListedOnlyWhenItProvesItIsThatNode) {
  FakeNode liar{"127.0.21.1"}, rekeyed{"127.0.22.1"}, impostor{"127.0.23.1"}, mislisted{"127.0.24.1"},
      good{"127.0.25.1"}, peer;
  liar.serve({{nodeUrl(1), key('1')}});           // claims to be another node
  rekeyed.serve({{rekeyed.url(), key('2')}});     // a key it does not hold
  impostor.serve({{impostor.url(), good.pub()}});  // another node's key
  mislisted.serve({{mislisted.url(), mislisted.pub()}});
  good.serve({{good.url(), good.pub()}});
  peer.serve({{peer.url(), key('3')},
              {liar.url(), key('1')},
              {rekeyed.url(), key('9')},
              {impostor.url(), good.pub()},
              {mislisted.url(), key('7')},
              {good.url(), good.pub()}});
  auto node = startChecking({peer.url()});
  ASSERT_TRUE(waitFor([&] { return lists(*node, good.url()) && lists(*node, mislisted.url()) && rekeyed.onions > 0 &&
                                   impostor.onions > 0; }));
  const auto directory = node->node().directory();
  auto keyOf = [&](const std::string& url) {
    for (const auto& e : directory)
      if (e.url == url) return e.pub;
    return std::string();
  };
  EXPECT_EQ(keyOf(good.url()), good.pub());
  EXPECT_EQ(keyOf(mislisted.url()), mislisted.pub());
  EXPECT_EQ(keyOf(liar.url()), "");
  EXPECT_EQ(keyOf(rekeyed.url()), "");
  EXPECT_EQ(keyOf(impostor.url()), "");
  EXPECT_EQ(keyOf(nodeUrl(1)), "");
  EXPECT_EQ(liar.onions, 0);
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
  victim.serve({{victim.url(), victim.pub()}});
  // Another peer lists the renamed one under both names, and the victim.
  other.serve(
      {{other.url(), key('4')}, {renamedAs, key('1')}, {renamed.url(), key('1')}, {victim.url(), victim.pub()}});
  ::testing::internal::CaptureStderr();
  auto node = startChecking({renamed.url(), liar.url(), deaf.url(), other.url()});
  const std::vector<NodeEntry> expected = {{node->url(), node->pub()}, {deaf.url(), key('5')}, {liar.url(), key('3')},
                                           {other.url(), key('4')},   {victim.url(), victim.pub()}, {renamedAs, key('1')}};
  // The directory as text, own entry first and the rest by URL as served.
  auto text = [](std::vector<NodeEntry> d) {
    std::sort(d.begin() + 1, d.end(), [](const NodeEntry& a, const NodeEntry& b) { return a.url < b.url; });
    std::string out;
    for (const auto& e : d) out += e.url + " " + e.pub + "\n";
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
