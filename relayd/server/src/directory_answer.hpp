// Reading the directory another node hands out, as this node checks it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relayd/wire.hpp"

namespace relayd::server {

struct DirectoryAnswer {
  NodeEntry self;                 // the first entry: the node that answered
  std::string instance;           // its start, when it lists one (empty otherwise)
  std::vector<NodeEntry> others;  // the well-formed entries after it, at most MAX_DIRECTORY
};

// Nothing when the text is not a JSON array whose first entry is a node entry
// with a well-formed key; malformed entries after it are skipped.
std::optional<DirectoryAnswer> readDirectory(std::string_view json);

}  // namespace relayd::server
