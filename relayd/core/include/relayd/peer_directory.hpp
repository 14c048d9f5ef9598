// The nodes one node knows besides itself: the peers it lists with their
// keys, the URLs its operator allowed, and the failed checks that count
// against each. Its own lock, so the HTTP loops, the checks and the copies
// may read and change it from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "relayd/wire.hpp"

namespace relayd {

class PeerDirectory {
 public:
  // `strikes`: failed checks in a row before a peer leaves the directory.
  PeerDirectory(std::string ownUrl, std::int64_t strikes);

  // A URL the node may forward to before it answers as a peer.
  void allow(const std::string& url);
  // A new URL is not taken while the directory is full (MAX_DIRECTORY).
  // True when the peer was away until now (unknown, dropped after its
  // strikes, or under a new key).
  bool set(const std::string& url, const std::string& pub);
  // Counts a failed check; the last strike drops the peer.
  void miss(const std::string& url);
  void drop(const std::string& url);

  bool lists(const std::string& url) const;
  bool empty() const;
  // Whether some listed peer goes by the key `pub`.
  bool listsKey(const std::string& pub) const;
  std::optional<std::string> keyOf(const std::string& url) const;
  // Only allowed and listed nodes are forwarded to, so that a node cannot
  // serve as an open proxy.
  bool mayForwardTo(const std::string& url) const;
  // The own entry first, then the peers by URL, so that two nodes that know
  // the same nodes serve the same directory after their own entry.
  std::vector<NodeEntry> entries(const NodeEntry& self) const;

 private:
  const std::string ownUrl_;
  const std::int64_t strikes_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> peers_;  // url -> pub
  std::set<std::string> allowed_;
  std::map<std::string, std::int64_t> missed_;
};

}  // namespace relayd
