#include "linux/notification_permission.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "linux/app_scheme.h"

namespace lumrik::linux_shell {

namespace {

constexpr char ANSWER_FILE[] = "notification-permission";
constexpr char GRANTED[] = "granted";
constexpr char DENIED[] = "denied";

enum class Answer { granted, denied };

// The question in the user's language, English when the system speaks none
// of the page's four.
struct Question {
  const char* language;
  const char* text;
  const char* allow;
  const char* deny;
};
constexpr Question QUESTIONS[] = {
    {"en", "Allow Lumrik to show notifications?", "Allow", "Don't allow"},
    {"ko", "Lumrik이 알림을 표시하도록 허용할까요?", "허용", "허용 안 함"},
    {"ja", "Lumrik に通知の表示を許可しますか?", "許可", "許可しない"},
    {"zh", "允许 Lumrik 显示通知吗?", "允许", "不允许"},
};

const Question& question() {
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
    for (const Question& q : QUESTIONS) {
      if (std::strncmp(*name, q.language, 2) == 0) return q;
    }
  }
  return QUESTIONS[0];
}

struct Permissions {
  WebKitWebContext* context;
  GtkWindow* window;
  std::filesystem::path answerFile;
  std::optional<Answer> answer;
  bool asking = false;
};

std::optional<Answer> readAnswer(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  if (word == GRANTED) return Answer::granted;
  if (word == DENIED) return Answer::denied;
  return std::nullopt;
}

void writeAnswer(const std::filesystem::path& file, Answer answer) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream(file, std::ios::trunc) << (answer == Answer::granted ? GRANTED : DENIED) << '\n';
}

// WebKit keeps its own list of allowed and refused origins per context.
void tellWebKit(const Permissions& p) {
  if (!p.answer) return;
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(START_URI);
  GList* origins = g_list_append(nullptr, origin);
  if (*p.answer == Answer::granted) {
    webkit_web_context_initialize_notification_permissions(p.context, origins, nullptr);
  } else {
    webkit_web_context_initialize_notification_permissions(p.context, nullptr, origins);
  }
  g_list_free(origins);
  webkit_security_origin_unref(origin);
}

void decide(WebKitPermissionRequest* request, Answer answer) {
  if (answer == Answer::granted) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

struct Asking {
  Permissions* permissions;
  WebKitPermissionRequest* request;
};

void onDialogResponse(GtkDialog* dialog, int response, gpointer data) {
  auto* asking = static_cast<Asking*>(data);
  Permissions& p = *asking->permissions;
  p.asking = false;
  if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
    p.answer = response == GTK_RESPONSE_ACCEPT ? Answer::granted : Answer::denied;
    writeAnswer(p.answerFile, *p.answer);
    tellWebKit(p);
    decide(asking->request, *p.answer);
  } else {
    // Closed without an answer: refuse this time, ask again next time.
    webkit_permission_request_deny(asking->request);
  }
  g_object_unref(asking->request);
  delete asking;
  gtk_window_destroy(GTK_WINDOW(dialog));
}

void ask(Permissions& p, WebKitPermissionRequest* request) {
  const Question& q = question();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* dialog = gtk_message_dialog_new(p.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", q.text);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), q.deny, GTK_RESPONSE_REJECT, q.allow, GTK_RESPONSE_ACCEPT,
                         nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  p.asking = true;
  auto* asking = new Asking{&p, WEBKIT_PERMISSION_REQUEST(g_object_ref(request))};
  g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), asking);
  gtk_window_present(GTK_WINDOW(dialog));
}

gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto& p = *static_cast<Permissions*>(data);
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
  } else if (p.answer) {
    decide(request, *p.answer);
  } else if (p.asking) {
    // One question on screen at a time; a repeated request waits for no one.
    webkit_permission_request_deny(request);
  } else {
    ask(p, request);
  }
  return TRUE;
}

gboolean onPermissionQuery(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
  const auto& p = *static_cast<Permissions*>(data);
  if (std::string_view(webkit_permission_state_query_get_name(query)) != "notifications") return FALSE;
  webkit_permission_state_query_finish(
      query, !p.answer                     ? WEBKIT_PERMISSION_STATE_PROMPT
             : *p.answer == Answer::granted ? WEBKIT_PERMISSION_STATE_GRANTED
                                            : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

}  // namespace

void handlePermissions(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window,
                       const std::filesystem::path& profileData) {
  // Lives as long as the view, which lives until the program ends.
  auto* p = new Permissions{context, window, profileData / ANSWER_FILE, std::nullopt};
  p->answer = readAnswer(p->answerFile);
  tellWebKit(*p);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), p);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(onPermissionQuery), p);
  g_object_set_data_full(G_OBJECT(view), "lumrik-permissions", p,
                         [](gpointer data) { delete static_cast<Permissions*>(data); });
}

}  // namespace lumrik::linux_shell
