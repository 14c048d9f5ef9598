// What one node holds, shared by the files that make up NodeCore: its
// options and keys, its peers, its store and the copies under way.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "relayd/copy_slots.hpp"
#include "relayd/mailbox_store.hpp"
#include "relayd/mailbox_waiters.hpp"
#include "relayd/node_core.hpp"
#include "relayd/protocol.hpp"

namespace relayd {

struct NodeCore::State {
  explicit State(NodeOptions&& o)
      : opts(std::move(o)),
        store(opts.limits),
        waiters(opts.limits.maxWaitersPerMailbox, opts.limits.maxWaiters) {}

  std::int64_t now() const {
    if (opts.now) return opts.now();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::vector<NodeEntry> directory() const {
    std::lock_guard lock(peersMutex);
    std::vector<NodeEntry> out{{opts.url, pub}};
    for (const auto& [url, key] : peers) out.push_back({url, key});
    return out;
  }
  // Whoever counts the node's work.
  NodeEvents& events() const { return *opts.events; }
  std::optional<std::string> peerKey(const std::string& url) const {
    std::lock_guard lock(peersMutex);
    auto it = peers.find(url);
    if (it == peers.end()) return std::nullopt;
    return it->second;
  }
  bool mayForwardTo(const std::string& url) const {
    std::lock_guard lock(peersMutex);
    return allowed.count(url) || peers.count(url);
  }

  NodeOptions opts;
  const std::string instance = hex(rand(INSTANCE_BYTES));
  Key32 pubRaw{};
  std::string pub;
  PrivateKey priv;

  mutable std::mutex peersMutex;
  // url -> pub. Ordered by URL, so that two nodes that know the same nodes
  // serve the same directory after their own entry.
  std::map<std::string, std::string> peers;
  std::set<std::string> allowed;
  std::map<std::string, std::int64_t> strikes;

  // Guards the store and the waiters together: a store and the wake it
  // owes a waiting retrieve happen under one lock.
  mutable std::mutex storeMutex;
  MailboxStore store;

  CopySlots copySlots;
  MailboxWaiters waiters;
};

using StatePtr = std::shared_ptr<NodeCore::State>;

}  // namespace relayd
