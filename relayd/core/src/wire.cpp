/*
 * Accepts an account id by exact length and lower-case hex digits alone.
 */
#include "relayd/wire.hpp"

namespace relayd {

bool isAccountId(std::string_view s) {
  if (s.size() != 2 * ACCOUNT_ID_BYTES) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace relayd
