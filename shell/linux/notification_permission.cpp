/*
 * Answers WebKit's permission requests and state queries for one view from a single remembered
 * answer, and asks the user in a dialog while there is none. handlePermissions loads the answer
 * from the profile, passes it to WebKit and connects both signal handlers to one shared
 * Permissions object. A notification request without an answer goes through ask to
 * onDialogResponse, which stores the choice in memory and in the file, updates WebKit's list and
 * settles the request. Later requests and queries read that same object, so they see the new
 * answer at once.
 */
#include "linux/notification_permission.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/app_scheme.h"
#include "notification_answer.h"

namespace lumrik::linux_shell {

namespace {

using Answer = NotificationAnswer;

// The result outlives the local list of names because it refers to an entry of a static table.
// GLib lists the locale names by preference and ends them with a null pointer.
const NotificationQuestion& question() {
  std::vector<std::string> languages;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) languages.emplace_back(*name);
  return notificationQuestion(languages);
}

struct Permissions {
  WebKitWebContext* context;
  GtkWindow* window;
  std::filesystem::path answerFile;
  // Empty until the user has chosen; state queries then report PROMPT.
  std::optional<Answer> answer;
  bool asking = false;
};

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
  // Frees the list cells alone, so the origin's own reference is dropped separately.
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

// What the response handler needs once ask has returned; onDialogResponse deletes it.
struct Asking {
  Permissions* permissions;
  WebKitPermissionRequest* request;
};

void onDialogResponse(GtkDialog* dialog, int response, gpointer data) {
  auto* asking = static_cast<Asking*>(data);
  Permissions& p = *asking->permissions;
  p.asking = false;
  // Closing the dialog gives another response code, so `answer` stays empty and nothing is
  // written.
  if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
    p.answer = response == GTK_RESPONSE_ACCEPT ? Answer::granted : Answer::denied;
    writeNotificationAnswer(p.answerFile, *p.answer);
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
  const NotificationQuestion& q = question();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* dialog = gtk_message_dialog_new(p.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", q.text);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), q.deny, GTK_RESPONSE_REJECT, q.allow, GTK_RESPONSE_ACCEPT,
                         nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  p.asking = true;
  // The request is settled after the signal handler has returned, so it needs a reference of its
  // own until the response.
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
  // TRUE tells WebKit the request is taken care of, even while the dialog is still open; FALSE
  // would let the default handler deny it at once.
  return TRUE;
}

gboolean onPermissionQuery(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
  const auto& p = *static_cast<Permissions*>(data);
  // FALSE leaves queries about other permissions to WebKit's own handling.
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
  auto* p = new Permissions{context, window, profileData / NOTIFICATION_ANSWER_FILE, std::nullopt};
  // Read before tellWebKit, which does nothing without an answer.
  p->answer = readNotificationAnswer(p->answerFile);
  tellWebKit(*p);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), p);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(onPermissionQuery), p);
  g_object_set_data_full(G_OBJECT(view), "lumrik-permissions", p,
                         [](gpointer data) { delete static_cast<Permissions*>(data); });
}

}  // namespace lumrik::linux_shell
