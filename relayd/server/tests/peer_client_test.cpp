/*
 * Runs a PeerClient against a test server on loopback and checks the answer or the text of the
 * failure. The client works on an event loop with its own thread: each call is spawned there as a
 * coroutine, and its outcome returns through a future as a value paired with a failure text, which
 * the test thread turns back into an exception. Where a test has both sides, the Harness is
 * declared first, so the client drops its connections while the server still stands.
 */
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "peer_client.hpp"
#include "server_harness.hpp"
#include "test_certs.hpp"
#include "tls.hpp"

namespace relayd::server::testing {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;

// A client on its own loop, as the node runs one per loop.
struct ClientSide {
  // Declared before the client, which is built on this loop, and so destroyed after it.
  EventLoops loop{1};
  std::unique_ptr<PeerClient> client;

  explicit ClientSide(std::chrono::milliseconds timeout = EXCHANGE_TIMEOUT, std::size_t maxReply = 1 << 20,
                      const std::string& caFile = "") {
    // The client is built before the loop starts, so no loop thread can touch it half made.
    client = std::make_unique<PeerClient>(loop.at(0), clientTls(caFile), maxReply, timeout);
    loop.start();
  }
  ~ClientSide() {
    // The pool is cleared on the loop that uses it, and get() waits for that to finish. Stopping
    // the loop first would leave the coroutine with no thread to run it.
    net::co_spawn(loop.at(0), [this]() -> net::awaitable<void> { client->clear(); co_return; }, net::use_future).get();
    loop.stop();
  }
  std::string post(const std::string& base, const std::string& body) { return text(onLoop(postLater(base, body))); }
  // The answer's text, or the failure's, once the post ends.
  std::future<std::pair<std::vector<std::uint8_t>, std::string>> postLater(const std::string& base,
                                                                          const std::string& body) {
    // Calling postOnion only creates the coroutine. Its body starts when the spawned one awaits
    // it, and so runs on the loop thread.
    return start(client->postOnion(base, bytes(body)));
  }
  std::string directory(const std::string& base) { return onLoop(start(client->getDirectory(base))); }

 private:
  // A failure's text is copied on the loop thread and thrown anew here: the exception object thrown there
  // shares its text with copies the loop releases on its own, in library code ThreadSanitizer cannot follow.
  template <class T>
  std::future<std::pair<T, std::string>> start(net::awaitable<T> call) {
    // co_spawn keeps the lambda until its coroutine ends, so the call moved into it lives as long
    // as it is needed. It is moved because an awaitable cannot be copied.
    return net::co_spawn(
        loop.at(0),
        [call = std::move(call)]() mutable -> net::awaitable<std::pair<T, std::string>> {
          try {
            co_return std::pair<T, std::string>{co_await std::move(call), {}};
          } catch (const std::exception& e) {
            co_return std::pair<T, std::string>{T{}, std::string(e.what())};
          }
        },
        net::use_future);
  }
  template <class T>
  T onLoop(std::future<std::pair<T, std::string>> pending) {
    auto outcome = pending.get();
    // An empty text marks success. With a failure the first half is a mere T{}, which must not
    // pass for an answer.
    if (!outcome.second.empty()) throw std::runtime_error(outcome.second);
    return std::move(outcome.first);
  }
};

std::string base(const Harness& h, const char* scheme = "http") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(h.port());
}

template <class F>
std::string failureOf(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  // Returned rather than thrown, so that a test can compare against it when the exact text of a
  // failure depends on a library.
  return "(no failure)";
}

TEST(PeerClient, PostsOnionsOverOneKeptConnection) {
  Harness h;
  ClientSide side;
  EXPECT_EQ(side.post(base(h), "mine1"), "sealed:mine1");
  // Both spellings of the base must lead to the same kept connection. Were they pooled apart, the
  // count below would be 2.
  EXPECT_EQ(side.post(base(h) + "/", "mine2"), "sealed:mine2");
  EXPECT_EQ(h.server->openConnections(), 1u);
  EXPECT_EQ(side.directory(base(h)), DIRECTORY);
}

struct FailureCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table capture nothing and get the client and
  // the base from the test.
  std::string (*call)(ClientSide&, const std::string& base);
  const char* text;
};
// GoogleTest finds this by the argument's type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PeerClientFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PeerClientFailures, CarryTheStatusInTheirText) {
  Harness h;
  ClientSide side;
  EXPECT_EQ(failureOf([&] { GetParam().call(side, base(h)); }), GetParam().text);
}

// The text tells which call failed, "node" for a post and "directory" for a fetch, followed by the
// HTTP status. A base that is no URL has no status to give. Case names use underscores because
// GoogleTest allows no spaces or dashes in them.
INSTANTIATE_TEST_SUITE_P(
    Table, PeerClientFailures,
    ::testing::Values(
        FailureCase{"onion_refused_by_node", [](ClientSide& s, const std::string& b) { return s.post(b, "junk"); },
                    "node 400"},
        FailureCase{"onion_path_missing",
                    [](ClientSide& s, const std::string& b) { return s.post(b + "/nowhere", "mine"); }, "node 404"},
        FailureCase{"directory_missing",
                    [](ClientSide& s, const std::string& b) { return s.directory(b + "/nowhere"); },
                    "directory 404"},
        FailureCase{"not_a_url", [](ClientSide& s, const std::string&) { return s.post("relay", "mine"); },
                    "bad node url"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeerClient, NetworkFailuresCarryTheSystemsText) {
  ClientSide side;
  // A port that nothing listens on: bind one, then let it go.
  unsigned short port;
  {
    EventLoops loops{1};
    Routes routes;
    // The server is a temporary that ends with this statement, so only its port number is left,
    // and a connection there meets a closed port.
    port = HttpServer(loops, routes, harnessOptions()).port();
  }
  auto text = failureOf([&] { side.post("http://127.0.0.1:" + std::to_string(port), "mine"); });
  EXPECT_NE(text.find("refused"), std::string::npos) << text;
}

TEST(PeerClient, RetriesOnceWhenThePooledConnectionWasClosed) {
  auto options = harnessOptions();
  options.headerTimeout = 200ms;  // the node drops idle connections quickly
  Harness h(options);
  ClientSide side;
  EXPECT_EQ(side.post(base(h), "mine1"), "sealed:mine1");
  // Waits up to a second for the server to close the idle connection. Posting sooner could reuse
  // it while it still works, and the retry would go untested.
  for (int tries = 0; tries < 100 && h.server->openConnections() > 0; ++tries) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(side.post(base(h), "mine2"), "sealed:mine2");
}

TEST(PeerClient, GivesUpWhenTheWholeExchangeTakesTooLong) {
  Harness h;
  ClientSide side(100ms);
  auto text = failureOf([&] { side.post(base(h), "slow"); });
  EXPECT_NE(text.find("timeout"), std::string::npos) << text;
  // The connection that timed out is not reused.
  EXPECT_EQ(side.post(base(h), "mine"), "sealed:mine");
}

// A node cannot tell a fetch its exit holds for mail from any other forward;
// it only sees that the exchange stays open. Held ones may take half of a
// peer's connections, so that ordinary forwards are never held up behind them.
TEST(PeerClient, ExchangesHeldOpenTakeOnlyHalfOfAPeersConnections) {
  Harness h;
  ClientSide side;
  std::vector<std::future<std::pair<std::vector<std::uint8_t>, std::string>>> held;
  for (std::size_t i = 0; i < MAX_PEER_CONNECTIONS; ++i) held.push_back(side.postLater(base(h), "held"));
  // Counts the posts that have ended, without waiting and without taking their results, since
  // get() works only once on each future. While the server still holds the others, an ended post
  // is one that was cut.
  auto cutSoFar = [&] {
    return std::count_if(held.begin(), held.end(),
                         [](auto& f) { return f.wait_for(0s) == std::future_status::ready; });
  };
  // Polls for at most four seconds, 400 times 10 ms, and ends early once enough posts are cut.
  for (int tries = 0; tries < 400 && cutSoFar() < static_cast<long>(MAX_HELD_PEER_CONNECTIONS); ++tries)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(cutSoFar(), static_cast<long>(MAX_HELD_PEER_CONNECTIONS)) << "the held ones beyond half are cut";

  EXPECT_EQ(side.post(base(h), "mine"), "sealed:mine") << "a forward beside the held ones goes through";
  // Some held posts must still be open at this point. Had all of them ended, the post might have
  // got through merely by waiting for a free connection.
  EXPECT_LT(cutSoFar(), static_cast<long>(MAX_PEER_CONNECTIONS)) << "the post went while the others were held";

  std::map<std::string, std::size_t> outcomes;
  // get() also waits for the posts that are still held, so every outcome is in before the counts
  // are compared.
  for (auto& f : held) {
    auto [body, failure] = f.get();
    ++outcomes[failure.empty() ? text(body) : failure];
  }
  // The two counts must add up to all the posts, so this also needs the held share to be exactly
  // half: of 8 posts with 4 held places, 4 would be cut and 4 answered.
  EXPECT_EQ(outcomes, (std::map<std::string, std::size_t>{{"peer busy", MAX_HELD_PEER_CONNECTIONS},
                                                          {"sealed:held", MAX_HELD_PEER_CONNECTIONS}}));
}

TEST(PeerClient, RefusesAnAnswerLargerThanANodeMayGive) {
  Harness h;
  // The limit is eight bytes. Even "sealed:mine", at eleven, would be over it.
  ClientSide side(EXCHANGE_TIMEOUT, 8);
  EXPECT_NE(failureOf([&] { side.post(base(h), "mine-long-reply"); }), "(no failure)");
}

class Https : public ::testing::Test {
 protected:
  // The order of these members matters: the folder must exist before the files are made in it, and
  // the files before their paths are copied.
  CertFolder folder{"relayd-tls"};
  CertFiles files = folder.make("node");
  std::string cert = files.cert, key = files.key;

  // A fatal failure in SetUp keeps the test body from running, so no server is started without a
  // certificate.
  void SetUp() override { ASSERT_FALSE(cert.empty()); }
  ServerOptions tlsOptions() {
    auto options = harnessOptions();
    options.tls = serverTls(cert, key);
    return options;
  }
};

TEST_F(Https, ReachesATrustedNodeAndKeepsTheConnection) {
  Harness h(tlsOptions());
  // The node's own certificate serves as the CA file, which is what makes the client trust it.
  ClientSide side(EXCHANGE_TIMEOUT, 1 << 20, cert);
  EXPECT_EQ(side.post(base(h, "https"), "mine1"), "sealed:mine1");
  EXPECT_EQ(side.post(base(h, "https"), "mine2"), "sealed:mine2");
  EXPECT_EQ(h.server->openConnections(), 1u);
}

TEST_F(Https, RefusesANodeWhoseCertificateItCannotVerify) {
  Harness h(tlsOptions());
  // The same server as above, but this client is not given the certificate to trust.
  ClientSide side;
  EXPECT_NE(failureOf([&] { side.post(base(h, "https"), "mine"); }), "(no failure)");
}

TEST_F(Https, PlainHttpToAnHttpsNodeGetsNoAnswer) {
  Harness h(tlsOptions());
  // Limits the wait to two seconds in case neither side ends an exchange in which one speaks plain
  // HTTP and the other expects TLS.
  ClientSide side(2s);
  EXPECT_NE(failureOf([&] { side.post(base(h, "http"), "mine"); }), "(no failure)");
}

}  // namespace
}  // namespace relayd::server::testing
