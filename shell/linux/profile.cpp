#include "linux/profile.h"

#include <glib.h>

#include "identity.h"

namespace lumrik::linux_shell {

ProfileDirs profileDirs() {
  return {std::filesystem::path(g_get_user_data_dir()) / identity::IDENTIFIER,
          std::filesystem::path(g_get_user_cache_dir()) / identity::IDENTIFIER};
}

}  // namespace lumrik::linux_shell
