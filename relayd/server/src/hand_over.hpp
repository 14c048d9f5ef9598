// What a node hands to the rest of its swarms: everything it holds when it
// stops, since a restart empties it, and to a peer that comes back what that
// peer should hold, since it may have come back empty.
#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "relayd/node_core.hpp"

namespace relayd::server {

// How long a stopping node spends handing over what it holds; what is left
// after it is lost, as it was before nodes handed anything over.
inline constexpr std::chrono::milliseconds HAND_OVER_DEADLINE{10'000};
// Messages under way at once while stopping: enough to finish a full node
// within seconds on a fast link, few enough not to flood one peer.
inline constexpr std::size_t HAND_OVER_PARALLEL = 8;
// A returning peer is refilled in the background, one message at a time, so
// serving clients keeps priority over it.
inline constexpr std::size_t REFILL_PARALLEL = 1;

// Copies everything the node holds to the other members of its swarms on
// `loop`, waiting at most `deadline`. The number of messages sent, or nothing
// when the deadline came first.
std::optional<std::size_t> handOver(NodeCore& node, boost::asio::io_context& loop, std::chrono::milliseconds deadline);

// Starts copying to `peer`, in the background on `loop`, the messages of the
// mailboxes whose swarm holds it.
void refill(NodeCore& node, boost::asio::io_context& loop, std::string peer);

}  // namespace relayd::server
