// Names of the relay wire that several modules share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace relayd {

constexpr std::size_t ACCOUNT_ID_BYTES = 32;
using AccountKey = std::array<std::uint8_t, ACCOUNT_ID_BYTES>;

// A node as the directory lists it.
struct NodeEntry {
  std::string url;
  std::string pub;  // 64 lower-case hex characters
};

// Exactly 64 characters from 0-9 and a-f; node keys pass the same test.
bool isAccountId(std::string_view s);

}  // namespace relayd
