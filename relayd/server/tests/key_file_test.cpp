/*
 * Runs loadOrCreateKey against real files in a temporary folder of each test's own. A missing file
 * must yield a new private key that later calls return, a well-formed file must be read byte for
 * byte, and a wrong size, a mode open to others or a folder in the file's place must raise
 * KeyFileError. The fixture removes the folder before and after each test, so the first test also
 * covers the making of parent folders.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "key_file.hpp"

namespace relayd::server {
namespace {

namespace fs = std::filesystem;

class KeyFile : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. A parameterized name holds a slash, as
  // in "AreRefusedAndLeftAlone/empty", which adds a folder level that write() creates.
  fs::path dir = fs::temp_directory_path() / ("relayd-key-test-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override { fs::remove_all(dir); }

  void write(const fs::path& path, const std::string& bytes, fs::perms perms) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the mode changes.
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, perms);
  }
};

TEST_F(KeyFile, CreatesAPrivateKeyOnceAndReadsItBack) {
  auto path = dir / "nested" / "node.key";
  auto first = loadOrCreateKey(path);
  EXPECT_EQ(fs::file_size(path), KEY_BYTES);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(first, KeyBytes{});
  EXPECT_EQ(loadOrCreateKey(path), first);
}

TEST_F(KeyFile, ReadsAnExistingKeyAsItIs) {
  std::string raw(32, '\0');
  // Values run from 0 to 217, so bytes above 127, negative in a signed char, are covered too.
  for (int i = 0; i < 32; ++i) raw[i] = static_cast<char>(i * 7);
  write(dir / "k", raw, fs::perms::owner_read | fs::perms::owner_write);
  auto key = loadOrCreateKey(dir / "k");
  EXPECT_TRUE(std::equal(key.begin(), key.end(), raw.begin(), [](auto a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

struct BadFile {
  const char* name;
  std::size_t size;
  fs::perms perms;
};

class BadKeyFiles : public KeyFile, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadKeyFiles, AreRefusedAndLeftAlone) {
  auto path = dir / "k";
  write(path, std::string(GetParam().size, 'k'), GetParam().perms);
  EXPECT_THROW(loadOrCreateKey(path), KeyFileError);
  // A refused file must not be replaced by a fresh key.
  EXPECT_EQ(fs::file_size(path), GetParam().size);
}

constexpr auto OWNER = fs::perms::owner_read | fs::perms::owner_write;
INSTANTIATE_TEST_SUITE_P(Table, BadKeyFiles,
                         ::testing::Values(BadFile{"empty", 0, OWNER}, BadFile{"short", 31, OWNER},
                                           BadFile{"long", 33, OWNER},
                                           BadFile{"group_readable", 32, OWNER | fs::perms::group_read},
                                           BadFile{"world_readable", 32, OWNER | fs::perms::others_read}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyFile, RefusesAFolderInPlaceOfTheFile) {
  fs::create_directories(dir / "k");
  EXPECT_THROW(loadOrCreateKey(dir / "k"), KeyFileError);
}

}  // namespace
}  // namespace relayd::server
