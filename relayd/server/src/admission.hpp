// Whether a request is let in, in the order the node spends on it: its
// connection's rate as soon as its header is read, then memory for its
// body before the body is read, then, once the body is complete, a place
// among the requests in progress. A refused request costs no more than
// what it was refused at; its connection is answered and ends.
#pragma once

#include <boost/beast/http/status.hpp>

#include <cstddef>
#include <optional>

#include "connection_rate.hpp"
#include "relayd/node_events.hpp"
#include "request_budget.hpp"

namespace relayd::server {

struct Admitted {
  std::optional<RequestBudget::Ticket> ticket;  // held until the request is answered
  std::optional<LimitHit> refused;              // the limit a refused request hit
};

// A request whose header has arrived and whose body may take `bodyBytes`
// while it arrives.
Admitted admitHeader(RequestBucket& bucket, const RateLimit& rate, RequestBudget& budget, std::size_t bodyBytes,
                     RequestBucket::Clock::time_point now);
// A request whose body is complete; a `cheap` one may take the places kept
// for requests answered at once.
Admitted admitComplete(RequestBudget& budget, bool cheap);

// What a request refused at `hit` is answered: too many requests for its
// connection's rate, unavailable for the node's bounds.
boost::beast::http::status refusalStatus(LimitHit hit);

}  // namespace relayd::server
