/*
 * Keeps messages in memory, grouped by account in boxes_, and drops them when they expire or when
 * newer ones need their room. Beside the table, due_ is a binary heap of pointers to its entries
 * with the earliest sweepAt on top, and each mailbox records its own heap index in slot. Adding
 * and removing messages must keep box.bytes, bytes_ and count_ in step, since put decides from
 * them what fits. Readers return copies, so results outlive later changes. The store takes no lock
 * itself; callers must serialise access.
 */
#include "relayd/mailbox_store.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace relayd {

// One allocation per message: this header, then the envelope bytes. The
// expiry is kept as bytes so the header packs into 44 bytes.
struct MailboxStore::Message {
  std::uint32_t size;
  Digest hash;
  // A plain 64-bit member would raise the alignment to 8 and pad the struct to 48 bytes.
  std::array<std::uint8_t, 8> expBytes;

  // Copied out because the bytes start at offset 36, which is not aligned for a 64-bit read.
  std::int64_t exp() const {
    std::int64_t v;
    std::memcpy(&v, expBytes.data(), sizeof v);
    return v;
  }
  void setExp(std::int64_t v) { std::memcpy(expBytes.data(), &v, sizeof v); }
  // Valid only for a Message built by make, which allocates the envelope bytes right behind the
  // header.
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this) + sizeof(Message); }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(this) + sizeof(Message); }
};


// Mirrors make: the memory came from a raw operator new, so the destructor and the release are
// separate steps.
void MailboxStore::MessageFree::operator()(Message* m) const {
  static_assert(sizeof(Message) == 44);
  m->~Message();
  ::operator delete(m);
}

MailboxStore::MessagePtr MailboxStore::make(const PreparedStore& msg) {
  void* raw = ::operator new(sizeof(Message) + msg.data.size());
  auto* m = new (raw) Message{static_cast<std::uint32_t>(msg.data.size()), msg.hash, {}};
  m->setExp(msg.exp);
  std::memcpy(m->data(), msg.data.data(), msg.data.size());
  return MessagePtr(m);
}

namespace {

// Account IDs are chosen by whoever sends, so the table's hash is keyed with
// a per-process secret: nobody can aim many IDs at one bucket.
struct HashKeys {
  std::uint64_t k[4];
  HashKeys() {
    Bytes r = rand(sizeof k);
    std::memcpy(k, r.data(), sizeof k);
  }
};

}  // namespace

std::size_t MailboxStore::KeyHash::operator()(const AccountKey& a) const noexcept {
  // Filled once, on the first call, and fixed from then on; a changed key would make stored
  // mailboxes impossible to find.
  static const HashKeys keys;
  std::uint64_t w[4];
  std::memcpy(w, a.data(), sizeof w);
  using U128 = unsigned __int128;
  // The sums wrap at 64 bits and the products are taken at 128; folding the high half into the low
  // one lets both affect the bucket.
  U128 x = U128(w[0] + keys.k[0]) * (w[1] + keys.k[1]) + U128(w[2] + keys.k[2]) * (w[3] + keys.k[3]);
  return static_cast<std::size_t>(static_cast<std::uint64_t>(x) ^ static_cast<std::uint64_t>(x >> 64));
}

MailboxStore::MailboxStore(const Limits& limits) : limits_(limits) {}
MailboxStore::~MailboxStore() = default;

// Works in two phases: first it decides, without changing anything, whether the message is a
// duplicate, fits, or must be refused; then it evicts and inserts. A duplicate skips all the
// limits because it takes no new room.
MailboxStore::Put MailboxStore::put(const PreparedStore& msg) {
  auto it = boxes_.find(msg.to);
  if (it != boxes_.end()) {
    // A second copy may extend the life of a message, never cut it short;
    // nothing else changes.
    for (auto& m : it->second.msgs) {
      // Expiry is not tested here, so an expired copy that has not been swept yet is found too and
      // can be given a later expiry.
      if (m->hash == msg.hash) {
        m->setExp(std::max(m->exp(), msg.exp));
        return Put::Extended;
      }
    }
  } else if (static_cast<std::int64_t>(boxes_.size()) >= limits_.maxMailboxes) {
    return Put::NodeFull;
  }

  // The eviction plan: the oldest messages that must go for the new one to
  // fit its mailbox. Nothing is removed before the node-wide test passes.
  auto size = static_cast<std::int64_t>(msg.data.size());
  // With maxPerMailbox at 500 and 500 small messages held, one pass brings held to 499 and the
  // loop stops with planned at 1. The byte limit may push it further.
  std::size_t planned = 0;
  std::int64_t freed = 0;
  if (it != boxes_.end()) {
    const Mailbox& box = it->second;
    auto held = static_cast<std::int64_t>(box.msgs.size());
    std::int64_t total = box.bytes;
    while (planned < box.msgs.size() &&
           !(held < limits_.maxPerMailbox && total + size <= limits_.maxMailboxBytes)) {
      std::int64_t s = box.msgs[planned]->size;
      --held;
      total -= s;
      freed += s + limits_.messageOverhead;
      ++planned;
    }
  }
  // With the default limits, 1000 bytes cost 1000 + 768 = 1768 in an existing mailbox and 2024 in
  // a new one.
  std::int64_t charge = size + limits_.messageOverhead + (it == boxes_.end() ? limits_.mailboxOverhead : 0);
  // The count must be below the maximum after evictions, as one message is still to be added; the
  // byte test already includes the new charge, so it may land exactly on the limit.
  if (count_ - static_cast<std::int64_t>(planned) >= limits_.maxMessages ||
      bytes_ - freed + charge > limits_.maxTotalBytes)
    return Put::NodeFull;

  // Allocated before any state changes, so a failed allocation leaves the store as it was.
  MessagePtr m = make(msg);
  if (it == boxes_.end()) {
    // Room is made first, so that nothing below may fail half-way; it grows
    // by doubling, as exact growth would copy the whole heap for every new
    // mailbox.
    if (due_.size() == due_.capacity()) due_.reserve(std::max<std::size_t>(64, due_.capacity() * 2));
    it = boxes_.try_emplace(msg.to).first;
    bytes_ += limits_.mailboxOverhead;
    // The empty slot is filled at once by heapPlace, which sets the pointer and the mailbox's slot
    // together.
    due_.push_back(nullptr);
    heapPlace(due_.size() - 1, &*it);
  }
  Mailbox& box = it->second;
  // Charges are given back while the messages still exist; the erase below destroys them.
  for (std::size_t i = 0; i < planned; ++i) {
    std::int64_t s = box.msgs[i]->size;
    box.bytes -= s;
    bytes_ -= s + limits_.messageOverhead;
    --count_;
  }
  box.msgs.erase(box.msgs.begin(), box.msgs.begin() + static_cast<std::ptrdiff_t>(planned));
  box.msgs.push_back(std::move(m));
  box.bytes += size;
  bytes_ += size + limits_.messageOverhead;
  ++count_;
  // An earlier expiry can only move the mailbox towards the top. A later one leaves sweepAt alone,
  // since the sweep has to come by sooner anyway.
  if (msg.exp < box.sweepAt) {
    box.sweepAt = msg.exp;
    heapUp(box.slot);
  }
  return Put::Added;
}

// Returns unexpired messages in arrival order, up to the reply limits. Nothing is removed, so
// asking again yields the same messages until they are deleted, evicted or expire.
MailboxStore::Page MailboxStore::retrieve(const AccountKey& id, std::int64_t now) const {
  Page page;
  auto it = boxes_.find(id);
  if (it == boxes_.end()) return page;
  std::int64_t total = 0;
  for (const auto& m : it->second.msgs) {
    // Skipped before the limits are tested, so more is set only when a live message was left out.
    if (m->exp() <= now) continue;
    auto held = static_cast<std::int64_t>(page.items.size());
    // The first message always fits, whatever its size.
    if (held >= limits_.maxReplyMessages || (held > 0 && total + m->size > limits_.maxReplyBytes)) {
      page.more = true;
      break;
    }
    page.items.push_back({m->hash, Bytes(m->data(), m->data() + m->size)});
    // Only envelope bytes count. At the default 786432, 27 messages of 28672 bytes make 774144,
    // and a 28th would pass the limit.
    total += m->size;
  }
  return page;
}

std::vector<AccountKey> MailboxStore::mailboxIds() const {
  std::vector<AccountKey> ids;
  ids.reserve(boxes_.size());
  for (const auto& [id, box] : boxes_) ids.push_back(id);
  return ids;
}

// Unlike retrieve, this applies no reply limits and includes each expiry.
std::vector<MailboxStore::Held> MailboxStore::held(const AccountKey& id, std::int64_t now) const {
  std::vector<Held> out;
  auto it = boxes_.find(id);
  if (it == boxes_.end()) return out;
  for (const auto& m : it->second.msgs)
    if (m->exp() > now) out.push_back({m->hash, Bytes(m->data(), m->data() + m->size), m->exp()});
  return out;
}

std::vector<Digest> MailboxStore::hashes(const AccountKey& id, std::int64_t at) const {
  std::vector<Digest> out;
  auto it = boxes_.find(id);
  if (it == boxes_.end()) return out;
  for (const auto& m : it->second.msgs)
    if (m->exp() > at) out.push_back(m->hash);
  return out;
}

bool MailboxStore::holds(const AccountKey& id, const Digest& hash, std::int64_t now) const {
  auto it = boxes_.find(id);
  if (it == boxes_.end()) return false;
  return std::any_of(it->second.msgs.begin(), it->second.msgs.end(),
                     [&](const MessagePtr& m) { return m->hash == hash && m->exp() > now; });
}

// Walks every message in the store, so its cost grows with the total held.
std::int64_t MailboxStore::expiringAfter(std::int64_t at) const {
  std::int64_t n = 0;
  for (const auto& [id, box] : boxes_)
    for (const auto& m : box.msgs) n += m->exp() > at;
  return n;
}

std::optional<MailboxStore::Held> MailboxStore::find(const AccountKey& id, const Digest& hash,
                                                     std::int64_t now) const {
  auto it = boxes_.find(id);
  if (it == boxes_.end()) return std::nullopt;
  for (const auto& m : it->second.msgs)
    if (m->hash == hash && m->exp() > now) return Held{m->hash, Bytes(m->data(), m->data() + m->size), m->exp()};
  return std::nullopt;
}

void MailboxStore::release(Mailbox& box, std::size_t index) {
  std::int64_t s = box.msgs[index]->size;
  box.bytes -= s;
  bytes_ -= s + limits_.messageOverhead;
  --count_;
  box.msgs.erase(box.msgs.begin() + static_cast<std::ptrdiff_t>(index));
}

// The partition must be stable because eviction and retrieve take the front of the list as the
// oldest. It also keeps the doomed messages intact at the tail, so their sizes can still be read
// for the totals.
void MailboxStore::releaseIf(Mailbox& box, auto&& pred) {
  auto gone = std::stable_partition(box.msgs.begin(), box.msgs.end(), [&](const MessagePtr& m) { return !pred(*m); });
  for (auto m = gone; m != box.msgs.end(); ++m) {
    box.bytes -= (*m)->size;
    bytes_ -= (*m)->size + limits_.messageOverhead;
    --count_;
  }
  box.msgs.erase(gone, box.msgs.end());
}

// The hashes must be in ascending order for the binary search; unsorted input would miss some.
// Hashes that are not held are ignored.
void MailboxStore::remove(const AccountKey& id, std::span<const Digest> sorted) {
  auto it = boxes_.find(id);
  if (it == boxes_.end() || sorted.empty()) return;
  releaseIf(it->second, [&](const Message& m) { return std::binary_search(sorted.begin(), sorted.end(), m.hash); });
  if (it->second.msgs.empty()) close(it);
}

bool MailboxStore::drop(const AccountKey& id, const Digest& hash) {
  auto it = boxes_.find(id);
  if (it == boxes_.end()) return false;
  auto& msgs = it->second.msgs;
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    if (msgs[i]->hash == hash) {
      release(it->second, i);
      return true;
    }
  }
  return false;
}

// Invalidates the iterator and every reference to the mailbox, so callers must not touch either
// afterwards.
void MailboxStore::close(Boxes::iterator it) {
  // Whatever is still inside gives back its charge too, so the totals stay
  // true even when a box is closed before it is empty.
  releaseIf(it->second, [](const Message&) { return true; });
  // Must come before the erase: the heap still points at this entry, and its slot says where.
  heapRemove(it->second.slot);
  boxes_.erase(it);
  bytes_ -= limits_.mailboxOverhead;
}

void MailboxStore::closeBox(const AccountKey& id) {
  auto it = boxes_.find(id);
  if (it != boxes_.end()) close(it);
}

void MailboxStore::clear() {
  // The heap goes first, as its pointers would dangle once the entries are gone.
  due_.clear();
  boxes_.clear();
  bytes_ = 0;
  count_ = 0;
}

// Every move within the heap goes through here, which keeps slot equal to the entry's real index.
void MailboxStore::heapPlace(std::size_t i, Entry* e) {
  due_[i] = e;
  e->second.slot = static_cast<std::uint32_t>(i);
}

// Shifts later parents down and writes the entry once, at its final place. Index 4 has parent (4 -
// 1) / 2 = 1.
void MailboxStore::heapUp(std::size_t i) {
  Entry* e = due_[i];
  while (i > 0) {
    std::size_t parent = (i - 1) / 2;
    if (due_[parent]->second.sweepAt <= e->second.sweepAt) break;
    heapPlace(i, due_[parent]);
    i = parent;
  }
  heapPlace(i, e);
}

void MailboxStore::heapDown(std::size_t i) {
  Entry* e = due_[i];
  const std::size_t n = due_.size();
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    // Picks the earlier of the two children, so the one moved up is not later than its sibling.
    if (child + 1 < n && due_[child + 1]->second.sweepAt < due_[child]->second.sweepAt) ++child;
    if (due_[child]->second.sweepAt >= e->second.sweepAt) break;
    heapPlace(i, due_[child]);
    i = child;
  }
  heapPlace(i, e);
}

void MailboxStore::heapRemove(std::size_t i) {
  Entry* last = due_.back();
  due_.pop_back();
  // The removed entry was the last one, so there is no hole to fill.
  if (i == due_.size()) return;
  heapPlace(i, last);
  // The entry moved in may come from another branch and belong higher or lower. At most one of the
  // two calls moves it, and slot tells the second where it now is.
  heapUp(i);
  heapDown(last->second.slot);
}

// Returns the number of messages examined, not removed, as that is the work the caller budgets
// for.
std::size_t MailboxStore::sweepBox(Entry& entry, std::int64_t now) {
  Mailbox& box = entry.second;
  const std::size_t looked = box.msgs.size();
  releaseIf(box, [&](const Message& m) { return m.exp() <= now; });
  if (box.msgs.empty()) {
    // This destroys entry and box, hence the immediate return with the count taken beforehand.
    close(boxes_.find(entry.first));
    return looked;
  }
  // Duplicates only ever move expiries later, and evictions and deletes only
  // take messages away, so sweepAt may be early but never late.
  std::int64_t next = INT64_MAX;
  for (const auto& m : box.msgs) next = std::min(next, m->exp());
  box.sweepAt = next;
  // The new time is later than now and the old one was due, so the mailbox can only sink.
  heapDown(box.slot);
  return looked;
}

// Returns true once no mailbox is due and false when the budget ran out first. The budget is
// tested between mailboxes: with maxWork 100 and due mailboxes of 60 messages, two are swept
// before it stops. It must be above zero, or a caller that loops until true makes no progress.
bool MailboxStore::sweep(std::int64_t now, std::int64_t maxWork) {
  // Each round closes the top mailbox or moves its sweepAt past now.
  std::int64_t work = 0;
  while (!due_.empty() && due_.front()->second.sweepAt <= now) {
    if (work >= maxWork) return false;
    work += static_cast<std::int64_t>(sweepBox(*due_.front(), now));
  }
  return true;
}

Stats MailboxStore::stats() const {
  Stats s;
  s.mailboxes = static_cast<std::int64_t>(boxes_.size());
  for (const auto& [id, box] : boxes_) s.messages += static_cast<std::int64_t>(box.msgs.size());
  s.bytes = bytes_;
  return s;
}

// Reports the stored expiry even if it has passed; -1 means the message is not held.
std::int64_t MailboxStore::expiryOf(const AccountKey& id, const Digest& hash) const {
  auto it = boxes_.find(id);
  if (it == boxes_.end()) return -1;
  for (const auto& m : it->second.msgs)
    if (m->hash == hash) return m->exp();
  return -1;
}

// Recomputes the totals from the messages themselves and throws logic_error at the first mismatch.
// It visits everything and sorts each mailbox's hashes, so it is costly on a full store.
void MailboxStore::checkInvariants() const {
  auto broken = [](const std::string& what) { throw std::logic_error("invariant: " + what); };
  std::int64_t count = 0, charged = 0;
  for (const auto& [id, box] : boxes_) {
    if (box.msgs.empty()) broken("an empty mailbox is kept");
    std::int64_t bytes = 0, first = INT64_MAX;
    std::vector<Digest> hashes;
    for (const auto& m : box.msgs) {
      bytes += m->size;
      first = std::min(first, m->exp());
      hashes.push_back(m->hash);
    }
    std::sort(hashes.begin(), hashes.end());
    if (std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end()) broken("a hash is held twice");
    if (bytes != box.bytes) broken("mailbox bytes differ from its messages' sizes");
    if (static_cast<std::int64_t>(box.msgs.size()) > limits_.maxPerMailbox) broken("mailbox over maxPerMailbox");
    if (bytes > limits_.maxMailboxBytes) broken("mailbox over maxMailboxBytes");
    if (box.sweepAt > first) broken("a message expires before its mailbox's sweep");
    // The range test must stay first, as the other two index the heap with slot.
    if (box.slot >= due_.size() || due_[box.slot]->second.slot != box.slot || &due_[box.slot]->second != &box)
      broken("a mailbox is not where the sweep heap says");
    count += static_cast<std::int64_t>(box.msgs.size());
    charged += bytes + static_cast<std::int64_t>(box.msgs.size()) * limits_.messageOverhead + limits_.mailboxOverhead;
  }
  // Equal sizes, with each mailbox found at its own slot above, leave no room for stray heap
  // entries.
  if (due_.size() != boxes_.size()) broken("the sweep heap does not hold every mailbox once");
  for (std::size_t i = 1; i < due_.size(); ++i)
    if (due_[(i - 1) / 2]->second.sweepAt > due_[i]->second.sweepAt) broken("the sweep heap is out of order");
  if (count != count_) broken("count differs from the messages held");
  if (charged != bytes_) broken("bytes differ from the charges of what is held");
  if (count_ > limits_.maxMessages) broken("over maxMessages");
  if (bytes_ > limits_.maxTotalBytes) broken("over maxTotalBytes");
  if (static_cast<std::int64_t>(boxes_.size()) > limits_.maxMailboxes) broken("over maxMailboxes");
}

}  // namespace relayd
