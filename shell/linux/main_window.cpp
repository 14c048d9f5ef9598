#include "linux/main_window.h"

#include <gdk/x11/gdkx.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "identity.h"
#include "window_title.h"
#include "linux/app_scheme.h"
#include "linux/languages.h"
#include "linux/notification_permission.h"
#include "linux/profile.h"
#include "linux/profile_databases.h"
#include "main_window_look.h"

namespace lumrik::linux_shell {

namespace {

using window::INITIAL_HEIGHT;
using window::INITIAL_WIDTH;
using window::MIN_HEIGHT;
using window::MIN_WIDTH;
constexpr GdkRGBA BACKGROUND{window::BACKGROUND.red / 255.0f, window::BACKGROUND.green / 255.0f,
                             window::BACKGROUND.blue / 255.0f, 1.0f};
constexpr char WINDOW_CSS_CLASS[] = "lumrik-main";

void (*failureHandler)(const char*) = nullptr;
bool pageLoaded = false;

// GTK 4 leaves placement to the window manager and has no positioning call;
// on X11 the window can still be put in the middle before it is mapped.
// Elsewhere (Wayland) the compositor decides.
void centreOnX11(GtkWidget* widget, gpointer) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_SURFACE(surface)) return;
  // The monitor the desktop calls primary, where a new window is expected.
  GdkMonitor* monitor = gdk_x11_display_get_primary_monitor(display);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_surface_get_scale_factor(surface);
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(GTK_WINDOW(widget), &width, &height);
  // On a screen smaller than the window, its top left corner stays on it.
  const int x = (area.x + std::max(0, (area.width - width) / 2)) * scale;
  const int y = (area.y + std::max(0, (area.height - height) / 2)) * scale;
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x, y);
}

bool isZoomKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      return true;
    default:
      return false;
  }
}

gboolean swallowZoomKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer) {
  return (state & GDK_CONTROL_MASK) != 0 && isZoomKey(keyval);
}

gboolean swallowZoomScroll(GtkEventControllerScroll* scroll, double, double, gpointer) {
  const GdkModifierType state =
      gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(scroll));
  return (state & GDK_CONTROL_MASK) != 0;
}

// Dropped files are taken here, before the web view: the page may see a drag
// pass over it, but never the files, and they never replace it.
gboolean discardDrop(GtkDropTarget*, const GValue*, double, double, gpointer) { return TRUE; }

void blockZoomAndDrops(GtkWidget* window) {
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(swallowZoomKey), nullptr);
  gtk_widget_add_controller(window, keys);

  GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
  g_signal_connect(scroll, "scroll", G_CALLBACK(swallowZoomScroll), nullptr);
  gtk_widget_add_controller(window, scroll);

  GtkDropTarget* drop =
      gtk_drop_target_new(GDK_TYPE_FILE_LIST, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE |
                                                                         GDK_ACTION_LINK));
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
  g_signal_connect(drop, "drop", G_CALLBACK(discardDrop), nullptr);
  gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(drop));
}

// The page stays the page: nothing navigates the view away from the app
// origin, and nothing opens a second window.
gboolean keepOnAppOrigin(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!isAppUri(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// The page posts system notifications; clicking one brings the window
// forward, which the page cannot do from inside the web view.
void onNotificationClicked(WebKitNotification*, gpointer) { bringMainWindowBack({}); }

gboolean onShowNotification(WebKitWebView*, WebKitNotification* notification, gpointer) {
  g_signal_connect(notification, "clicked", G_CALLBACK(onNotificationClicked), nullptr);
  return FALSE;  // WebKit still shows it
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) pageLoaded = true;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  if (pageLoaded || failureHandler == nullptr) return;
  failureHandler(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "web process exceeded its memory limit"
                                                                    : "web process could not start");
}

// The page counts unread texts in its title; the window follows in the one
// form windowTitle lets through.
void followTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(data), windowTitle(title != nullptr ? title : "").c_str());
}

WebKitWebView* createWebView(GtkWindow* window) {
  const ProfileDirs dirs = profileDirs();
  // Before WebKit opens anything in them; a run that crashed may have left
  // replaced data behind.
  keepPrivate(dirs.data);
  keepPrivate(dirs.cache);
  forgetReplacedData(dirs.data);
  WebKitNetworkSession* session = webkit_network_session_new(dirs.data.c_str(), dirs.cache.c_str());
  WebKitWebContext* context = webkit_web_context_new();
  registerAppScheme(context);
  const std::vector<std::string> languages = preferredLanguages(g_get_language_names());
  if (!languages.empty()) {
    std::vector<const char*> list;
    for (const std::string& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                            session, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(session);

  webkit_web_view_set_background_color(view, &BACKGROUND);
  g_signal_connect(view, "decide-policy", G_CALLBACK(keepOnAppOrigin), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(onShowNotification), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(followTitle), window);
  handlePermissions(context, view, window, dirs.data);
  // The view holds the context from here on.
  g_object_unref(context);
  return view;
}

void applyLook() {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  char* colour = gdk_rgba_to_string(&BACKGROUND);
  const std::string rule = std::string("window.") + WINDOW_CSS_CLASS + " { background-color: " + colour + "; }";
  g_free(colour);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, rule.c_str(), -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

GtkWindow* createMainWindow(void (*onFailure)(const char* error)) {
  failureHandler = onFailure;
  applyLook();
  gtk_window_set_default_icon_name(identity::IDENTIFIER);

  GtkWidget* widget = gtk_window_new();
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_widget_set_name(widget, MAIN_WINDOW_LABEL);
  gtk_widget_add_css_class(widget, WINDOW_CSS_CLASS);
  // The product's name, with the page's unread count at most (see windowTitle).
  gtk_window_set_title(window, identity::PRODUCT);
  gtk_window_set_default_size(window, INITIAL_WIDTH, INITIAL_HEIGHT);
  gtk_window_set_resizable(window, TRUE);
  g_signal_connect(widget, "realize", G_CALLBACK(centreOnX11), nullptr);
  blockZoomAndDrops(widget);

  WebKitWebView* view = createWebView(window);
  GtkWidget* viewWidget = GTK_WIDGET(view);
  gtk_widget_set_size_request(viewWidget, MIN_WIDTH, MIN_HEIGHT);
  gtk_window_set_child(window, viewWidget);
  webkit_web_view_load_uri(view, START_URI);
  gtk_window_present(window);
  gtk_widget_grab_focus(viewWidget);
  return window;
}

void bringMainWindowBack(const std::string& activationToken) {
  GListModel* toplevels = gtk_window_get_toplevels();
  GtkWindow* main = nullptr;
  for (guint i = 0; main == nullptr && i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    if (std::strcmp(gtk_widget_get_name(GTK_WIDGET(window)), MAIN_WINDOW_LABEL) == 0) main = window;
    g_object_unref(window);
  }
  if (main == nullptr) return;
  gtk_window_unminimize(main);
  gtk_widget_set_visible(GTK_WIDGET(main), TRUE);
  if (!activationToken.empty()) gtk_window_set_startup_id(main, activationToken.c_str());
  gtk_window_present(main);
}

}  // namespace lumrik::linux_shell
