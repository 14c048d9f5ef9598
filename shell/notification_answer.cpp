/*
 * Stores the answer as one word in a text file, and picks the question's wording from a fixed
 * table by language.
 */
#include "notification_answer.h"

#include <fstream>

namespace lumrik {

namespace {

constexpr char GRANTED[] = "granted";
constexpr char DENIED[] = "denied";

// English stands first because notificationQuestion falls back to entry 0.
constexpr NotificationQuestion QUESTIONS[] = {
    {"en", "Allow Lumrik to show notifications?", "Allow", "Don't allow"},
    {"ko", "Lumrik이 알림을 표시하도록 허용할까요?", "허용", "허용 안 함"},
    {"ja", "Lumrik に通知の表示を許可しますか?", "許可", "許可しない"},
    {"zh", "允许 Lumrik 显示通知吗?", "允许", "不允许"},
};

}  // namespace

std::optional<NotificationAnswer> readNotificationAnswer(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string word;
  // Fails alike for a missing and an empty file; the newline after the word is not read into it.
  if (!(in >> word)) return std::nullopt;
  if (word == GRANTED) return NotificationAnswer::granted;
  if (word == DENIED) return NotificationAnswer::denied;
  return std::nullopt;
}

void writeNotificationAnswer(const std::filesystem::path& file, NotificationAnswer answer) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream(file, std::ios::trunc) << (answer == NotificationAnswer::granted ? GRANTED : DENIED) << '\n';
}

const NotificationQuestion& notificationQuestion(std::span<const std::string> languages) {
  for (const std::string& name : languages) {
    for (const NotificationQuestion& question : QUESTIONS) {
      // Two characters decide: "ko_KR" matches "ko", while "C" matches nothing. With "fr_FR"
      // before "ja_JP", the result is Japanese.
      if (name.compare(0, 2, question.language) == 0) return question;
    }
  }
  return QUESTIONS[0];
}

}  // namespace lumrik
