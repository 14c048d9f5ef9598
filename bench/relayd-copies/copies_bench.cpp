// What copies between relayd nodes cost, measured side by side in one run,
// all on loopback:
//   hand-over: a node stopping with N held messages (100,000 by default)
//              whose partner holds them all already, against one whose
//              partner holds none: the time each takes, and what the stop
//              line says of it, within the default deadline;
//   refills:   GET /nodes on fresh connections to a node holding 20,000
//              mailboxes, p50 and p90, while its ten peers restart one after
//              another (each comes back under a new key, so the node refills
//              it), against the same node while its peers stay up.
//
//   relayd_copies_bench [held messages]
#include <utility>  // must come before Asio on Boost 1.74

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node_service.hpp"
#include "options.hpp"
#include "relayd/encoding.hpp"

using namespace relayd;
using namespace relayd::server;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr std::size_t REFILL_MAILBOXES = 20'000;
constexpr int PEERS = 10;
constexpr int DIRECTORY_ASKS = 200;

std::unique_ptr<NodeService> start(std::vector<std::string> peers, unsigned short port = 0) {
  auto options = parseOptions({"--port", std::to_string(port), "--threads", "1", "--rate", "0", "--limit",
                               "maxMessages=400000", "--limit", "maxMailboxes=200000"});
  options.peers = std::move(peers);
  options.peerCheckMs = 200;  // restarts are noticed within moments
  auto node = std::make_unique<NodeService>(options, std::nullopt);
  node->start();
  return node;
}

// Waits, bounded, until `node` lists `count` nodes.
bool untilListed(NodeService& node, std::size_t count) {
  for (int i = 0; i < 300 && node.node().directory().size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return node.node().directory().size() >= count;
}

// Message `i` for mailbox `i % boxes`, stored on each node given as a copy
// (which it sends no further).
void hold(std::vector<NodeService*> nodes, std::size_t count, std::size_t boxes) {
  net::io_context io;
  for (std::size_t i = 0; i < count; ++i) {
    char to[65];
    std::snprintf(to, sizeof to, "%064zx", i % boxes + 1);
    Bytes env(377, 7);
    std::memcpy(env.data(), &i, sizeof i);
    const Json req = {{"m", "store"}, {"to", to}, {"data", b64(env)}, {"replica", true}};
    for (auto* n : nodes) net::co_spawn(io, n->node().rpc(req), net::detached);
  }
  io.run();
}

struct Stop {
  double seconds;
  HandOverResult result;
};

Stop handOver(std::size_t held, bool partnerHolds) {
  auto partner = start({});
  auto stopping = start({partner->url()});
  // The partner answers an inventory only from a node it lists; it learns
  // the stopping node from the directory requests it gets from it.
  untilListed(*stopping, 2);
  untilListed(*partner, 2);
  std::vector<NodeService*> holders{stopping.get()};
  if (partnerHolds) holders.push_back(partner.get());
  hold(holders, held, held / 4);
  const auto t0 = Clock::now();
  auto result = stopping->stop(std::chrono::milliseconds(1000));
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  partner->stop(std::chrono::milliseconds(1000));
  return {seconds, result.value_or(HandOverResult{})};
}

// Latency of GET /nodes on a fresh connection each, in ms, sorted.
std::vector<double> askDirectory(unsigned short port, int asks) {
  std::vector<double> ms;
  net::io_context io;
  for (int i = 0; i < asks; ++i) {
    const auto t0 = Clock::now();
    net::ip::tcp::socket socket(io);
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> req{http::verb::get, "/nodes", 11};
    req.set(http::field::host, "bench");
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

double at(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

void refills() {
  std::vector<std::unique_ptr<NodeService>> peers;
  std::vector<std::string> urls;
  for (int i = 0; i < PEERS; ++i) {
    peers.push_back(start({}));
    urls.push_back(peers.back()->url());
  }
  auto node = start(urls);
  untilListed(*node, PEERS + 1);
  hold({node.get()}, REFILL_MAILBOXES * 2, REFILL_MAILBOXES);

  const auto quiet = askDirectory(node->port(), DIRECTORY_ASKS);
  // Each peer in turn stops and comes back on its port under a new key; the
  // node sees the new key at its next check and refills it.
  std::thread restarts([&] {
    for (int i = 0; i < PEERS; ++i) {
      const auto port = peers[i]->port();
      peers[i]->stop(std::chrono::milliseconds(100));
      peers[i].reset();
      peers[i] = start({}, port);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  const auto busy = askDirectory(node->port(), DIRECTORY_ASKS);
  restarts.join();
  std::size_t refilled = 0;
  for (auto& p : peers) refilled += static_cast<std::size_t>(p->node().stats().messages);
  std::printf("GET /nodes, fresh connections, node holding %zu mailboxes:\n", REFILL_MAILBOXES);
  std::printf("  peers up:          p50 %.2f ms  p90 %.2f ms\n", at(quiet, 0.5), at(quiet, 0.9));
  std::printf("  peers restarting:  p50 %.2f ms  p90 %.2f ms  (%zu messages refilled meanwhile)\n", at(busy, 0.5),
              at(busy, 0.9), refilled);
  std::printf("  p90 ratio restarting/up: %.2f\n", at(busy, 0.9) / at(quiet, 0.9));
  for (auto& p : peers) p->stop(std::chrono::milliseconds(100));
  node->stop(std::chrono::milliseconds(100));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t held = argc > 1 ? std::stoul(argv[1]) : 100'000;
  const auto holds = handOver(held, true);
  const auto lacks = handOver(held, false);
  const auto line = [](const Stop& s) {
    std::printf("handed %zu of %zu over, %zu failed%s in %.2f s\n", s.result.handed, s.result.held, s.result.failed,
                s.result.timedOut ? " (time ran out)" : "", s.seconds);
  };
  std::printf("hand-over of %zu held messages, deadline %lld s:\n  partner holds them: ", held,
              static_cast<long long>(HAND_OVER_DEADLINE.count() / 1000));
  line(holds);
  std::printf("  partner holds none: ");
  line(lacks);
  std::printf("  time ratio none/holds: %.1f\n", lacks.seconds / holds.seconds);
  refills();
}
