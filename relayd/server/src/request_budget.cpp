#include "request_budget.hpp"

namespace relayd::server {

namespace {

// Taken first and given back when over, so that two loops admitting at once
// can never both pass the last room.
bool take(std::atomic<std::size_t>& count, std::size_t amount, std::size_t bound) {
  const auto now = count.fetch_add(amount) + amount;
  if (bound == 0 || now <= bound) return true;
  count.fetch_sub(amount);
  return false;
}

}  // namespace

RequestBudget::Ticket::~Ticket() {
  if (!counts_) return;  // moved from
  counts_->requests.fetch_sub(requests_);
  counts_->bytes.fetch_sub(bytes_);
}

RequestBudget::RequestBudget(std::size_t maxRequests, std::size_t maxBytes)
    : maxRequests_(maxRequests), maxBytes_(maxBytes), counts_(std::make_shared<Counts>()) {}

RequestBudget::Admission RequestBudget::admitBody(std::size_t bytes) {
  Admission a;
  if (take(counts_->bytes, bytes, maxBytes_)) a.ticket.emplace(counts_, 0, bytes);
  else a.refusal = Refusal::NoMemory;
  return a;
}

RequestBudget::Admission RequestBudget::admitRequest(bool cheap) {
  const auto bound = maxRequests_ == 0 || cheap ? maxRequests_ : maxRequests_ - reservedPlaces(maxRequests_);
  Admission a;
  if (take(counts_->requests, 1, bound)) a.ticket.emplace(counts_, 1, 0);
  else a.refusal = Refusal::TooManyRequests;
  return a;
}

}  // namespace relayd::server
