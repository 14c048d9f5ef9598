/*
 * Packs a hand-over into one byte string and unpacks it again. Both directions go field by field
 * through putField and takeField, so the two must agree on length format and field order. No
 * argument count is sent: arguments simply run to the end of the message.
 */
#include "handover_message.h"

#include <cstdint>

namespace lumrik {

namespace {

// Lowest byte first: a field of 300 bytes gets the prefix 2c 01 00 00. An empty field is still
// written, as four zero bytes.
void putField(std::string& out, std::string_view field) {
  const auto length = static_cast<std::uint32_t>(field.size());
  for (std::size_t i = 0; i < HANDOVER_LENGTH_BYTES; ++i) {
    out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  }
  out.append(field);
}

std::optional<std::string> takeField(std::string_view& in) {
  if (in.size() < HANDOVER_LENGTH_BYTES) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < HANDOVER_LENGTH_BYTES; ++i) {
    // Without the unsigned char cast, a byte of 0x80 or more could sign-extend and spoil the
    // higher bits.
    length |= static_cast<std::size_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  }
  in.remove_prefix(HANDOVER_LENGTH_BYTES);
  // Must come before substr, which would quietly shorten a cut-off field instead of failing.
  if (length > in.size()) return std::nullopt;
  std::string field(in.substr(0, length));
  in.remove_prefix(length);
  return field;
}

}  // namespace

std::string encodeHandOver(const HandOver& handOver) {
  std::string out;
  putField(out, handOver.activationToken);
  putField(out, handOver.workingDirectory);
  for (const std::string& argument : handOver.arguments) putField(out, argument);
  return out;
}

std::optional<HandOver> decodeHandOver(std::string_view bytes) {
  if (bytes.size() > MAX_HANDOVER_BYTES) return std::nullopt;
  HandOver handOver;
  auto token = takeField(bytes);
  // A failed token leaves directory empty too, so the one test below covers both. An empty string
  // is a valid field, not a failure.
  auto directory = token ? takeField(bytes) : std::nullopt;
  if (!directory) return std::nullopt;
  handOver.activationToken = std::move(*token);
  handOver.workingDirectory = std::move(*directory);
  while (!bytes.empty()) {
    auto argument = takeField(bytes);
    if (!argument) return std::nullopt;
    handOver.arguments.push_back(std::move(*argument));
  }
  return handOver;
}

}  // namespace lumrik
