/*
 * Checks how the runtime folder is chosen: an absolute XDG_RUNTIME_DIR value is used, and
 * otherwise a fallback that is made private or refused. The value and the user id are passed in as
 * arguments, so no test has to change the environment or its user.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "linux/runtime_dir.h"
#include "temp_dir.h"

namespace lumrik::linux_shell {
namespace {

using lumrik::testing::TempDir;
namespace fs = std::filesystem;

// lstat, so that a link put in the folder's place would show its own mode.
mode_t modeOf(const fs::path& dir) {
  struct stat st {};
  EXPECT_EQ(::lstat(dir.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(RuntimeDir, UsesXdgRuntimeDirWhenAbsolute) {
  TempDir home;
  const fs::path fallback = home.path() / "data" / "profile";
  EXPECT_EQ(runtimeDir("/run/user/1000", fallback, ::getuid()), fs::path("/run/user/1000"));
  // The fallback is not even created when it is not needed.
  EXPECT_FALSE(fs::exists(fallback));
  // Unset, empty or relative: the folder under the data home instead.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    // The first round creates the fallback; the later ones find it there and accept it again.
    EXPECT_EQ(runtimeDir(value, fallback, ::getuid()), fallback) << (value ? value : "unset");
  }
}

TEST(RuntimeDir, MakesTheFallbackAndItsParentsPrivate) {
  TempDir home;
  const fs::path fallback = home.path() / "data" / "profile";
  ASSERT_EQ(runtimeDir(nullptr, fallback, ::getuid()), fallback);
  EXPECT_EQ(modeOf(fallback), 0700u);
  EXPECT_EQ(modeOf(fallback.parent_path()), 0700u);
  // One of ours left open by an older version is closed again and used.
  ::chmod(fallback.c_str(), 0755);
  EXPECT_EQ(runtimeDir(nullptr, fallback, ::getuid()), fallback);
  EXPECT_EQ(modeOf(fallback), 0700u);
}

TEST(RuntimeDir, RefusesWhatIsNotAFolderOfThisUser) {
  // Each plant runs in an empty home where even the parent "data" is missing, so it makes whatever
  // it needs itself.
  const struct {
    const char* what;
    void (*plant)(const fs::path& dir);
    // Added to the real user id when asking. With 1 the folder's owner no longer matches, which
    // spares the test a chown that needs root.
    uid_t uidOffset;
  } cases[] = {
      {"a symlink to a private folder", [](const fs::path& dir) {
         fs::create_directories(dir.parent_path() / "elsewhere");
         fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir);
       }, 0},
      {"a plain file", [](const fs::path& dir) {
         fs::create_directories(dir.parent_path());
         std::ofstream(dir.string()) << "x";
       }, 0},
      {"under a plain file", [](const fs::path& dir) { std::ofstream(dir.parent_path().string()) << "x"; }, 0},
      // Made by this process, so it belongs to this user, not to the one asking.
      {"another user's folder", [](const fs::path& dir) { fs::create_directories(dir); }, 1},
  };
  for (const auto& c : cases) {
    TempDir home;
    const fs::path fallback = home.path() / "data" / "profile";
    c.plant(fallback);
    EXPECT_FALSE(runtimeDir(nullptr, fallback, ::getuid() + c.uidOffset).has_value()) << c.what;
  }
}

}  // namespace
}  // namespace lumrik::linux_shell
