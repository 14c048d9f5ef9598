/*
 * Starts a server on a free-standing Harness for each test, sends it bytes through RawClient
 * connections, and checks the answers, the closes and the server's own counters. The onion body
 * picks what happens behind the route: bodies that start with "mine" or "slow" come back after
 * "sealed:", "throw" ends in a 500, and other text is refused with 400. Three tables cover
 * routing, body sizes and broken requests, and single tests cover timeouts, the connection cap and
 * shutdown. Options are set before the Harness is built from them. Counters are polled, because a
 * client can see a close before the server has finished its own bookkeeping.
 */
#include <utility>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "server_harness.hpp"
#include "test_client.hpp"

namespace relayd::server::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* OCTETS = "application/octet-stream";

struct RouteCase {
  const char* name;
  http::verb method;
  const char* target;
  const char* contentType;
  const char* body;
  unsigned status;
  const char* replyBody;  // nullptr: not checked
};
// GoogleTest finds this overload by the argument's type and prints the name when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class Routing : public ::testing::TestWithParam<RouteCase> {};

// The headers are checked for each row, the refusals included: without the allowed origin on a 404
// or 500, a page from another origin could not read even the status.
TEST_P(Routing, AnswersWithTheExpectedStatus) {
  Harness h;
  RawClient client(h.port());
  const auto& c = GetParam();
  auto res = client.request(c.method, c.target, c.body, c.contentType);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), c.status);
  // The condition looks at the pointer and not at the text, so a row that gives a string has the
  // whole reply body compared with it.
  if (c.replyBody) EXPECT_EQ(res->body(), c.replyBody);
  EXPECT_EQ((*res)[http::field::access_control_allow_origin], "*");
  // The node's time, and the page may read it.
  EXPECT_EQ((*res)[http::field::access_control_expose_headers], "Date");
  // Only presence is checked here; the format and the value are the business of the date test
  // below.
  EXPECT_FALSE((*res)[http::field::date].empty());
}

TEST(HttpServer, DatesAreWrittenAsHttpDoes) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  // A day below ten shows the zero padding: it must read "06", not "6".
  EXPECT_EQ(httpDate(system_clock::time_point(seconds(784111777))), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(system_clock::time_point(seconds(0))), "Thu, 01 Jan 1970 00:00:00 GMT");
  // A century year is a leap year only when 400 divides it. 951782400 seconds are 11016 days;
  // 10957 of them reach 1 January 2000, and 59 more land on 29 February.
  EXPECT_EQ(httpDate(system_clock::time_point(seconds(951782400))), "Tue, 29 Feb 2000 00:00:00 GMT");
  // An answer carries the time of its writing.
  Harness h;
  RawClient client(h.port());
  // The header holds whole seconds and the moment of writing is unknown, so a window is compared,
  // widened by a second at both ends. A request from 10.4 to 10.5 gives a window from 9.4 to 11.5,
  // stepped as 9.4, 10.4 and 11.4, so the dates of seconds 9, 10 and 11 pass.
  const auto before = system_clock::now() - seconds(1);
  auto res = client.request(http::verb::get, "/nodes", "", "");
  const auto after = system_clock::now() + seconds(1);
  ASSERT_TRUE(res);
  const std::string date((*res)[http::field::date]);
  std::vector<std::string> seconds_between;
  for (auto at = before; at <= after; at += seconds(1)) seconds_between.push_back(httpDate(at));
  EXPECT_NE(std::find(seconds_between.begin(), seconds_between.end(), date), seconds_between.end()) << date;
}

// The rows also pin the order of the checks. A POST to an unknown path gets 404 and not 405, so
// the path is judged before the method. A good body under a wrong type gets 415, so the type alone
// can refuse it. The type is matched without regard to letter case or parameters. Names become
// part of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, Routing,
    ::testing::Values(
        RouteCase{"directory", http::verb::get, "/nodes", "", "", 200, DIRECTORY},
        RouteCase{"directory_with_query", http::verb::get, "/nodes?x=1", "", "", 200, DIRECTORY},
        RouteCase{"onion_for_this_node", http::verb::post, "/onion", OCTETS, "mine1", 200, "sealed:mine1"},
        RouteCase{"onion_type_with_parameter", http::verb::post, "/onion", "Application/Octet-Stream; x=1", "mine2",
                  200, "sealed:mine2"},
        RouteCase{"onion_not_for_this_node", http::verb::post, "/onion", OCTETS, "garbage", 400, ""},
        RouteCase{"onion_empty_body", http::verb::post, "/onion", OCTETS, "", 400, ""},
        RouteCase{"onion_wrong_type", http::verb::post, "/onion", "text/plain", "mine", 415, ""},
        RouteCase{"onion_no_type", http::verb::post, "/onion", "", "mine", 415, ""},
        RouteCase{"onion_handler_throws", http::verb::post, "/onion", OCTETS, "throw", 500, ""},
        RouteCase{"post_to_directory", http::verb::post, "/nodes", OCTETS, "x", 405, ""},
        RouteCase{"delete_directory", http::verb::delete_, "/nodes", "", "", 405, ""},
        RouteCase{"get_onion", http::verb::get, "/onion", "", "", 405, ""},
        RouteCase{"put_onion", http::verb::put, "/onion", OCTETS, "mine", 405, ""},
        RouteCase{"preflight_onion", http::verb::options, "/onion", "", "", 204, ""},
        RouteCase{"unknown_path", http::verb::get, "/", "", "", 404, ""},
        RouteCase{"path_prefix_only", http::verb::get, "/nodes/x", "", "", 404, ""},
        RouteCase{"unknown_post", http::verb::post, "/store", OCTETS, "mine", 404, ""},
        RouteCase{"health_while_serving", http::verb::get, "/health", "", "", 200, "serving\n"},
        RouteCase{"post_to_health", http::verb::post, "/health", OCTETS, "x", 405, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A browser asks before it posts application/octet-stream to another origin, since that type is
// not one a page may send unasked. If the answer did not allow the content-type header, the
// browser would not send the onion at all.
TEST(HttpServer, PreflightAllowsThePagesOnionRequest) {
  Harness h;
  RawClient client(h.port());
  auto res = client.request(http::verb::options, "/onion");
  ASSERT_TRUE(res);
  EXPECT_EQ((*res)[http::field::access_control_allow_methods], "POST");
  EXPECT_EQ((*res)[http::field::access_control_allow_headers], "content-type");
}

TEST(HttpServer, MethodNotAllowedNamesTheAllowedMethod) {
  Harness h;
  RawClient client(h.port());
  auto res = client.request(http::verb::post, "/nodes", "x", OCTETS);
  ASSERT_TRUE(res);
  EXPECT_EQ((*res)[http::field::allow], "GET");
}

// One connection carries six requests, refused and accepted in turn. A refusal must therefore
// still consume its whole request: leftover bytes of "junk" would be parsed as the start of the
// next one.
TEST(HttpServer, KeepsTheConnectionAcrossRequestsAndFailures) {
  Harness h;
  RawClient client(h.port());
  for (int i = 0; i < 3; ++i) {
    auto bad = client.request(http::verb::post, "/onion", "junk", OCTETS);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->result_int(), 400);
    auto good = client.request(http::verb::post, "/onion", "mine" + std::to_string(i), OCTETS);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->body(), "sealed:mine" + std::to_string(i));
    EXPECT_TRUE(good->keep_alive());
  }
  EXPECT_EQ(h.server->openConnections(), 1u);
}

// The slow request goes first on purpose: a server that wrote answers as they became ready would
// send "sealed:mine2" before "sealed:slow1".
TEST(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
  Harness h;
  RawClient client(h.port());
  ASSERT_TRUE(client.send(requestText(http::verb::post, "/onion", "slow1", OCTETS) +
                          requestText(http::verb::post, "/onion", "mine2", OCTETS) +
                          requestText(http::verb::get, "/nodes")));
  // Declarators in one declaration are initialised from left to right, so a, b and c hold the
  // answers in the order they arrived.
  auto a = client.read(), b = client.read(), c = client.read();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->body(), "sealed:slow1");
  EXPECT_EQ(b->body(), "sealed:mine2");
  EXPECT_EQ(c->body(), DIRECTORY);
}

TEST(HttpServer, ClosesAfterAnHttp10RequestWithoutKeepAlive) {
  Harness h;
  RawClient client(h.port());
  ASSERT_TRUE(client.send("GET /nodes HTTP/1.0\r\n\r\n"));
  auto res = client.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  // HTTP/1.0 closes by default, so the close must follow although the request asked for nothing.
  EXPECT_TRUE(client.closedByServer());
}

TEST(HttpServer, AnswersExpectContinueBeforeTheBody) {
  Harness h;
  RawClient client(h.port());
  ASSERT_TRUE(client.send(
      "POST /onion HTTP/1.1\r\nHost: t\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  // The five body bytes are held back until this read returns. A server that waited for the body
  // first would leave both sides waiting for each other.
  auto interim = client.read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->result_int(), 100);
  ASSERT_TRUE(client.send("mine!"));
  auto res = client.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "sealed:mine!");
}

struct SizeCase {
  const char* name;
  std::size_t bodyBytes;
  bool chunked;
  unsigned status;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class BodyLimit : public ::testing::TestWithParam<SizeCase> {};

// The limit is inclusive: 1000 bytes pass and 1001 do not, with either framing. A chunked body
// declares no total in advance, so its size has to be counted as it comes in.
TEST_P(BodyLimit, RefusesBodiesOverTheLimitWith413) {
  auto options = harnessOptions();
  options.bodyLimit = 1000;
  Harness h(options);
  RawClient client(h.port());
  const auto& c = GetParam();
  // The first four bytes make the harness accept the body, and the filler brings it to the exact
  // size: 1000 gives 996 times 'x'. A row must ask for at least 4 bytes, or the unsigned
  // subtraction wraps round.
  std::string body = "mine" + std::string(c.bodyBytes - 4, 'x');
  std::string head = "POST /onion HTTP/1.1\r\nHost: t\r\nContent-Type: application/octet-stream\r\n";
  if (c.chunked) {
    char size[32];
    // Chunk sizes are written in hexadecimal: 1000 becomes "3e8". The body goes out as one chunk,
    // and the chunk of size 0 ends it.
    std::snprintf(size, sizeof size, "%zx", body.size());
    ASSERT_TRUE(client.send(head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n"));
  } else {
    ASSERT_TRUE(client.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  }
  auto res = client.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), c.status);
  // A refused body may be partly unread, so the connection cannot be used for another request and
  // has to end.
  if (c.status == 413) EXPECT_TRUE(client.closedByServer());
}

INSTANTIATE_TEST_SUITE_P(Sizes, BodyLimit,
                         ::testing::Values(SizeCase{"at_limit", 1000, false, 200},
                                           SizeCase{"one_over", 1001, false, 413},
                                           SizeCase{"far_over", 200'000, false, 413},
                                           SizeCase{"chunked_at_limit", 1000, true, 200},
                                           SizeCase{"chunked_over", 1001, true, 413}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase {
  const char* name;
  // A std::string and not a C string, so that a row can hold a zero byte.
  std::string bytes;
  unsigned status;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

// The broken request must cost only its own connection: a fresh client is served afterwards by the
// same server.
TEST_P(Malformed, GetsAnErrorAndTheNodeServesOthers) {
  Harness h;
  RawClient bad(h.port());
  ASSERT_TRUE(bad.send(GetParam().bytes));
  auto res = bad.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), GetParam().status);
  EXPECT_TRUE(bad.closedByServer());

  RawClient good(h.port());
  auto ok = good.request(http::verb::get, "/nodes");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->result_int(), 200);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Malformed,
    ::testing::Values(MalformedCase{"binary_garbage", std::string("\x16\x03\x01\x00\xff\r\n\r\n", 9), 400},
                      MalformedCase{"no_version", "GET /nodes\r\n\r\n", 400},
                      MalformedCase{"bad_content_length",
                                    "POST /onion HTTP/1.1\r\nHost: t\r\nContent-Length: x\r\n\r\n", 400},
                      MalformedCase{"header_too_large",
                                    "GET /nodes HTTP/1.1\r\nHost: t\r\nX: " + std::string(20'000, 'a') + "\r\n\r\n",
                                    431}),
    [](const auto& info) { return std::string(info.param.name); });

// The time limit covers the header as a whole. If each byte that arrived started it afresh, a
// client could hold a connection for as long as it had bytes left to trickle.
TEST(HttpServer, CutsOffAClientThatSendsItsHeaderTooSlowly) {
  auto options = harnessOptions();
  options.headerTimeout = 600ms;
  Harness h(options);
  RawClient slow(h.port(), 200ms);
  const std::string header = requestText(http::verb::get, "/nodes");
  bool cut = false;
  auto started = std::chrono::steady_clock::now();
  // One byte every 100 ms never finishes the header in time.
  for (char byte : header) {
    // The cut can show up in two places: as a failed send or as the end of the stream. A send just
    // after the server's close may still succeed locally, so both are looked at.
    if (!slow.send(std::string(1, byte))) {
      cut = true;
      break;
    }
    if (slow.closedByServer()) {
      cut = true;
      break;
    }
    // Others are served meanwhile.
    if (std::chrono::steady_clock::now() - started < 300ms) {
      RawClient other(h.port());
      auto res = other.request(http::verb::get, "/nodes");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->result_int(), 200);
    }
  }
  EXPECT_TRUE(cut);
}

// A body must start soon after its header and end within its time; either
// way a client that does not send it is cut, and the memory its body held
// is given back.
TEST(HttpServer, CutsOffAClientThatNeverStartsOrNeverFinishesItsBody) {
  struct Case {
    const char* name;
    std::chrono::milliseconds firstByte, whole;
    const char* sent;  // of a body of 100 bytes
  };
  // Each row aims at one limit. The first sends no body and meets the 200 ms limit for the first
  // byte. The second sends 4 of 100 bytes, which satisfies the first-byte limit, and then runs
  // into the 500 ms for the whole body.
  for (const auto& c : {Case{"never starts", 200ms, BODY_TIMEOUT, ""}, Case{"never finishes", 60s, 500ms, "mine"}}) {
    auto options = harnessOptions();
    options.bodyFirstByteTimeout = c.firstByte;
    options.bodyTimeout = c.whole;
    Harness h(options);
    RawClient slow(h.port(), 5000ms);
    ASSERT_TRUE(slow.send(std::string("POST /onion HTTP/1.1\r\nHost: t\r\nContent-Type: application/octet-stream\r\n"
                                      "Content-Length: 100\r\n\r\n") +
                          c.sent));
    EXPECT_TRUE(slow.closedByServer()) << c.name;
    // The close can reach the client before the bytes are given back, so this waits up to a
    // second; the check after it decides.
    for (int tries = 0; tries < 200 && h.server->inProgress().bytes() > 0; ++tries) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(h.server->inProgress().bytes(), 0u) << c.name;
  }
}

TEST(HttpServer, EndsIdleKeepAliveConnections) {
  auto options = harnessOptions();
  // The same limit that bounds a header also bounds the wait for a next request, so shortening it
  // is enough to end a connection that has gone quiet.
  options.headerTimeout = 400ms;
  Harness h(options);
  RawClient client(h.port(), 3000ms);
  auto res = client.request(http::verb::get, "/nodes");
  ASSERT_TRUE(res);
  EXPECT_TRUE(client.closedByServer());
  for (int tries = 0; tries < 100 && h.server->openConnections() > 0; ++tries) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.server->openConnections(), 0u);
}

TEST(HttpServer, RefusesConnectionsBeyondTheCapAndAcceptsAgainBelowIt) {
  auto options = harnessOptions();
  options.maxConnections = 3;
  Harness h(options);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(h.port()));
    // A connect can succeed in the kernel before the server has accepted it. An answered request
    // proves that the connection is counted, so the cap is really reached before the extra client
    // comes.
    ASSERT_TRUE(held.back()->request(http::verb::get, "/nodes"));
  }
  // Over the cap a client is told so, then the connection closes.
  RawClient extra(h.port(), 2000ms);
  // Nothing is sent first: the 503 comes on connecting, without a request to answer.
  auto busy = extra.read();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->result_int(), 503);
  EXPECT_FALSE(busy->keep_alive());
  EXPECT_TRUE(extra.closedByServer());

  held.pop_back();
  // Destroying the client closes its socket, but the server learns of it a little later.
  // Connecting before the count drops would earn another 503.
  for (int tries = 0; tries < 100 && h.server->openConnections() >= 3; ++tries) std::this_thread::sleep_for(10ms);
  RawClient again(h.port());
  auto res = again.request(http::verb::get, "/nodes");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

TEST(HttpServer, AThousandIdleConnectionsDoNotStopTheNode) {
  Harness h;
  std::vector<std::unique_ptr<RawClient>> idle;
  // Both ends of each connection live in this process, so the test needs more than 2000 file
  // descriptors.
  for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<RawClient>(h.port()));
  for (int tries = 0; tries < 200 && h.server->openConnections() < 1000; ++tries) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.server->openConnections(), 1000u);

  RawClient other(h.port());
  auto res = other.request(http::verb::post, "/onion", "mine", OCTETS);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "sealed:mine");
}

TEST(HttpServer, HealthTurnsTo503OnceTheNodeStops) {
  Harness h;
  RawClient client(h.port());
  auto res = client.request(http::verb::get, "/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  // Only the flag changes and the server keeps running, so the same connection can still ask and
  // hear that the node is stopping.
  h.serving = false;
  res = client.request(http::verb::get, "/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 503);
  EXPECT_EQ(res->body(), "stopping\n");
  EXPECT_EQ((*res)[http::field::cache_control], "no-store");
}

TEST(HttpServer, ShutdownFinishesTheRequestInFlightAndEndsIdleConnections) {
  Harness h;
  RawClient idle(h.port(), 3000ms);
  // The answered request leaves this connection between requests, the state in which shutdown
  // should end it without waiting.
  ASSERT_TRUE(idle.request(http::verb::get, "/nodes"));
  RawClient busy(h.port(), 3000ms);
  ASSERT_TRUE(busy.send(requestText(http::verb::post, "/onion", "slow", OCTETS)));
  std::this_thread::sleep_for(100ms);  // the slow request is now inside the node

  h.server->beginShutdown();
  auto res = busy.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "sealed:slow");
  // Answers normally keep the connection open, so this also shows that the reply was written after
  // the shutdown began.
  EXPECT_FALSE(res->keep_alive());
  EXPECT_TRUE(idle.closedByServer());
  EXPECT_TRUE(busy.closedByServer());
  for (int tries = 0; tries < 100 && h.server->openConnections() > 0; ++tries) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.server->openConnections(), 0u);
  // The constructor connects, and it must throw here: a listener left open would still let new
  // clients in.
  EXPECT_THROW(RawClient late(h.port()), boost::system::system_error);
}

}  // namespace
}  // namespace relayd::server::testing
