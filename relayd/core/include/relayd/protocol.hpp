// The relay protocol's fixed texts and the copy a node sends to its swarm,
// named as relay/protocol.js names them so both sides answer alike.
#pragma once

#include <cstddef>
#include <string_view>

#include "relayd/json_text.hpp"

namespace relayd {

// Refusal texts of a relay reply, in the order a node tests for them.
struct RefusalTexts {
  std::string_view badRequest = "bad request";
  std::string_view tooLarge = "too large";
  std::string_view stale = "stale";
  std::string_view nodeFull = "node full";
  std::string_view unauthorized = "unauthorized";
  std::string_view unknownMethod = "unknown method";
};
inline constexpr RefusalTexts REFUSAL{};

// Texts of a hop that cannot pass a packet on or answer it.
struct HopFailureTexts {
  std::string_view unknownNextHop = "unknown next hop";
  std::string_view tooManyHops = "too many hops";
  std::string_view badOnionHeader = "bad onion header";
  std::string_view badJson = "bad json";
  std::string_view noText = "error";
};
inline constexpr HopFailureTexts HOP_FAILURE{};

// The node's two HTTP endpoints: its directory and the onion layers it peels.
inline constexpr std::string_view NODES_PATH = "/nodes";
inline constexpr std::string_view ONION_PATH = "/onion";

// The request header in which a node that forwards tells the next node how
// many nodes came before it; a request without it comes straight from a client.
inline constexpr std::string_view HOP_HEADER = "Lumrik-Hop";
// Nodes on a client's path at most.
constexpr unsigned MAX_HOPS = 3;
// A node that received a packet at this count or more answers it and never
// forwards it, so a path that loops between nodes ends where a client's
// longest path would.
constexpr unsigned LAST_HOP = MAX_HOPS - 1;
// The count a present HOP_HEADER value gives: up to three decimal digits as
// written; anything else counts as LAST_HOP, so a mangled header can only
// end a path sooner.
unsigned hopFromHeader(std::string_view value);

// Bytes of the instance a node lists in its own directory entry: random and
// new on every start, so that its peers see a restart even when it was too
// quick for a failed check. Not secret, and of no use to the app.
constexpr std::size_t INSTANCE_BYTES = 16;

// A hop's failure text is cut to this many characters before it is sealed.
constexpr std::size_t MAX_FAILURE_TEXT = 80;

// The copy another swarm member stores without copying it further: no `ts`,
// so the receiver skips its freshness test; `ttl` only when the original had
// a plain one.
OrderedJson replicaRequest(const Json& req);

}  // namespace relayd
