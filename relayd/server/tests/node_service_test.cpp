// Whole nodes in this process: the real node logic behind the server, with
// forwarding and peer checks between two of them.
#include <utility>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "node_harness.hpp"
#include "key_file.hpp"
#include "node_service.hpp"
#include "relayd/copy_slots.hpp"
#include "relayd/encoding.hpp"
#include "relayd/onion.hpp"
#include "silent_peer.hpp"
#include "test_client.hpp"

namespace relayd::server::testing {
namespace {

using namespace std::chrono_literals;

// Posts a blob and opens the reply with the layer keys.
Json exchange(const NodeService& first, const Built& built) {
  RawClient client(first.port());
  auto res = client.request(http::verb::post, "/onion", body(built.blob), "application/octet-stream");
  if (!res) throw std::runtime_error("no answer");
  if (res->result_int() != 200) throw std::runtime_error("node " + std::to_string(res->result_int()));
  Bytes reply(res->body().begin(), res->body().end());
  return onionOpenReply(built.keys, reply);
}

TEST(NodeService, ServesItsDirectoryAndAnswersOnionRequests) {
  auto node = startNode();
  RawClient client(node->port());
  auto dir = client.request(http::verb::get, "/nodes");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->body(), node->node().directoryJson());
  EXPECT_EQ((*dir)[http::field::content_type], "application/json");
  EXPECT_EQ(node->url(), "http://127.0.0.1:" + std::to_string(node->port()));

  auto built = onionBuild({{node->url(), node->pub()}}, OrderedJson{{"m", "stats"}});
  EXPECT_EQ(exchange(*node, built), (Json{{"ok", false}, {"error", "unknown method"}}));
  node->stop(1s);
}

TEST(NodeService, BlobsThatAreNotForTheNodeGetAFailureStatusAndTheNodeGoesOn) {
  auto node = startNode();
  auto other = startNode();
  auto forOther = onionBuild({{other->url(), other->pub()}}, OrderedJson{{"m", "stats"}});
  auto mine = onionBuild({{node->url(), node->pub()}}, OrderedJson{{"m", "stats"}});
  Bytes truncated(mine.blob.begin(), mine.blob.end() - 1);
  Bytes flipped = mine.blob;
  flipped[40] ^= 1;
  for (const auto& blob : {Bytes{}, Bytes(61, 7), Bytes(4096, 0), truncated, flipped, forOther.blob}) {
    EXPECT_THROW(exchange(*node, Built{blob, mine.keys}), std::runtime_error);
  }
  EXPECT_NO_THROW(exchange(*node, mine));
  node->stop(1s);
  other->stop(1s);
}

TEST(NodeService, ChecksItsPeersAndForwardsToThemOverThePool) {
  auto exit = startNode();
  auto relay = startNode({exit->url()});
  // The peers are checked at start: a client asking now must not get a
  // directory of the relay alone for the seconds until a later check.
  for (int tries = 0; tries < 15 && relay->node().directory().size() < 2; ++tries) std::this_thread::sleep_for(100ms);
  auto dir = relay->node().directory();
  ASSERT_EQ(dir.size(), 2u);
  EXPECT_EQ(dir[1].pub, exit->pub());

  auto path = std::vector<NodeEntry>{{relay->url(), relay->pub()}, {exit->url(), exit->pub()}};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(exchange(*relay, onionBuild(path, OrderedJson{{"m", "stats"}})),
              (Json{{"ok", false}, {"error", "unknown method"}}));

  // A stopped peer: the forward fails and the client is told which hop failed.
  exit->stop(1s);
  try {
    exchange(*relay, onionBuild(path, OrderedJson{{"m", "stats"}}));
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("hop 1: ", 0), 0u) << e.what();
  }
  relay->stop(1s);
}

TEST(NodeService, FindsAPeerThatStartsAfterIt) {
  unsigned short port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  auto relay = startNode({"http://127.0.0.1:" + std::to_string(port)});
  // The checks at start and two seconds later find nobody there.
  std::this_thread::sleep_for(2500ms);
  auto late = startNode({}, {"--port", std::to_string(port)});
  // The next one comes four seconds after it rather than half a minute.
  for (int tries = 0; tries < 60 && relay->node().directory().size() < 2; ++tries) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(relay->node().directory().size(), 2u);
  EXPECT_EQ(relay->node().directory()[1].pub, late->pub());
  late->stop(1s);
  relay->stop(1s);
}

// A relay whose directory lists the silent peer beside itself.
std::unique_ptr<NodeService> relayBeside(const SilentPeer& silent, std::vector<std::string> flags = {}) {
  auto relay = startNode({silent.url()}, std::move(flags));
  for (int tries = 0; tries < 50 && relay->node().directory().size() < 2; ++tries) std::this_thread::sleep_for(100ms);
  if (relay->node().directory().size() < 2) throw std::runtime_error("the silent peer was never seen");
  return relay;
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(NodeService, AForwardChainEndsWhenItsClientGoesAway) {
  SilentPeer silent;
  auto relay = relayBeside(silent);
  auto path = std::vector<NodeEntry>{{relay->url(), relay->pub()}, {silent.url(), silent.pub()}};
  {
    RawClient client(relay->port());
    ASSERT_TRUE(client.send(requestText(http::verb::post, "/onion", body(onionBuild(path, OrderedJson{{"m", "stats"}}).blob),
                                        "application/octet-stream")));
    for (int tries = 0; tries < 200 && silent.postsOpen.load() == 0; ++tries) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(silent.postsOpen.load(), 1);
  }
  // The client is gone: the relay cuts its forward long before the
  // exchange's own timeout would.
  for (int tries = 0; tries < 500 && silent.postsClosed.load() == 0; ++tries) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(silent.postsClosed.load(), 1);
  EXPECT_EQ(silent.hops(), std::vector<std::string>{"1"}) << "the relay tells the next node one came before";
  relay->stop(1s);
}

TEST(NodeService, StoresAgainstASilentPeerKeepDescriptorsFlat) {
  SilentPeer silent;
  auto relay = relayBeside(silent, {"--rate", "0"});
  const std::vector<NodeEntry> path{{relay->url(), relay->pub()}};
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<RawClient>(relay->port()));
  const std::size_t before = openDescriptors();
  constexpr int STORES = 1500;
  for (int i = 0; i < STORES; ++i) {
    Bytes env(MIN_ENVELOPE, 1);
    std::memcpy(env.data() + 1, &i, sizeof i);
    OrderedJson req{{"m", "store"}, {"to", std::string(63, 'a') + std::to_string(i % 10)}, {"data", b64(env)}};
    auto built = onionBuild(path, req);
    auto res = clients[i % 4]->request(http::verb::post, "/onion", body(built.blob), "application/octet-stream");
    ASSERT_TRUE(res) << i;
    ASSERT_EQ(onionOpenReply(built.keys, Bytes(res->body().begin(), res->body().end()))["ok"], true) << i;
  }
  // Each copy in flight is a socket at each end, both in this process.
  EXPECT_LE(silent.postsOpen.load(), static_cast<int>(MAX_COPIES_IN_FLIGHT));
  EXPECT_LE(openDescriptors(), before + 2 * MAX_COPIES_IN_FLIGHT + 32);
  EXPECT_EQ(relay->node().stats().messages, STORES);
  relay->stop(1s);
}

// Stores `count` messages on the node as copies, which it keeps to itself.
void storeCopies(const NodeService& node, int count) {
  for (int i = 0; i < count; ++i) {
    char to[65];
    std::snprintf(to, sizeof to, "%064x", i + 1);
    OrderedJson req{{"m", "store"}, {"to", to}, {"data", b64(Bytes(377, static_cast<std::uint8_t>(i)))},
                    {"replica", true}};
    ASSERT_EQ(exchange(node, onionBuild({{node.url(), node.pub()}}, req))["ok"], true);
  }
}

unsigned short freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

// Waits, bounded, until `done` holds.
template <class Done>
bool eventually(Done done, int tries = 100) {
  for (int i = 0; i < tries && !done(); ++i) std::this_thread::sleep_for(100ms);
  return done();
}

TEST(NodeService, HandsWhatItHoldsToTheRestOfItsSwarmsWhenStopped) {
  struct Case {
    const char* handOverSeconds;
    std::optional<std::size_t> handedOver;  // none: no hand-over at all
  };
  for (const auto& c : {Case{"10", 4}, Case{"0", std::nullopt}}) {
    auto keeper = startNode();
    auto options = parseOptions({"--port", "0", "--threads", "2", "--hand-over-seconds", c.handOverSeconds});
    options.peers = {keeper->url()};
    auto stopping = std::make_unique<NodeService>(options, std::nullopt);
    stopping->start();
    ASSERT_TRUE(eventually([&] { return stopping->node().directory().size() == 2; }));
    storeCopies(*stopping, 4);
    // Of two nodes, both are in every swarm.
    const auto result = stopping->stop(1s);
    ASSERT_EQ(result.has_value(), c.handedOver.has_value()) << c.handOverSeconds;
    if (result) {
      EXPECT_EQ(result->held, 4u);
      EXPECT_EQ(result->handed, *c.handedOver);
      EXPECT_EQ(result->failed, 0u);
      EXPECT_FALSE(result->timedOut);
    }
    EXPECT_EQ(keeper->node().stats().messages, static_cast<std::int64_t>(c.handedOver.value_or(0)))
        << c.handOverSeconds;
    keeper->stop(1s);
  }
}

TEST(NodeService, GivesAPeerThatComesBackWhatItShouldHold) {
  const auto port = freePort();
  auto holder = startNode({"http://127.0.0.1:" + std::to_string(port)});
  storeCopies(*holder, 3);
  auto empty = startNode({}, {"--port", std::to_string(port)});
  ASSERT_TRUE(eventually([&] { return empty->node().stats().messages == 3; }));
  empty->stop(1s);
  holder->stop(1s);
}

// A restart quicker than three failed checks keeps a peer listed under the
// same key; only its new instance tells the others it came back empty.
TEST(NodeService, RefillsAPeerThatRestartedUnderTheSameKeyBeforeItWasDropped) {
  const auto port = std::to_string(freePort());
  const auto keyFile = std::filesystem::temp_directory_path() / ("relayd-restart-" + port + ".key");
  const auto key = loadOrCreateKey(keyFile);
  // As main starts a node from its --key-file.
  const auto startPeer = [&] {
    auto node = std::make_unique<NodeService>(parseOptions({"--port", port, "--hand-over-seconds", "0"}), key);
    node->start();
    return node;
  };
  auto holder = startNode({"http://127.0.0.1:" + port}, {"--peer-check-ms", "2000"});
  storeCopies(*holder, 3);
  auto peer = startPeer();
  ASSERT_TRUE(eventually([&] { return peer->node().stats().messages == 3; }));
  const auto pub = peer->pub(), instance = peer->node().instance();
  peer->stop(1s);
  peer.reset();
  peer = startPeer();
  EXPECT_EQ(peer->pub(), pub);
  EXPECT_NE(peer->node().instance(), instance);
  ASSERT_TRUE(eventually([&] { return peer->node().stats().messages == 3; }));
  peer->stop(1s);
  holder->stop(1s);
  std::filesystem::remove(keyFile);
}

}  // namespace
}  // namespace relayd::server::testing
