// What a node tells whoever counts its work: kinds of events only, never
// anything about the client or the mailbox an event concerns. Each call is
// made where the event happens, on the hot path, so an implementation must
// be cheap and must not block.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace relayd {

// The bounded sets events are sorted into; COUNT ends each for tables.
// Inventory: another node asking which of the messages it holds this one
// lacks, before it copies them.
enum class Method { Store, Retrieve, Delete, Inventory, Forward, Directory, Other, COUNT };
enum class Outcome { Ok, Refused, HopFailure, BadRequest, Busy, COUNT };
// A copy to another swarm member: answered; failed on the way, or beyond
// what may wait for that member; or put in the member's queue because it
// already had all the copies it may have in flight (it is sent from there,
// and counted again as sent or failed).
enum class CopyOutcome { Sent, Failed, Queued, COUNT };
// Why a node copies a message it holds to the other members of its swarm:
// it is stopping, or a member came back and may have come back empty.
enum class HandOver { Stop, Refill, COUNT };
// The node-wide bound that turned a connection or request away.
enum class LimitHit { Connections, ConnectionRate, RequestsInProgress, RequestMemory, COUNT };
// The HTTP endpoint a request asked for; Other for every path the node
// does not serve.
enum class Route { Nodes, Onion, Health, Other, COUNT };

// Every call does nothing unless a counter overrides it, so a node that
// counts nothing is given this class itself and never tests for a counter.
class NodeEvents {
 public:
  virtual ~NodeEvents() = default;
  // One HTTP request answered, by what it asked and how it ended.
  virtual void request(Method, Outcome) noexcept {}
  // The refusal text of a relay reply (one of the fixed refusal texts).
  virtual void refused(std::string_view) noexcept {}
  // The failure text a hop sealed instead of a reply.
  virtual void hopFailed(std::string_view) noexcept {}
  // A packet passed on to the next hop, answered or not.
  virtual void forwarded(bool) noexcept {}
  virtual void copied(CopyOutcome) noexcept {}
  // A held message whose copies were sent (each copy is also told to copied).
  virtual void handedOver(HandOver) noexcept {}
  virtual void limitHit(LimitHit) noexcept {}
  // A request read in full and answered, and how long that took from its
  // last byte to the last byte of the answer.
  virtual void answered(Route, std::chrono::steady_clock::duration) noexcept {}
};

}  // namespace relayd
