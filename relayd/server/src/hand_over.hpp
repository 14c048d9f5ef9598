// What a node hands to the rest of its swarms: everything it holds when it
// stops, since a restart empties it, and to a peer back from an absence
// what that peer should hold, since it may have come back empty.
#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <set>
#include <string>

#include "relayd/node_core.hpp"

namespace relayd::server {

// How long a stopping node spends handing over what it holds; what is left
// after it is lost, as it was before nodes handed anything over.
inline constexpr std::chrono::milliseconds HAND_OVER_DEADLINE{10'000};
// Slices under way at once while stopping: enough to finish a full node
// within seconds on a fast link, few enough not to flood one peer.
inline constexpr std::size_t HAND_OVER_PARALLEL = 8;
// A returning peer is refilled in the background, one message at a time, so
// serving clients keeps priority over it.
inline constexpr std::size_t REFILL_PARALLEL = 1;
// Refills under way at once on the node: peers that come back together
// (a network that heals, a group restarted) are refilled a few at a time.
inline constexpr std::size_t MAX_REFILLS = 2;

struct HandOverResult {
  std::size_t held = 0;    // messages with a life worth copying
  std::size_t handed = 0;  // held by another node now
  std::size_t failed = 0;  // taken by no other node
  bool timedOut = false;   // the rest was left when the deadline came
  std::size_t left() const { return held - handed - failed; }
};

// Copies everything the node holds to the other members of its swarms on
// `loop`, waiting at most `deadline`.
HandOverResult handOver(NodeCore& node, boost::asio::io_context& loop, std::chrono::milliseconds deadline);

// The refills of peers back from an absence, in the background on one
// loop: one at a time per peer, at most MAX_REFILLS at once. Used on that
// loop only.
class Refills {
 public:
  Refills(NodeCore& node, boost::asio::io_context& loop) : node_(node), loop_(loop) {}
  // Refills `peer` with the messages of the mailboxes whose swarm holds it;
  // when its refill is under way, once more after that one.
  void start(const std::string& peer);

 private:
  void launch(const std::string& peer);
  void finished(const std::string& peer);

  NodeCore& node_;
  boost::asio::io_context& loop_;
  std::set<std::string> running_;
  std::set<std::string> again_;
  std::deque<std::string> waiting_;
};

}  // namespace relayd::server
