/*
 * Reads a private key from its file under strict checks, or fills a new file with random bytes
 * when there is none. loadOrCreateKey tries to open first and to create exclusively second, and
 * goes round again when the file appeared between the two. Both paths work on an open descriptor
 * that Fd closes, also when an error is thrown. A key that could not be read or written in full is
 * wiped from memory before the error goes out.
 */
#include "key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace relayd::server {

namespace {

constexpr mode_t KEY_MODE = 0600;
constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t OTHERS_MASK = 0077;
const std::string WRONG_SIZE = "must hold exactly " + std::to_string(KEY_BYTES) + " bytes";

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
  throw KeyFileError("key file " + path.string() + ": " + what);
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

KeyBytes readKey(const std::filesystem::path& path, int fd) {
  // The checks look at the open descriptor, so they hold for the very file that is read even if
  // the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail(path, "not a regular file");
  // Any bit for group or others refuses the file: 0640 & 0077 leaves 0040, while 0600 and 0400
  // leave 0.
  if (st.st_mode & OTHERS_MASK) fail(path, "other users can access it (chmod 600)");
  if (st.st_size != static_cast<off_t>(KEY_BYTES)) fail(path, WRONG_SIZE);
  KeyBytes key{};
  std::size_t got = 0;
  while (got < key.size()) {
    auto n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      OPENSSL_cleanse(key.data(), key.size());
      fail(path, n == 0 ? WRONG_SIZE : std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return key;
}

KeyBytes createKey(const std::filesystem::path& path, int fd) {
  KeyBytes key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) fail(path, "no random source");
  std::size_t put = 0;
  while (put < key.size()) {
    auto n = ::write(fd, key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A partly written file would fail the size check at the next start, so it is removed.
      OPENSSL_cleanse(key.data(), key.size());
      ::unlink(path.c_str());
      fail(path, std::strerror(errno));
    }
    put += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    OPENSSL_cleanse(key.data(), key.size());
    ::unlink(path.c_str());
    fail(path, std::strerror(errno));
  }
  return key;
}

// Goes up until a folder exists or the path is empty, then creates downwards: with only a present,
// a/b/c makes a/b first. EEXIST means someone else was quicker, which is as good.
void makeFolders(const std::filesystem::path& folder) {
  if (folder.empty() || std::filesystem::exists(folder)) return;
  makeFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), FOLDER_MODE) != 0 && errno != EEXIST)
    throw KeyFileError("cannot create " + folder.string() + ": " + std::strerror(errno));
}

}  // namespace

KeyBytes loadOrCreateKey(const std::filesystem::path& path) {
  for (;;) {
    Fd existing{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (existing.fd >= 0) return readKey(path, existing.fd);
    if (errno != ENOENT) fail(path, std::strerror(errno));

    makeFolders(path.parent_path());
    // O_EXCL: two nodes started at once on the same file must not both write.
    Fd created{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, KEY_MODE)};
    if (created.fd >= 0) return createKey(path, created.fd);
    // Another process created the file after the first open failed, so the next round reads that
    // key.
    if (errno != EEXIST) fail(path, std::strerror(errno));
  }
}

}  // namespace relayd::server
