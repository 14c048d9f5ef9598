#include "learned_nodes.hpp"

#include "address_rules.hpp"
#include "relayd/limits.hpp"

namespace relayd::server {

LearnedNodes::LearnedNodes(std::string ownUrl, std::string ownPub, std::vector<std::string> configured)
    : ownUrl_(std::move(ownUrl)), ownPub_(std::move(ownPub)), configured_(configured.begin(), configured.end()) {}

bool LearnedNodes::known(const std::string& url) const {
  return url == ownUrl_ || configured_.count(url) || learned_.count(url) || queued_.count(url) ||
         checking_.count(url) || rejected_.count(url);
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
  if (checking_.erase(url)) learned_.insert(url);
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

std::vector<std::string> LearnedNodes::checked() const {
  std::vector<std::string> out(configured_.begin(), configured_.end());
  out.insert(out.end(), learned_.begin(), learned_.end());
  return out;
}

}  // namespace relayd::server
