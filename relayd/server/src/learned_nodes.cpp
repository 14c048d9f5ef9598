/*
 * Decides which nodes heard of from others are worth checking, and remembers those that passed or
 * failed. A candidate goes from offer into a queue of its source, out through nextCandidate, past
 * admit once its network is known, and ends in learned or failed. Its origin stays in pending_ all
 * that way, which keeps the same node from being queued twice. A network's count covers learned
 * nodes and running checks alike, so each admitted check must be ended to give its place back.
 * Separately, announced and confirmAnnounced track the name a configured peer gives itself.
 * Nothing here locks, so calls must not overlap.
 */
#include "learned_nodes.hpp"

#include "address_rules.hpp"
#include "base_url.hpp"
#include "relayd/crypto.hpp"
#include "relayd/encoding.hpp"
#include "relayd/limits.hpp"

namespace relayd::server {

namespace {

// Failures bounded like everything else: the oldest is forgotten first.
constexpr std::size_t MAX_FAILURES = 4 * MAX_DIRECTORY;
// Size at which admit sweeps lastCheck_; networks still cooling stay, so the map can grow past it.
constexpr std::size_t MAX_NETWORK_TURNS = 4 * MAX_DIRECTORY;

// The newline separates the two parts again in expireFailures; an empty pub stands for a failure
// of the URL under any key.
std::string failureKey(const std::string& url, const std::string& pub) { return url + '\n' + pub; }
std::string originOf(const std::string& url) { return originKey(url).value_or(url); }
// The order in which nodes of one network are preferred: the same on every
// node, and no better for having been heard of first.
std::string rankOf(const std::string& url) { return hex(sha256(view(originOf(url)))); }

}  // namespace

LearnedNodes::LearnedNodes(std::string ownUrl, std::string ownPub, std::vector<std::string> configured,
                           std::size_t perNetwork)
    : ownUrl_(std::move(ownUrl)),
      ownPub_(std::move(ownPub)),
      perNetwork_(perNetwork),
      configured_(configured.begin(), configured.end()) {
  fixedOrigins_.insert(originOf(ownUrl_));
  for (const auto& url : configured_) fixedOrigins_.insert(originOf(url));
}

bool LearnedNodes::known(const std::string& url) const {
  const auto origin = originOf(url);
  return fixedOrigins_.count(origin) || learnedOrigins_.count(origin) || pending_.count(origin) ||
         confirmedAliases_.count(url);
}

void LearnedNodes::expireFailures(Clock::time_point now) {
  // Entries are appended in order of time, so the oldest is at the front and the loop can stop at
  // the first one worth keeping.
  while (!failureOrder_.empty() &&
         (now - failureOrder_.front().first >= REJECTED_MEMORY || failureOrder_.size() > MAX_FAILURES)) {
    const auto& key = failureOrder_.front().second;
    failures_.erase(key);
    const auto cut = key.find('\n');
    // Only failures with a key were counted in failedKeys_: "u\n" has nothing after the cut,
    // "u\nab" has, and lowers the count of u.
    if (cut + 1 < key.size()) {
      auto it = failedKeys_.find(key.substr(0, cut));
      if (it != failedKeys_.end() && --it->second == 0) failedKeys_.erase(it);
    }
    // Comes last because key refers into this front entry.
    failureOrder_.pop_front();
  }
}

// A URL is blocked when it failed as a whole, when it failed with this key, or when too many
// different keys failed for it, so that inventing new keys does not buy endless checks.
bool LearnedNodes::blocked(const std::string& url, const std::string& pub, Clock::time_point now) {
  expireFailures(now);
  auto tried = failedKeys_.find(url);
  return failures_.count(failureKey(url, "")) || (!pub.empty() && failures_.count(failureKey(url, pub))) ||
         (tried != failedKeys_.end() && tried->second >= MAX_KEYS_TRIED);
}

bool LearnedNodes::hasFailed(const std::string& url, const std::string& pub, Clock::time_point now) {
  return blocked(url, pub, now);
}

// A source stands in turns exactly once while its queue holds something, so it is added only when
// the queue was empty.
void LearnedNodes::enqueue(Queues& queues, Candidate candidate, bool front) {
  auto& queue = queues.bySource[candidate.source];
  if (queue.empty()) queues.turns.push_back(candidate.source);
  if (front)
    queue.push_front(std::move(candidate));
  else
    queue.push_back(std::move(candidate));
  ++waiting_;
}

void LearnedNodes::offer(const NodeEntry& entry, const std::string& source, Clock::time_point now) {
  if (entry.pub == ownPub_ || !mayLearn(entry.url, ownUrl_) || known(entry.url) || blocked(entry.url, entry.pub, now))
    return;
  // The own entry takes one place of the directory; there is no use in
  // checking a node there is no room for.
  if (1 + configured_.size() + learned_.size() >= MAX_DIRECTORY) return;
  auto& queues = entry.pub.empty() ? announcing_ : listing_;
  auto it = queues.bySource.find(source);
  // A new source is held to the number of sources, a known one to the length of its own queue.
  // What is dropped leaves no trace and may be offered again.
  if (it == queues.bySource.end() ? queues.bySource.size() >= MAX_SOURCES : it->second.size() >= SOURCE_QUEUE) return;
  Candidate candidate;
  candidate.entry = entry;
  candidate.source = source;
  candidate.announced = entry.pub.empty();
  if (auto url = parseBaseUrl(entry.url)) candidate.network = networkOfHost(url->host).value_or("");
  pending_.insert(originOf(entry.url));
  enqueue(queues, std::move(candidate));
}

void LearnedNodes::announce(const std::string& url, std::uint64_t connection, Clock::time_point now) {
  // Each connection is a source of its own, so one that announces a lot fills only its own queue.
  offer({url, ""}, "connection " + std::to_string(connection), now);
}

bool LearnedNodes::cooling(const std::string& network, Clock::time_point now) const {
  auto it = lastCheck_.find(network);
  return it != lastCheck_.end() && now - it->second < NETWORK_CHECK_SPACING;
}

bool LearnedNodes::full(const std::string& network) const {
  auto count = perNetworkCount_.find(network);
  return perNetwork_ > 0 && count != perNetworkCount_.end() && count->second >= perNetwork_;
}

bool LearnedNodes::waits(const std::string& network, Clock::time_point now) const {
  // In a full network a running check may still fail and free a place, or displace a node. Once
  // none runs, all its counted places belong to learned nodes, which admit relies on.
  return cooling(network, now) || (full(network) && checking_.count(network) > 0);
}

std::optional<Candidate> LearnedNodes::takeFrom(Queues& queues, Clock::time_point now) {
  // The count is taken before the loop, so each source is looked at once even though those with
  // nothing ready go to the back. With A, B and all of A waiting, B is served and A comes first
  // next time.
  for (auto turns = queues.turns.size(); turns > 0; --turns) {
    auto source = std::move(queues.turns.front());
    queues.turns.pop_front();
    auto& queue = queues.bySource[source];
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (!it->network.empty() && waits(it->network, now)) continue;
      auto candidate = std::move(*it);
      queue.erase(it);
      --waiting_;
      if (queue.empty())
        queues.bySource.erase(source);
      else
        queues.turns.push_back(std::move(source));
      return candidate;
    }
    queues.turns.push_back(std::move(source));
  }
  return std::nullopt;
}

std::optional<Candidate> LearnedNodes::nextCandidate(Clock::time_point now) {
  // Listed nodes get a turn only when no announced one is ready.
  if (auto candidate = takeFrom(announcing_, now)) return candidate;
  return takeFrom(listing_, now);
}

LearnedNodes::Admission LearnedNodes::admit(Candidate& candidate, const std::string& network, Clock::time_point now) {
  candidate.network = network;
  auto later = [&] {
    // Back at the front of its queue and still in pending_, the candidate loses neither its turn
    // nor its protection against duplicates.
    candidate.displaces.clear();
    enqueue(candidate.announced ? announcing_ : listing_, candidate, true);
    return Admission::Later;
  };
  if (waits(network, now)) return later();
  if (full(network)) {
    // Its places are all learned nodes: this one ranks before the last of
    // them, or it is not asked.
    const std::string rank = rankOf(candidate.entry.url);
    // The smallest rank is preferred, so the largest one in this network is the node to beat.
    const Learned* last = nullptr;
    std::string lastUrl;
    for (const auto& [url, node] : learned_)
      if (node.network == network && (!last || node.rank > last->rank)) last = &node, lastUrl = url;
    if (!last || rank >= last->rank) {
      // Recorded without a key, so the URL is not queued again under another key while the failure
      // is remembered.
      failed(candidate, "", now);
      return Admission::Crowded;
    }
    candidate.displaces = lastUrl;
  }
  if (lastCheck_.size() >= MAX_NETWORK_TURNS) std::erase_if(lastCheck_, [&](const auto& e) { return !cooling(e.first, now); });
  lastCheck_[network] = now;
  // A displacing candidate takes the count over the limit for the length of its check: with
  // perNetwork_ 2 it goes to 3, and back to 2 whether the check fails or learned forgets the
  // displaced node.
  ++perNetworkCount_[network];
  ++checking_[network];
  candidate.admitted = true;
  return Admission::Check;
}

void LearnedNodes::endCheck(const Candidate& candidate) {
  pending_.erase(originOf(candidate.entry.url));
  // A candidate that was never admitted holds no place, so lowering the counts for it would take
  // away another's.
  if (!candidate.admitted) return;
  endChecking(candidate.network);
  auto it = perNetworkCount_.find(candidate.network);
  if (it != perNetworkCount_.end() && --it->second == 0) perNetworkCount_.erase(it);
}

void LearnedNodes::endChecking(const std::string& network) {
  auto it = checking_.find(network);
  if (it != checking_.end() && --it->second == 0) checking_.erase(it);
}

void LearnedNodes::failed(const Candidate& candidate, const std::string& pub, Clock::time_point now) {
  endCheck(candidate);
  rejectKey(candidate.entry.url, pub, now);
}

void LearnedNodes::rejectKey(const std::string& url, const std::string& pub, Clock::time_point now) {
  expireFailures(now);
  // A repeated failure keeps its first time. This also keeps failures_ and failureOrder_ in step
  // and counts each key once.
  if (!failures_.insert(failureKey(url, pub)).second) return;
  failureOrder_.emplace_back(now, failureKey(url, pub));
  if (!pub.empty()) ++failedKeys_[url];
}

void LearnedNodes::learned(const Candidate& candidate, const std::string& pub) {
  const auto& url = candidate.entry.url;
  // A candidate heard of before its configured peer was known by that name
  // is listed through that peer, not as a node of its own.
  if (confirmedAliases_.count(url)) {
    endCheck(candidate);
    return;
  }
  pending_.erase(originOf(url));
  learned_[url] = {pub, candidate.network, rankOf(url)};
  learnedOrigins_.insert(originOf(url));
  // Only the running check ends here; the place in perNetworkCount_ passes to the learned node
  // until forget releases it.
  endChecking(candidate.network);
  if (!candidate.displaces.empty()) forget(candidate.displaces);
}

void LearnedNodes::forget(const std::string& url) {
  auto it = learned_.find(url);
  if (it == learned_.end()) return;
  auto count = perNetworkCount_.find(it->second.network);
  if (count != perNetworkCount_.end() && --count->second == 0) perNetworkCount_.erase(count);
  learnedOrigins_.erase(originOf(url));
  learned_.erase(it);
}

std::string LearnedNodes::provenKey(const std::string& url) const {
  auto it = learned_.find(url);
  return it == learned_.end() ? std::string() : it->second.pub;
}

LearnedNodes::Announced LearnedNodes::announced(const std::string& configured, const NodeEntry& self,
                                                Clock::time_point now) {
  // After Check the caller must report through confirmAnnounced, or the peer stays at Checking.
  // Until then a name confirmed earlier remains listed.
  auto& alias = aliases_[configured];
  if (alias.checking) return Announced::Checking;
  const bool same = alias.self.url == self.url && alias.self.pub == self.pub;
  if (same && alias.confirmed) return Announced::Confirmed;
  // A refuted name is tried again after a while, as a rejected candidate is.
  if (same && now - alias.at < REJECTED_MEMORY) return Announced::Refuted;
  alias.checking = true;
  return Announced::Check;
}

bool LearnedNodes::confirmAnnounced(const std::string& configured, const NodeEntry& self, bool confirmed,
                                    Clock::time_point now) {
  auto it = aliases_.find(configured);
  // The peer was typed again during the check, or none was running: the result is dropped.
  if (it == aliases_.end() || !it->second.checking) return false;
  // The old name must go before the entry is overwritten, or known would keep refusing it.
  if (it->second.confirmed) confirmedAliases_.erase(it->second.self.url);
  it->second = {self, confirmed, false, now};
  if (confirmed) {
    confirmedAliases_.insert(self.url);
    // The node may have been learned under this name before; it now counts as the configured peer
    // and gives its network place back.
    forget(self.url);
  }
  return true;
}

void LearnedNodes::typedAgain(const std::string& configured) {
  auto it = aliases_.find(configured);
  if (it == aliases_.end()) return;
  if (it->second.confirmed) confirmedAliases_.erase(it->second.self.url);
  aliases_.erase(it);
}

std::string LearnedNodes::listedAs(const std::string& configured) const {
  auto it = aliases_.find(configured);
  return it != aliases_.end() && it->second.confirmed ? it->second.self.url : configured;
}

// Configured peers appear here as configured, not under the names listedAs gives.
std::vector<std::string> LearnedNodes::checked() const {
  std::vector<std::string> out(configured_.begin(), configured_.end());
  for (const auto& [url, node] : learned_) out.push_back(url);
  return out;
}

}  // namespace relayd::server
