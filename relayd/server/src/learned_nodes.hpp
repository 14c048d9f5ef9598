// What this node knows of the network beyond the peers its operator typed:
// the nodes it has learned, and the candidates it has heard of but not yet
// checked itself. Used from one event loop only.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "relayd/wire.hpp"

namespace relayd::server {

// A node that failed its check is not taken as a candidate again for this
// long, however often others list it: two rounds of peer checks, so a node
// that was asked before it was up is listed soon after all the same.
inline constexpr std::chrono::seconds REJECTED_MEMORY{60};

class LearnedNodes {
 public:
  using Clock = std::chrono::steady_clock;

  LearnedNodes(std::string ownUrl, std::string ownPub, std::vector<std::string> configured);

  // A node heard of, from a directory (with the key listed for it) or from
  // its own announcement (no key yet). It becomes a candidate unless it is
  // known, rejected lately, not to be learned (mayLearn), or there is no room.
  void offer(const NodeEntry& entry, Clock::time_point now);
  // The oldest candidate, now being checked.
  std::optional<NodeEntry> nextCandidate();
  // The outcome of a candidate's check.
  void learned(const std::string& url);
  void rejected(const std::string& url, Clock::time_point now);
  // A learned node that left the directory after its strikes.
  void forget(const std::string& url);

  bool isLearned(const std::string& url) const { return learned_.count(url) > 0; }

  // A configured peer whose directory lists it first as `self`, under a URL
  // other than the one it was typed as. It is listed and reached under the
  // announced URL once that URL has answered as the same node (same URL
  // first, same key); until then, or when it did not, as typed.
  enum class Announced {
    Confirmed,  // list it under the announced URL
    Refuted,    // it did not answer as this node lately: list it as typed
    Check,      // check the announced URL first (confirmAnnounced)
    Checking,   // a check is under way
  };
  Announced announced(const std::string& configured, const NodeEntry& self, Clock::time_point now);
  // The outcome of that check; false when the peer has since answered as
  // typed again and the outcome no longer matters.
  bool confirmAnnounced(const std::string& configured, const NodeEntry& self, bool confirmed, Clock::time_point now);
  // The peer answers under the URL it was typed as again.
  void typedAgain(const std::string& configured);
  // The URL a configured peer is listed under.
  std::string listedAs(const std::string& configured) const;
  // Configured peers and learned nodes: the nodes checked every round.
  std::vector<std::string> checked() const;
  std::size_t waiting() const { return queue_.size(); }

 private:
  bool known(const std::string& url) const;
  void expireRejected(Clock::time_point now);

  std::string ownUrl_, ownPub_;
  std::set<std::string> configured_;
  std::set<std::string> learned_;
  std::deque<NodeEntry> queue_;
  std::set<std::string> checking_;
  std::set<std::string> queued_;
  std::deque<std::pair<Clock::time_point, std::string>> rejectedOrder_;
  std::set<std::string> rejected_;
  struct Alias {
    NodeEntry self;
    bool confirmed = false;
    bool checking = false;
    Clock::time_point at;
  };
  std::map<std::string, Alias> aliases_;  // by the URL the peer was typed as
  std::set<std::string> confirmedAliases_;
};

}  // namespace relayd::server
