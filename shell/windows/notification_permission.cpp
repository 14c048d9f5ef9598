#include "windows/notification_permission.h"

#include <commctrl.h>
#include <wrl/client.h>

#include <optional>
#include <string>
#include <vector>

#include "identity.h"
#include "notification_answer.h"
#include "windows/com_callback.h"
#include "windows/main_window.h"
#include "windows/wide_text.h"

namespace lumrik::windows_shell {

namespace {

using Microsoft::WRL::ComPtr;

constexpr int ALLOW_BUTTON = 100;
constexpr int DENY_BUTTON = 101;

struct Permissions {
  HWND owner;
  std::filesystem::path answerFile;
  std::optional<NotificationAnswer> answer;
  bool asking = false;
};

// The user's interface languages, most preferred first.
std::vector<std::string> userLanguages() {
  ULONG count = 0;
  ULONG size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size)) return {};
  std::wstring names(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) return {};
  std::vector<std::string> languages;
  for (const wchar_t* name = names.c_str(); *name != L'\0'; name += wcslen(name) + 1) {
    languages.push_back(narrow(name));
  }
  return languages;
}

// Yes or no from the person; nothing when they closed the question.
std::optional<NotificationAnswer> ask(HWND owner) {
  const NotificationQuestion& question = notificationQuestion(userLanguages());
  const std::wstring text = widen(question.text);
  const std::wstring allow = widen(question.allow);
  const std::wstring deny = widen(question.deny);
  const std::wstring title = widen(identity::PRODUCT);
  const TASKDIALOG_BUTTON buttons[] = {{ALLOW_BUTTON, allow.c_str()}, {DENY_BUTTON, deny.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainInstruction = text.c_str();
  config.cButtons = ARRAYSIZE(buttons);
  config.pButtons = buttons;
  config.nDefaultButton = ALLOW_BUTTON;
  int pressed = 0;
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return std::nullopt;
  if (pressed == ALLOW_BUTTON) return NotificationAnswer::granted;
  if (pressed == DENY_BUTTON) return NotificationAnswer::denied;
  return std::nullopt;
}

COREWEBVIEW2_PERMISSION_STATE stateOf(NotificationAnswer answer) {
  return answer == NotificationAnswer::granted ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                               : COREWEBVIEW2_PERMISSION_STATE_DENY;
}

// A kept answer is also kept by the web view, so that the page reads it
// before it asks.
void decide(ICoreWebView2PermissionRequestedEventArgs* args, NotificationAnswer answer) {
  ComPtr<ICoreWebView2PermissionRequestedEventArgs3> saving;
  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3,
                                     reinterpret_cast<void**>(saving.GetAddressOf())))) {
    saving->put_SavesInProfile(TRUE);
  }
  args->put_State(stateOf(answer));
}

void onRequest(Permissions& p, ICoreWebView2PermissionRequestedEventArgs* args) {
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  args->get_PermissionKind(&kind);
  if (kind != COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS) {
    args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
  } else if (p.answer) {
    decide(args, *p.answer);
  } else if (p.asking) {
    // One question on screen at a time; a repeated request waits for no one.
    args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
  } else {
    // The question waits for the event loop: a dialog inside the web view's
    // event would run a loop of its own within the web view's call.
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(&deferral))) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    p.asking = true;
    ComPtr<ICoreWebView2PermissionRequestedEventArgs> request(args);
    runSoon([&p, request, deferral] {
      p.asking = false;
      if (const auto answer = ask(p.owner)) {
        p.answer = answer;
        writeNotificationAnswer(p.answerFile, *answer);
        decide(request.Get(), *answer);
      } else {
        // Closed without an answer: refused this time, asked again next time.
        request->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      }
      deferral->Complete();
    });
  }
}

}  // namespace

void handlePermissions(ICoreWebView2* view, HWND owner, const std::filesystem::path& profile) {
  // Lives as long as the view, which lives until the program ends.
  auto* p = new Permissions{owner, profile / NOTIFICATION_ANSWER_FILE, std::nullopt};
  p->answer = readNotificationAnswer(p->answerFile);
  EventRegistrationToken token;
  ComPtr<ICoreWebView2PermissionRequestedEventHandler> handler;
  handler.Attach(comCallback<ICoreWebView2PermissionRequestedEventHandler>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [p](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        onRequest(*p, args);
        return S_OK;
      }));
  view->add_PermissionRequested(handler.Get(), &token);
}

}  // namespace lumrik::windows_shell
