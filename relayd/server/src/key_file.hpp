// The node's private key on disk: 32 random bytes, readable by its owner only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "relayd/crypto.hpp"

namespace relayd::server {

using KeyBytes = Key32;

struct KeyFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the key, or creates the file with a fresh key (mode 0600, folders
// 0700) when it does not exist. Refuses a file of another size and one that
// others can read or write.
KeyBytes loadOrCreateKey(const std::filesystem::path& path);

}  // namespace relayd::server
