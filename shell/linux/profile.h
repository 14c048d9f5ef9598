// The web view's profile: the only thing the program keeps between runs.
#pragma once

#include <filesystem>

#include "linux/private_modes.h"

namespace lumrik::linux_shell {

struct ProfileDirs {
  std::filesystem::path data;   // local storage, IndexedDB, the notification answer
  std::filesystem::path cache;  // what WebKit may throw away
};

// Per-user folders under the XDG data and cache homes, keyed by the
// application identifier so the profile never changes between versions.
ProfileDirs profileDirs();

// Creates `dir` (and missing parents) private, and makes private what is
// already in it, as an older version or another umask may have left it.
// Symbolic links inside are neither followed nor changed. What cannot be
// changed is left as it is: WebKit still opens the profile.
void keepPrivate(const std::filesystem::path& dir);

}  // namespace lumrik::linux_shell
