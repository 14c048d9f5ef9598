// The node's figures as a scraper sees them: the flag, the listener and its
// bounds, and figures that move with the requests made, without a trace of
// who made them.
#include <utility>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <atomic>
#include <thread>

#include "metrics_listener.hpp"
#include "node_harness.hpp"
#include "node_service.hpp"
#include "relayd/auth_swarm.hpp"
#include "relayd/copy_slots.hpp"
#include "relayd/onion.hpp"
#include "silent_peer.hpp"
#include "test_certs.hpp"
#include "test_client.hpp"

namespace relayd::server::testing {
namespace {

using namespace std::chrono_literals;

// The address has to be a literal, with IPv6 in brackets, and the port has to be present and at
// most 65535. Host names and bare ports are refused. Port 0 is accepted, which the other tests use
// to get a free port.
TEST(MetricsOption, TakesAnIpAddressAndPortAndNamesTheFlagWhenItCannot) {
  struct Case {
    const char* value;
    const char* address;  // nullptr: refused
    unsigned short port;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:9464", "127.0.0.1", 9464, true},
      {"[::1]:9464", "::1", 9464, true},
      {"127.0.0.1:0", "127.0.0.1", 0, true},
      {"0.0.0.0:9464", "0.0.0.0", 9464, false},
      {"[::]:9464", "::", 9464, false},
      {"192.0.2.7:9464", "192.0.2.7", 9464, false},
      {"9464", nullptr, 0, false},
      {"localhost:9464", nullptr, 0, false},
      {"::1:9464", nullptr, 0, false},
      {"[::1]", nullptr, 0, false},
      {"127.0.0.1:", nullptr, 0, false},
      {"127.0.0.1:65536", nullptr, 0, false},
      {":9464", nullptr, 0, false},
      {"[]:9464", nullptr, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    if (!c.address) {
      try {
        parseOptions({"--metrics", c.value});
        ADD_FAILURE() << "taken";
      } catch (const OptionsError& e) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The message must open with the flag and also quote the refused value.
        EXPECT_EQ(std::string(e.what()).rfind("--metrics: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.value), std::string::npos) << e.what();
      }
      continue;
    }
    auto options = parseOptions({"--metrics", c.value});
    ASSERT_TRUE(options.metrics);
    EXPECT_EQ(options.metrics->address, c.address);
    EXPECT_EQ(options.metrics->port, c.port);
    EXPECT_EQ(metricsOnLoopback(options), c.loopback);
  }
  EXPECT_FALSE(parseOptions({}).metrics) << "off unless asked for";
  // The loopback check has to cope with options that carry no metrics address, and then answers
  // true.
  EXPECT_TRUE(metricsOnLoopback(parseOptions({})));
}

// A node that serves its figures on a free loopback port.
std::unique_ptr<NodeService> startMetered(std::vector<std::string> peers = {}, std::vector<std::string> flags = {}) {
  // The metrics flag goes in front of whatever the test passes. Port 0 lets the system choose, so
  // callers read the real port from metricsPort().
  flags.insert(flags.begin(), {"--metrics", "127.0.0.1:0"});
  return startNode(std::move(peers), std::move(flags));
}

// Posts an onion request; the opened reply, or the hop failure's text.
Json ask(const NodeService& first, const std::vector<NodeEntry>& path, const OrderedJson& request) {
  // The build returns the blob to send and the keys that open its reply, so both must come from
  // the same call.
  auto built = onionBuild(path, request);
  RawClient client(first.port());
  auto res = client.request(http::verb::post, "/onion", body(built.blob), "application/octet-stream");
  // A missing or non-200 reply throws, while a failure reported by a hop comes back as JSON. Tests
  // can thus inspect the second kind without mistaking a dead connection for it.
  if (!res || res->result_int() != 200) throw std::runtime_error("no reply");
  try {
    return onionOpenReply(built.keys, Bytes(res->body().begin(), res->body().end()));
  } catch (const std::exception& e) {
    return Json{{"failure", e.what()}};
  }
}

OrderedJson storeRequest(const std::string& to, int tag) {
  Bytes env(MIN_ENVELOPE, 7);
  // The tag overwrites the bytes just after the first one, so stores with different tags carry
  // different envelopes even when they go to the same mailbox.
  std::memcpy(env.data() + 1, &tag, sizeof tag);
  return {{"m", "store"}, {"to", to}, {"data", b64(env)}};
}

// A retrieve signed by the owner of `owner` for the node with `nodePub`.
OrderedJson retrieveRequest(const EphemeralKey& owner, const std::string& nodePub, std::int64_t ts) {
  const auto id = hex(owner.pub);
  // The key combines the owner's private key with one node's public key, so a request signed for
  // one node does not verify at another. The refusal in the first metrics test depends on this.
  Key32 key = authKey(owner.priv, unhex(nodePub));
  OrderedJson req{{"m", "retrieve"}, {"id", id}, {"ts", ts}};
  // The signature covers the method, the id and the timestamp, so `ts` must be the same value here
  // and in the request.
  req["auth"] = b64(hmacSign(key, view(authMessage("retrieve", id, Json(ts)))));
  return req;
}

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct Scrape {
  std::string text;
  std::map<std::string, double> values;  // "name{labels}" -> value

  // A plain map lookup would create a missing series with the value 0, and every check for 0 would
  // pass on a misspelled or unprinted name. Throwing keeps "absent" and "zero" apart.
  double operator[](const std::string& series) const {
    auto it = values.find(series);
    if (it == values.end()) throw std::runtime_error("no series " + series);
    return it->second;
  }
};

// Throws unless the listener answers 200, so callers can use it both to read figures and to find
// out whether they are being served.
Scrape scrape(unsigned short port) {
  RawClient client(port);
  auto res = client.request(http::verb::get, std::string(METRICS_PATH));
  if (!res || res->result_int() != 200) throw std::runtime_error("no figures");
  EXPECT_EQ((*res)[http::field::content_type], METRICS_CONTENT_TYPE);
  Scrape s{res->body(), {}};
  std::istringstream lines(s.text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last space, since label values may hold spaces themselves. A line
    // `a{b="c d"} 12` gives the key `a{b="c d"}` and the value 12.
    auto space = line.rfind(' ');
    s.values[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return s;
}

// Series are looked up by their exact text, so the labels must stand in the order the node prints
// them, method before outcome.
std::string requests(const char* method, const char* outcome) {
  return std::string("lumrik_relayd_requests_total{method=\"") + method + "\",outcome=\"" + outcome + "\"}";
}

// Sends a known mix of good, refused and broken requests to two nodes, then checks that each
// node's counters account for exactly that mix. The counts further down depend on every request
// made here, so adding one means adjusting them.
TEST(Metrics, FiguresMoveWithTheRequestsAndTellNothingAboutAnyone) {
  auto exit = startMetered();
  auto relay = startMetered({exit->url()});
  // Waits up to three seconds for the relay to learn of the exit, its directory then holding both
  // nodes. Until then it would refuse to forward there.
  for (int tries = 0; tries < 30 && relay->node().directory().size() < 2; ++tries) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(relay->node().directory().size(), 2u);
  const std::vector<NodeEntry> atExit{{exit->url(), exit->pub()}};
  const std::vector<NodeEntry> throughRelay{{relay->url(), relay->pub()}, {exit->url(), exit->pub()}};

  auto before = scrape(exit->metricsPort());
  EXPECT_EQ(before["lumrik_relayd_messages"], 0);
  EXPECT_EQ(before["lumrik_relayd_budget_bytes"], static_cast<double>(DEFAULTS.maxTotalBytes));
  for (const char* family : {"requests_total", "refusals_total", "hop_failures_total", "forwards_total",
                             "copies_total", "handed_over_total", "limit_refusals_total", "mailboxes", "messages", "held_bytes",
                             "budget_bytes", "peers_up", "connections_open", "requests_in_progress"}) {
    const auto name = std::string("lumrik_relayd_") + family;
    // The expected type follows from the name: a family ending in `_total` is a counter, and the
    // others are gauges.
    const bool counter = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
    EXPECT_NE(before.text.find("# HELP " + name + " "), std::string::npos) << name;
    EXPECT_NE(before.text.find("# TYPE " + name + (counter ? " counter" : " gauge")), std::string::npos) << name;
  }

  const auto owner = ephemeral();
  const auto id = hex(owner.pub);
  // One store goes straight to the exit and one through the relay, both for the same owner. The
  // exit should therefore count two stores and two messages but a single mailbox.
  ASSERT_EQ(ask(*exit, atExit, storeRequest(id, 1))["ok"], true);
  ASSERT_EQ(ask(*relay, throughRelay, storeRequest(id, 2))["ok"], true);
  auto fetched = ask(*exit, atExit, retrieveRequest(owner, exit->pub(), nowMs()));
  ASSERT_EQ(fetched["msgs"].size(), 2u);
  // Signed for the relay but sent to the exit, so the signature cannot match and the retrieve is
  // counted as refused.
  EXPECT_EQ(ask(*exit, atExit, retrieveRequest(owner, relay->pub(), nowMs()))["error"], "unauthorized");
  EXPECT_EQ(ask(*exit, atExit, OrderedJson{{"m", "stats"}})["error"], "unknown method");
  // The relay may forward only to nodes it knows.
  const std::vector<NodeEntry> toStranger{{relay->url(), relay->pub()}, {"http://127.0.0.1:1", exit->pub()}};
  EXPECT_NE(ask(*relay, toStranger, storeRequest(id, 3))["failure"].get<std::string>().find("unknown next hop"),
            std::string::npos);
  {
    RawClient client(exit->port());
    // The body cannot be opened, so no method is ever known and the request counts under "other".
    auto res = client.request(http::verb::post, "/onion", "not for this node", "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 400);
  }

  auto at = scrape(exit->metricsPort());
  EXPECT_EQ(at[requests("store", "ok")], 2);
  EXPECT_EQ(at[requests("retrieve", "ok")], 1);
  EXPECT_EQ(at[requests("retrieve", "refused")], 1);
  // An unknown method is counted as "other" and not under its own name, so callers cannot add
  // series or put text of their own into the figures.
  EXPECT_EQ(at[requests("other", "refused")], 1);
  EXPECT_EQ(at[requests("other", "bad_request")], 1);
  EXPECT_EQ(at["lumrik_relayd_refusals_total{reason=\"unauthorized\"}"], 1);
  EXPECT_EQ(at["lumrik_relayd_refusals_total{reason=\"unknown_method\"}"], 1);
  // A reason that has not occurred is still printed, at zero. If it were left out, the lookup
  // would throw.
  EXPECT_EQ(at["lumrik_relayd_refusals_total{reason=\"node_full\"}"], 0);
  // The earlier retrieve does not remove what it returns, so both messages are still held.
  EXPECT_EQ(at["lumrik_relayd_messages"], 2);
  EXPECT_EQ(at["lumrik_relayd_mailboxes"], 1);
  // Strictly more than the two envelopes, because the held size includes more than their raw
  // bytes.
  EXPECT_GT(at["lumrik_relayd_held_bytes"], 2 * MIN_ENVELOPE);
  EXPECT_GE(at[requests("directory", "ok")], 1) << "the relay checks the exit";

  auto rel = scrape(relay->metricsPort());
  // Of the two forwards, one was answered by the exit and one failed at the relay itself, so only
  // the first appears in forwards_total.
  EXPECT_EQ(rel[requests("forward", "ok")], 1);
  EXPECT_EQ(rel[requests("forward", "hop_failure")], 1);
  EXPECT_EQ(rel["lumrik_relayd_forwards_total{outcome=\"answered\"}"], 1);
  EXPECT_EQ(rel["lumrik_relayd_hop_failures_total{reason=\"unknown_next_hop\"}"], 1);
  EXPECT_EQ(rel["lumrik_relayd_peers_up"], 1);

  // Searches the whole text, comment lines included, for the mailbox id, both node keys and the
  // addresses.
  for (const auto& text : {at.text, rel.text}) {
    for (const auto& secret : {id, exit->pub(), relay->pub(), std::string("127.0.0.1"), exit->url(), relay->url()})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  relay->stop(1s);
  exit->stop(1s);
}

TEST(Metrics, CopiesToAMemberThatNeverAnswersAreCountedAsQueued) {
  SilentPeer silent;
  auto relay = startMetered({silent.url()}, {"--rate", "0"});
  for (int tries = 0; tries < 50 && relay->node().directory().size() < 2; ++tries) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(relay->node().directory().size(), 2u);
  const std::vector<NodeEntry> path{{relay->url(), relay->pub()}};
  // Sixteen more stores than there are copy slots, so exactly sixteen copies should end up queued.
  constexpr int STORES = static_cast<int>(MAX_COPIES_IN_FLIGHT) + 16;
  RawClient client(relay->port());
  for (int i = 0; i < STORES; ++i) {
    // Sixty-three letters and one digit make a 64-character id, the length of a hex public key.
    // Ten mailboxes are used in turn: stores 0 and 10 share one, and their tags keep the envelopes
    // distinct.
    auto built = onionBuild(path, storeRequest(std::string(63, 'a') + std::to_string(i % 10), i));
    auto res = client.request(http::verb::post, "/onion", body(built.blob), "application/octet-stream");
    ASSERT_TRUE(res) << i;
  }
  // Two nodes make one swarm: every store is copied to the silent peer, which
  // holds the first copies in flight; the rest wait for a slot.
  for (int tries = 0; tries < 100 && silent.postsOpen.load() < static_cast<int>(MAX_COPIES_IN_FLIGHT); ++tries)
    std::this_thread::sleep_for(20ms);
  // The silent peer now holds a post for each slot. Nothing has completed, so "sent" stays at 0,
  // yet every store was answered: a client does not wait for the copies.
  auto s = scrape(relay->metricsPort());
  EXPECT_EQ(s["lumrik_relayd_copies_total{outcome=\"queued\"}"], STORES - static_cast<int>(MAX_COPIES_IN_FLIGHT));
  EXPECT_EQ(s["lumrik_relayd_copies_total{outcome=\"sent\"}"], 0);
  EXPECT_EQ(s[requests("store", "ok")], STORES);
  relay->stop(1s);
}

// Finds a port for a node that starts later, whose URL a peer needs beforehand. The probe closes
// on return, which leaves the port free to bind.
unsigned short freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

// Stores copies (which the node sends no further) into `count` mailboxes.
void storeCopies(const NodeService& node, int count) {
  const std::vector<NodeEntry> path{{node.url(), node.pub()}};
  for (int i = 0; i < count; ++i) {
    // The index is appended to 63 letters, so `count` must be at most 10 for the ids to stay 64
    // characters long.
    auto req = storeRequest(std::string(63, 'b') + std::to_string(i), i);
    req["replica"] = true;
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(ask(node, path, req)["ok"], true);
  }
}

TEST(Metrics, HandOversAreCountedWhenAPeerComesBackAndWhileTheNodeStops) {
  constexpr int HELD = 3;
  const auto port = freePort();
  // The peer's address is configured before anything listens there, so the holder takes in the
  // messages while the peer is away.
  auto holder = startMetered({"http://127.0.0.1:" + std::to_string(port)});
  storeCopies(*holder, HELD);
  // Starting on the promised port makes the peer reachable, and the holder should then send it
  // what it missed.
  auto returning = startMetered({}, {"--port", std::to_string(port)});
  Scrape s;
  for (int tries = 0; tries < 100; ++tries) {
    s = scrape(holder->metricsPort());
    // Polls for up to ten seconds, keeping the last scrape for the checks below. Each refilled
    // message counts twice, once as a sent copy and once as handed over.
    if (s["lumrik_relayd_copies_total{outcome=\"sent\"}"] == HELD) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(s["lumrik_relayd_handed_over_total{when=\"refill\"}"], HELD);
  EXPECT_EQ(s["lumrik_relayd_copies_total{outcome=\"sent\"}"], HELD);
  EXPECT_EQ(s["lumrik_relayd_handed_over_total{when=\"stop\"}"], 0);
  returning->stop(1s);
  holder->stop(1s);

  // A peer that never answers holds the hand-over until its deadline; the
  // figures are served meanwhile, and count nothing as handed over.
  SilentPeer silent;
  auto stopping = startMetered({silent.url()}, {"--hand-over-seconds", "3"});
  for (int tries = 0; tries < 50 && stopping->node().directory().size() < 2; ++tries) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(stopping->node().directory().size(), 2u);
  storeCopies(*stopping, HELD);
  const auto metricsPort = stopping->metricsPort();
  // Minus one means that no scrape has succeeded, which keeps it apart from a real count of 0.
  // Only the watcher touches it until the join.
  double handedOver = -1;
  std::atomic<bool> stopped{false};
  // stop() blocks for the whole hand-over, so the figures have to be read from another thread.
  std::thread watcher([&] {
    // Until a scrape answers during the hand-over, bounded.
    for (int tries = 0; tries < 50 && handedOver < 0 && !stopped; ++tries) {
      std::this_thread::sleep_for(50ms);
      try {
        // A failed scrape is retried. An exception leaving the thread function would end the whole
        // test program.
        handedOver = scrape(metricsPort)["lumrik_relayd_handed_over_total{when=\"stop\"}"];
      } catch (const std::exception&) {
      }
    }
  });
  const auto result = stopping->stop(1s);
  stopped = true;
  watcher.join();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->timedOut) << "the silent peer never answers, so the deadline ends the hand-over";
  EXPECT_EQ(result->held, static_cast<std::size_t>(HELD));
  EXPECT_EQ(result->handed, 0u);
  EXPECT_EQ(result->left(), static_cast<std::size_t>(HELD));
  EXPECT_EQ(handedOver, 0) << "served while it lasted, and counting only what was delivered";
}

TEST(Metrics, TheListenerAnswersOnlyItsPathAndAFewConnectionsAtOnce) {
  auto node = startMetered();
  const auto port = node->metricsPort();
  // Port 0 would mean that no listener is running.
  ASSERT_NE(port, 0);
  ASSERT_NE(port, node->port());
  {
    RawClient client(port);
    auto res = client.request(http::verb::get, "/nodes");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 404);
  }
  {
    RawClient client(port);
    auto res = client.request(http::verb::post, std::string(METRICS_PATH), "x", "text/plain");
    ASSERT_TRUE(res);
    // Only success is ruled out; the exact status is left open.
    EXPECT_NE(res->result_int(), 200);
  }
  // The node's own port does not serve the figures.
  {
    RawClient client(node->port());
    auto res = client.request(http::verb::get, std::string(METRICS_PATH));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 404);
  }

  // Silent connections fill every slot; a scrape waits in the backlog until
  // their header deadline cuts them, and is answered.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (std::size_t i = 0; i < MAX_METRICS_CONNECTIONS; ++i) idle.push_back(std::make_unique<RawClient>(port));
  // scrape() throws when it gets no answer, so not throwing is the proof that a slot came free.
  EXPECT_NO_THROW(scrape(port));
  // Shows that the idle connections were really cut, and that the scrape was not simply let in
  // beyond the limit.
  for (auto& client : idle) EXPECT_TRUE(client->closedByServer());
  node->stop(1s);
}

TEST(Metrics, FiguresAnAlertNeeds) {
  CertFolder folder("relayd-metrics-cert");
  const auto served = folder.make("served", 3);
  ASSERT_FALSE(served.cert.empty());
  auto node = startMetered({}, {"--max-connections", "123", "--max-in-progress", "77", "--request-memory", "5",
                                "--cert", served.cert, "--key", served.key});
  // Two scrapes are taken so that the CPU counter can be compared with itself; it may stand still
  // but not go back.
  const auto before = scrape(node->metricsPort());
  const auto s = scrape(node->metricsPort());
  EXPECT_EQ(s["lumrik_relayd_build_info{version=\"" LUMRIK_VERSION "\"}"], 1);
  EXPECT_EQ(s["lumrik_relayd_limit{limit=\"connections\"}"], 123);
  EXPECT_EQ(s["lumrik_relayd_limit{limit=\"requests_in_progress\"}"], 77);
  // The flag is given in mebibytes and the figure in bytes: 5 becomes 5242880.
  EXPECT_EQ(s["lumrik_relayd_limit{limit=\"request_memory\"}"], 5 * 1024 * 1024);
  // The certificate ends three days from its making, give or take the day
  // openssl rounds to.
  const auto end = s["lumrik_relayd_certificate_expiry_timestamp_seconds"];
  const auto now = static_cast<double>(nowMs() / 1000);
  // The expected three days get one day of slack on either side, a window of 172800 to 345600
  // seconds from now.
  EXPECT_GT(end, now + 2 * 86400);
  EXPECT_LT(end, now + 4 * 86400);
  EXPECT_GT(s["process_resident_memory_bytes"], 1 << 20);
  // More than the three standard streams, since the node also holds sockets.
  EXPECT_GT(s["process_open_fds"], 3);
  EXPECT_GE(s["process_max_fds"], s["process_open_fds"]);
  EXPECT_GE(s["process_cpu_seconds_total"], before["process_cpu_seconds_total"]);
  EXPECT_GT(s["process_start_time_seconds"], now - 3600);
  // `now` was cut to a whole second, so a start within that same second may lie slightly above it.
  EXPECT_LE(s["process_start_time_seconds"], now + 1);
  node->stop(1s);

  // Without HTTPS there is no certificate to end.
  auto plain = startMetered();
  // The series has to be missing altogether. A value of 0 would read as a certificate that expired
  // in 1970.
  EXPECT_THROW(scrape(plain->metricsPort())["lumrik_relayd_certificate_expiry_timestamp_seconds"], std::runtime_error);
  plain->stop(1s);
}

TEST(Metrics, AnsweredRequestsAreTimedByEndpoint) {
  auto node = startMetered();
  RawClient client(node->port());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.request(http::verb::get, "/nodes"));
  ASSERT_TRUE(client.request(http::verb::get, "/health"));
  // A path the node does not know is timed under "other", so made-up paths add no series.
  ASSERT_TRUE(client.request(http::verb::get, "/elsewhere"));
  ASSERT_TRUE(client.request(http::verb::post, "/onion", "not a blob", "application/octet-stream"));
  // The last answer is counted once it is written; the scrape may come first.
  Scrape s;
  for (int tries = 0; tries < 100; ++tries) {
    s = scrape(node->metricsPort());
    // The onion request was sent last on a single connection, so once it is counted the earlier
    // ones are too.
    if (s["lumrik_relayd_request_duration_seconds_count{route=\"onion\"}"] == 1) break;
    std::this_thread::sleep_for(20ms);
  }
  struct Case {
    const char* route;
    double count;
  };
  for (const auto& c : {Case{"nodes", 3}, Case{"health", 1}, Case{"other", 1}, Case{"onion", 1}}) {
    // The closing brace is left off so that the bucket line can append its `le` label. Buckets are
    // cumulative, so the one for +Inf must equal the count.
    const std::string labels = std::string("{route=\"") + c.route + "\"";
    EXPECT_EQ(s["lumrik_relayd_request_duration_seconds_count" + labels + "}"], c.count) << c.route;
    EXPECT_EQ(s["lumrik_relayd_request_duration_seconds_bucket" + labels + ",le=\"+Inf\"}"], c.count) << c.route;
  }
  node->stop(1s);
}

TEST(Metrics, HealthIs503WhileTheNodeHandsOver) {
  SilentPeer silent;
  auto node = startMetered({silent.url()}, {"--hand-over-seconds", "3"});
  for (int tries = 0; tries < 50 && node->node().directory().size() < 2; ++tries) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(node->node().directory().size(), 2u);
  // One held message gives the hand-over something to deliver, and the silent peer then keeps it
  // open until the deadline.
  storeCopies(*node, 1);
  const auto port = node->metricsPort();
  const auto health = [port] {
    RawClient client(port);
    auto res = client.request(http::verb::get, "/health");
    // No reply becomes 0, so a closed port cannot pass for a 503.
    return res ? res->result_int() : 0u;
  };
  // Healthy before the stop, so the later 503 can only come from stopping.
  EXPECT_EQ(health(), 200u);
  unsigned stopping = 0;
  // Polls beside the blocking stop() until it sees 503 or runs out of tries. The result is read
  // only after the join.
  std::thread watcher([&] {
    for (int tries = 0; tries < 50 && stopping != 503; ++tries) {
      stopping = health();
      if (stopping != 503) std::this_thread::sleep_for(50ms);
    }
  });
  node->stop(1s);
  watcher.join();
  EXPECT_EQ(stopping, 503u) << "the silent peer holds the hand-over, and the figures' port says the node stops";
}

TEST(Metrics, ANodeWithoutTheFlagServesNoFigures) {
  // Built directly, because startMetered() would add the metrics flag.
  auto options = parseOptions({"--port", "0", "--threads", "1"});
  NodeService node(options, std::nullopt);
  node.start();
  EXPECT_EQ(node.metricsPort(), 0);
  node.stop(1s);
}

}  // namespace
}  // namespace relayd::server::testing
