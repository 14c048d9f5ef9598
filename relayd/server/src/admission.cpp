/*
 * Joins the connection's rate and the node's budget into one result, either a ticket or the limit
 * that was hit, and maps that limit to an HTTP status.
 */
#include "admission.hpp"

namespace relayd::server {

namespace {

Admitted fromBudget(RequestBudget::Admission admission) {
  Admitted a;
  if (admission.ticket) a.ticket.emplace(std::move(*admission.ticket));
  else
    a.refused = admission.refusal == RequestBudget::Refusal::NoMemory ? LimitHit::RequestMemory
                                                                      : LimitHit::RequestsInProgress;
  return a;
}

}  // namespace

Admitted admitHeader(RequestBucket& bucket, const RateLimit& rate, RequestBudget& budget, std::size_t bodyBytes,
                     RequestBucket::Clock::time_point now) {
  // The rate comes first: a request over it returns before the budget is asked, so it reserves no
  // memory for a body.
  if (!bucket.take(rate, now)) return {std::nullopt, LimitHit::ConnectionRate};
  return fromBudget(budget.admitBody(bodyBytes));
}

Admitted admitComplete(RequestBudget& budget, bool cheap) { return fromBudget(budget.admitRequest(cheap)); }

boost::beast::http::status refusalStatus(LimitHit hit) {
  return hit == LimitHit::ConnectionRate ? boost::beast::http::status::too_many_requests
                                         : boost::beast::http::status::service_unavailable;
}

}  // namespace relayd::server
