// Numbers read from JSON values the way the page reads them with Number():
// a number as it is, a text as a numeric literal, anything else not at all.
#pragma once

#include <string_view>

#include "relayd/json_text.hpp"

namespace relayd {

// NaN when the text is not numeric; an empty or blank text is 0.
double numberFromText(std::string_view text);

// A number or a numeric text as a number; NaN for every other value, so
// `true` or `[100]` never pass for one.
double numberOf(const Json& value);

}  // namespace relayd
