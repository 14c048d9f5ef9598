// A fresh folder for one test, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace lumrik::testing {

// The folder lives as long as this object, so declare it before whatever uses its files.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumrik-shell-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, hence the mutable string, and makes the folder
    // with mode 0700.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace lumrik::testing
