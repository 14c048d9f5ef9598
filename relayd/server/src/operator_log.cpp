/*
 * Writes the operator's lines to a stream, one at a time under a mutex, with a priority prefix
 * when that stream is the journal's.
 */
#include "operator_log.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace relayd::server {

void OperatorLog::line(Priority priority, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (journal_) out_ << '<' << static_cast<int>(priority) << '>';
  out_ << "relayd: " << text << '\n' << std::flush;
}

OperatorLog& OperatorLog::standardError() {
  static OperatorLog log(std::cerr, isJournalStream(std::getenv("JOURNAL_STREAM"), 2));
  return log;
}

bool isJournalStream(const char* journalStream, int fd) {
  if (!journalStream) return false;
  unsigned long long device = 0, inode = 0;
  char end = 0;
  // The %c converts only when something follows the inode, so "8:123" gives 2 and "8:123x" gives 3
  // and is refused.
  if (std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace relayd::server
