// What the node makes of its checks of peers and candidates: which nodes it
// lists and under which URL and key, which it drops after their strikes,
// and which come back from an absence (or restarted) and are refilled. The
// checks themselves, which need sockets, hand it what they saw. Used on the
// first event loop only, where the checks run.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "directory_answer.hpp"
#include "learned_nodes.hpp"
#include "peer_status.hpp"
#include "relayd/node_core.hpp"

namespace relayd::server {

struct DiscoveryHooks {
  // A listed peer that may lack what it should hold gets it again.
  std::function<void(const std::string& url)> refill;
  // Checks that the URL a configured peer announced (`self.url`) answers as
  // that peer, and tells announcedChecked.
  std::function<void(const std::string& configured, const NodeEntry& self)> checkAnnounced;
};

class PeerDiscovery {
 public:
  using Clock = LearnedNodes::Clock;

  PeerDiscovery(NodeCore& node, LearnedNodes& learned, PeerStatus& status, DiscoveryHooks hooks);

  // A checked node (configured or learned) answered with its directory.
  void answered(const std::string& url, const DirectoryAnswer& answer, Clock::time_point now);
  // A checked node failed its check; `failure` says why, for the operator.
  void failed(const std::string& url, std::string_view failure);
  // A candidate proved its key: true when it is listed now.
  bool listCandidate(const std::string& url, const std::string& pub);
  // A learned node that gave its place to one that ranks before it.
  void unlist(const std::string& url);
  // What checking the URL a configured peer announced came to.
  void announcedChecked(const std::string& configured, const NodeEntry& self, bool confirmed,
                        Clock::time_point now);

 private:
  // Lists a peer that answered; one back from an absence may have come back
  // empty, so it gets again what it should hold.
  void listPeer(const std::string& url, const std::string& pub);
  // A listed peer that answers under another instance than before has
  // restarted, however quickly, and came back empty: it is refilled.
  void noteInstance(const std::string& url, const std::string& instance);
  // Counts a failed check against a listed peer, and tells the operator
  // when that takes it out of the directory.
  void missPeer(const std::string& url);

  NodeCore& node_;
  LearnedNodes& learned_;
  PeerStatus& status_;
  DiscoveryHooks hooks_;
  std::map<std::string, std::string> instances_;  // url -> the instance it last answered under
};

}  // namespace relayd::server
