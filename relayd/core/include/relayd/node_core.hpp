// relayd's node logic: one relay node (mailbox store, onion handling, peers)
// behind whatever transport the service puts in front of it.
#pragma once

#include <utility>  // must come before Asio on Boost 1.74
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relayd/cancel.hpp"
#include "relayd/crypto.hpp"
#include "relayd/limits.hpp"
#include "relayd/node_events.hpp"
#include "relayd/wire.hpp"

namespace relayd {

using Bytes = std::vector<std::uint8_t>;
// Requests as read from the wire (member order of no interest).
using Json = nlohmann::json;
// Everything the node writes: members keep the order they were added in.
using OrderedJson = nlohmann::ordered_json;

// Where a packet stands on its path: how many nodes came before the node
// that holds it, and the signal that its client gave up on the answer.
struct Hop {
  unsigned count = 0;
  std::shared_ptr<Cancel> cancel;  // none: nobody gives up
};

struct NodeOptions {
  std::string url;  // own base URL
  // Posts an onion blob to the node at `url`, telling it `next.count`, and
  // yields its reply body; stops when `next.cancel` fires. Throws
  // std::exception whose what() is the failure text.
  std::function<boost::asio::awaitable<Bytes>(std::string url, Bytes blob, Hop next)> forward;
  std::optional<Key32> keyRaw;  // fresh random key when absent
  Limits limits = DEFAULTS;
  std::function<std::int64_t()> now;  // ms since epoch; system clock when empty
  std::vector<std::string> peers;     // configured peer URLs (allowPeer each)
  std::shared_ptr<NodeEvents> events = std::make_shared<NodeEvents>();  // as given, it counts nothing
};

class MailboxStore;

// What a copy run did so far; read from any thread, also while it runs.
struct CopyCount {
  std::atomic<std::size_t> held{0};    // when stopping: messages with a life worth copying
  std::atomic<std::size_t> handed{0};  // when stopping: held by another node now; for a peer: copied to it
  std::atomic<std::size_t> failed{0};  // when stopping: taken by no other node
};

class NodeCore {
 public:
  explicit NodeCore(NodeOptions);
  ~NodeCore();
  NodeCore(const NodeCore&) = delete;
  NodeCore& operator=(const NodeCore&) = delete;

  NodeCore& init();  // raw key forgotten (and wiped) afterwards

  std::string url() const;
  std::string pub() const;                 // 64 lower-case hex
  std::string instance() const;            // this start of the node, in its own directory entry
  NodeEntry info() const;
  std::vector<NodeEntry> directory() const;  // own entry first, then peers by URL
  std::string directoryJson() const;       // compact JSON array, own entry (with its instance) first
  const Limits& limits() const;

  void allowPeer(const std::string& url);
  // A new URL is not taken while the directory is full (MAX_DIRECTORY).
  // True when the peer was away until now (unknown, dropped after its
  // strikes, or under a new key): it may lack what it should hold. A failed
  // check that an answer clears is no absence; a restart too quick for the
  // strikes shows in the peer's instance instead.
  bool setPeer(const std::string& url, const std::string& pub);
  void missPeer(const std::string& url);
  void dropPeer(const std::string& url);
  bool listsPeer(const std::string& url) const;  // in the directory now

  // Sealed reply, or nullopt when the blob is not for this node. Copies to the
  // swarm are spawned detached on the awaiting coroutine's executor.
  boost::asio::awaitable<std::optional<Bytes>> handleOnion(Bytes blob, Hop hop = {});

  // The relay reply to one relay request; an accepted store that is not itself
  // a copy spawns its copies detached on the awaiting coroutine's executor.
  // `cancel`, when it fires, ends a retrieve held for mail at once: its
  // asker has gone.
  boost::asio::awaitable<OrderedJson> rpc(Json req, std::shared_ptr<Cancel> cancel = nullptr);
  // True when a retrieve or delete comes from the mailbox's owner.
  bool checkAuth(const Json& req) const;
  // Completes when the copies of this store to the rest of the swarm have all
  // been tried; failures and refusals are ignored.
  boost::asio::awaitable<void> replicate(Json req);

  // Copies what the node holds, with the lifetime each message has left.
  // With `onlyTo` empty, as a stopping node does: every message to the
  // other members of its mailbox's swarm, a member that cannot be reached
  // replaced by the next node of the swarm's ranking. With `onlyTo`, as
  // for a peer back from an absence: to that peer, the messages of the
  // mailboxes whose swarm holds both. Each slice of mailboxes starts with
  // an inventory, so only what the receiver lacks is sent; copies that
  // failed or wait for a slot go first. At most `parallel` slices are under
  // way at once, and the loop is given back between slices. `count` says
  // how far it got, also while it runs.
  boost::asio::awaitable<void> copyHeld(std::string onlyTo, std::size_t parallel, std::shared_ptr<CopyCount> count);

  // Starts, on `executor`, the copies that wait for a member with a slot
  // free: a backstop for those put in a queue just as the member's last
  // copy under way ended.
  void resumeCopies(const boost::asio::any_io_executor& executor);

  void sweep();
  // One slice of the sweep; true when nothing expired is left.
  bool sweepSlice();
  void clear();
  Stats stats() const;
  // Retrieves held for mail to arrive.
  std::size_t waiting() const;
  // Answers every held retrieve now, as a stopping node does.
  void endWaits();

  // The store itself, for tests and benchmarks; take the node's word that no
  // other thread uses it meanwhile.
  MailboxStore& store();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace relayd
