#include "relayd/copy_slots.hpp"

namespace relayd {

CopySlots::Slot::~Slot() {
  if (!counts_) return;  // moved from
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->taken.find(url_);
  if (it != counts_->taken.end() && --it->second == 0) counts_->taken.erase(it);
}

CopySlots::CopySlots(std::size_t perMember) : perMember_(perMember), counts_(std::make_shared<Counts>()) {}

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

}  // namespace relayd
