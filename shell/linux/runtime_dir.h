// Where the single-instance guard keeps its lock file and hand-over socket.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace lumrik::linux_shell {

// $XDG_RUNTIME_DIR when it is set to an absolute path; otherwise a private
// folder (mode 0700, owned by `uid`) named after the identifier and the
// user under `tmpRoot`, created when missing. Nothing when that folder
// exists but another user could reach into it, or cannot be made.
std::optional<std::filesystem::path> runtimeDir(const char* xdgRuntimeDir,
                                                const std::filesystem::path& tmpRoot, uid_t uid);

// The same, from this process's environment and user.
std::optional<std::filesystem::path> runtimeDir();

}  // namespace lumrik::linux_shell
