// What this node knows of the network beyond the peers its operator typed:
// the nodes it has learned, and the candidates it has heard of but not yet
// checked itself. Used from one event loop only.
//
// Anyone may name candidates, so nobody may crowd the others out: each
// source (a connection that announced a node, or the directory that listed
// it) has a small queue of its own and the queues take turns; nodes that
// announce themselves go before nodes that others list; checks of one
// network are spread out, so that no stranger can aim this node's checks
// at a third party; and a network holds only a few learned nodes. Which
// few does not depend on who was heard of first: the lowest hashes of their
// origins, so that every node lists the same ones once it has heard of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "relayd/wire.hpp"

namespace relayd::server {

// A failed check is remembered this long, for the URL and the key it was
// made with: two rounds of peer checks, so a node that was asked before it
// was up is listed soon after all the same, and a wrong key that some
// directory gave a node stands in the way of nothing but that key.
inline constexpr std::chrono::seconds REJECTED_MEMORY{60};
// Keys of one URL that fail within that memory before the URL itself is
// left alone: a node that names a new key at every check is not asked
// again and again.
inline constexpr std::size_t MAX_KEYS_TRIED = 3;
// Candidates one source may have waiting, and sources of each kind waiting
// at once: a flood fills its own queue, never the others'.
inline constexpr std::size_t SOURCE_QUEUE = 8;
inline constexpr std::size_t MAX_SOURCES = 64;
// Checks of unproven URLs in one network start at least this far apart, so
// that announcing a victim's addresses turns this node into a trickle at
// it, never a stream.
inline constexpr std::chrono::seconds NETWORK_CHECK_SPACING{2};

struct Candidate {
  NodeEntry entry;      // `pub` empty: the node announced itself and named no key
  std::string source;   // who named it: a connection, or a directory's URL
  bool announced = false;
  std::string network;  // where it is; empty until its host is looked up
  bool admitted = false;  // holds a place in its network while it is checked
  std::string displaces;  // the learned node it takes the place of, once listed
};

class LearnedNodes {
 public:
  using Clock = std::chrono::steady_clock;

  // `perNetwork`: learned nodes listed per network, 0 for no limit.
  LearnedNodes(std::string ownUrl, std::string ownPub, std::vector<std::string> configured,
               std::size_t perNetwork);

  // A node listed by the directory of `source`, with the key listed for it.
  void offer(const NodeEntry& entry, const std::string& source, Clock::time_point now);
  // A node that named itself on `connection` while asking for the directory.
  void announce(const std::string& url, std::uint64_t connection, Clock::time_point now);
  // The next candidate to look at: sources take turns, announcements first,
  // skipping those whose network was checked too lately.
  std::optional<Candidate> nextCandidate(Clock::time_point now);

  // After the candidate's host is looked up: whether to check it now, put it
  // back until its network's turn (or until the checks holding its network's
  // places end), or leave it since its network is full of nodes that rank
  // before it. A candidate that ranks before the last of a full network is
  // checked to take its place (`displaces`), one such check at a time.
  enum class Admission { Check, Later, Crowded };
  Admission admit(Candidate& candidate, const std::string& network, Clock::time_point now);
  // The check failed with `pub` (empty: before any key was seen).
  void failed(const Candidate& candidate, const std::string& pub, Clock::time_point now);
  // A key the node at `url` does not hold, as another directory named it.
  void rejectKey(const std::string& url, const std::string& pub, Clock::time_point now);
  // Whether `url` with `pub` failed lately, or too many of its keys did.
  bool hasFailed(const std::string& url, const std::string& pub, Clock::time_point now);
  // The candidate proved `pub` and is listed; the node it displaces, if
  // any, is forgotten (the caller takes it out of the directory).
  void learned(const Candidate& candidate, const std::string& pub);
  // A learned node that left the directory after its strikes.
  void forget(const std::string& url);

  bool isLearned(const std::string& url) const { return learned_.count(url) > 0; }
  // Whether `url` is still one of the nodes checked every round: a check
  // under way may outlive its node's place.
  bool isChecked(const std::string& url) const { return configured_.count(url) > 0 || isLearned(url); }
  // The key a learned node proved; empty for others.
  std::string provenKey(const std::string& url) const;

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
  std::size_t waiting() const { return waiting_; }

 private:
  struct Queues {
    std::map<std::string, std::deque<Candidate>> bySource;
    std::deque<std::string> turns;  // sources with candidates, next first
  };
  struct Learned {
    std::string pub;
    std::string network;
    std::string rank;
  };

  bool known(const std::string& url) const;
  bool blocked(const std::string& url, const std::string& pub, Clock::time_point now);
  void enqueue(Queues& queues, Candidate candidate, bool front = false);
  std::optional<Candidate> takeFrom(Queues& queues, Clock::time_point now);
  bool cooling(const std::string& network, Clock::time_point now) const;
  bool full(const std::string& network) const;
  // Whether a candidate of `network` is put off: its turn has not come, or
  // its places are full and some are held by checks under way. Only once
  // those end is it known which node a newcomer would have to rank before;
  // judged earlier, one that ranks before them would be refused as crowded
  // and not heard of again for a while.
  bool waits(const std::string& network, Clock::time_point now) const;
  void endCheck(const Candidate& candidate);
  void endChecking(const std::string& network);
  void expireFailures(Clock::time_point now);

  std::string ownUrl_, ownPub_;
  std::size_t perNetwork_;
  std::set<std::string> configured_;
  std::set<std::string> fixedOrigins_;  // its own and the configured peers'
  std::map<std::string, Learned> learned_;
  std::set<std::string> learnedOrigins_;
  std::map<std::string, std::size_t> perNetworkCount_;  // learned, and admitted to a check
  std::map<std::string, std::size_t> checking_;         // checks under way, by network
  Queues announcing_, listing_;
  std::size_t waiting_ = 0;
  std::set<std::string> pending_;  // origins queued or being checked
  std::map<std::string, Clock::time_point> lastCheck_;  // by network
  std::deque<std::pair<Clock::time_point, std::string>> failureOrder_;  // url '\n' pub
  std::set<std::string> failures_;
  std::map<std::string, std::size_t> failedKeys_;  // by URL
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
