// JSON text as the wire carries it: compact output with members in the order
// they were added, and reading that cannot be driven into deep recursion.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "relayd/encoding.hpp"

namespace relayd {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// No whitespace, only the mandatory escapes, everything else as UTF-8.
std::string compactJson(const OrderedJson& value);

// Reads UTF-8 bytes (decoded the forgiving way first) as one JSON value;
// nullopt when the text is not valid JSON. The parser keeps its own stack,
// so depth costs heap, not call frames.
std::optional<Json> parseJson(ByteView bytes);

// The JavaScript truth of a value, used where the wire treats "absent",
// empty and zero alike.
bool truthy(const Json& v);

}  // namespace relayd
