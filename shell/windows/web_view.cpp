/*
 * Starts the WebView2 runtime and shows the app's page in the main window. The start is a chain of
 * callbacks: startWebView loads the loader and asks for an environment, onEnvironment creates the
 * window and asks for a controller, and onController sets up the view and navigates to the start
 * page. What the steps share is kept in one global host, which the later event handlers use too.
 * Requests to the app origin are answered from memory. Each step that cannot go on ends in fail,
 * which tells the caller once.
 */
#include "windows/web_view.h"

#include <shlwapi.h>
#include <wrl/client.h>

#include "WebView2.h"
#include "windows/app_origin.h"
#include "windows/com_callback.h"
#include "windows/failure.h"
#include "windows/main_window.h"
#include "windows/notification_permission.h"
#include "windows/wide_text.h"
#include "window_title.h"

namespace lumrik::windows_shell {

namespace {

using Microsoft::WRL::ComPtr;

// The first value is the alpha: 255 makes the colour opaque.
constexpr COREWEBVIEW2_COLOR BACKGROUND{255, window::BACKGROUND.red, window::BACKGROUND.green,
                                        window::BACKGROUND.blue};

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The state the callbacks share. environment, controller and view are filled in that order as the
// start goes on, so a callback may only use what an earlier step has set. Holding them here keeps
// the view alive after the callbacks that delivered them return.
struct Host {
  HINSTANCE instance = nullptr;
  std::filesystem::path profile;
  OnFailure onFailure = nullptr;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool pageLoaded = false;
};
// Lives until the program ends.
Host host;

void fail(const std::string& error) {
  OnFailure onFailure = host.onFailure;
  // Cleared before the call, so neither a failure raised from inside the callback nor a later one,
  // such as the browser process ending after a failed start, is reported again.
  host.onFailure = nullptr;  // once
  if (onFailure != nullptr) onFailure(error);
}

std::string hostError(const char* what, HRESULT result) { return std::string(what) + ": " + describe(result); }

// Wraps a function as the COM object an event expects. Attach takes over the reference that
// comCallback returns without adding another, so the object is freed once its last user releases
// it. Callers pass the pointer of a temporary, which lives until the call it is passed to has
// returned.
template <class Handler, class Function>
ComPtr<Handler> handler(const IID& iid, Function&& function) {
  ComPtr<Handler> made;
  made.Attach(comCallback<Handler>(iid, std::forward<Function>(function)));
  return made;
}

// Answers every request to the app origin from memory; nothing there ever
// reaches the network.
HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri))) return S_OK;
  AppResponse answer = respond(uri);
  // The caller owns the string get_Uri returns, so it is freed here, as soon as respond has used
  // it.
  CoTaskMemFree(uri);
  ComPtr<IStream> body;
  // An answer without content, such as a 404, is sent with a null stream. SHCreateMemStream copies
  // the bytes, so the stream may outlive answer.
  if (!answer.body.empty()) {
    body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                  static_cast<UINT>(answer.body.size())));
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(host.environment->CreateWebResourceResponse(body.Get(), answer.status, answer.reason,
                                                            answer.headers.c_str(), &response))) {
    args->put_Response(response.Get());
  }
  return S_OK;
}

// Sets up the view before its first navigation; onController calls it ahead of Navigate so that
// the handlers already see the first request.
void configure(ICoreWebView2* view, HWND window) {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(&settings))) {
    settings->put_AreDevToolsEnabled(FALSE);
    // Neither Ctrl with +, - or the wheel nor a pinch zooms the page.
    settings->put_IsZoomControlEnabled(FALSE);
    ComPtr<ICoreWebView2Settings5> pinch;
    // Pinch zoom belongs to a later settings interface. A runtime without it fails the query and
    // keeps its default, and the start goes on.
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, reinterpret_cast<void**>(pinch.GetAddressOf())))) pinch->put_IsPinchZoomEnabled(FALSE);
  }
  // Every registration overwrites the same token. That is enough because no handler is ever
  // removed.
  EventRegistrationToken token;
  // The event is raised only for addresses that match a filter; without this line serve would
  // never be called.
  view->AddWebResourceRequestedFilter(APP_REQUESTS, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); })
          .Get(),
      &token);
  // The page stays the page: nothing navigates the view away from the app
  // origin, and nothing opens a second window.
  view->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            if (SUCCEEDED(args->get_Uri(&uri))) {
              if (!appPath(uri)) args->put_Cancel(TRUE);
              CoTaskMemFree(uri);
            }
            return S_OK;
          })
          .Get(),
      &token);
  view->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Marked as handled without naming a window to use, so the request to open one ends
            // here.
            args->put_Handled(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
  view->add_NavigationCompleted(
      handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            BOOL success = FALSE;
            // Set by the first successful load and never cleared. The handler for failed processes
            // uses it to tell a failed start from trouble later on.
            if (SUCCEEDED(args->get_IsSuccess(&success)) && success) host.pageLoaded = true;
            return S_OK;
          })
          .Get(),
      &token);
  // Without its browser process the view is gone for good; a page process
  // that never drew the page is the same failure to start.
  view->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              fail("the web view's browser process ended");
            } else if (!host.pageLoaded) {
              fail("the web view's page process could not start");
            }
            return S_OK;
          })
          .Get(),
      &token);
  // The page counts unread texts in its title; the window follows in the one
  // form windowTitle lets through, as on Linux.
  view->add_DocumentTitleChanged(
      handler<ICoreWebView2DocumentTitleChangedEventHandler>(
          IID_ICoreWebView2DocumentTitleChangedEventHandler,
          [window](ICoreWebView2* sender, IUnknown*) {
            LPWSTR title = nullptr;
            if (SUCCEEDED(sender->get_DocumentTitle(&title))) {
              // The page's title passes through windowTitle first, so the page cannot put
              // arbitrary text on the window. A null title counts as empty.
              SetWindowTextW(window, widen(windowTitle(narrow(title != nullptr ? title : L""))).c_str());
              CoTaskMemFree(title);
            }
            return S_OK;
          })
          .Get(),
      &token);
  handlePermissions(view, window, host.profile);
}

// Finishes the start once the controller exists. It returns S_OK even when a step fails, because
// failures are reported through fail and not to the runtime.
HRESULT onController(HRESULT result, ICoreWebView2Controller* controller, HWND window) {
  if (FAILED(result) || controller == nullptr) {
    // A success code without a controller is described as E_FAIL, so the message doesn't speak of
    // success.
    fail(hostError("cannot create the web view", FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  host.controller = controller;
  ComPtr<ICoreWebView2Controller2> background;
  // Set before the view is shown, so the window has the app's colour until the page draws. The
  // interface is optional, and a runtime without it keeps its own colour.
  if (SUCCEEDED(host.controller->QueryInterface(IID_ICoreWebView2Controller2,
                                                   reinterpret_cast<void**>(background.GetAddressOf())))) background->put_DefaultBackgroundColor(BACKGROUND);
  // A file dropped on the window never reaches the page and never replaces it.
  ComPtr<ICoreWebView2Controller4> drops;
  if (SUCCEEDED(host.controller->QueryInterface(IID_ICoreWebView2Controller4,
                                                   reinterpret_cast<void**>(drops.GetAddressOf())))) drops->put_AllowExternalDrop(FALSE);
  if (FAILED(controller->get_CoreWebView2(&host.view))) {
    fail("cannot create the web view: it has no page");
    return S_OK;
  }
  configure(host.view.Get(), window);
  // The window gets three functions to call: on a new size, on taking the focus and on being
  // moved. They use host.controller, which is set above. The view has to be told of moves because
  // it cannot see those of its parent window.
  fillMainWindow({
      [](const RECT& bounds) { host.controller->put_Bounds(bounds); },
      [] { host.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); },
      [] { host.controller->NotifyParentWindowPositionChanged(); },
  });
  host.controller->put_IsVisible(TRUE);
  // Comes last, once the handlers, the bounds and the visibility are in place. The call only
  // begins the load; its result arrives in the handler for completed navigations.
  const HRESULT navigated = host.view->Navigate(START_URI);
  if (FAILED(navigated)) fail(hostError("cannot load the page", navigated));
  return S_OK;
}

HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    fail(hostError("cannot start the WebView2 runtime", FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  host.environment = environment;
  // The window is created only now that the runtime has started, so a missing runtime is reported
  // without an empty window appearing first.
  HWND window = createMainWindow(host.instance);
  if (window == nullptr) {
    fail(hostError("cannot create the window", HRESULT_FROM_WIN32(GetLastError())));
    return S_OK;
  }
  // Can fail in two places: at once through the returned result, checked below, or later through
  // the result handed to onController. The handler captures the window by value because this
  // function has returned by then.
  const HRESULT started = host.environment->CreateCoreWebView2Controller(
      window, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                  [window](HRESULT done, ICoreWebView2Controller* controller) {
                    return onController(done, controller, window);
                  })
                  .Get());
  if (FAILED(started)) fail(hostError("cannot create the web view", started));
  return S_OK;
}

// The loader from beside the program, never from wherever the system's
// search would find one.
CreateEnvironment loadLoader(std::string& error) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      error = hostError("cannot find the program's folder", HRESULT_FROM_WIN32(GetLastError()));
      return nullptr;
    }
    // A result that fills the buffer means the path was cut off. With 260 characters of room, a
    // path of 300 returns 260, the buffer grows to 520, and the next call returns 300, which fits.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::filesystem::path loaderPath = std::filesystem::path(path).parent_path() / WEBVIEW2_LOADER;
  // With the full path and this flag, the DLLs the loader itself needs are looked for beside it
  // first. The module is never unloaded, because the function returned below lives in it.
  HMODULE loader = LoadLibraryExW(loaderPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loader == nullptr) {
    error = hostError("cannot load WebView2Loader.dll", HRESULT_FROM_WIN32(GetLastError()));
    return nullptr;
  }
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  // error is filled in on every path that returns null, so the caller can pass it on as it is.
  if (create == nullptr) error = hostError("WebView2Loader.dll cannot start the runtime", E_NOINTERFACE);
  return create;
}

}  // namespace

// Begins the start and returns before there is a window or a view. The rest runs in callbacks that
// WebView2 delivers on this thread, so the caller has to run a message loop afterwards. The host
// is filled first, because fail needs onFailure from the first step on.
void startWebView(HINSTANCE instance, const std::filesystem::path& profile, OnFailure onFailure) {
  host.instance = instance;
  host.profile = profile;
  host.onFailure = onFailure;
  std::string error;
  const CreateEnvironment create = loadLoader(error);
  if (create == nullptr) {
    fail(error);
    return;
  }
  // No options: no browser arguments, user agent or language of the
  // program's own.
  const HRESULT started = create(
      nullptr, profile.c_str(), nullptr,
      handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, onEnvironment)
          .Get());
  // Only a failure to begin is seen here; one that comes later reaches onEnvironment.
  if (FAILED(started)) fail(hostError("cannot start the WebView2 runtime", started));
}

}  // namespace lumrik::windows_shell
