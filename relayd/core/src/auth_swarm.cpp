/*
 * Derives the key and text that authenticate a request, and ranks nodes to choose which of them
 * hold an account's mailbox. A node's score is the SHA-256 of its public key followed by the
 * account id, and the lowest scores win, so the same node list gives the same swarm wherever it is
 * computed. The ranking class decodes the keys once, then answers by position in that snapshot.
 */
#include "relayd/auth_swarm.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace relayd {

// Diffie-Hellman gives both ends the same shared secret, so each derives this key from its own
// private key and the other's public one.
Key32 authKey(const PrivateKey& own, ByteView otherPub) {
  Key32 shared = dh(own, otherPub);
  Bytes k = hkdf(shared, view(SALT), AUTH_INFO, KEY_BYTES);
  Key32 out;
  std::copy(k.begin(), k.end(), out.begin());
  return out;
}

namespace {

std::string numberText(const Json& ts) {
  if (ts.is_number_unsigned()) return std::to_string(ts.get<std::uint64_t>());
  if (ts.is_number_integer()) return std::to_string(ts.get<std::int64_t>());
  double d = ts.get<double>();
  if (d == 0) return "0";  // minus zero reads as 0 too
  char buf[400];
  // Fixed notation without an exponent: 1.5e3 gives "1500", the same text as the integer 1500. The
  // longest double written this way stays below 400 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string authMessage(std::string_view method, std::string_view id, const Json& ts) {
  std::string out;
  out.reserve(method.size() + id.size() + 24);
  out.append(method).append("|").append(id).append("|");
  out += numberText(ts);
  return out;
}

std::vector<NodeEntry> swarmFor(std::string_view id, const std::vector<NodeEntry>& nodes, std::size_t k) {
  Bytes idb = unhex(id);
  std::vector<std::pair<Digest, std::size_t>> scored;
  scored.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    Bytes in = unhex(nodes[i].pub);
    in.insert(in.end(), idb.begin(), idb.end());
    scored.emplace_back(sha256(in), i);
  }
  // Digests compared as big-endian numbers order exactly as their hex texts.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NodeEntry> out;
  for (std::size_t i = 0; i < scored.size() && i < k; ++i) out.push_back(nodes[scored[i].second]);
  return out;
}

SwarmRanking::SwarmRanking(std::vector<NodeEntry> nodes) : nodes_(std::move(nodes)) {
  pubs_.resize(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].pub.size() != 2 * KEY_BYTES || !unhexInto(nodes_[i].pub, pubs_[i])) throw Failure("bad hex");
}

Digest SwarmRanking::score(const AccountKey& id, std::size_t i) const {
  std::array<std::uint8_t, KEY_BYTES + ACCOUNT_ID_BYTES> in;
  std::copy(pubs_[i].begin(), pubs_[i].end(), in.begin());
  std::copy(id.begin(), id.end(), in.begin() + KEY_BYTES);
  return sha256(in);
}

std::vector<std::size_t> SwarmRanking::first(const AccountKey& id, std::size_t k,
                                             const std::vector<bool>& skip) const {
  // (score, position): ties go in snapshot order, as in swarmFor.
  std::vector<std::pair<Digest, std::size_t>> best;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    // A skip list shorter than the snapshot leaves the remaining nodes eligible.
    if (i < skip.size() && skip[i]) continue;
    std::pair<Digest, std::size_t> entry{score(id, i), i};
    auto at = std::upper_bound(best.begin(), best.end(), entry);
    // Keeps only the k best so far: with k = 2, scores 5, 3, 4 leave 5, then 3 5, then 3 4. With k
    // = 0 nothing enters.
    if (static_cast<std::size_t>(at - best.begin()) >= k) continue;
    best.insert(at, entry);
    if (best.size() > k) best.pop_back();
  }
  std::vector<std::size_t> out;
  for (const auto& [digest, i] : best) out.push_back(i);
  return out;
}

bool SwarmRanking::together(const AccountKey& id, std::size_t a, std::size_t b, std::size_t k) const {
  const std::pair<Digest, std::size_t> sa{score(id, a), a}, sb{score(id, b), b};
  const auto& worse = std::max(sa, sb);
  // Counts nodes ranked ahead of the worse of the two, which the better one already is. With k =
  // 3, one other node ahead still passes and a second ends the scan.
  std::size_t before = a == b ? 0 : 1;
  if (before >= k) return false;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (i == a || i == b) continue;
    if (std::pair<Digest, std::size_t>{score(id, i), i} < worse && ++before >= k) return false;
  }
  return true;
}

}  // namespace relayd
