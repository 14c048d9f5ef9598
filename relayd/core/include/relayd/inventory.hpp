// The inventory one node sends another before copying what it holds to it:
// mailboxes and the hashes of their messages, a slice at a time, so that
// only what the other lacks is sent. The answer tells whether a message is
// still held (or was fetched and deleted), so a node answers only a peer in
// its directory that proves its key, as a mailbox's owner does: `id` is the
// asker's public key and `auth` the code made with the key both share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "relayd/crypto.hpp"
#include "relayd/json_text.hpp"
#include "relayd/wire.hpp"

namespace relayd {

inline constexpr std::string_view INVENTORY_METHOD = "inventory";
// One slice: its request (about 67 characters a hash, 80 a mailbox) stays
// well within the body a node accepts for an onion packet.
constexpr std::size_t MAX_INVENTORY_HASHES = 400;
constexpr std::size_t MAX_INVENTORY_BOXES = 100;

struct InventoryBox {
  AccountKey box;
  std::vector<Digest> hashes;
};

// The request to the node whose public key is `toPub`, signed at `ts`.
OrderedJson inventoryRequest(const PrivateKey& own, const std::string& ownPub, ByteView toPub, std::int64_t ts,
                             const std::vector<InventoryBox>& boxes);
// The slice a request lists; none when it is malformed or over the bounds.
std::optional<std::vector<InventoryBox>> readInventory(const Json& req);
// The answer: which of the listed hashes, counted through the slice in
// order, this node lacks.
OrderedJson inventoryAnswer(const std::vector<std::size_t>& missing);
// The missing positions an answer gives, each below `total`; none when it
// is no such answer (a refusal, as from a node that knows no inventory).
std::optional<std::vector<std::size_t>> readMissing(const Json& answer, std::size_t total);

}  // namespace relayd
