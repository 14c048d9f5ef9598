// The web view's profile: the only thing the program keeps between runs.
#pragma once

#include <filesystem>

namespace lumrik::linux_shell {

struct ProfileDirs {
  std::filesystem::path data;   // local storage, IndexedDB, the notification answer
  std::filesystem::path cache;  // what WebKit may throw away
};

// Per-user folders under the XDG data and cache homes, keyed by the
// application identifier so the profile never changes between versions.
ProfileDirs profileDirs();

}  // namespace lumrik::linux_shell
