// relayd held to the page's bytes: the shared vectors under tests/vectors,
// read as they are, and a file of relayd's own replies for the page to open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "relayd/auth_swarm.hpp"
#include "relayd/limits.hpp"
#include "relayd/mailbox_store.hpp"
#include "relayd/store_request.hpp"
#include "relayd/node_core.hpp"
#include "node_fixture.hpp"
#include "relayd/onion.hpp"
#include "support.hpp"

namespace relayd {
namespace {

using test::vh;

// The value may hold at most 32 bytes, since the copy runs for as long as the decoded text is. A
// shorter one leaves zeros at the end.
std::array<std::uint8_t, 32> key32(const Json& v) {
  Bytes b = vh(v);
  std::array<std::uint8_t, 32> k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// Returns a reference into `nodes`, which must outlive it. An unknown url throws, so a slip in the
// vectors cannot lead to a test with another node's key.
const Json& nodeByUrl(const Json& nodes, const std::string& url) {
  for (const auto& n : nodes)
    if (n["url"] == url) return n;
  throw std::runtime_error("no vector node for " + url);
}

TEST(SharedVectors, OnionLayersPeelLayerByLayer) {
  Json v = test::vectors("onion.json");
  for (const auto& c : v.at("cases")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto& path = c["path"];
    ASSERT_EQ(c["layers"].size(), path.size());
    // What the sender posts is the outermost layer, the one for the first hop.
    EXPECT_EQ(c["blob"], c["layers"][0]["blob"]);
    for (std::size_t i = 0; i < path.size(); ++i) {
      const auto& layer = c["layers"][i];
      const auto& node = nodeByUrl(v["nodes"], path[i]["url"]);
      Bytes pub = vh(node["pub"]);
      // Checks the vector's own key pair first, so that a mismatch there is not taken for a fault
      // of the peeling below.
      ASSERT_EQ(hex(xPubFromPriv(vh(node["priv"]))), node["pub"].get<std::string>());
      // The keys are first derived from the published shared secret, then again inside onionPeel()
      // from the node's private key. If only the second part fails, the error lies in the
      // agreement or the opening, not in the derivation.
      OnionKeys keys = onionKeys(vh(layer["shared"]), vh(layer["E"]), pub);
      EXPECT_EQ(hex(keys.kReq), layer["kReq"].get<std::string>());
      EXPECT_EQ(hex(keys.kResp), layer["kResp"].get<std::string>());
      Peeled p = onionPeel(xPriv(vh(node["priv"])), pub, vh(layer["blob"]));
      EXPECT_EQ(p.header, layer["header"]);
      EXPECT_EQ(compactJson(OrderedJson::parse(p.header.dump())), layer["header_text"].get<std::string>());
      EXPECT_EQ(hex(p.inner), layer["inner"].get<std::string>());
      EXPECT_EQ(hex(p.kResp), layer["kResp"].get<std::string>());
    }
    // The last hop's inner is the request's own compact text.
    Bytes last = vh(c["layers"][path.size() - 1]["inner"]);
    EXPECT_EQ(std::string(last.begin(), last.end()), c["request_text"].get<std::string>());
  }
}

TEST(SharedVectors, LayeredRepliesOpenAndFailuresNameTheirHop) {
  Json v = test::vectors("onion.json");
  for (const auto& c : v.at("cases")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::vector<Key32> keys;
    // Path order, first hop first: frame i of a reply is sealed under key i, and onionOpenReply()
    // takes the keys in the same order.
    for (const auto& layer : c["layers"]) keys.push_back(key32(layer["kResp"]));
    for (std::size_t i = 0; i < c["reply"]["frames"].size(); ++i) {
      const auto& f = c["reply"]["frames"][i];
      EXPECT_EQ(hex(open(keys[i], vh(f["sealed"]))), f["frame"].get<std::string>());
    }
    EXPECT_EQ(onionOpenReply(keys, vh(c["reply"]["data"])), c["reply"]["relay_reply"]);
    // Parsing the text and writing it again must give the same bytes, so the order of members and
    // the number format are held as well as the values.
    EXPECT_EQ(compactJson(OrderedJson::parse(c["reply"]["relay_reply_text"].get<std::string>())),
              c["reply"]["relay_reply_text"].get<std::string>());
    if (c.contains("failure_reply")) {
      const auto& fr = c["failure_reply"];
      // onionOpenReply() reports a failure frame by throwing, and the text of the exception must
      // match the vector's to the letter.
      try {
        onionOpenReply(keys, vh(fr["data"]));
        ADD_FAILURE() << "failure reply opened";
      } catch (const Failure& e) {
        EXPECT_EQ(std::string(e.what()), fr["error"].get<std::string>());
      }
    }
  }
}

TEST(SharedVectors, AuthKeysMessagesAndTags) {
  Json v = test::vectors("auth.json");
  for (const auto& c : v.at("cases")) {
    const auto& node = v["nodes"][c["node"].get<std::size_t>()];
    SCOPED_TRACE(c["message_text"].get<std::string>());
    // The node's side of the agreement gives the key the app computed.
    Key32 key = authKey(xPriv(vh(node["priv"])), vh(c["id"]));
    EXPECT_EQ(hex(key), c["auth_key"].get<std::string>());
    std::string msg = authMessage(c["m"].get<std::string>(), c["id"].get<std::string>(), c["ts"]);
    EXPECT_EQ(msg, c["message_text"].get<std::string>());
    EXPECT_EQ(hex(view(msg)), c["message"].get<std::string>());
    Digest tag = hmacSign(key, view(msg));
    EXPECT_EQ(hex(tag), c["tag"].get<std::string>());
    EXPECT_EQ(b64(tag), c["auth"].get<std::string>());

    // And the node accepts the request as the app sends it.
    NodeOptions o;
    o.url = node["url"];
    o.keyRaw = key32(node["priv"]);
    const std::int64_t ts = c["ts"].get<std::int64_t>();
    // The node's clock is fixed at the request's own ts, so the age of the vectors does not matter
    // to the freshness test.
    o.now = [ts] { return ts; };
    NodeCore core(std::move(o));
    core.init();
    Json req = {{"m", c["m"]}, {"id", c["id"]}, {"ts", c["ts"]}, {"auth", c["auth"]}};
    EXPECT_TRUE(core.checkAuth(req));
    // Another method under the same tag. The method is part of the authenticated message, so a tag
    // made for retrieve must not serve for delete, nor the reverse.
    req["m"] = c["m"] == "retrieve" ? "delete" : "retrieve";
    EXPECT_FALSE(core.checkAuth(req));
  }
}

TEST(SharedVectors, SwarmOrders) {
  Json v = test::vectors("swarm.json");
  std::vector<NodeEntry> dir;
  for (const auto& n : v["directory"]) dir.push_back({n["url"], n["pub"]});
  for (const auto& c : v.at("cases")) {
    std::string id = c["id"];
    // Asks for the whole directory to see the full ranking. The vector gives that order as indices
    // into the directory, whereas "swarm" lists urls.
    auto all = swarmFor(id, dir, dir.size());
    ASSERT_EQ(all.size(), c["order"].size());
    for (std::size_t i = 0; i < all.size(); ++i)
      EXPECT_EQ(all[i].url, dir[c["order"][i].get<std::size_t>()].url) << id << " rank " << i;
    auto two = swarmFor(id, dir, 2);
    ASSERT_EQ(two.size(), c["swarm"].size());
    for (std::size_t i = 0; i < two.size(); ++i) EXPECT_EQ(two[i].url, c["swarm"][i].get<std::string>());
  }
  // The tie record brings its own nodes, so its indices refer to this list and not to the
  // directory above.
  const auto& tie = v["tie"];
  std::vector<NodeEntry> nodes;
  for (const auto& n : tie["nodes"]) nodes.push_back({n["url"], n["pub"]});
  auto order = swarmFor(tie["id"].get<std::string>(), nodes, nodes.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(order[i].url, nodes[tie["order"][i].get<std::size_t>()].url);
}

TEST(SharedVectors, EnvelopesFitTheStoreLimits) {
  Json v = test::vectors("envelope.json");
  for (const auto& c : v.at("cases")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Bytes env = vh(c["envelope"]);
    EXPECT_EQ(env.size(), c["envelope_len"].get<std::size_t>());
    EXPECT_GE(static_cast<std::int64_t>(env.size()), MIN_ENVELOPE);
    Json req = {{"m", "store"}, {"to", c["recipient_id"]}, {"data", b64(env)}};
    // The answer is a variant: a prepared message, or the error text of a refusal. The request
    // carries no ts.
    auto p = prepareStore(req, DEFAULTS, 0);
    ASSERT_TRUE(std::holds_alternative<PreparedStore>(p));
    // One byte under the minimum. std::get throws if the request was accepted after all, which
    // fails the test too.
    req["data"] = b64(ByteView(env).first(MIN_ENVELOPE - 1));
    EXPECT_EQ(std::get<std::string_view>(prepareStore(req, DEFAULTS, 0)), "bad request");
  }
  Json ids = test::vectors("identity.json");
  for (const auto& i : ids.at("identities")) {
    EXPECT_TRUE(isAccountId(i["id"].get<std::string>()));
    EXPECT_EQ(hex(xPubFromPriv(vh(i["identity_priv"]))), i["pub"].get<std::string>());
  }
}

// The page's one-hop blob handed to a relayd node: the node answers, the
// reply opens with the vector's key, and the exchange is written out so the
// page's tests can open relayd's bytes too.
TEST(SharedVectors, RelaydAnswersThePagesBlobs) {
  Json v = test::vectors("onion.json");
  OrderedJson out;
  // The JSON library reads a list of pairs that each begin with text as an object, so these become
  // members and their texts.
  out["about"] = {
      {"cases[].blob", "the page's onion blob (onion.json) posted to node url"},
      {"cases[].keys", "kResp of every hop, in path order, from onion.json"},
      {"cases[].reply", "relayd's sealed reply; opening it with keys gives relay_reply"},
      {"cases[].relay_reply_text", "the relay reply's compact JSON as relayd wrote it"},
  };
  out["cases"] = OrderedJson::array();
  for (const auto& c : v.at("cases")) {
    // With one hop the node that gets the blob also answers it; a longer path would need peers to
    // forward to.
    if (c["path"].size() != 1) continue;
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto& node = nodeByUrl(v["nodes"], c["path"][0]["url"]);
    const Json& req = c["request"];
    NodeOptions o;
    o.url = node["url"];
    o.keyRaw = key32(node["priv"]);
    // Nothing here should be forwarded; if it is, the throw turns up as a failed reply and not as
    // a silent pass.
    o.forward = [](std::string, Bytes, Hop) -> boost::asio::awaitable<Bytes> { throw Failure("no peers here"); };
    // A new node for each case, so the store is empty and a single store request must leave
    // exactly one message.
    NodeCore core(std::move(o));
    core.init();
    boost::asio::io_context io;
    // The empty optional is ruled out by the ASSERT below before the reply is opened.
    auto reply = test::runSync(io, core.handleOnion(vh(c["blob"])));
    ASSERT_TRUE(reply);
    std::vector<Key32> keys{key32(c["layers"][0]["kResp"])};
    Json answer = onionOpenReply(keys, *reply);
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
    if (req["m"] == "store") {
      EXPECT_EQ(answer["h"].get<std::string>(), hex(sha256(unb64(req["data"].get<std::string>()))));
      EXPECT_EQ(core.stats().messages, 1);
    }
    OrderedJson item;
    item["name"] = c["name"];
    item["url"] = node["url"];
    item["blob"] = c["blob"];
    item["keys"] = {c["layers"][0]["kResp"]};
    item["reply"] = hex(*reply);
    item["relay_reply_text"] = answer.dump();
    out["cases"].push_back(std::move(item));
  }
  // Without a one-hop case in the vectors the loop would check nothing and still pass.
  EXPECT_FALSE(out["cases"].empty());
  // Reached only if no ASSERT has ended the test, so a reply that could not be opened or was
  // refused leaves no new file.
  std::ofstream(std::string(RELAYD_TEST_OUT_DIR) + "/relayd-replies.json") << out.dump(2) << "\n";
}

// The same raw layers, answered the same way as the page's node answers them.
TEST(SharedAnswers, RawLayersGetThePagesFrames) {
  Json v = test::vectors("node-answers.json");
  test::NodeFixture f;
  // The peer named in the vectors has to be known to this node before any layer that refers to it
  // is handled.
  f.node->allowPeer(v["peer"].get<std::string>());
  Bytes pub = unhex(f.node->pub());
  for (const auto& c : v.at("layers")) {
    const std::string header = c["header"], inner = c["inner"];
    SCOPED_TRACE(header + " " + inner + " at hop " + c["hop"].dump());
    // The vectors give only header and inner, so the layer is sealed here for the fixture's own
    // key. Header and inner go in as written, even where they are meant to be refused.
    Wrapped w = onionWrap(pub, OrderedJson::parse(header), view(inner));
    // The hop count is handed in from outside the blob, which lets a case start at any depth.
    auto reply = test::runSync(f.io, f.node->handleOnion(w.blob, Hop{c["hop"].get<unsigned>(), nullptr}));
    ASSERT_TRUE(reply);
    Bytes frame = open(w.kResp, *reply);
    ASSERT_FALSE(frame.empty());
    // The first byte says whether the frame is an answer or a failure and the rest is its text.
    // The frame must not be empty before it is indexed.
    EXPECT_EQ(frame[0], c["frame"] == "ok" ? FRAME_OK : FRAME_FAIL);
    EXPECT_EQ(td(ByteView(frame).subspan(1)), c["text"].get<std::string>());
  }
}

TEST(SharedAnswers, LifetimeFromTtl) {
  Json v = test::vectors("node-answers.json");
  for (const auto& c : v.at("ttl")) {
    // The ttl goes in with whatever JSON type the vector has, since the rules differ for numbers,
    // text and null.
    Json req = {{"m", "store"}, {"ttl", c["ttl"]}};
    EXPECT_EQ(lifetimeSeconds(req, DEFAULTS), c["seconds"].get<double>()) << c["ttl"].dump();
  }
}

TEST(SharedVectors, LimitsArePinned) {
  Json v = test::vectors("limits.json");
  const auto& pinned = v.at("defaults");
  // Equal sizes together with the lookup of each name below show that both sides list the same
  // limits; a limit added on one side only fails here.
  EXPECT_EQ(pinned.size(), std::size(LIMIT_NAMES));
  for (const auto& [name, member] : LIMIT_NAMES) {
    ASSERT_TRUE(pinned.contains(name)) << name;
    // Each entry pairs a name with a pointer to the member of Limits, so DEFAULTS.*member reads
    // the field that belongs to the name.
    EXPECT_EQ(DEFAULTS.*member, pinned[name].get<std::int64_t>()) << name;
  }
  EXPECT_EQ(MAX_DIRECTORY, v.at("maxDirectory").get<std::size_t>());
}

TEST(SharedVectors, EveryFileIsReadStrictly) {
  std::set<std::string> files;
  // Lists what is really in the directory, so that the comparison below catches a file nobody
  // reads as well as an entry without a file.
  for (const auto& entry : std::filesystem::directory_iterator(LUMRIK_VECTORS_DIR))
    if (entry.path().extension() == ".json") files.insert(entry.path().filename().string());
  std::set<std::string> known;
  for (const auto& [name, members] : test::knownVectors()) known.insert(name);
  EXPECT_EQ(files, known);
  for (const auto& name : files) EXPECT_NO_THROW(test::vectors(name)) << name;

  struct Case {
    std::string name;
    Json content;
    std::vector<std::string> unknown;
  };
  // Surplus members are found at the top and inside records, with the index in the path: the
  // second node's extra port is "nodes[1].port". Members that are absent, as in the third row, are
  // not reported.
  const Case cases[] = {
      {"wait.json", Json::parse(R"({"about":"","max":1,"cases":[]})"), {}},
      {"wait.json", Json::parse(R"({"about":"","max":1,"cases":[],"maximum":2})"), {"maximum"}},
      {"wait.json", Json::parse(R"({"cases":[{"name":"a","req":{},"ms":0,"note":""}]})"), {"cases[0].note"}},
      {"onion.json", Json::parse(R"({"nodes":[{"url":""},{"url":"","port":1}]})"), {"nodes[1].port"}},
      {"limits.json", Json::parse(R"({"defaults":{},"maxDirectory":1,"minDirectory":1})"), {"minDirectory"}},
      {"stats.json", Json::object(), {"stats.json: not a file these tests read"}},
  };
  for (const auto& c : cases) EXPECT_EQ(test::unknownMembers(c.name, c.content), c.unknown) << c.content.dump();
}

}  // namespace
}  // namespace relayd
