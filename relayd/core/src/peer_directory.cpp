/*
 * Tracks the nodes this one knows: those listed with a key, those allowed as next hops by URL
 * alone, and the checks missed in a row. A successful set lists a node and clears its misses,
 * while enough misses or a drop remove it from the list but not from the allowed URLs. One mutex
 * guards the three containers, and lookups return copies or plain answers, so nothing refers into
 * them after the lock is gone.
 */
#include "relayd/peer_directory.hpp"

#include <algorithm>

#include "relayd/limits.hpp"

namespace relayd {

PeerDirectory::PeerDirectory(std::string ownUrl, std::int64_t strikes)
    : ownUrl_(std::move(ownUrl)), strikes_(strikes) {}

void PeerDirectory::allow(const std::string& url) {
  if (url.empty() || url == ownUrl_) return;
  std::lock_guard lock(mutex_);
  allowed_.insert(url);
}

// True means a node newly listed or one with a changed key; a refusal and an unchanged key both
// give false.
bool PeerDirectory::set(const std::string& url, const std::string& pub) {
  if (url == ownUrl_ || !isAccountId(pub)) return false;
  std::lock_guard lock(mutex_);
  auto it = peers_.find(url);
  // The own entry takes one place.
  if (it == peers_.end() && peers_.size() + 1 >= MAX_DIRECTORY) return false;
  missed_.erase(url);
  if (it == peers_.end()) {
    peers_.emplace(url, pub);
    return true;
  }
  const bool newKey = it->second != pub;
  it->second = pub;
  return newKey;
}

void PeerDirectory::miss(const std::string& url) {
  std::lock_guard lock(mutex_);
  // With three strikes, two misses return here and the third removes the node and its count.
  if (++missed_[url] < strikes_) return;
  peers_.erase(url);
  missed_.erase(url);
}

void PeerDirectory::drop(const std::string& url) {
  std::lock_guard lock(mutex_);
  peers_.erase(url);
  missed_.erase(url);
}

bool PeerDirectory::lists(const std::string& url) const {
  std::lock_guard lock(mutex_);
  return peers_.count(url) > 0;
}

bool PeerDirectory::empty() const {
  std::lock_guard lock(mutex_);
  return peers_.empty();
}

bool PeerDirectory::listsKey(const std::string& pub) const {
  std::lock_guard lock(mutex_);
  return std::any_of(peers_.begin(), peers_.end(), [&](const auto& peer) { return peer.second == pub; });
}

std::optional<std::string> PeerDirectory::keyOf(const std::string& url) const {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(url);
  if (it == peers_.end()) return std::nullopt;
  return it->second;
}

bool PeerDirectory::mayForwardTo(const std::string& url) const {
  std::lock_guard lock(mutex_);
  return allowed_.count(url) || peers_.count(url);
}

std::vector<NodeEntry> PeerDirectory::entries(const NodeEntry& self) const {
  std::lock_guard lock(mutex_);
  std::vector<NodeEntry> out{self};
  for (const auto& [url, pub] : peers_) out.push_back({url, pub});
  return out;
}

}  // namespace relayd
