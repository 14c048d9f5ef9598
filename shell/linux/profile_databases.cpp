#include "linux/profile_databases.h"

#include <sqlite3.h>

#include <array>
#include <fstream>
#include <string_view>
#include <vector>

namespace lumrik::linux_shell {

namespace fs = std::filesystem;

namespace {

// WebKit's network process may still be finishing its last transaction
// when the window has just closed.
constexpr int BUSY_WAIT_MS = 2000;
// Databases are known by their content, not by WebKit's file names, which
// change between its versions.
constexpr std::string_view SQLITE_HEADER{"SQLite format 3\0", 16};

bool isDatabase(const fs::path& file) {
  std::array<char, SQLITE_HEADER.size()> head{};
  std::ifstream in(file, std::ios::binary);
  return in.read(head.data(), head.size()) && std::string_view(head.data(), head.size()) == SQLITE_HEADER;
}

// VACUUM copies only the live rows into fresh pages (in memory, not in a
// temporary file), and the TRUNCATE checkpoint moves them into the database
// and cuts the log to nothing. secure_delete zeroes what is freed meanwhile.
constexpr char REWRITE[] =
    "PRAGMA secure_delete = ON; PRAGMA temp_store = MEMORY; VACUUM; PRAGMA wal_checkpoint(TRUNCATE);";

void rewrite(const fs::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, BUSY_WAIT_MS);
    sqlite3_exec(db, REWRITE, nullptr, nullptr, nullptr);
  }
  // Closing the last connection also removes the emptied log.
  sqlite3_close(db);
}

}  // namespace

void forgetReplacedData(const fs::path& dir) {
  // Found first, rewritten after: rewriting adds and removes files beside them.
  std::vector<fs::path> databases;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->symlink_status(error).type() == fs::file_type::regular && isDatabase(it->path())) {
      databases.push_back(it->path());
    }
  }
  for (const fs::path& file : databases) rewrite(file);
}

}  // namespace lumrik::linux_shell
