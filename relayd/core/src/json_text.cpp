/*
 * Writes and reads JSON text without throwing on malformed content, and tests values for truth as
 * JavaScript does.
 */
#include "relayd/json_text.hpp"

namespace relayd {

std::string compactJson(const OrderedJson& value) {
  // Indent -1 keeps it on one line; invalid UTF-8 becomes the replacement character, where the
  // default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Json> parseJson(ByteView bytes) {
  std::string text = td(bytes);
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// "0", [] and {} are true; "", 0 and null are false.
bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;  // NaN cannot come out of JSON text
    default:
      return true;  // objects, arrays, binary
  }
}

}  // namespace relayd
