// What relayd's node logic costs, measured side by side in one run:
//   memory: heap and RSS growth per stored message at 200,000 smallest
//           envelopes (dense: 400 full mailboxes; sparse: 100,000 mailboxes
//           of 2), beside the page's JS node under Node when it is present,
//           and the time each store takes to add one (a new mailbox should
//           cost about what a new message does);
//   sweep:  200,000 messages expiring at once, swept in one piece and in
//           the node's slices: the longest the store's lock is held;
//   speed:  exit-only store packets handled per second on one thread,
//           against X25519 agreements per second (the ceiling: every packet
//           costs one).
//
//   relayd_store_bench [messages] [ROOT for the Node comparison]
#include <utility>  // must come before Asio on Boost 1.74
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "relayd/mailbox_store.hpp"
#include "relayd/node_core.hpp"
#include "relayd/onion.hpp"
#include "relayd/store_request.hpp"

using namespace relayd;

namespace {

constexpr std::int64_t NOW = 1'765'432'109'876;

struct Usage {
  double heap, rss;
};

Usage usage() {
  malloc_trim(0);
  struct mallinfo2 m = mallinfo2();
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return {static_cast<double>(m.uordblks + m.hblkhd), static_cast<double>(resident) * sysconf(_SC_PAGESIZE)};
}

std::string accountHex(std::uint32_t n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", n);
  return buf;
}

// Growth per message of one store filled the way the node fills it.
nlohmann::json measureMemory(std::size_t total, std::size_t boxes) {
  MailboxStore store(DEFAULTS);
  Bytes env(MIN_ENVELOPE, 0);
  env[0] = 1;
  Usage before = usage();
  auto t0 = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < total; ++i) {
    std::memcpy(env.data() + 1, &i, 4);
    Json req = {{"m", "store"}, {"to", accountHex(i % boxes)}, {"data", b64(env)}};
    auto p = prepareStore(req, DEFAULTS, NOW);
    if (store.put(std::get<PreparedStore>(p)) != MailboxStore::Put::Added) throw std::runtime_error("refused");
  }
  std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - t0;
  Usage after = usage();
  return {{"us", took.count() / total},
          {"heap", (after.heap - before.heap) / total},
          {"rss", (after.rss - before.rss) / total},
          {"charged", static_cast<double>(store.bytes()) / total}};
}

// Runs one scenario in a child so that memory freed by another is not counted.
nlohmann::json inChild(std::size_t total, std::size_t boxes) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = measureMemory(total, boxes).dump();
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return nlohmann::json::parse(text);
}

nlohmann::json nodeFigures(const std::string& root, std::size_t total, const char* scenario) {
  std::string cmd = "node --expose-gc '" + root + "/bench/node-store/run.js' " + std::to_string(total) + " " +
                    scenario + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return nullptr;
  std::string text;
  char buf[512];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  if (pclose(p) != 0) return nullptr;
  auto j = nlohmann::json::parse(text, nullptr, false);
  return j.is_discarded() ? nullptr : j;
}

// A store holding `total` smallest envelopes that all expire at NOW + 60 s.
void fillExpiring(MailboxStore& store, std::size_t total) {
  Bytes env(MIN_ENVELOPE, 0);
  for (std::uint32_t i = 0; i < total; ++i) {
    std::memcpy(env.data() + 1, &i, 4);
    Json req = {{"m", "store"}, {"to", accountHex(i % (total / 2 + 1))}, {"data", b64(env)}, {"ttl", 60}};
    store.put(std::get<PreparedStore>(prepareStore(req, DEFAULTS, NOW)));
  }
}

// The longest single hold of the lock, ms, when everything is swept with
// slices of `slice` messages.
double longestHoldMs(std::size_t total, std::int64_t slice, int& slices) {
  MailboxStore store(DEFAULTS);
  fillExpiring(store, total);
  double longest = 0;
  slices = 0;
  for (bool done = false; !done; ++slices) {
    auto t0 = std::chrono::steady_clock::now();
    done = store.sweep(NOW + 60'000, slice);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    longest = std::max(longest, took.count());
  }
  if (store.count() != 0) throw std::runtime_error("sweep left messages");
  return longest;
}

template <class F>
double perSecond(std::size_t n, F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
  return static_cast<double>(n) / d.count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t total = argc > 1 ? std::stoul(argv[1]) : static_cast<std::size_t>(DEFAULTS.maxMessages);
  std::string root = argc > 2 ? argv[2] : ".";
  std::printf("memory: %zu envelopes of %lld bytes, one process per scenario\n", total,
              static_cast<long long>(MIN_ENVELOPE));
  std::printf("scenario  mailboxes  us/put  heap/msg  rss/msg  heap-beyond-envelope  rss-beyond-envelope  node-rss/msg  node:relayd(rss)\n");
  const std::pair<const char*, std::size_t> scenarios[] = {{"dense", 500}, {"sparse", 2}};
  for (auto [name, perBox] : scenarios) {
    std::size_t boxes = (total + perBox - 1) / perBox;
    auto r = inChild(total, boxes);
    auto js = nodeFigures(root, total, name);
    double heap = r["heap"], rss = r["rss"], us = r["us"];
    std::printf("%-8s  %9zu  %6.2f  %8.0f  %7.0f  %20.0f  %19.0f", name, boxes, us, heap, rss, heap - MIN_ENVELOPE,
                rss - MIN_ENVELOPE);
    if (js.is_object()) std::printf("  %12.0f  %16.2f\n", js["rss"].get<double>(), js["rss"].get<double>() / rss);
    else std::printf("  %12s  %16s\n", "-", "-");
  }

  int wholeSlices = 0, sliced = 0;
  double whole = longestHoldMs(total, INT64_MAX, wholeSlices);
  double slice = longestHoldMs(total, SWEEP_SLICE_MESSAGES, sliced);
  std::printf("\nsweep: %zu messages expiring at once\n", total);
  std::printf("whole-ms  slices  longest-slice-ms  whole:slice\n%8.2f  %6d  %16.3f  %11.0f\n", whole, sliced, slice,
              whole / slice);

  // Speed, one thread: store packets at an exit node against bare X25519.
  constexpr std::size_t N = 4000;
  NodeOptions o;
  o.url = "http://bench.test";
  o.forward = [](std::string, Bytes, Hop) -> boost::asio::awaitable<Bytes> { throw Failure("alone"); };
  NodeCore node(std::move(o));
  node.init();
  std::vector<NodeEntry> path{node.info()};
  std::vector<Bytes> blobs;
  Bytes env(MIN_ENVELOPE, 7);
  for (std::uint32_t i = 0; i < N; ++i) {
    std::memcpy(env.data(), &i, 4);
    OrderedJson req = {{"m", "store"}, {"to", accountHex(i % 1000)}, {"data", b64(env)}};
    blobs.push_back(onionBuild(path, req).blob);
  }
  EphemeralKey a = ephemeral(), b = ephemeral();
  double x25519 = perSecond(N, [&] {
    for (std::size_t i = 0; i < N; ++i) dh(a.priv, b.pub);
  });
  boost::asio::io_context io;
  std::size_t answered = 0;
  double stores = perSecond(N, [&] {
    for (auto& blob : blobs)
      boost::asio::co_spawn(io, node.handleOnion(std::move(blob)),
                            [&](std::exception_ptr e, std::optional<Bytes> r) { answered += !e && r; });
    io.run();
  });
  if (answered != N || node.stats().messages != static_cast<std::int64_t>(N)) {
    std::fprintf(stderr, "only %zu of %zu stores answered\n", answered, N);
    return 1;
  }
  std::printf("\nspeed: one thread, %zu packets\n", N);
  std::printf("x25519/s  exit-stores/s  stores:x25519\n%8.0f  %13.0f  %13.2f\n", x25519, stores, stores / x25519);
  return 0;
}
