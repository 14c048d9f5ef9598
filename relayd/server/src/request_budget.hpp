// What all requests in progress may hold together, over every connection
// and event loop. A request takes a place among them only once its body is
// complete, so a header whose body never comes holds no place; a body still
// arriving takes its share of the memory budget instead (the length it
// announces, or the body limit when it announces none), and keeps it until
// the request is answered. Beyond either bound a request is refused until
// room returns. Slowly sent bodies would otherwise cost the node their full
// size each, for as long as their senders like.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace relayd::server {

inline constexpr std::size_t DEFAULT_MAX_IN_PROGRESS = 2'048;
inline constexpr std::size_t DEFAULT_REQUEST_MEMORY = 64 * 1024 * 1024;  // bytes
// The share of the places kept for requests answered at once (a directory,
// say): whatever holds the rest, waits or slow forwards, a node can still be
// asked who its peers are.
inline constexpr std::size_t RESERVED_SHARE = 16;

constexpr std::size_t reservedPlaces(std::size_t maxRequests) {
  return maxRequests < 2 ? 0 : std::max<std::size_t>(1, maxRequests / RESERVED_SHARE);
}

class RequestBudget {
  struct Counts {
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> bytes{0};
  };

 public:
  // The room one request holds until it is answered: a place, or memory for
  // its body.
  class Ticket {
   public:
    Ticket(std::shared_ptr<Counts> counts, std::size_t requests, std::size_t bytes)
        : counts_(std::move(counts)), requests_(requests), bytes_(bytes) {}
    Ticket(Ticket&&) = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    std::shared_ptr<Counts> counts_;
    std::size_t requests_;
    std::size_t bytes_;
  };

  enum class Refusal { TooManyRequests, NoMemory };

  // 0 for either: no bound of that kind.
  RequestBudget(std::size_t maxRequests, std::size_t maxBytes);

  struct Admission {
    std::optional<Ticket> ticket;
    Refusal refusal{};
  };
  // Memory for a body that may take `bytes` while it arrives.
  Admission admitBody(std::size_t bytes);
  // A place for a complete request; one that is not `cheap` leaves the
  // reserved places alone.
  Admission admitRequest(bool cheap);

  std::size_t requests() const { return counts_->requests.load(); }
  std::size_t bytes() const { return counts_->bytes.load(); }

 private:
  std::size_t maxRequests_;
  std::size_t maxBytes_;
  std::shared_ptr<Counts> counts_;
};

}  // namespace relayd::server
