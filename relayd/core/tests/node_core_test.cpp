// Request handling: onion packets through a small in-process network of
// nodes, the owner check, the replies' framing, peers and their strikes,
// and copies to the swarm.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <set>
#include <thread>

#include "node_fixture.hpp"
#include "relayd/copy_slots.hpp"
#include "relayd/inventory.hpp"
#include "relayd/onion.hpp"

namespace relayd {
namespace {

namespace asio = boost::asio;
using test::account;
using test::envelope;
using test::Owner;
using test::START;

// Nodes wired to each other in memory, as a node service would wire them
// over HTTP: a forward posts the blob to the named node's handleOnion.
struct Net {
  // The options capture this Net, so it must stay in place while its nodes run. A peer named here
  // is just a URL; without a key it cannot be listed in the directory, which takes setPeer or
  // meshPeers. The returned reference stays valid when more nodes are added, as the map holds
  // pointers.
  NodeCore& add(const std::string& url, std::vector<std::string> peers = {}) {
    NodeOptions o;
    o.url = url;
    o.peers = std::move(peers);
    o.now = [this] { return clock.load(); };
    o.forward = [this](std::string to, Bytes blob, Hop next) {
      return post(std::move(to), std::move(blob), std::move(next));
    };
    auto& n = nodes[url] = std::make_unique<NodeCore>(std::move(o));
    n->init();
    return *n;
  }
  asio::awaitable<Bytes> post(std::string url, Bytes blob, Hop next = {}) {
    {
      // The post is recorded before its fate is decided, so posts to nodes that are down or silent
      // count too. The lock has its own scope because it must not be held across a co_await, where
      // the coroutine may resume on another thread.
      std::lock_guard lock(mutex);
      posts.emplace_back(url, blob);
      hops.push_back(next.count);
    }
    if (silent.count(url)) {
      // Accepted and never answered, until the test lets go.
      boost::system::error_code ec;
      // With the error code, cancelling the timer resumes this coroutine normally instead of
      // throwing, and the failure that follows is the one the caller sees.
      co_await release.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      throw Failure("no answer");
    }
    // A URL that was never added fails in the same way as a node that is down.
    if (down.count(url) || !nodes.count(url)) throw Failure(downText);
    auto reply = co_await nodes.at(url)->handleOnion(std::move(blob), std::move(next));
    if (!reply) throw Failure("node 404");
    co_return *reply;
  }
  // Makes every node a peer of every other (as their checks would).
  void meshPeers() {
    // Covers the nodes present at this moment, so it has to follow the last add.
    for (auto& [a, na] : nodes)
      for (auto& [b, nb] : nodes)
        if (a != b) na->setPeer(b, nb->pub());
  }
  NodeEntry entry(const std::string& url) { return nodes.at(url)->info(); }
  std::vector<NodeEntry> path(std::initializer_list<std::string> urls) {
    std::vector<NodeEntry> p;
    for (auto& u : urls) p.push_back(entry(u));
    return p;
  }
  Json request(std::vector<NodeEntry> path, Json req) {
    // The request goes through text because the two JSON types differ in how they keep members;
    // the ordered copy takes the order in which dump wrote them.
    OrderedJson r = OrderedJson::parse(req.dump());
    return test::runSync(io, onionRequest(std::move(path), std::move(r),
                                          [this](std::string u, Bytes b) { return post(std::move(u), std::move(b)); }));
  }
  // Turns the failure into text that a test can compare. Another kind of exception passes through
  // and fails the test by itself.
  std::string failureOf(std::vector<NodeEntry> path, Json req) {
    try {
      request(std::move(path), std::move(req));
    } catch (const Failure& e) {
      return e.what();
    }
    return "no failure";
  }
  OrderedJson rpcOn(const std::string& url, Json req) { return test::runSync(io, nodes.at(url)->rpc(std::move(req))); }
  // Counts attempts, not arrivals: a post that failed is included.
  std::size_t postsTo(const std::string& url) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(posts.begin(), posts.end(), [&](auto& p) { return p.first == url; }));
  }

  // Declared first, since the release timer below needs it when it is built.
  asio::io_context io;
  // Does not expire by itself in practice; cancelling it lets go every post that hangs on a silent
  // node at once.
  asio::steady_timer release{io, asio::steady_timer::time_point::max()};
  std::set<std::string> silent;
  // Shared by the nodes, so moving it ages what each of them holds by the same amount. Atomic
  // because nodes also read it from pool threads.
  std::atomic<std::int64_t> clock{START};
  std::map<std::string, std::unique_ptr<NodeCore>> nodes;
  std::set<std::string> down;
  std::string downText = "next hop failed";
  // Guards posts and hops, which a node's copies may append to from several threads.
  std::mutex mutex;
  std::vector<std::pair<std::string, Bytes>> posts;
  std::vector<unsigned> hops;  // the count each post told its node
};

const std::string A = "http://a.test", B = "http://b.test", C = "http://c.test", D = "http://d.test";

// Without a ts the request skips the check for staleness, and without a ttl it gets the default
// lifetime.
Json storeReq(const std::string& to, ByteView env) { return {{"m", "store"}, {"to", to}, {"data", b64(env)}}; }

TEST(HandleOnion, PacketsNotForThisNodeGetNoReply) {
  Net net;
  NodeCore& a = net.add(A);
  net.add(B);
  // An empty result means the node gave no answer at all, which differs from a sealed failure
  // frame.
  auto noReply = [&](Bytes blob) { return !test::runSync(net.io, a.handleOnion(std::move(blob))); };
  Built forB = onionBuild(net.path({B}), OrderedJson::parse(R"({"m":"store"})"));
  Built forA = onionBuild(net.path({A}), OrderedJson::parse(R"({"m":"store"})"));
  Bytes altered = forA.blob;
  // One changed bit at the end is enough for the seal to be refused, although the ephemeral key in
  // front is intact.
  altered.back() ^= 1;
  // A layer for this node whose plaintext is just a zero header length: an
  // empty header text, which is no JSON.
  EphemeralKey e = ephemeral();
  Bytes aPub = unhex(a.pub());
  OnionKeys k = onionKeys(dh(e.priv, aPub), e.pub, aPub);
  Bytes emptyHeader(e.pub.begin(), e.pub.end());
  Bytes sealed = seal(k.kReq, Bytes{0, 0});
  emptyHeader.insert(emptyHeader.end(), sealed.begin(), sealed.end());
  // Pins the shortest onion: a key and a sealed two-byte length with nothing after it. The case of
  // 61 bytes is one below it.
  ASSERT_EQ(emptyHeader.size(), MIN_ONION);
  Bytes overlong = emptyHeader;
  // The length claims five bytes while two follow it, so peeling must stop before it reads past
  // the plaintext.
  sealed = seal(k.kReq, Bytes{0, 5, '{', '}'});
  overlong.assign(e.pub.begin(), e.pub.end());
  overlong.insert(overlong.end(), sealed.begin(), sealed.end());

  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"61 bytes", Bytes(61, 7)},
      {"garbage", Bytes(5000, 0x42)},
      {"sealed for another node", forB.blob},
      {"one bit changed", altered},
      {"empty header text", emptyHeader},
      {"header length past the end", overlong},
      {"small-order ephemeral key", [&] { Bytes b = forA.blob; std::fill_n(b.begin(), 32, 0); return b; }()},
  };
  for (const auto& [name, blob] : cases) EXPECT_TRUE(noReply(blob)) << name;
  // The control: the same packet unaltered is answered, so the refusals above come from what each
  // case changed.
  EXPECT_FALSE(noReply(forA.blob));
}

TEST(HandleOnion, APathThatLoopsEndsAtItsThirdNode) {
  // Two nodes that know each other and a path bouncing between them, as long
  // as the body limit allows: the third node answers, whatever follows.
  Net net;
  net.add(A, {B});
  net.add(B, {A});
  std::vector<NodeEntry> loop;
  // Forty layers alternate between A and B. Each is well formed and names a known peer, so it is
  // the hop count that has to stop the packet.
  for (int i = 0; i < 40; ++i) loop.push_back(net.entry(i % 2 ? B : A));
  EXPECT_EQ(net.failureOf(loop, Json::parse(R"({"m":"stats"})")), "hop 3: too many hops");
  // Read before the second request below, because hops is not cleared and would then hold its
  // counts as well.
  EXPECT_EQ(net.hops, (std::vector<unsigned>{0, 1, 2})) << "the client's post, then one count more per node";
  // A client's three-node path still reaches its exit.
  loop.resize(3);
  // The shortened path is A, B, A. Its exit refuses the method as an ordinary reply, which shows
  // that the packet got through the hop check.
  EXPECT_EQ(net.request(loop, Json::parse(R"({"m":"stats"})")), Json::parse(R"({"ok":false,"error":"unknown method"})"));
}

TEST(HandleOnion, ThreeHopsThereAndBack) {
  Net net;
  net.add(A, {B});
  net.add(B, {C});
  net.add(C);
  Owner owner;
  // C is given no peers, so the exit has nobody to copy to and the message counts below come from
  // the path alone.
  Bytes env = envelope(600, 1);
  Json stored = net.request(net.path({A, B, C}), storeReq(owner.id, env));
  EXPECT_EQ(stored, Json::parse(R"({"ok":true,"h":")" + hex(sha256(env)) + "\"}"));
  EXPECT_EQ(net.nodes[C]->stats().messages, 1);
  // A passed the packet on without keeping the message.
  EXPECT_EQ(net.nodes[A]->stats().messages, 0);

  // The reply grows by 29 bytes per hop.
  Built b = onionBuild(net.path({A, B, C}), OrderedJson::parse(storeReq(owner.id, env).dump()));
  Bytes reply = *test::runSync(net.io, net.nodes[A]->handleOnion(b.blob));
  // Each of the three hops adds one frame byte and 28 bytes of sealing, so 3 * 29 = 87. The
  // request repeats the earlier store and must get a reply of the same length.
  EXPECT_EQ(reply.size(), compactJson(OrderedJson::parse(stored.dump())).size() + 87);
}

TEST(HandleOnion, FailuresComeBackFramedFromTheHopThatFailed) {
  Net net;
  net.add(A, {B});
  net.add(B, {C});
  net.add(C);
  // D exists, so a path can be built to it, but neither A nor B knows it as a peer.
  net.add(D);
  Json req = storeReq(account(1), envelope(377, 1));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<NodeEntry> path;
    std::string failure;
  };
  // The cases depend on their order: arrange changes the shared net and the change stays. B goes
  // down in the third case, stays down for the two on failure texts, and is back for the last.
  // There B's URL is paired with C's key, so B cannot open its layer and gives no reply, which A
  // reports as its own hop's failure.
  const std::vector<Case> cases = {
      {"next hop not a peer", [] {}, net.path({A, D}), "hop 1: unknown next hop"},
      {"second hop's next not a peer", [] {}, net.path({A, B, D}), "hop 2: unknown next hop"},
      {"forward fails", [&] { net.down = {B}; }, net.path({A, B}), "hop 1: next hop failed"},
      {"failure text cut to 80", [&] { net.downText = std::string(100, 'x'); }, net.path({A, B}),
       "hop 1: " + std::string(80, 'x')},
      {"empty failure text", [&] { net.downText = ""; }, net.path({A, B}), "hop 1: error"},
      {"next hop gives no reply", [&] { net.down.clear(); }, {net.entry(A), {B, net.entry(C).pub}},
       "hop 1: node 404"},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(net.failureOf(c.path, req), c.failure) << c.name;
  }
}

// Builds a one-layer blob with any header text and inner bytes.
Bytes layerWith(const NodeCore& node, const std::string& headerText, std::string_view inner) {
  // Does the work of onionWrap by hand, because that takes a JSON header and these tests need
  // headers of any text. The length is written high byte first, as onionPeel reads it.
  EphemeralKey e = ephemeral();
  Bytes pub = unhex(node.pub());
  OnionKeys k = onionKeys(dh(e.priv, pub), e.pub, pub);
  Bytes plain{static_cast<std::uint8_t>(headerText.size() >> 8), static_cast<std::uint8_t>(headerText.size())};
  plain.insert(plain.end(), headerText.begin(), headerText.end());
  plain.insert(plain.end(), inner.begin(), inner.end());
  Bytes blob(e.pub.begin(), e.pub.end());
  Bytes sealed = seal(k.kReq, plain);
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  // Keep the reply key next to the blob for the test to open the answer.
  blob.insert(blob.end(), k.kResp.begin(), k.kResp.end());
  // The last 32 bytes are not part of the packet: the caller has to cut them off before sending
  // the blob.
  return blob;
}

TEST(HandleOnion, HeadersAndInnerRequestsOfEveryShape) {
  Net net;
  NodeCore& a = net.add(A, {B});
  net.add(B);
  // Deep enough to show that handling the parsed request, and not just parsing it, copes with
  // nesting.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  struct Case {
    const char* name;
    std::string header;
    std::string inner;
    std::string frame;  // "0:" + reply text, or "1:" + failure text
  };
  // The cases separate three outcomes. A header that is JSON but names no next node makes this
  // node the exit, except null, which is a failure. A next that is present but unusable is an
  // unknown hop, not a last hop. Once the inner text parses, an unsuitable request is an ordinary
  // reply in frame 0, while unreadable JSON comes back as a failure in frame 1.
  const std::vector<Case> cases = {
      {"null header", "null", "{}", "1:bad onion header"},
      {"number header is a last hop", "5", R"({"m":"x"})", R"(0:{"ok":false,"error":"unknown method"})"},
      {"list header is a last hop", "[1]", "null", R"(0:{"ok":false,"error":"bad request"})"},
      {"empty next is no next hop", R"({"next":""})", "5", "1:unknown next hop"},
      {"next that is no text", R"({"next":5})", "{}", "1:unknown next hop"},
      {"inner not JSON", "{}", "{\"m\":", "1:bad json"},
      {"inner empty", "{}", "", "1:bad json"},
      {"inner a list", "{}", R"(["store"])", R"(0:{"ok":false,"error":"unknown method"})"},
      {"inner m stats", "{}", R"({"m":"stats"})", R"(0:{"ok":false,"error":"unknown method"})"},
      {"inner 10,000 deep", "{}", deep, R"(0:{"ok":false,"error":"unknown method"})"},
      {"inner a text", "{}", R"("store")", R"(0:{"ok":false,"error":"bad request"})"},
      {"inner true", "{}", "true", R"(0:{"ok":false,"error":"bad request"})"},
  };
  for (const auto& c : cases) {
    Bytes blob = layerWith(a, c.header, c.inner);
    Key32 kResp;
    // Takes the reply key off the end, then shortens the blob to the packet that is really sent.
    std::copy(blob.end() - 32, blob.end(), kResp.begin());
    blob.resize(blob.size() - 32);
    auto reply = test::runSync(net.io, a.handleOnion(blob));
    ASSERT_TRUE(reply) << c.name;
    // Failures are sealed with the reply key just as replies are, so both open here and the first
    // byte tells them apart.
    Bytes frame = open(kResp, *reply);
    ASSERT_FALSE(frame.empty());
    std::string got = std::to_string(frame[0]) + ":" + std::string(frame.begin() + 1, frame.end());
    EXPECT_EQ(got, c.frame) << c.name;
  }
}

TEST(Rpc, RequestsThatAreNotObjectsOrKnownMethods) {
  test::NodeFixture f;
  // Lists count as objects here, as in JavaScript: they have no method and so get "unknown
  // method", while null, numbers, booleans and texts are bad requests. A store inside a list is
  // not unwrapped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "bad request"},         {"5", "bad request"},      {"\"retrieve\"", "bad request"},
      {"false", "bad request"},        {"[]", "unknown method"},  {R"({"m":"stats"})", "unknown method"},
      {"{}", "unknown method"},        {R"({"m":5})", "unknown method"},
      {R"([{"m":"store"}])", "unknown method"},
  };
  for (const auto& [text, error] : cases) {
    OrderedJson r = f.rpc(Json::parse(text));
    EXPECT_EQ(r, OrderedJson({{"ok", false}, {"error", error}})) << text;
  }
}

TEST(CheckAuth, OnlyTheOwnerWithinTheWindow) {
  test::NodeFixture f;
  Owner owner, other;
  // Signs with the owner's key for the owner's id; the cases below then change one thing after the
  // signing, so the tag no longer fits the request.
  auto signedAt = [&](const std::string& m, std::int64_t ts) { return f.owned(m, owner.keys.priv, owner.id, ts); };
  struct Case {
    const char* name;
    Json req;
    bool ok;
  };
  const std::int64_t now = START;
  // Signed as a retrieve and renamed afterwards, which shows that the tag covers the method.
  Json wrongMethod = signedAt("retrieve", now);
  wrongMethod["m"] = "delete";
  Json otherKey = f.owned("retrieve", other.keys.priv, owner.id, now);
  Json shifted = signedAt("retrieve", now);
  // A single millisecond keeps the time well inside the window, so the refusal has to come from
  // the tag.
  shifted["ts"] = now + 1;
  Json textTs = signedAt("retrieve", now);
  // The same digits as a text: the type of ts matters, not just its value.
  textTs["ts"] = std::to_string(now);
  Json upper = signedAt("retrieve", now);
  upper["id"] = [&] { std::string s = owner.id; for (auto& c : s) c = static_cast<char>(std::toupper(c)); return s; }();
  Json badB64 = signedAt("retrieve", now);
  badB64["auth"] = "!!!!";
  Json shortTag = signedAt("retrieve", now);
  // Forty Base64 characters decode to 30 bytes, two short of a whole tag.
  shortTag["auth"] = shortTag["auth"].get<std::string>().substr(0, 40);
  Json numberAuth = signedAt("retrieve", now);
  numberAuth["auth"] = 5;
  Json unpadded = signedAt("retrieve", now);
  // A 32-byte tag takes 43 characters and one of padding, so this removes the padding and no data.
  // It is the one altered request that must pass.
  unpadded["auth"] = unpadded["auth"].get<std::string>().substr(0, 43);
  Json smallOrder = {{"m", "retrieve"}, {"id", std::string(64, '0')}, {"ts", now}, {"auth", b64(Bytes(32, 0))}};
  // The window includes its ends: exactly 300000 ms to either side passes, and 360000 ms does not.
  const std::vector<Case> cases = {
      {"retrieve now", signedAt("retrieve", now), true},
      {"delete now", signedAt("delete", now), true},
      {"5 minutes behind", signedAt("retrieve", now - 300000), true},
      {"5 minutes ahead", signedAt("retrieve", now + 300000), true},
      {"6 minutes behind", signedAt("retrieve", now - 360000), false},
      {"6 minutes ahead", signedAt("delete", now + 360000), false},
      {"retrieve's tag on a delete", wrongMethod, false},
      {"another account's key", otherKey, false},
      {"tag for ts, sent with ts + 1", shifted, false},
      {"ts as text", textTs, false},
      {"upper-case id", upper, false},
      {"auth not Base64", badB64, false},
      {"auth 30 bytes", shortTag, false},
      {"auth a number", numberAuth, false},
      {"auth without padding", unpadded, true},
      {"degenerate account key", smallOrder, false},
      {"not an object", Json::array(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.node->checkAuth(c.req), c.ok) << c.name;
    // Requests that name retrieve also go through rpc, which must agree with checkAuth and give
    // the same error for every reason, so the caller cannot tell which check failed.
    if (c.req.is_object() && c.req.contains("m") && c.req["m"] == "retrieve") {
      OrderedJson r = f.rpc(c.req);
      EXPECT_EQ(r["ok"].get<bool>(), c.ok) << c.name;
      if (!c.ok) EXPECT_EQ(r["error"], "unauthorized") << c.name;
    }
  }
}

TEST(Peers, DirectoryOrderAndWhatSetPeerIgnores) {
  Net net;
  NodeCore& a = net.add(A);
  // Each key is 64 lower-case hex digits, the form that setPeer accepts; they need not belong to a
  // real node.
  std::string kb(64, 'b'), kc(64, 'c'), kb2(64, 'd');
  // Peers come in URL order, whatever order they answered in.
  a.setPeer(C, kc);
  a.setPeer(B, kb);
  // A second key for the same URL replaces the first, so the listing below must show kb2 for B.
  // The three calls after it leave no trace.
  a.setPeer(B, kb2);
  a.setPeer(A, kc);                            // its own URL
  a.setPeer(D, std::string(64, 'E'));          // upper-case key
  a.setPeer(D, std::string(63, 'e'));          // short key
  EXPECT_EQ(a.directoryJson(), R"([{"url":"http://a.test","pub":")" + a.pub() + R"(","instance":")" + a.instance() +
                                   R"("},{"url":"http://b.test","pub":")" + kb2 +
                                   R"("},{"url":"http://c.test","pub":")" + kc + R"("}])");
}

TEST(Peers, TheOwnEntryListsAnInstanceNewOnEveryStart) {
  const auto start = [] {
    NodeOptions o;
    o.url = A;
    o.keyRaw.emplace();
    // A fixed raw key gives both nodes the same public key, so the instance is what tells the two
    // starts apart.
    o.keyRaw->fill(7);
    auto node = std::make_unique<NodeCore>(std::move(o));
    node->init();
    return node;
  };
  auto first = start(), again = start();
  first->setPeer(B, std::string(64, 'b'));
  const auto dir = Json::parse(first->directoryJson());
  EXPECT_EQ(first->pub(), again->pub());
  EXPECT_EQ(dir[0]["instance"], first->instance());
  EXPECT_EQ(first->instance().size(), 2 * INSTANCE_BYTES);
  EXPECT_NE(first->instance(), again->instance());
  EXPECT_FALSE(dir[1].contains("instance")) << "a node speaks for its own start only";
}

TEST(Peers, AFullDirectoryTakesNoNewNode) {
  Net net;
  NodeCore& a = net.add(A);
  auto peerUrl = [](std::size_t i) { return "http://n" + std::to_string(i) + ".test"; };
  // Offers one peer too many, since the node's own entry takes a place: in a directory of 10, nine
  // peers fit and the tenth is refused.
  for (std::size_t i = 0; i < MAX_DIRECTORY; ++i) a.setPeer(peerUrl(i), std::string(64, 'b'));
  EXPECT_EQ(a.directory().size(), MAX_DIRECTORY);
  EXPECT_FALSE(a.listsPeer(peerUrl(MAX_DIRECTORY - 1)));
  // A listed node still gets its new key, and a place freed is taken again.
  a.setPeer(peerUrl(0), std::string(64, 'c'));
  // Index 0 is the node itself and the peers follow in URL order, so n0 is at index 1.
  EXPECT_EQ(a.directory()[1].pub, std::string(64, 'c'));
  a.dropPeer(peerUrl(1));
  a.setPeer(peerUrl(MAX_DIRECTORY - 1), std::string(64, 'b'));
  EXPECT_TRUE(a.listsPeer(peerUrl(MAX_DIRECTORY - 1)));
  EXPECT_EQ(a.directory().size(), MAX_DIRECTORY);
}

TEST(Peers, StrikesInARow) {
  Net net;
  NodeCore& a = net.add(A);
  // Two entries are the node itself and B.
  auto listed = [&] { return a.directory().size() == 2; };
  a.setPeer(B, std::string(64, 'b'));
  struct Step {
    const char* action;
    bool listedAfter;
  };
  // Two misses leave B listed and the set clears them, so the next two count from zero again and
  // the third removes it. A drop needs no strikes.
  const std::vector<Step> steps = {{"miss", true}, {"miss", true}, {"set", true}, {"miss", true},
                                   {"miss", true}, {"miss", false}, {"set", true}, {"drop", false}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string act = steps[i].action;
    if (act == "miss") a.missPeer(B);
    if (act == "set") a.setPeer(B, std::string(64, 'b'));
    if (act == "drop") a.dropPeer(B);
    EXPECT_EQ(listed(), steps[i].listedAfter) << "step " << i << " " << act;
  }
}

TEST(Peers, WhereAPacketMayGo) {
  Net net;
  NodeCore& a = net.add(A, {B, "", A});  // the empty and own URLs are not peers
  net.add(B);
  net.add(C);
  // The same message is sent each time; a node that has it already still answers ok, so the result
  // shows just whether the packet got there.
  Json req = storeReq(account(1), envelope(377, 1));
  // A configured peer dropped after three failed checks is still a next hop.
  a.setPeer(B, net.nodes[B]->pub());
  // Three misses take B out of the directory, but its configured URL is kept apart from the listed
  // peers and still permits forwarding.
  for (int i = 0; i < 3; ++i) a.missPeer(B);
  EXPECT_EQ(a.directory().size(), 1u);
  EXPECT_TRUE(net.request(net.path({A, B}), req)["ok"].get<bool>());
  // A peer known only from its checks is a next hop until it is dropped.
  a.setPeer(C, net.nodes[C]->pub());
  EXPECT_TRUE(net.request(net.path({A, C}), req)["ok"].get<bool>());
  a.dropPeer(C);
  EXPECT_EQ(net.failureOf(net.path({A, C}), req), "hop 1: unknown next hop");
  // A node's own URL is neither allowed nor listed, so a path cannot send a packet from A straight
  // back to A.
  EXPECT_EQ(net.failureOf(net.path({A, A}), req), "hop 1: unknown next hop");
}

TEST(Replicate, CopiesGoToTheRestOfTheSwarmOnce) {
  Net net;
  for (const auto& u : {A, B, C, D}) net.add(u);
  net.meshPeers();
  // An account whose swarm holds A, so that A copies to exactly one member.
  std::string id;
  std::vector<NodeEntry> swarm;
  // Swarms hold two of the four nodes, so counting up soon finds one with A in it. The search has
  // no other end.
  for (std::uint32_t n = 0;; ++n) {
    swarm = swarmFor(account(n), net.nodes[A]->directory(), 2);
    if (swarm[0].url == A || swarm[1].url == A) {
      id = account(n);
      break;
    }
  }
  std::string other = swarm[0].url == A ? swarm[1].url : swarm[0].url;
  Bytes env = envelope(377, 1);
  Json req = storeReq(id, env);
  req["ts"] = START;
  req["ttl"] = 600;
  EXPECT_TRUE(net.request(net.path({A}), req)["ok"].get<bool>());
  EXPECT_EQ(net.postsTo(other), 1u);
  EXPECT_EQ(net.nodes[other]->stats().messages, 1);
  Digest d = sha256(env);
  AccountKey key;
  unhexInto(id, key);
  // Both nodes read the same unmoved clock, so 600 seconds from START is exactly 600000 ms on the
  // copy as well.
  EXPECT_EQ(net.nodes[other]->store().expiryOf(key, d), START + 600000) << "the copy keeps the ttl";
  std::size_t total = net.posts.size();
  // A duplicate store and a copy received copy nothing further.
  net.request(net.path({A}), req);
  // The single new post is the client's own.
  EXPECT_EQ(net.posts.size(), total + 1);
  // Has to come before the second message, which is stored on a node outside the swarm and would
  // break these zeros.
  for (const auto& u : {A, B, C, D})
    if (u != A && u != other) EXPECT_EQ(net.nodes[u]->stats().messages, 0) << u;

  // A node outside the swarm copies to both members.
  std::string outside;
  for (const auto& u : {B, C, D})
    if (u != other) outside = u;
  Bytes env2 = envelope(377, 2);
  net.request(net.path({outside}), storeReq(id, env2));
  // The first message and the copy of the second make two on each member, although neither of them
  // took the second from the client.
  EXPECT_EQ(net.nodes[A]->stats().messages, 2);
  EXPECT_EQ(net.nodes[other]->stats().messages, 2);
}

TEST(Replicate, ANodeAloneCopiesNothingAndFailedCopiesAreIgnored) {
  Net net;
  net.add(A);
  EXPECT_TRUE(net.request(net.path({A}), storeReq(account(1), envelope(377, 1)))["ok"].get<bool>());
  // Counted before B joins, while A knows no peers and so has no swarm to copy to.
  EXPECT_EQ(net.posts.size(), 1u) << "only the client's own post";

  net.add(B);
  net.nodes[A]->setPeer(B, net.nodes[B]->pub());
  net.down = {B};
  EXPECT_TRUE(net.request(net.path({A}), storeReq(account(1), envelope(377, 2)))["ok"].get<bool>());
  EXPECT_EQ(net.nodes[A]->stats().messages, 2);
  // The attempt is counted though it failed, which shows that A tried to copy and still answered
  // the client with ok.
  EXPECT_EQ(net.postsTo(B), 1u);
}

TEST(Replicate, CopiesToASilentMemberAreBoundedAndTheRestWaitForASlot) {
  Net net;
  net.add(A);
  net.add(B);
  net.meshPeers();
  net.silent = {B};
  // Every swarm of two holds both nodes, so every store copies to B.
  const std::uint32_t stores = 3 * MAX_COPIES_IN_FLIGHT;
  for (std::uint32_t i = 0; i < stores; ++i)
    asio::co_spawn(net.io, net.nodes[A]->rpc(storeReq(account(i), envelope(377, i))), asio::detached);
  net.io.restart();
  // Polling runs what is ready and returns, where run would block on the copies that hang. The
  // loop ends when nothing is ready, and the limit on rounds keeps a fault from spinning for ever.
  for (int round = 0; round < 100'000 && net.io.poll() > 0; ++round) {
  }
  EXPECT_EQ(net.nodes[A]->stats().messages, stores) << "every store answered while copies hang";
  EXPECT_EQ(net.postsTo(B), MAX_COPIES_IN_FLIGHT) << "the rest wait";
  // One of the waiting ones was fetched and deleted meanwhile: it is not sent.
  AccountKey gone;
  unhexInto(account(stores - 1), gone);
  const Digest goneHash = sha256(envelope(377, stores - 1));
  // The last account's message was stored after the slots were used up, so its copy is still in
  // the queue and only the box and hash are waiting, not the data.
  net.nodes[A]->store().drop(gone, goneHash);
  net.nodes[A]->store().closeBox(gone);
  // Once the member's exchanges end (here they fail), the waiting copies go.
  net.silent.clear();
  net.release.cancel();
  // A context that has run out of work has to be restarted before it runs again. This time run
  // returns by itself, because no copy hangs any more.
  net.io.restart();
  net.io.run();
  // With 4 slots there would be 12 stores: 4 posts that hang and fail, then 7 of the 8 waiting, as
  // one was deleted. That makes 11 posts and 7 arrivals.
  EXPECT_EQ(net.postsTo(B), stores - 1);
  EXPECT_EQ(net.nodes[B]->stats().messages, stores - MAX_COPIES_IN_FLIGHT - 1) << "every waiting copy arrived";
  EXPECT_EQ(net.nodes[B]->store().expiryOf(gone, goneHash), -1);
}

TEST(CopySlots, BeyondTheSlotsCopiesWaitInOrderAndBeyondTheQueueTheyAreRefused) {
  // Two copies at a time to a member, and three more in its queue.
  CopySlots slots(2, 3);
  std::vector<CopySlots::Slot> taken;
  // Each slot is held by the vector; destroying one gives it back, which pop_back does below.
  for (int i = 0; i < 2; ++i) taken.push_back(std::move(*slots.take(B)));
  EXPECT_FALSE(slots.take(B));
  EXPECT_FALSE(slots.next(B)) << "nothing waits";
  const auto waiting = [](std::uint8_t n) { return CopySlots::Waiting{test::accountKey(n), sha256(envelope(377, n))}; };
  for (std::uint8_t n = 1; n <= 3; ++n) EXPECT_TRUE(slots.wait(B, waiting(n)));
  EXPECT_FALSE(slots.wait(B, waiting(4))) << "the queue is full";
  EXPECT_TRUE(slots.wait(C, waiting(5))) << "each member has its own";
  // Copies wait now, but both slots are still taken, so next must leave the queue as it is.
  EXPECT_FALSE(slots.next(B)) << "no slot free";
  taken.pop_back();
  auto next = slots.next(B);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->copy.box, test::accountKey(1)) << "oldest first";
  // One slot is still in the vector and the other moved into next, so the freed slot was not open
  // to anyone in between.
  EXPECT_EQ(slots.inFlight(B), 2u) << "it holds the slot that freed";
  EXPECT_EQ(slots.waiting(B), 2u);
  const auto members = slots.waitedFor();
  // C is listed although none of its slots was ever taken: waiting is enough. The sets make the
  // comparison independent of order.
  EXPECT_EQ(std::set<std::string>(members.begin(), members.end()), (std::set<std::string>{B, C}));
}

TEST(Replicate, TheCopyCarriesNoTsAndIsNotCopiedFurther) {
  Net net;
  net.add(A);
  net.add(B);
  net.meshPeers();
  std::string spaced = b64(envelope(377, 3));
  // A line break inside the Base64 text must not change the message: the hash is taken over the
  // decoded bytes, so both forms name the same one.
  spaced.insert(10, "\n");
  // A ts an hour old: the receiver would call the copy stale if it carried it.
  Json req = {{"m", "store"}, {"to", account(7)}, {"data", spaced}, {"ts", START - 3600000}, {"ttl", "90"}};
  // Calls the copying directly, without storing on A first, so the old ts is not refused before
  // the copy is made.
  test::runSync(net.io, net.nodes[A]->replicate(req));
  EXPECT_EQ(net.postsTo(B), 1u);
  EXPECT_EQ(net.postsTo(A), 0u) << "a copy is not copied again";
  EXPECT_EQ(net.nodes[B]->stats().messages, 1);
  AccountKey key;
  unhexInto(account(7), key);
  // The lifetime was sent as the text "90" and still counts as 90 seconds, or 90000 ms.
  EXPECT_EQ(net.nodes[B]->store().expiryOf(key, sha256(unb64(spaced))), START + 90000);
}

TEST(Peers, SetPeerSaysWhenAPeerComesBack) {
  Net net;
  NodeCore& a = net.add(A);
  const std::string kb(64, 'b'), kb2(64, 'd');
  struct Step {
    const char* action;
    const std::string* key;
    bool back;
  };
  // Each step that follows a drop (also after three strikes) or a new key
  // may find a peer that lost what it held; a failed check cleared by an
  // answer is no absence.
  const std::vector<Step> steps = {{"set", &kb, true},       {"set", &kb, false},      {"miss", nullptr, false},
                                   {"set", &kb, false},      {"set", &kb2, true},      {"miss", nullptr, false},
                                   {"miss", nullptr, false}, {"miss", nullptr, false}, {"set", &kb2, true},
                                   {"drop", nullptr, false}, {"set", &kb2, true},      {"self", &kb, false}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string act = steps[i].action;
    bool back = false;
    if (act == "set") back = a.setPeer(B, *steps[i].key);
    if (act == "self") back = a.setPeer(A, *steps[i].key);
    if (act == "miss") a.missPeer(B);
    if (act == "drop") a.dropPeer(B);
    EXPECT_EQ(back, steps[i].back) << "step " << i << " " << act;
  }
}

// The first account, counting up from `from`, whose swarm by A's directory
// satisfies `wanted`.
std::string accountWhere(Net& net, std::uint32_t from, auto wanted) {
  // Swarms follow from A's directory, so the nodes have to be meshed before an account is chosen.
  // If no account fits, the throw ends the test instead of letting it go on with a wrong one.
  for (std::uint32_t n = from; n < from + 10'000; ++n)
    if (wanted(swarmFor(account(n), net.nodes[A]->directory(), 2))) return account(n);
  throw std::runtime_error("no such account");
}

bool holds(const std::vector<NodeEntry>& swarm, const std::string& url) {
  return std::any_of(swarm.begin(), swarm.end(), [&](const NodeEntry& e) { return e.url == url; });
}

// Runs one hand-over to its end and returns its counts. An empty onlyTo addresses the whole swarm
// of each message, and a URL limits the sending to that peer.
std::shared_ptr<CopyCount> copyHeld(Net& net, const std::string& url, std::string onlyTo, std::size_t parallel) {
  auto count = std::make_shared<CopyCount>();
  test::runSync(net.io, net.nodes[url]->copyHeld(std::move(onlyTo), parallel, count));
  return count;
}

TEST(CopyHeld, EveryMessageGoesToTheRestOfItsSwarmWithTheLifetimeItHasLeft) {
  Net net;
  for (const auto& u : {A, B, C, D}) net.add(u);
  net.meshPeers();
  const std::string withA = accountWhere(net, 0, [](const auto& s) { return holds(s, A); });
  // A holds this account's messages without belonging to its swarm, so each has to go to two
  // members, not one.
  const std::string withoutA = accountWhere(net, 0, [](const auto& s) { return !holds(s, A); });
  struct Held {
    std::string to;
    std::uint32_t tag;
    int ttl;
    bool copied;  // too little left: the receiver would lengthen it
  };
  const std::vector<Held> held = {{withA, 1, 600, true},   {withA, 2, 3600, true}, {withoutA, 3, 600, true},
                                  {withA, 4, 61, false},   {withoutA, 5, 60, false}};
  // Marked as replicas, so A stores them without sending copies, and the hand-over starts with the
  // other nodes empty.
  for (const auto& h : held)
    net.request(net.path({A}), {{"m", "store"}, {"to", h.to}, {"data", b64(envelope(377, h.tag))},
                                {"ttl", h.ttl}, {"replica", true}});
  ASSERT_EQ(net.posts.size(), held.size()) << "copies of copies are not sent";
  // Time passes so that the two shortest lifetimes fall too low. For 61 seconds, 59.5 are left,
  // which is cut to 59; for 60 seconds it is 58. Both are under the least a store may have.
  net.clock += 1'500;

  auto count = copyHeld(net, A, "", 2);
  // Counts messages, not copies: the one from outside A's swarm goes to two nodes and counts once,
  // and the two with too little time left are not counted at all.
  EXPECT_EQ(count->held.load(), 3u);
  EXPECT_EQ(count->handed.load(), 3u);
  EXPECT_EQ(count->failed.load(), 0u);
  for (const auto& h : held) {
    auto swarm = swarmFor(h.to, net.nodes[A]->directory(), 2);
    AccountKey key;
    unhexInto(h.to, key);
    const Digest d = sha256(envelope(377, h.tag));
    const std::int64_t own = net.nodes[A]->store().expiryOf(key, d);
    for (const auto& u : {B, C, D}) {
      const std::int64_t exp = net.nodes[u]->store().expiryOf(key, d);
      if (!h.copied || !holds(swarm, u)) {
        // -1 is how the store says that it does not hold the message.
        EXPECT_EQ(exp, -1) << h.tag << " on " << u;
        continue;
      }
      EXPECT_LE(exp, own) << h.tag << " on " << u << ": a copy never outlives the original";
      // Just the part below a whole second is lost. Of 600 seconds 598.5 are left and 598 are
      // sent, so the copy expires 500 ms before the original.
      EXPECT_GT(exp, own - 1'000) << h.tag << " on " << u;
    }
  }
}

TEST(CopyHeld, ToOnePeerOnlyWhatItAndThisNodeHoldTogether) {
  Net net;
  for (const auto& u : {A, B, C, D}) net.add(u);
  net.meshPeers();
  // A swarm has two members, so this account's is exactly A and B, and the next one's is exactly A
  // and C.
  const std::string withB = accountWhere(net, 0, [](const auto& s) { return holds(s, A) && holds(s, B); });
  const std::string withC = accountWhere(net, 0, [](const auto& s) { return holds(s, A) && holds(s, C); });
  // Held by A outside its swarm: a member may have been emptied by its owner.
  const std::string stray = accountWhere(net, 0, [](const auto& s) { return !holds(s, A) && holds(s, B); });
  for (const auto& [to, tag] : {std::pair{withB, 1u}, std::pair{withC, 2u}, std::pair{stray, 3u}})
    net.request(net.path({A}), {{"m", "store"}, {"to", to}, {"data", b64(envelope(377, tag))}, {"replica", true}});

  // One of three goes: C's message is not for B, and the stray is held back because A is not in
  // its swarm.
  EXPECT_EQ(copyHeld(net, A, B, 1)->handed.load(), 1u);
  EXPECT_EQ(net.nodes[B]->stats().messages, 1);
  EXPECT_EQ(net.nodes[C]->stats().messages, 0);
  EXPECT_EQ(copyHeld(net, A, B, 1)->handed.load(), 0u) << "what the peer holds already is not sent again";

  // Stopping, A hands over everything, the stray too.
  auto count = copyHeld(net, A, "", 3);
  // The message that B received earlier counts as handed too: what matters is that a partner has
  // it, not that it was sent this time.
  EXPECT_EQ(count->handed.load(), 3u);
  // B now has its shared message and the stray; the repeated hand-over added no second copy.
  EXPECT_EQ(net.nodes[B]->stats().messages, 2) << "a copy already held is kept once";
}

// What a stop hands over, where, and how it is counted, for partners that
// are up, down or both.
TEST(CopyHeld, AStopSendsOnlyWhatPartnersLackAndAShareOfOneThatIsDownToTheNextNode) {
  struct Case {
    const char* name;
    std::set<std::string> down;
    // When true, each message is also stored on the other member of its swarm before the hand-over
    // starts.
    bool partnersHoldAll;
    std::size_t failed;
  };
  const Case cases[] = {
      {"partners hold everything already", {}, true, 0},
      {"partners hold nothing", {}, false, 0},
      {"one partner down", {C}, false, 0},
      {"every other node down", {B, C, D}, false, 40},
  };
  for (const auto& c : cases) {
    Net net;
    for (const auto& u : {A, B, C, D}) net.add(u);
    net.meshPeers();
    constexpr std::uint32_t HELD = 40;
    for (std::uint32_t i = 0; i < HELD; ++i) {
      const Json req = {{"m", "store"}, {"to", account(i)}, {"data", b64(envelope(377, i))}, {"replica", true}};
      net.request(net.path({A}), req);
      if (!c.partnersHoldAll) continue;
      // Swarms are taken from the full directory, A included, so this fills the very partners that
      // A will ask.
      for (const auto& m : swarmFor(account(i), net.nodes[A]->directory(), 2))
        if (m.url != A) net.request(net.path({m.url}), req);
    }
    // Set after the messages are in place, as storing them on the partners needs every node up.
    net.down = c.down;
    const std::size_t before = net.posts.size();

    auto count = copyHeld(net, A, "", 2);
    EXPECT_EQ(count->held.load(), HELD) << c.name;
    // A message fails only when no other node takes it, so with C alone down the count stays at
    // zero and with all three down it is the full 40.
    EXPECT_EQ(count->failed.load(), c.failed) << c.name;
    EXPECT_EQ(count->handed.load(), HELD - c.failed) << c.name;
    // Three partners can be asked once each, which leaves no room for a single copy.
    if (c.partnersHoldAll) EXPECT_LE(net.posts.size() - before, 3u) << c.name << ": one inventory per partner";
    // Skipped when the hand-over failed, since then there is no node left to look on.
    for (std::uint32_t i = 0; i < HELD && c.failed == 0; ++i) {
      AccountKey key;
      unhexInto(account(i), key);
      const Digest d = sha256(envelope(377, i));
      // The swarm the apps will use once A is gone: with C down, the next node.
      std::vector<NodeEntry> rest;
      for (const auto& e : net.nodes[A]->directory())
        if (e.url != A && !c.down.count(e.url)) rest.push_back(e);
      // Asks for the first node of the remaining ranking, which is where a message must be found
      // even if its old partner was down.
      for (const auto& m : swarmFor(account(i), rest, 1))
        EXPECT_NE(net.nodes[m.url]->store().expiryOf(key, d), -1) << c.name << ": message " << i << " on " << m.url;
    }
  }
}

TEST(Inventory, OnlyAPeerThatProvesItsKeyLearnsWhatIsMissing) {
  Net net;
  for (const auto& u : {A, B, C}) net.add(u);
  net.nodes[A]->setPeer(B, net.nodes[B]->pub());
  net.nodes[B]->setPeer(A, net.nodes[A]->pub());
  const Bytes held = envelope(377, 1), other = envelope(377, 2);
  net.request(net.path({B}), {{"m", "store"}, {"to", account(1)}, {"data", b64(held)}, {"replica", true}});
  // B holds just the first message of box 1, so a peer that was let in would learn that the other
  // two are missing. The refusals below must not reveal this.
  const std::vector<InventoryBox> slice = {{test::accountKey(1), {sha256(held), sha256(other)}},
                                           {test::accountKey(2), {sha256(other)}}};
  const auto bPub = unhex(net.nodes[B]->pub());
  const auto ask = [&](const PrivateKey& key, const std::string& pub, std::int64_t ts) {
    return Json::parse(inventoryRequest(key, pub, bPub, ts, slice).dump());
  };
  const Owner stranger;
  // Claims A's public key but is made with the stranger's private key. A is a listed peer of B, so
  // the refusal has to come from the proof and not from the directory.
  Json forged = ask(stranger.keys.priv, net.nodes[A]->pub(), START);
  struct Case {
    const char* name;
    Json req;
    Json answer;
  };
  // A's own key is not at hand here: its requests are made through A.
  const Case cases[] = {
      {"a stranger's key", ask(stranger.keys.priv, stranger.id, START),
       {{"ok", false}, {"error", "unauthorized"}}},
      {"a peer's key without its private key", forged, {{"ok", false}, {"error", "unauthorized"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Json::parse(net.rpcOn(B, c.req).dump()), c.answer) << c.name;

  // Through A's own hand-over to B: B lacks all but the message it holds.
  for (const auto& [to, env] : {std::pair{1u, held}, std::pair{1u, other}, std::pair{2u, other}})
    net.request(net.path({A}), {{"m", "store"}, {"to", account(to)}, {"data", b64(env)}, {"replica", true}});
  // Taken after B's own message was stored, so that post is left out of the difference.
  const std::size_t before = net.postsTo(B);
  auto count = copyHeld(net, A, "", 1);
  // Three are counted as handed though two were sent, because B's inventory answer accounts for
  // the third.
  EXPECT_EQ(count->handed.load(), 3u);
  EXPECT_EQ(net.postsTo(B) - before, 3u) << "one inventory, two copies";
  EXPECT_EQ(net.nodes[B]->stats().messages, 3);
}

TEST(SwarmRanking, AgreesWithSwarmForOverOneSnapshot) {
  std::vector<NodeEntry> nodes;
  // The keys are random, so each run compares other rankings.
  for (int i = 0; i < 9; ++i) nodes.push_back({"http://n" + std::to_string(i) + ".test", hex(ephemeral().pub)});
  // Equal keys rank equally for every account, so both methods must settle the tie in the same way
  // or the comparison fails.
  nodes.push_back({"http://twin.test", nodes[3].pub});  // a tie, broken by order
  const SwarmRanking ranking(nodes);
  std::vector<bool> skip(nodes.size(), false);
  // Skipping nodes must give the same result as ranking a list without them, though the indexes
  // returned still refer to the full list.
  skip[2] = skip[5] = true;
  std::vector<NodeEntry> kept;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!skip[i]) kept.push_back(nodes[i]);
  for (std::uint32_t n = 0; n < 300; ++n) {
    const auto id = test::accountKey(n);
    for (std::size_t k : {1u, 2u, 3u}) {
      const auto expected = swarmFor(account(n), nodes, k);
      const auto got = ranking.first(id, k);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t j = 0; j < got.size(); ++j) EXPECT_EQ(nodes[got[j]].url, expected[j].url) << n << " k " << k;
      const auto expectedKept = swarmFor(account(n), kept, k);
      const auto gotKept = ranking.first(id, k, skip);
      for (std::size_t j = 0; j < gotKept.size(); ++j) EXPECT_EQ(nodes[gotKept[j]].url, expectedKept[j].url);
      // The pairs include nodes 3 and 9, which share a key, and node 9 with itself. For k = 1 two
      // different nodes cannot both be first, but a node paired with itself can.
      for (std::size_t a : {0u, 3u, 9u})
        for (std::size_t b : {1u, 9u}) {
          const bool both = holds(expected, nodes[a].url) && holds(expected, nodes[b].url);
          EXPECT_EQ(ranking.together(id, a, b, k), both) << n << " k " << k << " " << a << "," << b;
        }
    }
  }
}

TEST(Concurrency, ManyThreadsOnOneNode) {
  Net net;
  NodeCore& a = net.add(A);
  net.add(B);
  a.setPeer(B, net.nodes[B]->pub());
  Owner owner;
  constexpr int THREADS = 4, PER_THREAD = 150;
  std::vector<Bytes> blobs;
  // Of the 600 requests every third is a retrieve for the owner. The stores go to the owner for
  // odd i and to separate accounts for even i, so one box is contended while others come and go.
  for (int i = 0; i < THREADS * PER_THREAD; ++i) {
    Json req = i % 3 == 2 ? test::signedRequest("retrieve", owner.keys.priv, a.pub(), owner.id, START)
                          : storeReq(i % 2 ? owner.id : account(static_cast<std::uint32_t>(i)),
                                     envelope(377, static_cast<std::uint32_t>(i)));
    // Building comes before the pool starts, so that the threads spend their time handling packets
    // and not preparing them.
    blobs.push_back(onionBuild(net.path({A}), OrderedJson::parse(req.dump())).blob);
  }
  asio::thread_pool pool(THREADS);
  std::atomic<int> answered{0};
  for (auto& blob : blobs)
    asio::co_spawn(pool, a.handleOnion(std::move(blob)), [&](std::exception_ptr e, std::optional<Bytes> r) {
      // An answer with an error counts as well: the test asks that no request throws or goes
      // unanswered, not that each succeeds.
      if (!e && r) ++answered;
    });
  std::thread side([&] {
    for (int i = 0; i < 200; ++i) {
      a.sweep();
      a.stats();
      // C is listed but does not exist in the net, so swarms change during the run and copies to C
      // fail. Each set clears the miss before it, so the strikes do not add up.
      a.setPeer(C, std::string(64, 'c'));
      a.directoryJson();
      a.missPeer(C);
    }
  });
  side.join();
  // Returns once the pool has no work left, copies still under way included, so the store is
  // checked below with no other thread using it.
  pool.join();
  EXPECT_EQ(answered.load(), THREADS * PER_THREAD);
  a.store().checkInvariants();
}

}  // namespace
}  // namespace relayd
