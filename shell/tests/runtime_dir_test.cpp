#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "identity.h"
#include "linux/runtime_dir.h"
#include "temp_dir.h"

namespace lumrik::linux_shell {
namespace {

using lumrik::testing::TempDir;
namespace fs = std::filesystem;

fs::path privateDirIn(const fs::path& root) {
  return root / (std::string(identity::IDENTIFIER) + "-" + std::to_string(::getuid()));
}

TEST(RuntimeDir, UsesXdgRuntimeDirWhenAbsolute) {
  TempDir tmp;
  EXPECT_EQ(runtimeDir("/run/user/1000", tmp.path(), ::getuid()), fs::path("/run/user/1000"));
  // Unset, empty or relative: the private folder instead.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    EXPECT_EQ(runtimeDir(value, tmp.path(), ::getuid()), privateDirIn(tmp.path())) << (value ? value : "unset");
  }
}

TEST(RuntimeDir, CreatesThePrivateFolderOnlyForThisUser) {
  TempDir tmp;
  const auto dir = runtimeDir(nullptr, tmp.path(), ::getuid());
  ASSERT_TRUE(dir.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  // Found again on the next start.
  EXPECT_EQ(runtimeDir(nullptr, tmp.path(), ::getuid()), dir);
}

TEST(RuntimeDir, RefusesAFolderOthersCouldReach) {
  const struct {
    const char* what;
    void (*plant)(const fs::path& dir, const fs::path& root);
  } cases[] = {
      {"open to the group", [](const fs::path& dir, const fs::path&) { ::mkdir(dir.c_str(), 0770); }},
      {"open to all", [](const fs::path& dir, const fs::path&) {
         ::mkdir(dir.c_str(), 0700);
         ::chmod(dir.c_str(), 0777);
       }},
      {"a symlink to a private folder", [](const fs::path& dir, const fs::path& root) {
         ::mkdir((root / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(root / "elsewhere", dir);
       }},
      {"a plain file", [](const fs::path& dir, const fs::path&) { std::ofstream(dir.string()) << "x"; }},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    c.plant(privateDirIn(tmp.path()), tmp.path());
    EXPECT_FALSE(runtimeDir(nullptr, tmp.path(), ::getuid()).has_value()) << c.what;
  }
}

TEST(RuntimeDir, RefusesAFolderOwnedBySomeoneElse) {
  TempDir tmp;
  // The folder is made by this process, so it belongs to this user, not to `other`.
  const uid_t other = ::getuid() + 1;
  ::mkdir((tmp.path() / (std::string(identity::IDENTIFIER) + "-" + std::to_string(other))).c_str(), 0700);
  EXPECT_FALSE(runtimeDir(nullptr, tmp.path(), other).has_value());
}

}  // namespace
}  // namespace lumrik::linux_shell
