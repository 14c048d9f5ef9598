#include "linux/runtime_dir.h"

#include <glib.h>
#include <sys/stat.h>

#include "linux/private_modes.h"

namespace lumrik::linux_shell {

std::optional<std::filesystem::path> runtimeDir(const char* xdgRuntimeDir, const std::filesystem::path& fallback,
                                                uid_t uid) {
  if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') return std::filesystem::path(xdgRuntimeDir);

  if (g_mkdir_with_parents(fallback.c_str(), PRIVATE_DIR_MODE) != 0) return std::nullopt;
  struct stat st {};
  // lstat: a symlink in place of the folder must not redirect us.
  if (::lstat(fallback.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return std::nullopt;
  // An older version may have made it with a wider umask; it is ours, so it is closed again.
  if ((st.st_mode & 0777) != PRIVATE_DIR_MODE && ::chmod(fallback.c_str(), PRIVATE_DIR_MODE) != 0) return std::nullopt;
  return fallback;
}

}  // namespace lumrik::linux_shell
