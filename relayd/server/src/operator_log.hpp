// The node's lines for its operator on standard error: about itself and its
// peers, never about a client. Under systemd, where standard error is the
// journal's stream, each line starts with its priority as `<N>`, so that
// `journalctl -p warning` shows the warnings without the peer lines.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace relayd::server {

// syslog's levels, as the journal reads them from a line's `<N>`.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

class OperatorLog {
 public:
  // `journal`: prefix each line with its priority.
  OperatorLog(std::ostream& out, bool journal) : out_(out), journal_(journal) {}

  // Writes "relayd: " and the text as one line, whole even when several
  // threads write at once.
  void line(Priority priority, std::string_view text);

  // Standard error, with priorities when it is the journal's stream.
  static OperatorLog& standardError();

 private:
  std::ostream& out_;
  const bool journal_;
  std::mutex mutex_;
};

// True when `journalStream` (the JOURNAL_STREAM systemd sets, "DEVICE:INODE")
// names the file open as `fd`; a process whose standard error was redirected
// elsewhere keeps the variable but not the stream.
bool isJournalStream(const char* journalStream, int fd);

}  // namespace relayd::server
