// How many copies to one swarm member may be under way at once, and which
// wait for a place. A member that accepts connections and never answers
// would otherwise hold a coroutine, a socket and a blob for every store
// until each exchange timed out. Beyond the bound a copy waits in the
// member's queue, as the mailbox and hash of a message the node holds (so
// waiting costs no ciphertext), and goes when a copy to that member ends;
// beyond the queue's own bound it fails, as a failed copy would.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "relayd/crypto.hpp"
#include "relayd/wire.hpp"

namespace relayd {

constexpr std::size_t MAX_COPIES_IN_FLIGHT = 64;  // per swarm member
// Per swarm member: a burst of 60,000 stores at one node fits, at a few
// dozen bytes each.
constexpr std::size_t MAX_COPIES_WAITING = 65'536;
// Copies that failed, remembered so that a hand-over sends them first.
constexpr std::size_t MAX_FAILED_KEPT = 4'096;  // per node

class CopySlots {
 public:
  // A held message whose copy to a member waits for a slot.
  struct Waiting {
    AccountKey box;
    Digest hash;
  };

 private:
  struct Counts {
    std::mutex mutex;
    std::unordered_map<std::string, std::size_t> taken;
    std::unordered_map<std::string, std::deque<Waiting>> waiting;
    std::deque<std::pair<std::string, AccountKey>> failed;  // member, mailbox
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

  explicit CopySlots(std::size_t perMember = MAX_COPIES_IN_FLIGHT, std::size_t waitingPerMember = MAX_COPIES_WAITING);
  // None when `perMember` copies to `url` are already under way.
  std::optional<Slot> take(const std::string& url);
  std::size_t inFlight(const std::string& url) const;

  // Puts a copy in the member's queue; false when the queue is full.
  bool wait(const std::string& url, const Waiting& copy);
  // The copy that has waited longest for `url` together with a slot for it,
  // or none when no slot is free or nothing waits.
  struct Next {
    Slot slot;
    Waiting copy;
  };
  std::optional<Next> next(const std::string& url);
  // Remembers that a copy of a message of `box` to `url` failed.
  void failed(const std::string& url, const AccountKey& box);
  // The mailboxes of the copies that wait or failed lately, to `onlyTo`
  // or, when it is empty, to any member; once each.
  std::vector<AccountKey> behind(const std::string& onlyTo) const;
  // The members some copy waits for.
  std::vector<std::string> waitedFor() const;
  std::size_t waiting(const std::string& url) const;

 private:
  std::size_t perMember_;
  std::size_t waitingPerMember_;
  std::shared_ptr<Counts> counts_;
};

}  // namespace relayd
