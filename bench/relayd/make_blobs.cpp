// Builds onion requests ahead of a timed run, so that the load generator
// only sends bytes and no client cryptography is timed.
//
//   relayd_bench_blobs store N OUT HOP...
//   relayd_bench_blobs retrieve N OUT HOP...
//
// HOP is URL=PUB (64 hex), first hop first. Stores go to a spread of
// recipients with the smallest envelope; retrieves ask for one owner's
// mailbox, and OUT.fill then holds five stores that give it messages.
// Each request is written as its length in decimal, a newline, the bytes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "relayd/auth_swarm.hpp"
#include "relayd/limits.hpp"
#include "relayd/onion.hpp"

using namespace relayd;

namespace {

constexpr std::size_t RECIPIENTS = 5000;

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void write(std::ofstream& out, const Bytes& blob) {
  out << blob.size() << '\n';
  out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
}

OrderedJson storeRequest(const std::string& to) {
  return {{"m", "store"}, {"to", to}, {"data", b64(relayd::rand(MIN_ENVELOPE))}, {"ts", nowMs()}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: relayd_bench_blobs store|retrieve N OUT URL=PUB...\n";
    return 2;
  }
  const std::string kind = argv[1];
  const std::size_t n = std::stoul(argv[2]);
  const std::string outPath = argv[3];
  std::vector<NodeEntry> path;
  for (int i = 4; i < argc; ++i) {
    std::string hop = argv[i];
    auto eq = hop.rfind('=');
    if (eq == std::string::npos) return 2;
    path.push_back({hop.substr(0, eq), hop.substr(eq + 1)});
  }
  std::ofstream out(outPath, std::ios::binary);
  if (kind == "store") {
    std::vector<std::string> recipients;
    for (std::size_t i = 0; i < RECIPIENTS; ++i) recipients.push_back(hex(relayd::rand(KEY_BYTES)));
    for (std::size_t i = 0; i < n; ++i) write(out, onionBuild(path, storeRequest(recipients[i % RECIPIENTS])).blob);
  } else if (kind == "retrieve") {
    EphemeralKey owner = ephemeral();
    const std::string id = hex(owner.pub);
    std::ofstream fill(outPath + ".fill", std::ios::binary);
    for (int i = 0; i < 5; ++i) write(fill, onionBuild(path, storeRequest(id)).blob);
    Key32 key = authKey(owner.priv, unhex(path.back().pub));
    for (std::size_t i = 0; i < n; ++i) {
      Json ts = nowMs();
      OrderedJson req = {{"m", "retrieve"}, {"id", id}, {"ts", ts},
                         {"auth", b64(hmacSign(key, view(authMessage("retrieve", id, ts))))}};
      write(out, onionBuild(path, req).blob);
    }
  } else {
    return 2;
  }
  return out.good() ? 0 : 1;
}
