// What all requests in progress may hold together, over every connection
// and event loop: how many there are, and the memory their bodies may take
// (the length each announces, or the body limit when it announces none).
// Beyond either, a new request is refused until room returns. Slowly sent
// bodies would otherwise cost the node their full size each, for as long as
// their senders like.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace relayd::server {

inline constexpr std::size_t DEFAULT_MAX_IN_PROGRESS = 2'048;
inline constexpr std::size_t DEFAULT_REQUEST_MEMORY = 64 * 1024 * 1024;  // bytes

class RequestBudget {
  struct Counts {
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> bytes{0};
  };

 public:
  // The room one admitted request holds until it is answered.
  class Ticket {
   public:
    Ticket(std::shared_ptr<Counts> counts, std::size_t bytes) : counts_(std::move(counts)), bytes_(bytes) {}
    Ticket(Ticket&&) = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    std::shared_ptr<Counts> counts_;
    std::size_t bytes_;
  };

  enum class Refusal { TooManyRequests, NoMemory };

  // 0 for either: no bound of that kind.
  RequestBudget(std::size_t maxRequests, std::size_t maxBytes);

  // Room for one request whose body may take `bytes`, or why there is none.
  struct Admission {
    std::optional<Ticket> ticket;
    Refusal refusal{};
  };
  Admission admit(std::size_t bytes);

  std::size_t requests() const { return counts_->requests.load(); }
  std::size_t bytes() const { return counts_->bytes.load(); }

 private:
  std::size_t maxRequests_;
  std::size_t maxBytes_;
  std::shared_ptr<Counts> counts_;
};

}  // namespace relayd::server
