// The mailbox store: opaque envelopes per account, held only in memory until
// fetched and deleted or expired, with memory charged against fixed limits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "relayd/crypto.hpp"
#include "relayd/limits.hpp"
#include "relayd/store_request.hpp"
#include "relayd/wire.hpp"

namespace relayd {

// Messages one sweep slice looks at, at most, while it holds the store's
// lock (plus the rest of the mailbox it is in): 200,000 messages expiring at
// once then keep requests waiting for one slice, never for all of them.
constexpr std::int64_t SWEEP_SLICE_MESSAGES = 2000;

class MailboxStore {
 public:
  explicit MailboxStore(const Limits& limits);
  ~MailboxStore();
  MailboxStore(const MailboxStore&) = delete;
  MailboxStore& operator=(const MailboxStore&) = delete;

  enum class Put { Added, Extended, NodeFull };
  Put put(const PreparedStore& msg);

  struct Item {
    Digest hash;
    Bytes data;
  };
  struct Page {
    std::vector<Item> items;  // oldest first
    bool more = false;        // further unexpired messages did not fit
  };
  Page retrieve(const AccountKey& id, std::int64_t now) const;
  // What the node holds, for copying it to other nodes: the mailboxes, then
  // one mailbox's unexpired messages oldest first with their expiry.
  struct Held {
    Digest hash;
    Bytes data;
    std::int64_t exp;  // ms on the node's clock
  };
  std::vector<AccountKey> mailboxIds() const;
  std::vector<Held> held(const AccountKey& id, std::int64_t now) const;
  // The hashes of the mailbox's messages that expire after `at`, oldest
  // first.
  std::vector<Digest> hashes(const AccountKey& id, std::int64_t at) const;
  // True when the mailbox holds that message unexpired.
  bool holds(const AccountKey& id, const Digest& hash, std::int64_t now) const;
  // Messages whose expiry is after `at`, over all mailboxes.
  std::int64_t expiringAfter(std::int64_t at) const;
  // One unexpired message, or none when it is gone or has expired.
  std::optional<Held> find(const AccountKey& id, const Digest& hash, std::int64_t now) const;
  // `sorted` as hashesToDelete gives it; the mailbox closes when emptied.
  void remove(const AccountKey& id, std::span<const Digest> sorted);

  // Gives back what the message was charged; true when it was there.
  bool drop(const AccountKey& box, const Digest& hash);
  void closeBox(const AccountKey& id);
  void clear();
  // Removes what has expired by `now`, mailbox by mailbox, and stops once
  // `maxWork` messages have been looked at (a mailbox is always finished):
  // the caller holds its lock for one slice at a time. True when nothing
  // expired is left.
  bool sweep(std::int64_t now, std::int64_t maxWork = INT64_MAX);
  Stats stats() const;

  std::int64_t count() const { return count_; }
  std::int64_t bytes() const { return bytes_; }
  std::size_t mailboxes() const { return boxes_.size(); }
  // Expiry of a held message, for tests; -1 when absent.
  std::int64_t expiryOf(const AccountKey& box, const Digest& hash) const;

  // Throws std::logic_error naming the first broken invariant.
  void checkInvariants() const;

 private:
  struct Message;
  struct MessageFree {
    void operator()(Message* m) const;
  };
  using MessagePtr = std::unique_ptr<Message, MessageFree>;
  struct Mailbox {
    std::vector<MessagePtr> msgs;  // oldest first
    std::int64_t bytes = 0;        // ciphertext held
    // At or before the earliest expiry in the mailbox: the sweep's key.
    std::int64_t sweepAt = INT64_MAX;
    std::uint32_t slot = 0;        // position in the sweep heap
  };
  struct KeyHash {
    std::size_t operator()(const AccountKey& k) const noexcept;
  };
  using Boxes = std::unordered_map<AccountKey, Mailbox, KeyHash>;
  using Entry = Boxes::value_type;

  static MessagePtr make(const PreparedStore& msg);
  void release(Mailbox& box, std::size_t index);
  void releaseIf(Mailbox& box, auto&& pred);
  void close(Boxes::iterator it);
  // The messages looked at.
  std::size_t sweepBox(Entry& entry, std::int64_t now);
  // The sweep heap: every mailbox once, earliest sweepAt on top; each
  // mailbox knows its slot, so closing one costs a log, never a scan.
  void heapPlace(std::size_t i, Entry* e);
  void heapUp(std::size_t i);
  void heapDown(std::size_t i);
  void heapRemove(std::size_t i);

  Limits limits_;
  Boxes boxes_;
  std::vector<Entry*> due_;
  std::int64_t bytes_ = 0;
  std::int64_t count_ = 0;
};

}  // namespace relayd
