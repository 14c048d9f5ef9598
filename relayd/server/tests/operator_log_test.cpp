// Whether standard error is the journal's stream: only when JOURNAL_STREAM
// names the very file open on that descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "operator_log.hpp"

namespace relayd::server::testing {
namespace {

TEST(OperatorLog, TheJournalIsRecognisedByTheStreamItself) {
  // Any open file would do: fstat gives /dev/null a device and an inode as it does a regular file,
  // with nothing to create or remove.
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  const auto named = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  struct Case {
    const char* name;
    std::string value;
    bool journal;
  };
  // The rows alter the true value one part at a time. Were it 5:12, a check of the device alone
  // would accept 5:13, and one that stopped after the last digit would accept 5:12x.
  const Case cases[] = {
      {"this stream", named, true},
      {"another inode", std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1), false},
      {"another device", std::to_string(st.st_dev + 1) + ":" + std::to_string(st.st_ino), false},
      {"trailing text", named + "x", false},
      {"no inode", std::to_string(st.st_dev), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isJournalStream(c.value.c_str(), fd), c.journal) << c.name;
  EXPECT_FALSE(isJournalStream(nullptr, fd)) << "unset";
  ::close(fd);
}

}  // namespace
}  // namespace relayd::server::testing
