/*
 * Writes and reads both halves of an inventory exchange: one node lists the message hashes it
 * holds by mailbox, and the other answers with those it lacks. The answer names hashes by
 * position, counted from zero through all the boxes in request order, so the sender must keep that
 * order until it has read the answer. Both readers accept a message whole or return nothing.
 */
#include "relayd/inventory.hpp"

#include <openssl/crypto.h>

#include "relayd/auth_swarm.hpp"
#include "relayd/encoding.hpp"

namespace relayd {

OrderedJson inventoryRequest(const PrivateKey& own, const std::string& ownPub, ByteView toPub, std::int64_t ts,
                             const std::vector<InventoryBox>& boxes) {
  OrderedJson req;
  req["m"] = INVENTORY_METHOD;
  req["id"] = ownPub;
  req["ts"] = ts;
  Key32 key = authKey(own, toPub);
  // The tag is made from the method, ownPub and ts, so these must be the same values as in the
  // fields above.
  req["auth"] = b64(hmacSign(key, view(authMessage(INVENTORY_METHOD, ownPub, Json(ts)))));
  OPENSSL_cleanse(key.data(), key.size());
  OrderedJson list = OrderedJson::array();
  for (const auto& b : boxes) {
    OrderedJson hashes = OrderedJson::array();
    for (const auto& h : b.hashes) hashes.push_back(hex(h));
    OrderedJson entry;
    entry["id"] = hex(b.box);
    entry["h"] = std::move(hashes);
    list.push_back(std::move(entry));
  }
  req["boxes"] = std::move(list);
  return req;
}

std::optional<std::vector<InventoryBox>> readInventory(const Json& req) {
  auto boxes = req.find("boxes");
  if (boxes == req.end() || !boxes->is_array() || boxes->size() > MAX_INVENTORY_BOXES) return std::nullopt;
  std::vector<InventoryBox> out;
  std::size_t total = 0;
  for (const auto& entry : *boxes) {
    if (!entry.is_object()) return std::nullopt;
    auto id = entry.find("id"), hashes = entry.find("h");
    if (id == entry.end() || !id->is_string() || hashes == entry.end() || !hashes->is_array()) return std::nullopt;
    // The limit is on the sum over all boxes, and is tested before this box's hashes are decoded.
    total += hashes->size();
    if (total > MAX_INVENTORY_HASHES) return std::nullopt;
    InventoryBox b;
    if (!isAccountId(id->get_ref<const std::string&>()) || !unhexInto(id->get_ref<const std::string&>(), b.box))
      return std::nullopt;
    for (const auto& h : *hashes) {
      Digest d;
      // A message hash is written as an account ID is: 64 lower-case hex.
      if (!h.is_string() || !isAccountId(h.get_ref<const std::string&>()) ||
          !unhexInto(h.get_ref<const std::string&>(), d))
        return std::nullopt;
      b.hashes.push_back(d);
    }
    out.push_back(std::move(b));
  }
  return out;
}

OrderedJson inventoryAnswer(const std::vector<std::size_t>& missing) {
  OrderedJson r;
  r["ok"] = true;
  r["missing"] = missing;
  return r;
}

// Nothing and an empty list differ: copyHeldWith's run sends every message on the first and none
// on the second.
std::optional<std::vector<std::size_t>> readMissing(const Json& answer, std::size_t total) {
  if (!answer.is_object()) return std::nullopt;
  auto ok = answer.find("ok"), missing = answer.find("missing");
  if (ok == answer.end() || *ok != true || missing == answer.end() || !missing->is_array()) return std::nullopt;
  std::vector<std::size_t> out;
  for (const auto& i : *missing) {
    // The caller indexes with these positions unchecked, so one out of range voids the answer:
    // with total 3, only 0 to 2 pass. Negative numbers and fractions are not unsigned and fail
    // too.
    if (!i.is_number_unsigned() || i.get<std::uint64_t>() >= total) return std::nullopt;
    out.push_back(static_cast<std::size_t>(i.get<std::uint64_t>()));
  }
  return out;
}

}  // namespace relayd
