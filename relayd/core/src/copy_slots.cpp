/*
 * Limits how many copies run at once to each member url, queues the ones that find no slot, and
 * remembers failures. A caller tries take() and, when refused, may park the copy with wait();
 * freeing a slot starts nothing by itself, so next() has to be called to pair a free slot with the
 * oldest waiting copy. Everything lives in one mutex-guarded block that each Slot also holds, so a
 * Slot may outlive the CopySlots.
 */
#include "relayd/copy_slots.hpp"

#include <set>

namespace relayd {

CopySlots::Slot::~Slot() {
  if (!counts_) return;  // moved from
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->taken.find(url_);
  // The entry goes at zero, so the map does not keep growing with urls that have nothing in
  // flight.
  if (it != counts_->taken.end() && --it->second == 0) counts_->taken.erase(it);
}

CopySlots::CopySlots(std::size_t perMember, std::size_t waitingPerMember)
    : perMember_(perMember), waitingPerMember_(waitingPerMember), counts_(std::make_shared<Counts>()) {}

std::optional<CopySlots::Slot> CopySlots::take(const std::string& url) {
  std::lock_guard lock(counts_->mutex);
  auto& n = counts_->taken[url];
  if (n >= perMember_) return std::nullopt;
  ++n;
  return Slot(counts_, url);
}

std::size_t CopySlots::inFlight(const std::string& url) const {
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->taken.find(url);
  return it == counts_->taken.end() ? 0 : it->second;
}

bool CopySlots::wait(const std::string& url, const Waiting& copy) {
  std::lock_guard lock(counts_->mutex);
  auto& queue = counts_->waiting[url];
  if (queue.size() >= waitingPerMember_) return false;
  queue.push_back(copy);
  return true;
}

std::optional<CopySlots::Next> CopySlots::next(const std::string& url) {
  std::lock_guard lock(counts_->mutex);
  auto queue = counts_->waiting.find(url);
  if (queue == counts_->waiting.end()) return std::nullopt;
  auto& n = counts_->taken[url];
  if (n >= perMember_) return std::nullopt;
  ++n;
  Next next{Slot(counts_, url), queue->second.front()};
  queue->second.pop_front();
  if (queue->second.empty()) counts_->waiting.erase(queue);
  // The slot is moved into the result. The local is destroyed while the lock is still held, and
  // its null counts_ stops ~Slot from locking the mutex again.
  return next;
}

void CopySlots::failed(const std::string& url, const AccountKey& box) {
  std::lock_guard lock(counts_->mutex);
  auto& failed = counts_->failed;
  // The oldest failure makes room, so behind() may miss mailboxes after a long outage.
  if (failed.size() >= MAX_FAILED_KEPT) failed.pop_front();
  failed.emplace_back(url, box);
}

// Failed copies come before waiting ones, each mailbox once, at its first appearance. An empty
// onlyTo takes in every member; nothing is removed from either list.
std::vector<AccountKey> CopySlots::behind(const std::string& onlyTo) const {
  std::lock_guard lock(counts_->mutex);
  std::vector<AccountKey> boxes;
  std::set<AccountKey> seen;
  const auto add = [&](const std::string& url, const AccountKey& box) {
    if ((onlyTo.empty() || url == onlyTo) && seen.insert(box).second) boxes.push_back(box);
  };
  for (const auto& [url, box] : counts_->failed) add(url, box);
  for (const auto& [url, queue] : counts_->waiting)
    for (const auto& copy : queue) add(url, copy.box);
  return boxes;
}

std::vector<std::string> CopySlots::waitedFor() const {
  std::lock_guard lock(counts_->mutex);
  std::vector<std::string> urls;
  for (const auto& [url, queue] : counts_->waiting) urls.push_back(url);
  return urls;
}

std::size_t CopySlots::waiting(const std::string& url) const {
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->waiting.find(url);
  return it == counts_->waiting.end() ? 0 : it->second.size();
}

}  // namespace relayd
