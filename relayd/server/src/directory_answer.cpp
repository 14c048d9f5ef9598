/*
 * Parses a peer's directory without letting malformed text throw. The first entry decides whether
 * there is an answer at all, while later bad entries are dropped one by one.
 */
#include "directory_answer.hpp"

#include <nlohmann/json.hpp>

#include "relayd/limits.hpp"
#include "relayd/protocol.hpp"

namespace relayd::server {

namespace {

std::optional<NodeEntry> entryOf(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  auto url = item.find("url");
  auto pub = item.find("pub");
  if (url == item.end() || pub == item.end() || !url->is_string() || !pub->is_string()) return std::nullopt;
  NodeEntry entry{url->get<std::string>(), pub->get<std::string>()};
  if (!isAccountId(entry.pub)) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<DirectoryAnswer> readDirectory(std::string_view json) {
  // With exceptions off, unparsable text gives a discarded value, which is no array, so the next
  // check catches it too.
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_array() || doc.empty()) return std::nullopt;
  auto self = entryOf(doc[0]);
  if (!self) return std::nullopt;
  DirectoryAnswer answer{std::move(*self), {}, {}};
  // A text of any form, bounded: it is only ever compared.
  const auto instance = doc[0].find("instance");
  if (instance != doc[0].end() && instance->is_string() &&
      instance->get_ref<const std::string&>().size() <= 2 * INSTANCE_BYTES)
    answer.instance = instance->get<std::string>();
  // The cap counts entries kept, not entries looked at: malformed ones use no room in it.
  for (std::size_t i = 1; i < doc.size() && answer.others.size() < MAX_DIRECTORY; ++i)
    if (auto entry = entryOf(doc[i])) answer.others.push_back(std::move(*entry));
  return answer;
}

}  // namespace relayd::server
