#include "learned_nodes.hpp"

#include "address_rules.hpp"
#include "relayd/limits.hpp"

namespace relayd::server {

LearnedNodes::LearnedNodes(std::string ownUrl, std::string ownPub, std::vector<std::string> configured)
    : ownUrl_(std::move(ownUrl)), ownPub_(std::move(ownPub)), configured_(configured.begin(), configured.end()) {}

bool LearnedNodes::known(const std::string& url) const {
  return url == ownUrl_ || configured_.count(url) || confirmedAliases_.count(url) || learned_.count(url) ||
         queued_.count(url) || checking_.count(url) || rejected_.count(url);
}

void LearnedNodes::expireRejected(Clock::time_point now) {
  while (!rejectedOrder_.empty() && now - rejectedOrder_.front().first >= REJECTED_MEMORY) {
    rejected_.erase(rejectedOrder_.front().second);
    rejectedOrder_.pop_front();
  }
}

void LearnedNodes::offer(const NodeEntry& entry, Clock::time_point now) {
  expireRejected(now);
  // The own entry takes one place of the directory; every node this node
  // knows or is about to check takes another.
  const auto taken = 1 + configured_.size() + learned_.size() + queued_.size() + checking_.size();
  if (taken >= MAX_DIRECTORY) return;
  if (entry.pub == ownPub_ || known(entry.url) || !mayLearn(entry.url, ownUrl_)) return;
  queue_.push_back(entry);
  queued_.insert(entry.url);
}

std::optional<NodeEntry> LearnedNodes::nextCandidate() {
  if (queue_.empty()) return std::nullopt;
  auto entry = std::move(queue_.front());
  queue_.pop_front();
  queued_.erase(entry.url);
  checking_.insert(entry.url);
  return entry;
}

void LearnedNodes::learned(const std::string& url) {
  // A candidate heard of before its configured peer was known by that name
  // is listed through that peer, not checked a second time.
  if (checking_.erase(url) && !confirmedAliases_.count(url)) learned_.insert(url);
}

void LearnedNodes::rejected(const std::string& url, Clock::time_point now) {
  if (!checking_.erase(url)) return;
  // Bounded like everything else: the oldest rejection is forgotten first.
  if (rejectedOrder_.size() >= MAX_DIRECTORY) {
    rejected_.erase(rejectedOrder_.front().second);
    rejectedOrder_.pop_front();
  }
  rejected_.insert(url);
  rejectedOrder_.emplace_back(now, url);
}

void LearnedNodes::forget(const std::string& url) { learned_.erase(url); }

LearnedNodes::Announced LearnedNodes::announced(const std::string& configured, const NodeEntry& self,
                                                Clock::time_point now) {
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
  if (it == aliases_.end() || !it->second.checking) return false;
  if (it->second.confirmed) confirmedAliases_.erase(it->second.self.url);
  it->second = {self, confirmed, false, now};
  if (confirmed) {
    confirmedAliases_.insert(self.url);
    learned_.erase(self.url);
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

std::vector<std::string> LearnedNodes::checked() const {
  std::vector<std::string> out(configured_.begin(), configured_.end());
  out.insert(out.end(), learned_.begin(), learned_.end());
  return out;
}

}  // namespace relayd::server
