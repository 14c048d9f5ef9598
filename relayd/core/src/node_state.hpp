// What one node holds, shared by the files that make up NodeCore: its
// options and keys, its peers, its store and the copies under way.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relayd/copy_slots.hpp"
#include "relayd/mailbox_store.hpp"
#include "relayd/mailbox_waiters.hpp"
#include "relayd/node_core.hpp"
#include "relayd/peer_directory.hpp"
#include "relayd/protocol.hpp"

namespace relayd {

struct NodeCore::State {
  explicit State(NodeOptions&& o)
      : opts(std::move(o)),
        peers(opts.url, opts.limits.peerStrikes),
        store(opts.limits),
        waiters(opts.limits.maxWaitersPerMailbox, opts.limits.maxWaiters) {}

  std::int64_t now() const {
    if (opts.now) return opts.now();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::vector<NodeEntry> directory() const { return peers.entries({opts.url, pub}); }
  // Whoever counts the node's work.
  NodeEvents& events() const { return *opts.events; }

  NodeOptions opts;
  const std::string instance = hex(rand(INSTANCE_BYTES));
  Key32 pubRaw{};
  std::string pub;
  PrivateKey priv;

  PeerDirectory peers;

  // Guards the store and the waiters together: a store and the wake it
  // owes a waiting retrieve happen under one lock.
  mutable std::mutex storeMutex;
  MailboxStore store;

  CopySlots copySlots;
  MailboxWaiters waiters;
};

using StatePtr = std::shared_ptr<NodeCore::State>;

}  // namespace relayd
