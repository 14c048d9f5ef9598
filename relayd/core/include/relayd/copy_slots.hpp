// How many copies to one swarm member may be under way at once. A member
// that accepts connections and never answers would otherwise hold a
// coroutine, a socket and a blob for every store until each exchange timed
// out; beyond the bound a copy is dropped, as a failed copy would be.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace relayd {

constexpr std::size_t MAX_COPIES_IN_FLIGHT = 64;  // per swarm member

class CopySlots {
  struct Counts {
    std::mutex mutex;
    std::unordered_map<std::string, std::size_t> taken;
  };

 public:
  // A slot taken for one copy; given back when it goes.
  class Slot {
   public:
    Slot(std::shared_ptr<Counts> counts, std::string url) : counts_(std::move(counts)), url_(std::move(url)) {}
    Slot(Slot&&) = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    std::shared_ptr<Counts> counts_;
    std::string url_;
  };

  explicit CopySlots(std::size_t perMember = MAX_COPIES_IN_FLIGHT);
  // None when `perMember` copies to `url` are already under way.
  std::optional<Slot> take(const std::string& url);
  std::size_t inFlight(const std::string& url) const;

 private:
  std::size_t perMember_;
  std::shared_ptr<Counts> counts_;
};

}  // namespace relayd
