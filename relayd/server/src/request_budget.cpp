#include "request_budget.hpp"

namespace relayd::server {

RequestBudget::Ticket::~Ticket() {
  if (!counts_) return;  // moved from
  counts_->requests.fetch_sub(1);
  counts_->bytes.fetch_sub(bytes_);
}

RequestBudget::RequestBudget(std::size_t maxRequests, std::size_t maxBytes)
    : maxRequests_(maxRequests), maxBytes_(maxBytes), counts_(std::make_shared<Counts>()) {}

RequestBudget::Admission RequestBudget::admit(std::size_t bytes) {
  // Taken first and given back when over, so that two loops admitting at
  // once can never both pass the last room.
  auto requests = counts_->requests.fetch_add(1) + 1;
  auto held = counts_->bytes.fetch_add(bytes) + bytes;
  Admission a;
  if (maxRequests_ && requests > maxRequests_) a.refusal = Refusal::TooManyRequests;
  else if (maxBytes_ && held > maxBytes_) a.refusal = Refusal::NoMemory;
  else {
    a.ticket.emplace(counts_, bytes);
    return a;
  }
  counts_->requests.fetch_sub(1);
  counts_->bytes.fetch_sub(bytes);
  return a;
}

}  // namespace relayd::server
