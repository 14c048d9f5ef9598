// The limits that bound a node's memory and work, and what stats() reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "relayd/envelope_sizes.hpp"

namespace relayd {

// Every member can be overridden when the node is made; the unit is in the
// name or in the comment.
struct Limits {
  std::int64_t maxMessageBytes;   // largest envelope accepted, bytes
  std::int64_t minMessageBytes;   // smallest envelope accepted, bytes
  std::int64_t maxPerMailbox;     // messages one mailbox holds
  std::int64_t maxMailboxBytes;   // ciphertext one mailbox holds, bytes
  std::int64_t maxMailboxes;      // mailboxes on the node
  std::int64_t maxMessages;       // messages in all mailboxes together
  std::int64_t maxTotalBytes;     // budget for everything stored, charged bytes
  std::int64_t messageOverhead;   // charged per message on top of its size, bytes
  std::int64_t mailboxOverhead;   // charged per mailbox, bytes
  std::int64_t maxReplyMessages;  // messages in one retrieve reply
  std::int64_t maxReplyBytes;     // ciphertext in one retrieve reply, bytes
  std::int64_t ttlDefault;        // lifetime when a store gives none, seconds
  std::int64_t ttlMax;            // longest lifetime, seconds
  std::int64_t authWindowMs;      // largest |ts - node clock|, milliseconds
  std::int64_t swarmSize;         // nodes that hold one mailbox
  std::int64_t peerStrikes;       // failed checks in a row before a peer leaves the directory
  // Retrieves held at once for mail to arrive; beyond these a retrieve is
  // answered at once, as by a node that knows nothing of waiting.
  std::int64_t maxWaitersPerMailbox;  // a few devices, or a retry over a second path
  std::int64_t maxWaiters;            // half the requests answered at once, so waiting never takes them all
};

struct LimitName {
  const char* name;
  std::int64_t Limits::*member;
};

// Every member of the limits record, under the name the page's node gives it:
// what --limit takes, and how the shared limits vector names the defaults.
inline constexpr LimitName LIMIT_NAMES[] = {
    {"maxMessageBytes", &Limits::maxMessageBytes}, {"minMessageBytes", &Limits::minMessageBytes},
    {"maxPerMailbox", &Limits::maxPerMailbox},     {"maxMailboxBytes", &Limits::maxMailboxBytes},
    {"maxMailboxes", &Limits::maxMailboxes},       {"maxMessages", &Limits::maxMessages},
    {"maxTotalBytes", &Limits::maxTotalBytes},     {"messageOverhead", &Limits::messageOverhead},
    {"mailboxOverhead", &Limits::mailboxOverhead}, {"maxReplyMessages", &Limits::maxReplyMessages},
    {"maxReplyBytes", &Limits::maxReplyBytes},     {"ttlDefault", &Limits::ttlDefault},
    {"ttlMax", &Limits::ttlMax},                   {"authWindowMs", &Limits::authWindowMs},
    {"swarmSize", &Limits::swarmSize},             {"peerStrikes", &Limits::peerStrikes},
    {"maxWaitersPerMailbox", &Limits::maxWaitersPerMailbox}, {"maxWaiters", &Limits::maxWaiters},
};
// Each member of Limits is named once above.
static_assert(sizeof(LIMIT_NAMES) / sizeof(LIMIT_NAMES[0]) == sizeof(Limits) / sizeof(std::int64_t));

// The most entries a directory holds, the node's own included: a node knows
// no more nodes than this, and the app keeps no more than this of an answer,
// so the app never cuts a directory that a node serves.
constexpr std::size_t MAX_DIRECTORY = 500;

extern const Limits DEFAULTS;

struct Stats {
  std::int64_t mailboxes = 0;  // mailboxes held
  std::int64_t messages = 0;   // messages held, counted over the mailboxes
  std::int64_t bytes = 0;      // memory charged against maxTotalBytes
};

}  // namespace relayd
