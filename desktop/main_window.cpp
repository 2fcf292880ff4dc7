/*
 * Builds the main window around a WebKit view and guards its closing. The web context and content
 * manager are prepared first, because the view takes them only at construction; the view then gets
 * its policies and goes into the window. The window is recorded in the shared Shell before loading
 * starts, so picker commands from the page have a parent. Closing passes through on_close_request,
 * and the window's destruction ends the GTK main loop.
 */
#include "main_window.h"

#include <string>

#include "automation.h"
#include "bridge.h"
#include "commands/lasting_work.h"
#include "navigation.h"
#include "page_server.h"
#include "page_origin.h"
#include "shell/navigation_policy.h"
#include "web_view_rendering.h"
#include "window_identity.h"

namespace harvoke::desktop {

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 640;

constexpr const char* kCloseQuestion = "A build is running. Close anyway?";

// Closing the window ends the program, and with it a build or a share half-done: ask first.
gboolean on_close_request(GtkWidget* window, GdkEvent*, gpointer) {
  // FALSE lets GTK go on to destroy the window; TRUE at the end of this handler keeps it open.
  if (!commands::lasting_work::any()) return FALSE;
  GtkWidget* question = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", kCloseQuestion);
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL, "C_lose anyway", GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  // Runs a nested main loop, so other queued work continues while the question is up. Dismissing
  // it with Escape gives a response other than ACCEPT and therefore keeps the window open.
  const bool close = gtk_dialog_run(GTK_DIALOG(question)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(question);
  return close ? FALSE : TRUE;
}

}  // namespace

void create_main_window(Shell& shell, const Identity& identity, bool automation) {
  WebKitWebContext* context = webkit_web_context_new();
  if (automation) enable_automation(context, shell);
  register_page_server(context, shell);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(content, shell);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", automation, nullptr));
  // The view holds its own references by now, so the ones from the two constructors are dropped.
  g_object_unref(content);
  g_object_unref(context);
  install_navigation_policy(view);
  render_without_compositing(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, kMainWindowLabel);
  gtk_window_set_title(GTK_WINDOW(window), std::string(identity.product_name).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry limits{};
  limits.min_width = kMinWidth;
  limits.min_height = kMinHeight;
  // Only the minimum is set, so the user can enlarge the window freely but not shrink it below 960
  // by 640.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_close_request), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  shell.main_window = GTK_WINDOW(window);
  shell.main_view = view;
  // The root, not "/index.html", so the interface's router starts on its dashboard route.
  webkit_web_view_load_uri(view, (std::string(kPageOrigin) + "/").c_str());
  // Before the window is shown, which is when the desktop learns which program it belongs to.
  give_window_identity(GTK_WINDOW(window), identity);
  gtk_widget_show_all(window);
}

}  // namespace harvoke::desktop
