/*
 * Sets default ceilings per message, mailbox, reply and node; at maxMessages the overhead alone
 * takes 200000 * 768 = 153600000 of the 268435456 bytes in maxTotalBytes.
 */
#include "relayd/limits.hpp"

namespace relayd {

const Limits DEFAULTS = {
    .maxMessageBytes = 28 * 1024,
    .minMessageBytes = MIN_ENVELOPE,
    .maxPerMailbox = 500,
    .maxMailboxBytes = 2 * 1024 * 1024,
    .maxMailboxes = 100000,
    .maxMessages = 200000,
    .maxTotalBytes = 256 * 1024 * 1024,
    .messageOverhead = 768,
    .mailboxOverhead = 256,
    .maxReplyMessages = 50,
    .maxReplyBytes = 768 * 1024,
    .ttlDefault = 72 * 3600,
    .ttlMax = 14 * 86400,
    .authWindowMs = 5 * 60 * 1000,
    .swarmSize = 2,
    .peerStrikes = 3,
    .maxWaitersPerMailbox = 4,
    .maxWaiters = 1024,
};

}  // namespace relayd
