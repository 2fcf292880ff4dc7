// Keeps the window on the app: outside links go to the system, other navigations are refused.
#pragma once

#include <webkit2/webkit2.h>

namespace harvoke::desktop {

void install_navigation_policy(WebKitWebView* view);

}  // namespace harvoke::desktop
