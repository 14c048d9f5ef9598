// The sizes of an end-to-end envelope that a node relies on; the layout is
// the one core/envelope.js writes:
//   version byte, ephemeral key E, sealed sender key, sealed padded payload.
#pragma once

#include <cstdint>

#include "relayd/crypto.hpp"

namespace relayd {

constexpr std::int64_t ENVELOPE_VERSION_BYTES = 1;
constexpr std::int64_t ENVELOPE_BODY_AT =
    ENVELOPE_VERSION_BYTES + KEY_BYTES + (KEY_BYTES + SEAL_OVERHEAD);
// Payloads are padded to whole blocks of this many bytes.
constexpr std::int64_t ENVELOPE_PAD = 256;
// The shortest envelope a sender can produce: one sealed block.
constexpr std::int64_t MIN_ENVELOPE = ENVELOPE_BODY_AT + SEAL_OVERHEAD + ENVELOPE_PAD;
static_assert(MIN_ENVELOPE == 377);

}  // namespace relayd
