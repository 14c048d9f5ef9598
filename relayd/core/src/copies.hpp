// What NodeCore asks of its copies: those of each new store to the rest of
// its mailbox's swarm (swarm_copies.cpp), and those of what the node holds
// when it stops or when a peer is back from an absence (held_copies.cpp).
#pragma once

#include <utility>  // must come before Asio on Boost 1.74
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node_state.hpp"

namespace relayd {

// Spawns, on `executor`, the copies of the store `req` that added the
// message `hash` to `box`, one to each other member of the swarm with a
// slot free; the others wait for one. Failures are counted, never answered.
void copyStore(const StatePtr& s, const AccountKey& box, const Digest& hash, const Json& req,
               const boost::asio::any_io_executor& executor);

// NodeCore::replicate.
boost::asio::awaitable<void> replicateWith(StatePtr s, Json req);

// NodeCore::resumeCopies.
void resumeCopiesWith(const StatePtr& s, const boost::asio::any_io_executor& executor);

// NodeCore::copyHeld.
boost::asio::awaitable<void> copyHeldWith(StatePtr s, std::string onlyTo, std::size_t parallel,
                                          std::shared_ptr<CopyCount> count);

// Shared by the two kinds of copies.

// Sends `request` to `member` as a one-hop onion request, as the first node
// of a path would, and gives the member's answer. Throws when it cannot be
// reached.
boost::asio::awaitable<Json> askMember(StatePtr s, NodeEntry member, OrderedJson request);

// Runs the tasks at once on a strand of the caller's executor; completes
// when all have.
boost::asio::awaitable<void> allOf(std::vector<boost::asio::awaitable<void>> tasks);

// One held message as the store request whose copies it needs, with the
// lifetime it has left; nothing when too little is left to copy.
std::optional<Json> heldAsStore(const AccountKey& box, const MailboxStore::Held& msg, std::int64_t now);

}  // namespace relayd
