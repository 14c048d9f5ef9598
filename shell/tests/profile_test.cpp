/*
 * Checks how a profile folder is kept from other users and how replaced values are wiped from its
 * databases. The keepPrivate tests build a tree under a permissive umask and compare modes before
 * and after the call. The forgetReplacedData test writes a record through Store, replaces it, and
 * then searches the raw files for the old bytes while the database is still open.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "linux/profile.h"
#include "linux/profile_databases.h"
#include "temp_dir.h"

namespace lumrik::linux_shell {
namespace {

using lumrik::testing::TempDir;
namespace fs = std::filesystem;

// lstat reports on a link itself and not on its target. The mask also keeps the setuid, setgid and
// sticky bits, so a stray one would fail a comparison.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask a desktop session usually has: new files readable by everyone.
class SharedUmask {
 public:
  // The umask belongs to the whole process, so it is put back on destruction. Under 022 new files
  // get 0644 and new folders 0755.
  SharedUmask() : old_(::umask(022)) {}
  ~SharedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The temporary stream is flushed and closed at the end of the statement, so the text is on file
// when this returns. The parent folder must already exist.
void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(KeepPrivate, MakesAMissingProfileAndItsParentsPrivate) {
  SharedUmask umask;
  TempDir home;
  const fs::path profile = home.path() / ".local" / "share" / "app";
  keepPrivate(profile);
  // The parents are checked as well, since they too were missing and had to be made.
  for (const fs::path& dir : {home.path() / ".local", home.path() / ".local" / "share", profile}) {
    EXPECT_EQ(modeOf(dir), 0700u) << dir;
  }
}

TEST(KeepPrivate, CorrectsWhatIsAlreadyThereButNotWhatLinksPointTo) {
  SharedUmask umask;
  TempDir home;
  const fs::path profile = home.path() / "profile";
  const fs::path outside = home.path() / "outside.txt";
  write(outside, "someone else's");
  fs::create_directories(profile / "storage" / "LocalStorage");
  write(profile / "storage" / "LocalStorage" / "localstorage.sqlite3", "data");
  write(profile / "notification-permission", "granted");
  write(profile / "everyone-writes", "x");
  ::chmod((profile / "everyone-writes").c_str(), 0666);
  write(profile / "runs", "x");
  ::chmod((profile / "runs").c_str(), 0755);
  fs::create_symlink(outside, profile / "link");
  // Confirms the starting point: had the folders been private already, the checks below would
  // prove nothing.
  ASSERT_EQ(modeOf(profile / "storage"), 0755u) << "made under umask 022";

  keepPrivate(profile);
  // Files end at 0600 whatever they had, so "runs" loses its execute bits. The file outside stays
  // at 0644, although a plain chmod on the link would have changed it.
  const struct {
    fs::path path;
    mode_t mode;
  } expected[] = {
      {profile, 0700},
      {profile / "storage", 0700},
      {profile / "storage" / "LocalStorage", 0700},
      {profile / "storage" / "LocalStorage" / "localstorage.sqlite3", 0600},
      {profile / "notification-permission", 0600},
      {profile / "everyone-writes", 0600},
      {profile / "runs", 0600},
      {outside, 0644},
  };
  for (const auto& e : expected) EXPECT_EQ(modeOf(e.path), e.mode) << e.path;
  EXPECT_TRUE(fs::is_symlink(profile / "link"));
}

// A key-value table in write-ahead-log mode, as WebKit keeps local storage.
class Store {
 public:
  explicit Store(const fs::path& file) {
    // With automatic checkpoints off, written pages stay in the write-ahead log until a checkpoint
    // is asked for, so each case decides what has reached the database file.
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    // What a build of SQLite without secure deletion does: replaced bytes stay.
    run("PRAGMA secure_delete = OFF; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
        "CREATE TABLE items (key TEXT UNIQUE, value BLOB)");
  }
  // Closing the last connection normally checkpoints the log and deletes it, so the test searches
  // the storage folder before this runs.
  ~Store() { sqlite3_close(db_); }
  void run(const std::string& sql) { EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  void put(const std::string& key, const std::string& value) {
    // Replacing deletes the old row and inserts a new one, which can leave the old bytes in the
    // page. Key and value are pasted into the SQL, so neither may contain a single quote.
    run("INSERT OR REPLACE INTO items VALUES ('" + key + "', '" + value + "')");
  }
  std::string get(const std::string& key) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, ("SELECT value FROM items WHERE key = '" + key + "'").c_str(), -1, &stmt, nullptr);
    std::string value;
    // The text belongs to the statement and is gone after finalize, so it is copied first. A
    // missing key gives an empty string.
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Searches raw bytes rather than asking SQLite, so it also finds values left in unused page space
// or in the log beside the database.
std::vector<fs::path> filesHolding(const fs::path& dir, const std::string& needle) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.find(needle) != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

TEST(ForgetReplacedData, NoFileKeepsAReplacedValueAndTheCurrentOneStays) {
  const std::string plain = R"({"v":1,"seed":"c2VlZC1vZi1hLXRlc3QhIQ=="})";
  const std::string sealed = R"({"v":1,"salt":"c2FsdC1zYWx0LXNhbHQtIQ==","iter":600000,"seed":")" +
                             std::string(60, 'S') + R"("})";
  const struct {
    const char* what;
    bool checkpointedBefore;  // the plain record had reached the database file itself
  } cases[] = {{"only in the write-ahead log", false}, {"in the database file too", true}};
  for (const auto& c : cases) {
    TempDir profile;
    const fs::path dir = profile.path() / "storage" / "LocalStorage";
    fs::create_directories(dir);
    write(profile.path() / "not-a-database", plain);
    {
      Store store(dir / "localstorage.sqlite3");
      store.put("lumrik.vault", plain);
      // Written after it, so the record's old bytes are not simply at the
      // edge of the free space, where the new record would cover them.
      store.put("lumrik.lang", "en");
      // TRUNCATE copies the log into the database file and cuts the log to zero length, so the
      // plain record now sits in the file while its replacement goes to the log.
      if (c.checkpointedBefore) store.run("PRAGMA wal_checkpoint(TRUNCATE)");
      store.put("lumrik.vault", sealed);
      // Shows that the old bytes are still on disk, so that finding none afterwards is the work of
      // the call below.
      ASSERT_FALSE(filesHolding(dir, "c2VlZC1vZi1hLXRlc3QhIQ==").empty()) << c.what;

      // WebKit may still hold the database open when the window has closed.
      forgetReplacedData(profile.path());
      EXPECT_EQ(filesHolding(dir, "c2VlZC1vZi1hLXRlc3QhIQ=="), std::vector<fs::path>{}) << c.what;
      EXPECT_EQ(store.get("lumrik.vault"), sealed) << c.what;
      EXPECT_EQ(store.get("lumrik.lang"), "en") << c.what;
    }
    // What is not a database is not touched.
    EXPECT_EQ(filesHolding(profile.path(), "c2VlZC1vZi1hLXRlc3QhIQ=="),
              std::vector<fs::path>{profile.path() / "not-a-database"}) << c.what;
  }
}

}  // namespace
}  // namespace lumrik::linux_shell
