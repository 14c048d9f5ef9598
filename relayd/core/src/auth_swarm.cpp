#include "relayd/auth_swarm.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace relayd {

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

}  // namespace relayd
