#include "linux/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "identity.h"
#include "linux/private_modes.h"

namespace lumrik::linux_shell {

namespace {

bool isPrivateDir(const std::filesystem::path& dir, uid_t uid) {
  struct stat st {};
  // lstat: a symlink planted in a shared folder must not redirect us.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 0777) == PRIVATE_DIR_MODE;
}

}  // namespace

std::optional<std::filesystem::path> runtimeDir(const char* xdgRuntimeDir,
                                                const std::filesystem::path& tmpRoot, uid_t uid) {
  if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') return std::filesystem::path(xdgRuntimeDir);

  const std::filesystem::path dir =
      tmpRoot / (std::string(identity::IDENTIFIER) + "-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), PRIVATE_DIR_MODE) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateDir(dir, uid)) return std::nullopt;
  return dir;
}

std::optional<std::filesystem::path> runtimeDir() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path tmpRoot = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  return runtimeDir(std::getenv("XDG_RUNTIME_DIR"), tmpRoot, ::getuid());
}

}  // namespace lumrik::linux_shell
