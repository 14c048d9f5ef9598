// Self-signed certificates for 127.0.0.1 made by the openssl tool, in a
// folder of their own that goes with the fixture.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace relayd::server::testing {

struct CertFiles {
  std::string cert, key;
};

struct CertFolder {
  std::filesystem::path dir;

  explicit CertFolder(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
  }
  ~CertFolder() { std::filesystem::remove_all(dir); }

  // A new key and certificate under `stem`, valid for `days`; empty names
  // when the tool failed.
  CertFiles make(const std::string& stem, int days = 1) const {
    CertFiles f{(dir / (stem + ".pem")).string(), (dir / (stem + "-key.pem")).string()};
    auto command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days " +
                   std::to_string(days) + " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                   f.key + " -out " + f.cert + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return f;
  }
};

}  // namespace relayd::server::testing
