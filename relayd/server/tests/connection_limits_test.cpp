// What one connection, and all requests in progress together, may cost the
// node: a flood on one connection is cut while others are served, requests
// beyond the node-wide budget are refused until room returns, and bodies
// still arriving cost memory, not places.
#include <utility>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "admission.hpp"
#include "relayd/protocol.hpp"
#include "server_harness.hpp"
#include "test_client.hpp"

namespace relayd::server::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* OCTETS = "application/octet-stream";

std::string requestWithHop(const std::string& hop) {
  auto text = requestText(http::verb::get, "/nodes");
  return text.insert(text.find("\r\n") + 2, std::string(HOP_HEADER) + ": " + hop + "\r\n");
}

struct FloodCase {
  const char* name;
  RateLimit rate;
  const char* hop;      // nullptr: a client's request, without the hop header
  int served;           // of 60 pipelined requests, before the cut (a few more may refill meanwhile)
  bool cut;
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, OneConnectionIsCutWhileAnotherIsServed) {
  const auto& c = GetParam();
  auto options = harnessOptions();
  options.connectionRate = c.rate;
  Harness h(options);
  RawClient flood(h.port());
  std::string burst;
  for (int i = 0; i < 60; ++i) burst += c.hop ? requestWithHop(c.hop) : requestText(http::verb::get, "/nodes");
  ASSERT_TRUE(flood.send(burst));
  int served = 0;
  std::optional<unsigned> last;
  for (int i = 0; i < 60; ++i) {
    auto res = flood.read();
    if (!res) break;
    last = res->result_int();
    if (*last != 200) break;
    ++served;
  }
  if (c.cut) {
    EXPECT_GE(served, c.served);
    EXPECT_LE(served, c.served + 3);
    EXPECT_EQ(last, 429u);
    EXPECT_TRUE(flood.closedByServer());
  } else {
    EXPECT_EQ(served, 60);
  }
  RawClient other(h.port());
  auto res = other.request(http::verb::post, "/onion", "mine", OCTETS);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "sealed:mine");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Flood,
    ::testing::Values(FloodCase{"client_over_its_burst", {5, 10}, nullptr, 10, true},
                      FloodCase{"rate_turned_off", {0, 10}, nullptr, 60, false},
                      FloodCase{"a_peer_has_room", {5, 10}, "1", 60, false},
                      FloodCase{"a_mangled_hop_header_still_claims_a_peer", {5, 10}, "x", 60, false},
                      FloodCase{"a_hop_count_of_zero_is_a_client", {5, 10}, "0", 10, true},
                      FloodCase{"a_peer_over_its_room", {1, 2}, "2", 40, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each request on a connection of its own, and the status it gets.
struct StatusCase {
  const char* name;
  std::string request;
  unsigned status;
};

void expectStatuses(Harness& h, std::initializer_list<StatusCase> cases) {
  for (const auto& c : cases) {
    RawClient other(h.port());
    ASSERT_TRUE(other.send(c.request)) << c.name;
    auto res = other.read();
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->result_int(), c.status) << c.name;
    if (c.status == 503) EXPECT_TRUE(other.closedByServer()) << c.name;
  }
}

void untilInProgress(Harness& h, std::size_t requests, std::size_t bytes = 0) {
  for (int tries = 0; tries < 500; ++tries) {
    if (h.server->inProgress().requests() == requests && h.server->inProgress().bytes() >= bytes) return;
    std::this_thread::sleep_for(10ms);
  }
}

// Each stage of admission costs only what it let in: a request refused for
// its connection's rate or for memory holds no memory, a body never read
// holds no place, and what was let in comes back when it is answered.
TEST(Admission, ARefusedRequestHoldsNothing) {
  RequestBudget budget(2, 100);  // one place kept for requests answered at once
  RequestBucket bucket;
  const RateLimit rate{1, 2};
  const auto now = RequestBucket::Clock::now();  // the same moment throughout: the bucket never refills
  struct Step {
    const char* what;
    std::size_t body;  // a header announcing this body; 0 with `complete`: the request is complete
    bool complete, cheap;
    std::optional<LimitHit> refused;
    std::size_t bytes, requests;  // held after the step
  };
  const std::vector<Step> steps = {
      {"a body that fits", 60, false, false, std::nullopt, 60, 0},
      {"a body beyond the memory left", 60, false, false, LimitHit::RequestMemory, 60, 0},
      {"beyond the connection's rate", 10, false, false, LimitHit::ConnectionRate, 60, 0},
      {"the first place", 0, true, false, std::nullopt, 60, 1},
      {"no place but the reserved one", 0, true, false, LimitHit::RequestsInProgress, 60, 1},
      {"the reserved place, for a cheap one", 0, true, true, std::nullopt, 60, 2},
  };
  std::vector<Admitted> held;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    auto a = step.complete ? admitComplete(budget, step.cheap) : admitHeader(bucket, rate, budget, step.body, now);
    EXPECT_EQ(a.refused, step.refused);
    EXPECT_EQ(a.ticket.has_value(), !step.refused);
    EXPECT_EQ(budget.bytes(), step.bytes);
    EXPECT_EQ(budget.requests(), step.requests);
    held.push_back(std::move(a));
  }
  held.clear();
  EXPECT_EQ(budget.bytes(), 0u);
  EXPECT_EQ(budget.requests(), 0u);
}

TEST(RequestBudget, RequestsBeyondTheNodeWideCountGet503AndAReserveStaysForTheDirectory) {
  auto options = harnessOptions();
  options.maxInProgress = 3;  // one of them kept for requests answered at once
  ASSERT_EQ(reservedPlaces(options.maxInProgress), 1u);
  Harness h(options);
  auto a = std::make_unique<RawClient>(h.port());
  RawClient b(h.port());
  ASSERT_TRUE(a->send(requestText(http::verb::post, "/onion", "held-a", OCTETS)));
  ASSERT_TRUE(b.send(requestText(http::verb::post, "/onion", "held-b", OCTETS)));
  untilInProgress(h, 2);
  ASSERT_EQ(h.server->inProgress().requests(), 2u);

  expectStatuses(h, {
                        {"an onion request finds no place", requestText(http::verb::post, "/onion", "mine", OCTETS),
                         503},
                        {"the directory takes the reserved one", requestText(http::verb::get, "/nodes"), 200},
                    });

  // A held one whose client leaves gives its place back at once.
  a.reset();
  untilInProgress(h, 1);
  RawClient later(h.port());
  auto res = later.request(http::verb::post, "/onion", "mine", OCTETS);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "sealed:mine");
}

// 1,100 POST headers whose bodies never came used to fill the places of
// the requests in progress.
TEST(RequestBudget, HeadersWhoseBodiesNeverComeHoldNoPlace) {
  auto options = harnessOptions();
  options.maxInProgress = 2;
  options.bodyFirstByteTimeout = 60s;  // they stay for the whole test
  Harness h(options);
  const std::string header =
      "POST /onion HTTP/1.1\r\nHost: t\r\nContent-Type: application/octet-stream\r\nContent-Length: 100\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(std::make_unique<RawClient>(h.port()));
    ASSERT_TRUE(waiting.back()->send(header));
  }
  untilInProgress(h, 0, 500);
  EXPECT_EQ(h.server->inProgress().bytes(), 500u) << "their bodies are covered by the memory budget";
  RawClient store(h.port());
  auto res = store.request(http::verb::post, "/onion", "mine", OCTETS);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "sealed:mine");
}

TEST(RequestBudget, SlowBodiesHoldTheirLengthAndOthersGet503UntilTheyEnd) {
  auto options = harnessOptions();
  options.requestMemory = 1000;
  Harness h(options);
  RawClient slow(h.port());
  const std::string body = "mine" + std::string(796, 'x');
  std::string text = requestText(http::verb::post, "/onion", body, OCTETS);
  // All but the body's last 10 bytes: the request holds its 800 bytes.
  ASSERT_TRUE(slow.send(text.substr(0, text.size() - 10)));
  for (int tries = 0; tries < 200 && h.server->inProgress().bytes() < 800; ++tries) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(h.server->inProgress().bytes(), 800u);

  expectStatuses(
      h, {
             {"a body that does not fit",
              requestText(http::verb::post, "/onion", "mine" + std::string(296, 'y'), OCTETS), 503},
             {"a chunked body counts as the whole limit",
              "POST /onion HTTP/1.1\r\nHost: t\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: "
              "chunked\r\n\r\n4\r\nmine\r\n0\r\n\r\n",
              503},
             {"a body that fits", requestText(http::verb::post, "/onion", "mine" + std::string(96, 'z'), OCTETS), 200},
             {"no body at all", requestText(http::verb::get, "/nodes"), 200},
         });

  ASSERT_TRUE(slow.send(text.substr(text.size() - 10)));
  auto done = slow.read();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body(), "sealed:" + body);
  for (int tries = 0; tries < 200 && h.server->inProgress().bytes() > 0; ++tries) std::this_thread::sleep_for(5ms);
  RawClient again(h.port());
  auto res = again.request(http::verb::post, "/onion", "mine" + std::string(296, 'y'), OCTETS);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

}  // namespace
}  // namespace relayd::server::testing
