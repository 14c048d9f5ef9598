#include "linux/profile.h"

#include <glib.h>
#include <sys/stat.h>

#include "identity.h"

namespace lumrik::linux_shell {

namespace fs = std::filesystem;

ProfileDirs profileDirs() {
  return {fs::path(g_get_user_data_dir()) / identity::IDENTIFIER,
          fs::path(g_get_user_cache_dir()) / identity::IDENTIFIER};
}

void keepPrivate(const fs::path& dir) {
  // Missing XDG homes are made private too, as the XDG rules ask.
  if (g_mkdir_with_parents(dir.c_str(), PRIVATE_DIR_MODE) != 0) return;
  // The folder itself first: once it is closed to others, nobody else can
  // swap what is inside while it is walked.
  if (::chmod(dir.c_str(), PRIVATE_DIR_MODE) != 0) return;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    // The iterator does not follow symbolic links into folders, and links
    // themselves are left as they are: chmod would change their targets.
    const fs::file_type type = it->symlink_status(error).type();
    if (error) break;
    const mode_t mode = type == fs::file_type::directory ? PRIVATE_DIR_MODE
                        : type == fs::file_type::regular ? PRIVATE_FILE_MODE
                                                         : 0;
    if (mode != 0) ::chmod(it->path().c_str(), mode);
  }
}

}  // namespace lumrik::linux_shell
