/*
 * Decides what happens to each navigation the web view is about to make. The handler gathers the
 * address, whether a link was clicked and whether a new window is wanted, and leaves the choice to
 * shell::decide_navigation. It then loads the page, hands the address to the system or drops the
 * request.
 */
#include "navigation.h"

#include "page_origin.h"
#include "shell/navigation_policy.h"
#include "system_opener.h"

namespace harvoke::desktop {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Leaves other decisions, such as those about responses, to WebKit's default handling.
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool modified = (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  // A link clicked with Ctrl or Shift held counts as a new window even when WebKit reports it as
  // an ordinary navigation.
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (link_click && modified);

  switch (shell::decide_navigation(uri != nullptr ? uri : "", link_click, new_window, kPageOrigin)) {
    case shell::NavigationDecision::Load:
      webkit_policy_decision_use(decision);
      break;
    case shell::NavigationDecision::OpenWithSystem:
      webkit_policy_decision_ignore(decision);
      try {
        open_with_system(uri);
      } catch (const std::exception&) {
        // A link that cannot be opened simply does nothing, as in a browser without a handler.
      }
      break;
    case shell::NavigationDecision::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  // Tells WebKit the decision has been made, so its default handler does not run.
  return TRUE;
}

}  // namespace

void install_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace harvoke::desktop
