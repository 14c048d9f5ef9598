// The person's answer to the page's notification request: asked once, kept
// in the web view's profile, so that it holds after a restart.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumrik {

enum class NotificationAnswer { granted, denied };

// Beside the web view's data in the profile folder.
inline constexpr char NOTIFICATION_ANSWER_FILE[] = "notification-permission";

// Nothing when no answer was kept (or the file holds something else).
std::optional<NotificationAnswer> readNotificationAnswer(const std::filesystem::path& file);
void writeNotificationAnswer(const std::filesystem::path& file, NotificationAnswer answer);

struct NotificationQuestion {
  const char* language;
  const char* text;
  const char* allow;
  const char* deny;
};

// The question in the first of `languages` (names such as "ko_KR", "ko-KR"
// or "ko") that the page speaks; English when it speaks none of them.
const NotificationQuestion& notificationQuestion(std::span<const std::string> languages);

}  // namespace lumrik
