/*
 * Turns the command line into automation options and lets WebDriver sessions drive the existing
 * window. enable_automation listens on the web context; when a session starts, it is given a
 * browser name and a handler that answers its request for a view with the shell's main view. When
 * that view is closed, the main window is destroyed. The Shell travels through the signals as a
 * bare pointer, so it must outlive them.
 */
#include "automation.h"

#include <string_view>

#include "error.h"

namespace harvoke::desktop {

AutomationOptions read_automation_options(int argc, char** argv) {
  AutomationOptions options;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--automation") {
      options.enabled = true;
    } else if (argument == "--dialog-answer-file" && index + 1 < argc) {
      // Takes the next argument as the file, whatever it looks like. Without one, the option falls
      // through to the unknown argument error.
      options.dialog_answer_file = argv[++index];
    } else {
      throw Error("Unknown argument " + std::string(argument));
    }
  }
  // Checked after the loop so that the two options may come in either order.
  if (options.dialog_answer_file && !options.enabled) throw Error("--dialog-answer-file needs --automation");
  return options;
}

namespace {

// A session that ends closes its browsing context: the window closes and the program ends.
void on_view_close(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(static_cast<Shell*>(data)->main_window));
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  constexpr const char* kCloseConnected = "harvoke-automation-close";
  // The mark on the view keeps a second request from connecting the close handler twice.
  if (g_object_get_data(G_OBJECT(shell->main_view), kCloseConnected) == nullptr) {
    g_object_set_data(G_OBJECT(shell->main_view), kCloseConnected, GINT_TO_POINTER(1));
    g_signal_connect(shell->main_view, "close", G_CALLBACK(on_view_close), shell);
  }
  return shell->main_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // The browser name a WebDriver client asks for.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationBrowserName);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void enable_automation(WebKitWebContext* context, Shell& shell) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

}  // namespace harvoke::desktop
