// What a second launch hands over to the running copy, and its bytes between
// the two processes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumrik {

struct HandOver {
  // Lets the running copy take the foreground on the user's behalf (the
  // launcher's startup or activation token); empty when there is none.
  std::string activationToken;
  std::string workingDirectory;
  std::vector<std::string> arguments;

  bool operator==(const HandOver&) const = default;
};

// Wire form: fields one after another, each a 4-byte little-endian length
// and that many bytes, in the order token, working directory, arguments.
// The sender closes its side after the last field; the receiver answers
// with the single byte HANDOVER_TAKEN.
inline constexpr std::size_t HANDOVER_LENGTH_BYTES = 4;
inline constexpr std::size_t MAX_HANDOVER_BYTES = 1 << 20;
inline constexpr char HANDOVER_TAKEN = '\x01';

std::string encodeHandOver(const HandOver& handOver);

// Nothing unless `bytes` is exactly one whole message within the size limit.
std::optional<HandOver> decodeHandOver(std::string_view bytes);

}  // namespace lumrik
