/*
 * Turns hardware acceleration off in the view's existing settings object, leaving its other
 * settings as they are.
 */
#include "web_view_rendering.h"

namespace harvoke::desktop {

void render_without_compositing(WebKitWebView* view) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace harvoke::desktop
