/*
 * Checks which language the notification question is asked in, and that the user's answer survives
 * in a file between runs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "notification_answer.h"
#include "temp_dir.h"

namespace lumrik {
namespace {

TEST(NotificationAnswer, AskedInTheFirstLanguageThePageSpeaks) {
  // A match needs only the language part, so zh-Hans-CN gives zh. German is passed over for the
  // Japanese after it, and English is used when nothing matches.
  const struct {
    std::vector<std::string> languages;
    const char* expected;
  } cases[] = {
      {{"ko_KR.UTF-8", "ko", "C"}, "ko"},
      {{"de-DE", "ja-JP", "en-US"}, "ja"},
      {{"zh-Hans-CN"}, "zh"},
      {{"fr_FR", "C"}, "en"},
      {{}, "en"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(notificationQuestion(c.languages).language, c.expected) << c.languages.size();
  }
}

TEST(NotificationAnswer, KeptAcrossRunsAndNothingWhenUnreadable) {
  testing::TempDir dir;
  // The profile folder does not exist yet, so the first write has to make it.
  const auto file = dir.path() / "profile" / NOTIFICATION_ANSWER_FILE;
  EXPECT_EQ(readNotificationAnswer(file), std::nullopt);
  for (const NotificationAnswer answer : {NotificationAnswer::granted, NotificationAnswer::denied}) {
    writeNotificationAnswer(file, answer);
    EXPECT_EQ(readNotificationAnswer(file), answer);
  }
  // The last one starts like a real answer, so comparing only the beginning would accept it.
  for (const char* garbage : {"", "yes\n", "grantedx\n"}) {
    std::ofstream(file, std::ios::trunc) << garbage;
    EXPECT_EQ(readNotificationAnswer(file), std::nullopt) << garbage;
  }
}

}  // namespace
}  // namespace lumrik
