// Where the single-instance guard keeps its lock file and hand-over socket.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace lumrik::linux_shell {

// $XDG_RUNTIME_DIR when it is set to an absolute path; otherwise `fallback`,
// a folder under this user's own data home, created private (with its
// parents) when missing and made private when it is this user's. Never a
// folder in a place others can write to first, such as the temporary
// directory: whoever made the folder would decide which copy runs. Nothing
// when `fallback` is not a folder of `uid`'s own (a link, a file, another
// owner) or cannot be made; the caller then does not run.
std::optional<std::filesystem::path> runtimeDir(const char* xdgRuntimeDir, const std::filesystem::path& fallback,
                                                uid_t uid);

}  // namespace lumrik::linux_shell
