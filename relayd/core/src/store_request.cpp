#include "relayd/store_request.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "relayd/js_number.hpp"
#include "relayd/protocol.hpp"

namespace relayd {

namespace {

const Json* member(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

double lifetimeSeconds(const Json& req, const Limits& limits) {
  const Json* ttl = member(req, "ttl");
  double life = ttl ? numberOf(*ttl) : 0;
  if (std::isnan(life) || life == 0) life = static_cast<double>(limits.ttlDefault);
  return std::clamp(life, static_cast<double>(TTL_MIN_S), static_cast<double>(limits.ttlMax));
}

std::variant<PreparedStore, std::string_view> prepareStore(const Json& req, const Limits& limits,
                                                           std::int64_t now) {
  const Json* to = member(req, "to");
  const Json* data = member(req, "data");
  if (!to || !to->is_string() || !isAccountId(to->get_ref<const std::string&>()) || !data ||
      !data->is_string())
    return REFUSAL.badRequest;
  const std::string& text = data->get_ref<const std::string&>();
  // Decoding is not free: a text longer than max * 4 / 3 + 4 characters is
  // refused by its length alone.
  if (utf16Length(text) * 3 > static_cast<std::uint64_t>(limits.maxMessageBytes) * 4 + 12)
    return REFUSAL.tooLarge;
  PreparedStore p;
  try {
    p.data = unb64(text);
  } catch (const Failure&) {
    return REFUSAL.badRequest;
  }
  auto size = static_cast<std::int64_t>(p.data.size());
  if (size < limits.minMessageBytes) return REFUSAL.badRequest;
  if (size > limits.maxMessageBytes) return REFUSAL.tooLarge;
  // A request recorded on the way and posted again later is refused here.
  if (const Json* ts = member(req, "ts")) {
    if (!ts->is_number() ||
        std::fabs(ts->get<double>() - static_cast<double>(now)) > static_cast<double>(limits.authWindowMs))
      return REFUSAL.stale;
  }
  unhexInto(to->get_ref<const std::string&>(), p.to);
  // A fractional expiry is kept as the first whole millisecond at or after
  // it, which expires at exactly the same clock readings.
  p.exp = now + static_cast<std::int64_t>(std::ceil(lifetimeSeconds(req, limits) * 1000));
  p.hash = sha256(p.data);
  return p;
}

std::vector<Digest> hashesToDelete(const Json& hashes) {
  std::vector<Digest> out;
  if (!hashes.is_array()) return out;
  out.reserve(hashes.size());
  for (const Json& h : hashes) {
    Digest d;
    if (h.is_string() && unhexInto(h.get_ref<const std::string&>(), d)) out.push_back(d);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace relayd
