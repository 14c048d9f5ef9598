// What this user's own files and folders are made with: nothing for the
// group or others. The profile holds the seed of an account without a
// password, and the guard's folder decides which program is the first copy.
#pragma once

#include <sys/types.h>

namespace lumrik::linux_shell {

inline constexpr mode_t PRIVATE_DIR_MODE = 0700;
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;
// For the whole process, WebKit's helper processes included: whatever is
// created from here on starts private.
inline constexpr mode_t PRIVATE_UMASK = 0077;

}  // namespace lumrik::linux_shell
